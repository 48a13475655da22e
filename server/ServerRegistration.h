// Whole-module registration: every class's registry entries, its component categories, and the
// module's type library; DllRegisterServer and DllUnregisterServer run it on the one ServerModule.
#pragma once

#include <windows.h>

struct ServerModule;

HRESULT RegisterServer(ServerModule* module);
HRESULT UnregisterServer(ServerModule* module);
