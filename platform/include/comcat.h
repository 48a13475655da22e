// Component categories: the standard categories manager's registration interface.
#pragma once

#include <unknwn.h>
#include <wtypes.h>

// A category is named by a GUID, so it is compared and stored exactly as a GUID is, with no
// separate type of its own.
typedef GUID CATID;
typedef const CATID& REFCATID;

// The description is a fixed array of 128 OLECHAR units, so a longer description has to be cut to
// 127 units to leave room for its terminator.
typedef struct tagCATEGORYINFO {
    CATID catid;
    LCID lcid;
    OLECHAR szDescription[128];
} CATEGORYINFO, *LPCATEGORYINFO;

PLATFORMAPI const CLSID CLSID_StdComponentCategoriesMgr;
PLATFORMAPI const IID IID_ICatRegister;

// Every method takes a count and an array of that many elements. The Class methods also name the
// CLSID the categories apply to: Impl for the categories the class implements, Req for the ones a
// container must support.
struct ICatRegister : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE RegisterCategories(ULONG cCategories, CATEGORYINFO rgCategoryInfo[]) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnRegisterCategories(ULONG cCategories, CATID rgcatid[]) = 0;
    virtual HRESULT STDMETHODCALLTYPE RegisterClassImplCategories(REFCLSID rclsid, ULONG cCategories,
                                                                  CATID rgcatid[]) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnRegisterClassImplCategories(REFCLSID rclsid, ULONG cCategories,
                                                                    CATID rgcatid[]) = 0;
    virtual HRESULT STDMETHODCALLTYPE RegisterClassReqCategories(REFCLSID rclsid, ULONG cCategories,
                                                                 CATID rgcatid[]) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnRegisterClassReqCategories(REFCLSID rclsid, ULONG cCategories,
                                                                   CATID rgcatid[]) = 0;
};
