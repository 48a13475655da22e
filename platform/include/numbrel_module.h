// The platform's side of the entry glue that every module links (the static library
// numbrel_module_entry). The glue hands the module's DllMain to the module list when the image
// is initialised and tells it when the image is finalised, whoever loaded the module (LoadLibraryA
// or the host's own dlopen). Only the glue calls these.
#pragma once

#include <windef.h>

typedef BOOL(WINAPI* PLATFORM_MODULE_ENTRY)(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID lpvReserved);

// Enters the module that contains `addressInModule` in the module list and calls `entry` with
// DLL_PROCESS_ATTACH and the module's handle. When that returns FALSE, `entry` is called at once
// with DLL_PROCESS_DETACH, never again afterwards, and LoadLibraryA of the module fails with
// ERROR_DLL_INIT_FAILED. Returns the module's handle (the one `entry` received), or null when
// the address lies in no loaded image.
PLATFORMAPI HMODULE WINAPI PlatformAttachModule(LPCVOID addressInModule, PLATFORM_MODULE_ENTRY entry);

// Calls the module's entry with DLL_PROCESS_DETACH (unless its attach failed) and removes the
// module from the list. `module` is the handle that PlatformAttachModule returned.
PLATFORMAPI void WINAPI PlatformDetachModule(HMODULE module);
