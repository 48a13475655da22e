/*
 * Exports answered from Module: class objects through GetClassObject, and unload permission from
 * its lock count.
 */
#include "EntryPoints.h"

#include "ServerModule.h"

#include <atomic>

STDAPI DllGetClassObject(REFCLSID classId, REFIID requestedId, LPVOID* out)
{
    return GetClassObject(&Module, classId, requestedId, out);
}

STDAPI DllCanUnloadNow(void)
{
    LONG lockCount = std::atomic_ref<LONG>(Module.lockCount).load(std::memory_order_relaxed);
    return lockCount == 0 ? S_OK : S_FALSE;
}
