/*
 * Registers or unregisters every class of the module's table, then the module's type library, for
 * the two registration exports.
 */
#include "ServerRegistration.h"

#include "ServerModule.h"

#include <ClassCategories.h>
#include <TypeLibraryRegistration.h>

namespace {

// A row that describes itself is registered by other means and skipped here.
bool HasDescription(const ClassEntry& row)
{
    return row.getDescription != nullptr && row.getDescription() != nullptr;
}

const CategoryEntry* CategoriesOf(const ClassEntry& row)
{
    return row.getCategories != nullptr ? row.getCategories() : nullptr;
}

}  // namespace

HRESULT RegisterServer(ServerModule* module)
{
    for (const ClassEntry* row = module->classTable; row->classId != nullptr; ++row) {
        if (HasDescription(*row))
            continue;
        // The first failing row stops registration, leaving the rows before it registered and the
        // type library untouched.
        HRESULT result = row->updateRegistry(TRUE);
        if (FAILED(result))
            return result;
        // Categories are applied whenever the row has the routine, even when the list it returns
        // is null.
        if (row->getCategories != nullptr) {
            result = ApplyClassCategories(*row->classId, CategoriesOf(*row), TRUE);
            if (FAILED(result))
                return result;
        }
    }
    return RegisterModuleTypeLibrary(module->typeLibInstance);
}

HRESULT UnregisterServer(ServerModule* module)
{
    for (const ClassEntry* row = module->classTable; row->classId != nullptr; ++row) {
        if (HasDescription(*row))
            continue;
        // Unregistering ignores every result and goes through all rows, so it always answers S_OK.
        row->updateRegistry(FALSE);
        if (row->getCategories != nullptr)
            ApplyClassCategories(*row->classId, CategoriesOf(*row), FALSE);
    }
    UnregisterModuleTypeLibrary(module->typeLibInstance);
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
