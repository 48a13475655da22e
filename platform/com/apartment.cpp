// CoInitialize, CoInitializeEx and CoUninitialize: each thread's apartment kind and how many times
// it was entered. When the last thread of the process leaves its apartment, the servers that can
// be unloaded are unloaded, as CoFreeUnusedLibraries does.
#include "com/apartment.h"

#include <objbase.h>

#include <atomic>

namespace {

struct Apartment {
    ULONG entries = 0;  // successful CoInitialize(Ex) calls not yet undone
    bool singleThreaded = false;
};

thread_local Apartment apartment;
std::atomic<LONG> threadsInitialised{0};
std::atomic<LONG> threadsInMultithreadedApartment{0};

constexpr DWORD kKnownFlags = COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE | COINIT_SPEED_OVER_MEMORY;

}  // namespace

bool platform::ThreadCanActivate()
{
    return apartment.entries > 0 || threadsInMultithreadedApartment.load() > 0;
}

HRESULT WINAPI CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit)
{
    if (pvReserved != nullptr || (dwCoInit & ~kKnownFlags) != 0)
        return E_INVALIDARG;
    const bool singleThreaded = (dwCoInit & COINIT_APARTMENTTHREADED) != 0;
    if (apartment.entries > 0) {
        if (apartment.singleThreaded != singleThreaded)
            return RPC_E_CHANGED_MODE;
        ++apartment.entries;
        return S_FALSE;
    }
    apartment.entries = 1;
    apartment.singleThreaded = singleThreaded;
    ++threadsInitialised;
    if (!singleThreaded)
        ++threadsInMultithreadedApartment;
    return S_OK;
}

HRESULT WINAPI CoInitialize(LPVOID pvReserved)
{
    return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED);
}

void WINAPI CoUninitialize(void)
{
    if (apartment.entries == 0 || --apartment.entries > 0)
        return;
    if (!apartment.singleThreaded)
        --threadsInMultithreadedApartment;
    if (--threadsInitialised == 0)
        CoFreeUnusedLibraries();
}
