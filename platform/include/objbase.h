// The component runtime: initialisation, activation, class ids and ProgIDs, task memory.
#pragma once

#include <unknwn.h>
#include <wtypes.h>

// STDMETHOD declares an interface method as a virtual member returning HRESULT. STDMETHODCALLTYPE
// expands to nothing, so STDMETHOD(Foo)(int) = 0 becomes virtual HRESULT Foo(int) = 0.
#define STDMETHOD(method)        virtual HRESULT STDMETHODCALLTYPE method
#define STDMETHOD_(type, method) virtual type STDMETHODCALLTYPE method
#define STDMETHODIMP             HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type)      type STDMETHODCALLTYPE
// STDAPI only gives the function C linkage. WINOLEAPI also exports it through PLATFORMAPI, so its
// name stays unmangled in the shared library.
#define STDAPI                   EXTERN_C HRESULT STDAPICALLTYPE
#define STDAPI_(type)            EXTERN_C type STDAPICALLTYPE
#define WINOLEAPI                PLATFORMAPI HRESULT STDAPICALLTYPE
#define WINOLEAPI_(type)         PLATFORMAPI type STDAPICALLTYPE

typedef enum tagCLSCTX {
    CLSCTX_INPROC_SERVER = 0x1,
    CLSCTX_INPROC_HANDLER = 0x2,
    CLSCTX_LOCAL_SERVER = 0x4,
    CLSCTX_REMOTE_SERVER = 0x10
} CLSCTX;
// The CLSCTX values are bit flags that are ORed together. CLSCTX_INPROC is 0x1|0x2 = 0x3,
// CLSCTX_SERVER is 0x1|0x4|0x10 = 0x15 and CLSCTX_ALL is 0x17.
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_SERVER (CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)
#define CLSCTX_ALL    (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)

// COINIT_MULTITHREADED is 0, so it is the mode whenever the apartment bit 0x2 is clear. The other
// values are flags combined with either mode.
typedef enum tagCOINIT {
    COINIT_APARTMENTTHREADED = 0x2,
    COINIT_MULTITHREADED = 0x0,
    COINIT_DISABLE_OLE1DDE = 0x4,
    COINIT_SPEED_OVER_MEMORY = 0x8
} COINIT;

WINOLEAPI CoInitialize(LPVOID pvReserved);
// dwCoInit takes a COINIT value ORed with its flags. For example, COINIT_APARTMENTTHREADED |
// COINIT_DISABLE_OLE1DDE is 0x6.
WINOLEAPI CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
WINOLEAPI_(void) CoUninitialize(void);
WINOLEAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv);
WINOLEAPI CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID pvReserved, REFIID riid, LPVOID* ppv);
WINOLEAPI_(void) CoFreeUnusedLibraries(void);

WINOLEAPI_(LPVOID) CoTaskMemAlloc(SIZE_T cb);
WINOLEAPI_(LPVOID) CoTaskMemRealloc(LPVOID pv, SIZE_T cb);
WINOLEAPI_(void) CoTaskMemFree(LPVOID pv);

WINOLEAPI CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid);
WINOLEAPI ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID);
WINOLEAPI CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
WINOLEAPI IIDFromString(LPCOLESTR lpsz, LPIID lpiid);
WINOLEAPI StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz);
WINOLEAPI_(int) StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);

#include <oleauto.h>
