/*
 * Registers or unregisters a whole server module. It walks the class table up to the row whose
 * class id is null, runs each row's own registry update, applies the row's category list, and then
 * handles the module's type library. Rows whose description callback yields text are skipped in
 * both directions. Registration stops at the first failure and leaves earlier rows registered.
 * Unregistration ignores every failure and answers S_OK. The exported entry points pass the global
 * Module.
 */
#include "ServerRegistration.h"

#include "TypeLibraryRegistration.h"

#include <ServerModule.h>
#include <comcat.h>

namespace {

// A row that describes itself is registered by other means and skipped here.
bool HasDescription(const ClassEntry& row)
{
    // Both the callback and its result must be non-null; a row without the callback counts as
    // undescribed.
    return row.getDescription != nullptr && row.getDescription() != nullptr;
}

const CategoryEntry* CategoriesOf(const ClassEntry& row)
{
    return row.getCategories != nullptr ? row.getCategories() : nullptr;
}

}  // namespace

HRESULT ApplyClassCategories(REFCLSID classId, const CategoryEntry* categories, BOOL doRegister)
{
    if (categories == nullptr)
        return S_OK;
    ICatRegister* manager = nullptr;
    // A manager that cannot be created is reported as S_OK rather than as a failure.
    if (FAILED(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER, IID_ICatRegister,
                                reinterpret_cast<void**>(&manager))))
        return S_OK;

    HRESULT result = S_OK;
    for (const CategoryEntry* entry = categories; entry->kind != 0; ++entry) {
        CATID category = *entry->category;
        if (doRegister) {
            result = entry->kind == 1 ? manager->RegisterClassImplCategories(classId, 1, &category)
                                      : manager->RegisterClassReqCategories(classId, 1, &category);
            if (FAILED(result))
                break;
        } else if (entry->kind == 1) {
            manager->UnRegisterClassImplCategories(classId, 1, &category);
        } else {
            manager->UnRegisterClassReqCategories(classId, 1, &category);
        }
    }
    manager->Release();
    return FAILED(result) ? result : S_OK;
}

HRESULT RegisterServer(ServerModule* module)
{
    for (const ClassEntry* row = module->classTable; row->classId != nullptr; ++row) {
        if (HasDescription(*row))
            continue;
        // The row's registry update runs before its categories, so categories are applied only to
        // a class whose entries were written.
        HRESULT result = row->updateRegistry(TRUE);
        if (FAILED(result))
            return result;
        if (row->getCategories != nullptr) {
            result = ApplyClassCategories(*row->classId, CategoriesOf(*row), TRUE);
            if (FAILED(result))
                return result;
        }
    }
    return RegisterModuleTypeLibrary(module);
}

HRESULT UnregisterServer(ServerModule* module)
{
    for (const ClassEntry* row = module->classTable; row->classId != nullptr; ++row) {
        if (HasDescription(*row))
            continue;
        row->updateRegistry(FALSE);
        if (row->getCategories != nullptr)
            ApplyClassCategories(*row->classId, CategoriesOf(*row), FALSE);
    }
    UnregisterModuleTypeLibrary(module);
    return S_OK;
}

STDAPI DllRegisterServer()
{
    return RegisterServer(&Module);
}

STDAPI DllUnregisterServer()
{
    return UnregisterServer(&Module);
}
