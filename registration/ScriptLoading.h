// Loading the registration script from the module's own file and running it with the variable
// "Module" (the module's path) defined.
#pragma once

#include <windows.h>

class ReplacementMap;

// The id of the Arithmetic class's registration script among the module's "REGISTRY" resources.
constexpr UINT ArithmeticScriptId = 101;

// Runs the REGISTRY script `scriptId` of this module in register (non-zero) or unregister mode.
HRESULT ApplyRegistryScript(UINT scriptId, BOOL doRegister);

// The Arithmetic row's updateRegistry routine: ApplyRegistryScript with script 101.
HRESULT WINAPI UpdateArithmeticRegistry(BOOL doRegister);

// Opens `modulePath` as a data file, reads resource `resourceType`/`scriptId` and runs it.
HRESULT RunScriptResource(LPCOLESTR modulePath, UINT scriptId, LPCSTR resourceType, BOOL doRegister,
                          ReplacementMap* map);

// Copies `text` to `out` with every apostrophe doubled; `out` has room for twice the length of
// `text` plus the terminator.
void EscapeApostrophes(LPCOLESTR text, LPOLESTR out);
