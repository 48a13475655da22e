// Loading the registration script from the module's own file and running it with the variable
// "Module" (the module's path) defined.
#pragma once

#include <windows.h>

class ReplacementMap;

// Runs the REGISTRY script `scriptId` of the module `module` (the ServerModule's instance) in
// register (non-zero) or unregister mode, with "Module" standing for that module's path.
HRESULT ApplyRegistryScript(HINSTANCE module, UINT scriptId, BOOL doRegister);

// Opens `modulePath` as a data file, reads resource `resourceType`/`scriptId` and runs it.
HRESULT RunScriptResource(LPCOLESTR modulePath, UINT scriptId, LPCSTR resourceType, BOOL doRegister,
                          ReplacementMap* map);

// Copies `text` to `out` with every apostrophe doubled; `out` has room for twice the length of
// `text` plus the terminator.
void EscapeApostrophes(LPCOLESTR text, LPOLESTR out);
