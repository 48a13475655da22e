// Task memory: the allocator behind CoTaskMem*, BSTRs and the objects the system creates.
// Every allocation of the platform passes through here, so tests can make any one of them fail.
#include "com/task_memory.h"

#include <numbrel_platform.h>
#include <objbase.h>

#include <atomic>
#include <cstdlib>

std::atomic<LONG> platform::com::allocationsLeft{-1};

namespace {

using platform::com::allocationsLeft;

// True when this allocation is to fail because a test asked for it.
bool InjectedFailure()
{
    LONG left = allocationsLeft.load(std::memory_order_relaxed);
    while (left >= 0) {
        if (left == 0)
            return true;
        if (allocationsLeft.compare_exchange_weak(left, left - 1, std::memory_order_relaxed))
            return false;
    }
    return false;
}

}  // namespace

void WINAPI PlatformFailAllocationsAfter(LONG count)
{
    allocationsLeft.store(count < 0 ? -1 : count, std::memory_order_relaxed);
}

LPVOID WINAPI CoTaskMemAlloc(SIZE_T cb)
{
    if (InjectedFailure())
        return nullptr;
    // A zero-byte request still yields a distinct block, as on Windows.
    return std::malloc(cb == 0 ? 1 : cb);
}

LPVOID WINAPI CoTaskMemRealloc(LPVOID pv, SIZE_T cb)
{
    if (pv != nullptr && cb == 0) {
        std::free(pv);
        return nullptr;
    }
    if (InjectedFailure())
        return nullptr;
    return std::realloc(pv, cb == 0 ? 1 : cb);
}

void WINAPI CoTaskMemFree(LPVOID pv)
{
    std::free(pv);
}
