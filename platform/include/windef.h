// Basic Windows types for the Linux platform layer, laid out as on 64-bit Windows
// (LLP64: LONG and DWORD are 32-bit, pointers and *_PTR types are 64-bit).
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
// EXTERN_C means C linkage in C++ and plain extern in C, so the declared names are unmangled in
// either language.
#define EXTERN_C extern "C"
#else
#define EXTERN_C extern
#endif

// Calling-convention keywords have no meaning on x86-64 Linux; the System V convention is used.
#define WINAPI
#define WINAPIV
#define APIENTRY
#define CALLBACK
#define STDMETHODCALLTYPE
#define STDMETHODVCALLTYPE
#define STDAPICALLTYPE
#define STDAPIVCALLTYPE

// Every function of the platform layer is exported from its one shared library.
#define PLATFORM_EXPORT __attribute__((visibility("default")))
// PLATFORMAPI pairs C linkage with default symbol visibility, which keeps each function exported
// from the shared library.
#define PLATFORMAPI     EXTERN_C PLATFORM_EXPORT

#define TRUE     1
#define FALSE    0
#define MAX_PATH 260

typedef void VOID;
typedef uint8_t BYTE;
typedef uint8_t UCHAR;
typedef char CHAR;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef uint16_t WORD;
// INT, LONG and their unsigned forms use 32-bit fixed-width types rather than long, which is
// 64-bit on x86-64 Linux. Using long would widen every structure field declared as LONG or DWORD.
typedef int32_t INT;
typedef uint32_t UINT;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef uint32_t DWORD;
// BOOL is a 32-bit int with TRUE 1 and FALSE 0, while BOOLEAN is a single byte.
typedef int32_t BOOL;
typedef uint8_t BOOLEAN;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef int64_t LONG64;
typedef uint64_t ULONG64;
typedef uint64_t DWORD64;
typedef float FLOAT;
typedef double DOUBLE;

// The _PTR types and SIZE_T follow pointer width, 64 bits here, so they can hold a pointer or an
// object size.
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t ULONG_PTR;
typedef uintptr_t DWORD_PTR;
typedef ULONG_PTR SIZE_T;

typedef void* PVOID;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef BYTE* PBYTE;
typedef BYTE* LPBYTE;
typedef WORD* LPWORD;
typedef DWORD* PDWORD;
typedef DWORD* LPDWORD;
typedef LONG* PLONG;
typedef LONG* LPLONG;
typedef ULONG* PULONG;
typedef BOOL* PBOOL;
typedef BOOL* LPBOOL;
typedef INT* LPINT;
typedef UINT* PUINT;

// Wide text is UTF-16 on both targets.
typedef char16_t WCHAR;
typedef CHAR* PSTR;
typedef CHAR* LPSTR;
typedef const CHAR* PCSTR;
typedef const CHAR* LPCSTR;
typedef WCHAR* PWSTR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* PCWSTR;
typedef const WCHAR* LPCWSTR;

// HRESULT is a signed 32-bit LONG, so any value with the top bit set is negative.
typedef LONG HRESULT;
typedef LONG SCODE;
typedef LONG LSTATUS;
// An LCID's low 16 bits hold a LANGID, and bits 16..19 hold a sort id, as the winnls.h macros
// build and split it.
typedef DWORD LCID;
typedef WORD LANGID;

typedef void* HANDLE;
// DECLARE_HANDLE makes each handle a pointer to its own struct, so an HKEY and an HRSRC cannot be
// mixed without a cast. HANDLE and HGLOBAL remain void*.
#define DECLARE_HANDLE(name)                                                                                           \
    struct name##__ {                                                                                                  \
        int unused;                                                                                                    \
    };                                                                                                                 \
    typedef struct name##__* name
DECLARE_HANDLE(HINSTANCE);
DECLARE_HANDLE(HKEY);
DECLARE_HANDLE(HRSRC);
// HMODULE is the same type as HINSTANCE, so either one can be passed where the other is expected.
typedef HINSTANCE HMODULE;
typedef HANDLE HGLOBAL;
typedef HKEY* PHKEY;

typedef INT_PTR(WINAPI* FARPROC)(void);

// FILETIME splits a 64-bit value into two DWORDs: the value is dwHighDateTime << 32 |
// dwLowDateTime.
typedef struct _FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME, *PFILETIME, *LPFILETIME;

typedef struct _SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *PSECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

// LOWORD(0x12345678) gives 0x5678 and HIWORD gives 0x1234. MAKELONG(0x5678, 0x1234) masks each
// argument to 16 bits and rebuilds 0x12345678.
#define LOWORD(l) ((WORD)(((DWORD_PTR)(l)) & 0xffff))
#define HIWORD(l) ((WORD)((((DWORD_PTR)(l)) >> 16) & 0xffff))
#define MAKELONG(a, b)                                                                                                 \
    ((LONG)(((WORD)(((DWORD_PTR)(a)) & 0xffff)) | ((DWORD)((WORD)(((DWORD_PTR)(b)) & 0xffff))) << 16))
