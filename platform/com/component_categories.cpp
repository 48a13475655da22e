// The standard component categories manager: ICatRegister over the registry entries that Windows
// keeps for categories, HKCR\Component Categories\{catid} (a description per locale) and
// HKCR\CLSID\{clsid}\Implemented Categories\{catid} / Required Categories\{catid}.
#include "com/built_in_classes.h"
#include "com/registry_entries.h"

#include <comcat.h>
#include <objbase.h>
#include <windows.h>

#include <cstdio>
#include <new>

namespace {

using numbrel::UniqueRegistryKey;
using platform::CreateKey;
using platform::GuidKeyName;

// Maps a registry status to an HRESULT. ERROR_SUCCESS becomes S_OK, and any other code goes
// through HRESULT_FROM_WIN32, so ERROR_ACCESS_DENIED (5) becomes 0x80070005.
HRESULT ResultOf(LSTATUS status)
{
    return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(DWORD(status));
}

// True only when the query succeeds and reports at least one subkey. A failed query reads as no
// subkeys.
bool HasSubkeys(HKEY key)
{
    DWORD subkeys = 0;
    return platform::CountEntries(key, &subkeys, nullptr) == ERROR_SUCCESS && subkeys > 0;
}

// Writes HKCR\CLSID\{class}\<listName>\{catid} for each category.
HRESULT AddClassCategories(REFCLSID classId, LPCWSTR listName, ULONG count, const CATID* categories)
{
    // A count of zero with a null array passes this check and still creates the CLSID, class and
    // list keys, returning S_OK.
    if (count > 0 && categories == nullptr)
        return E_POINTER;
    UniqueRegistryKey classesRoot;
    UniqueRegistryKey classKey;
    // Each level is created rather than opened, so registering for a class with no CLSID key makes
    // that key. The chain stops at the first failing level and returns its status.
    HRESULT result = ResultOf(CreateKey(HKEY_CLASSES_ROOT, u"CLSID", KEY_ALL_ACCESS, classesRoot));
    if (FAILED(result))
        return result;
    if (FAILED(result = ResultOf(CreateKey(classesRoot.Get(), GuidKeyName(classId).text, KEY_ALL_ACCESS, classKey))))
        return result;
    UniqueRegistryKey list;
    if (FAILED(result = ResultOf(CreateKey(classKey.Get(), listName, KEY_ALL_ACCESS, list))))
        return result;
    // A failure partway through leaves the categories before it written. Nothing is rolled back.
    for (ULONG i = 0; i < count; ++i) {
        UniqueRegistryKey category;
        if (FAILED(result = ResultOf(CreateKey(list.Get(), GuidKeyName(categories[i]).text, KEY_ALL_ACCESS, category))))
            return result;
    }
    return S_OK;
}

// Removes HKCR\CLSID\{class}\<listName>\{catid} for each category, and the list when it empties.
HRESULT RemoveClassCategories(REFCLSID classId, LPCWSTR listName, ULONG count, const CATID* categories)
{
    // Uses the same null rule as AddClassCategories: a count of zero with a null array is
    // accepted.
    if (count > 0 && categories == nullptr)
        return E_POINTER;
    UniqueRegistryKey classes;
    UniqueRegistryKey classKey;
    UniqueRegistryKey list;
    // If any level of the chain is missing, nothing was registered for the class, so removal
    // reports success without touching the registry.
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_READ, classes.Put()) != ERROR_SUCCESS ||
        RegOpenKeyExW(classes.Get(), GuidKeyName(classId).text, 0, KEY_READ | KEY_WRITE, classKey.Put()) !=
            ERROR_SUCCESS ||
        RegOpenKeyExW(classKey.Get(), listName, 0, KEY_READ | KEY_WRITE, list.Put()) != ERROR_SUCCESS)
        return S_OK;  // nothing recorded, nothing to remove
    // Delete results are ignored, so a category that was never registered is passed over silently.
    for (ULONG i = 0; i < count; ++i)
        RegDeleteKeyW(list.Get(), GuidKeyName(categories[i]).text);
    // The list key is deleted only once its last category key is gone, so other categories still
    // listed for the class stay.
    if (!HasSubkeys(list.Get()))
        RegDeleteKeyW(classKey.Get(), listName);
    return S_OK;
}

