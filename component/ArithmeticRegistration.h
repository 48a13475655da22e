// The Arithmetic class's own registry entries: its registration script among the module's
// "REGISTRY" resources.
#pragma once

#include <windows.h>

// The id of the Arithmetic class's registration script among the module's "REGISTRY" resources.
constexpr UINT ArithmeticScriptId = 101;

// The Arithmetic row's updateRegistry routine: script 101 of this module, in the requested mode.
HRESULT WINAPI UpdateArithmeticRegistry(BOOL doRegister);
