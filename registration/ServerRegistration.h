// Whole-module registration: every class's registry entries, its component categories, and the
// module's type library.
#pragma once

#include <windows.h>

struct ServerModule;
struct CategoryEntry;

HRESULT RegisterServer(ServerModule* module);
HRESULT UnregisterServer(ServerModule* module);
HRESULT ApplyClassCategories(REFCLSID classId, const CategoryEntry* categories, BOOL doRegister);
