// Locating the module's type library (its TYPELIB resource, or a ".tlb" file beside it) and
// registering or unregistering it.
#pragma once

#include <windows.h>

// `module` is the instance handle whose file holds the type library (the ServerModule's
// typeLibInstance).

// Loads the type library of `module`: on success `path` is a new BSTR of the file it came from
// and `library` holds one reference, both the caller's; on failure both are null.
HRESULT LoadModuleTypeLibrary(HINSTANCE module, BSTR* path, ITypeLib** library);

// Registers the module's type library with its path and the folder of that path as help folder.
HRESULT RegisterModuleTypeLibrary(HINSTANCE module);

// Removes the registration of the module's type library; the result is that of loading it.
HRESULT UnregisterModuleTypeLibrary(HINSTANCE module);

// The number of characters of `path` up to and including its last backslash, slash or colon.
int DirectoryPartLength(LPCOLESTR path);
