// The standard component categories manager: ICatRegister over the registry entries that Windows
// keeps for categories, HKCR\Component Categories\{catid} (a description per locale) and
// HKCR\CLSID\{clsid}\Implemented Categories\{catid} / Required Categories\{catid}.
#include "com/built_in_classes.h"

#include <comcat.h>
#include <objbase.h>
#include <windows.h>

#include <cstdio>
#include <new>

namespace {

constexpr int kGuidTextLength = 39;  // with the terminator

// An owned registry key handle.
class Key {
public:
    Key() = default;
    ~Key()
    {
        if (handle != nullptr)
            RegCloseKey(handle);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    LSTATUS Create(HKEY parent, LPCWSTR name)
    {
        return RegCreateKeyExW(parent, name, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &handle,
                               nullptr);
    }
    LSTATUS Open(HKEY parent, LPCWSTR name, REGSAM access) { return RegOpenKeyExW(parent, name, 0, access, &handle); }
    HKEY Get() const { return handle; }

private:
    HKEY handle = nullptr;
};

HRESULT ResultOf(LSTATUS status)
{
    return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(DWORD(status));
}

bool HasSubkeys(HKEY key)
{
    DWORD subkeys = 0;
    return RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr) == ERROR_SUCCESS &&
           subkeys > 0;
}

// Writes HKCR\CLSID\{class}\<listName>\{catid} for each category.
HRESULT AddClassCategories(REFCLSID classId, LPCWSTR listName, ULONG count, const CATID* categories)
{
    if (count > 0 && categories == nullptr)
        return E_POINTER;
    OLECHAR classText[kGuidTextLength];
    StringFromGUID2(classId, classText, kGuidTextLength);
    Key classesRoot;
    Key classKey;
    HRESULT result = ResultOf(classesRoot.Create(HKEY_CLASSES_ROOT, u"CLSID"));
    if (FAILED(result))
        return result;
    if (FAILED(result = ResultOf(classKey.Create(classesRoot.Get(), classText))))
        return result;
    Key list;
    if (FAILED(result = ResultOf(list.Create(classKey.Get(), listName))))
        return result;
    for (ULONG i = 0; i < count; ++i) {
        OLECHAR categoryText[kGuidTextLength];
        StringFromGUID2(categories[i], categoryText, kGuidTextLength);
        Key category;
        if (FAILED(result = ResultOf(category.Create(list.Get(), categoryText))))
            return result;
    }
    return S_OK;
}

// Removes HKCR\CLSID\{class}\<listName>\{catid} for each category, and the list when it empties.
HRESULT RemoveClassCategories(REFCLSID classId, LPCWSTR listName, ULONG count, const CATID* categories)
{
    if (count > 0 && categories == nullptr)
        return E_POINTER;
    OLECHAR classText[kGuidTextLength];
    StringFromGUID2(classId, classText, kGuidTextLength);
    Key classes;
    Key classKey;
    Key list;
    if (classes.Open(HKEY_CLASSES_ROOT, u"CLSID", KEY_READ) != ERROR_SUCCESS ||
        classKey.Open(classes.Get(), classText, KEY_READ | KEY_WRITE) != ERROR_SUCCESS ||
        list.Open(classKey.Get(), listName, KEY_READ | KEY_WRITE) != ERROR_SUCCESS)
        return S_OK;  // nothing recorded, nothing to remove
    for (ULONG i = 0; i < count; ++i) {
        OLECHAR categoryText[kGuidTextLength];
        StringFromGUID2(categories[i], categoryText, kGuidTextLength);
        RegDeleteKeyW(list.Get(), categoryText);
    }
    if (!HasSubkeys(list.Get()))
        RegDeleteKeyW(classKey.Get(), listName);
    return S_OK;
}

class ComponentCategoriesManager final : public ICatRegister {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        if (out == nullptr)
            return E_POINTER;
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_ICatRegister)) {
            *out = static_cast<ICatRegister*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(InterlockedIncrement(&references)); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const LONG left = InterlockedDecrement(&references);
        if (left == 0) {
            this->~ComponentCategoriesManager();
            CoTaskMemFree(this);
        }
        return ULONG(left);
    }

    HRESULT STDMETHODCALLTYPE RegisterCategories(ULONG count, CATEGORYINFO categories[]) override
    {
        if (count > 0 && categories == nullptr)
            return E_POINTER;
        Key root;
        HRESULT result = ResultOf(root.Create(HKEY_CLASSES_ROOT, u"Component Categories"));
        for (ULONG i = 0; SUCCEEDED(result) && i < count; ++i) {
            OLECHAR categoryText[kGuidTextLength];
            StringFromGUID2(categories[i].catid, categoryText, kGuidTextLength);
            Key category;
            result = ResultOf(category.Create(root.Get(), categoryText));
            if (FAILED(result))
                break;
            // The description is a value named by the locale in hex, such as "409".
            char narrowLocale[16];
            snprintf(narrowLocale, sizeof narrowLocale, "%x", unsigned(categories[i].lcid));
            OLECHAR locale[16];
            MultiByteToWideChar(CP_ACP, 0, narrowLocale, -1, locale, 16);
            DWORD length = 0;
            while (length < 127 && categories[i].szDescription[length] != 0)
                ++length;
            result = ResultOf(RegSetValueExW(category.Get(), locale, 0, REG_SZ,
                                             reinterpret_cast<const BYTE*>(categories[i].szDescription),
                                             (length + 1) * sizeof(OLECHAR)));
        }
        return result;
    }

    HRESULT STDMETHODCALLTYPE UnRegisterCategories(ULONG count, CATID categories[]) override
    {
        if (count > 0 && categories == nullptr)
            return E_POINTER;
        Key root;
        if (root.Open(HKEY_CLASSES_ROOT, u"Component Categories", KEY_READ | KEY_WRITE) != ERROR_SUCCESS)
            return S_OK;
        for (ULONG i = 0; i < count; ++i) {
            OLECHAR categoryText[kGuidTextLength];
            StringFromGUID2(categories[i], categoryText, kGuidTextLength);
            RegDeleteKeyW(root.Get(), categoryText);
        }
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE RegisterClassImplCategories(REFCLSID classId, ULONG count, CATID categories[]) override
    {
        return AddClassCategories(classId, u"Implemented Categories", count, categories);
    }
    HRESULT STDMETHODCALLTYPE UnRegisterClassImplCategories(REFCLSID classId, ULONG count, CATID categories[]) override
    {
        return RemoveClassCategories(classId, u"Implemented Categories", count, categories);
    }
    HRESULT STDMETHODCALLTYPE RegisterClassReqCategories(REFCLSID classId, ULONG count, CATID categories[]) override
    {
        return AddClassCategories(classId, u"Required Categories", count, categories);
    }
    HRESULT STDMETHODCALLTYPE UnRegisterClassReqCategories(REFCLSID classId, ULONG count, CATID categories[]) override
    {
        return RemoveClassCategories(classId, u"Required Categories", count, categories);
    }

private:
    LONG references = 0;
};

// The manager's class object: process-wide and never destroyed, so its counts do nothing.
class ComponentCategoriesFactory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        if (out == nullptr)
            return E_POINTER;
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IClassFactory)) {
            *out = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override
    {
        if (out == nullptr)
            return E_POINTER;
        *out = nullptr;
        if (outer != nullptr)
            return CLASS_E_NOAGGREGATION;
        void* storage = CoTaskMemAlloc(sizeof(ComponentCategoriesManager));
        if (storage == nullptr)
            return E_OUTOFMEMORY;
        auto* manager = new (storage) ComponentCategoriesManager;
        manager->AddRef();
        const HRESULT result = manager->QueryInterface(riid, out);
        manager->Release();
        return result;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

ComponentCategoriesFactory categoriesFactory;

}  // namespace

HRESULT platform::GetBuiltInClassObject(REFCLSID classId, REFIID requestedId, void** out)
{
    *out = nullptr;
    if (!IsEqualGUID(classId, CLSID_StdComponentCategoriesMgr))
        return REGDB_E_CLASSNOTREG;
    return categoriesFactory.QueryInterface(requestedId, out);
}
