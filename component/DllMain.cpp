/*
 * Sets up the server module with its class table when the DLL loads, and tears it down when it
 * unloads.
 */
#include <EntryPoints.h>
#include <ServerModule.h>

EXTERN_C BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        InitModule(&Module, ClassTable, instance);
        // Per-thread attach and detach notices are not needed here, so they are switched off.
        DisableThreadLibraryCalls(instance);
        break;
    case DLL_PROCESS_DETACH: TermModule(&Module); break;
    default: break;
    }
    return TRUE;
}
