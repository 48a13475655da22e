// The library's entry point and the exports answered from the one ServerModule.
#pragma once

#include <windows.h>

EXTERN_C BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);
STDAPI DllGetClassObject(REFCLSID classId, REFIID requestedId, LPVOID* out);
STDAPI DllCanUnloadNow(void);
