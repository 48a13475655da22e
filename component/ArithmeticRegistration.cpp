/*
 * Registers or unregisters the Arithmetic class by applying its registration script from this
 * module.
 */
#include "ArithmeticRegistration.h"

#include <ScriptLoading.h>
#include <ServerModule.h>

HRESULT WINAPI UpdateArithmeticRegistry(BOOL doRegister)
{
    return ApplyRegistryScript(Module.instance, ArithmeticScriptId, doRegister);
}