// Instances live in task memory that the factory's CreateInstance fills with placement new. The
// count starts at zero, and the AddRef/Release pair around QueryInterface in CreateInstance
// settles it.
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
    // The count is changed with interlocked operations, so AddRef and Release from several threads
    // do not lose updates.
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(InterlockedIncrement(&references)); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const LONG left = InterlockedDecrement(&references);
        if (left == 0) {
            // Destruction is split to match construction: the destructor is called explicitly,
            // then the CoTaskMemAlloc storage is freed with CoTaskMemFree, which a plain delete
            // would not do.
            this->~ComponentCategoriesManager();
            CoTaskMemFree(this);
        }
        return ULONG(left);
    }

    // Stops at the first failing category and returns its result. Categories before it stay
    // registered.
    HRESULT STDMETHODCALLTYPE RegisterCategories(ULONG count, CATEGORYINFO categories[]) override
    {
        if (count > 0 && categories == nullptr)
            return E_POINTER;
        UniqueRegistryKey root;
        HRESULT result = ResultOf(CreateKey(HKEY_CLASSES_ROOT, u"Component Categories", KEY_ALL_ACCESS, root));
        for (ULONG i = 0; SUCCEEDED(result) && i < count; ++i) {
            UniqueRegistryKey category;
            result = ResultOf(CreateKey(root.Get(), GuidKeyName(categories[i].catid).text, KEY_ALL_ACCESS, category));
            if (FAILED(result))
                break;
            // The description is a value named by the locale in hex, such as "409".
            char narrowLocale[16];
            // For example, lcid 0x0409 prints as "409" and 0x0C0C as "c0c": lowercase, with no
            // leading zeros.
            snprintf(narrowLocale, sizeof narrowLocale, "%x", unsigned(categories[i].lcid));
            OLECHAR locale[16];
            // The hex digits are ASCII, so the ANSI code page conversion copies them unchanged
            // into the wide value name.
            MultiByteToWideChar(CP_ACP, 0, narrowLocale, -1, locale, 16);
            DWORD length = 0;
            // Counts up to the first NUL but at most 127 units, so a description that fills the
            // whole array without a terminator is cut at 127.
            while (length < 127 && categories[i].szDescription[length] != 0)
                ++length;
            // SetTextValue adds the terminating NUL itself after `length` units.
            result = ResultOf(platform::SetTextValue(category.Get(), locale, categories[i].szDescription, length));
        }
        return result;
    }

    HRESULT STDMETHODCALLTYPE UnRegisterCategories(ULONG count, CATID categories[]) override
    {
        if (count > 0 && categories == nullptr)
            return E_POINTER;
        UniqueRegistryKey root;
        // A missing Component Categories key means there is nothing to remove, which is reported
        // as success.
        if (RegOpenKeyExW(HKEY_CLASSES_ROOT, u"Component Categories", 0, KEY_READ | KEY_WRITE, root.Put()) !=
            ERROR_SUCCESS)
            return S_OK;
        // Delete results are ignored here too, so an unregistered category id is skipped.
        for (ULONG i = 0; i < count; ++i)
            RegDeleteKeyW(root.Get(), GuidKeyName(categories[i]).text);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE RegisterClassImplCategories(REFCLSID classId, ULONG count, CATID categories[]) override
    {
        // The implemented and required lists share the two helpers and differ only in the list
        // key's name.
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
        // The storage comes from task memory, so whenever CoTaskMemAlloc returns null the caller
        // gets E_OUTOFMEMORY.
        void* storage = CoTaskMemAlloc(sizeof(ComponentCategoriesManager));
        if (storage == nullptr)
            return E_OUTOFMEMORY;
        auto* manager = new (storage) ComponentCategoriesManager;
        // AddRef holds the new object at one. QueryInterface adds the caller's reference on
        // success, and Release then drops back to it. When the interface is refused, Release takes
        // the count to zero and frees the object, leaving *out null.
        manager->AddRef();
        const HRESULT result = manager->QueryInterface(riid, out);
        manager->Release();
        return result;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

// The one factory instance, a namespace-scope static that lives as long as the module.
ComponentCategoriesFactory categoriesFactory;

}  // namespace

// The standard categories manager is the only built-in class. Any other class id gets
// REGDB_E_CLASSNOTREG with *out already cleared.
HRESULT platform::GetBuiltInClassObject(REFCLSID classId, REFIID requestedId, void** out)
{
    *out = nullptr;
    if (!IsEqualGUID(classId, CLSID_StdComponentCategoriesMgr))
        return REGDB_E_CLASSNOTREG;
    return categoriesFactory.QueryInterface(requestedId, out);
}
