// Task memory internals shared with the other parts of the platform.
#pragma once

#include <wtypes.h>

#include <atomic>

namespace platform::com {

// How many more allocations succeed before each one fails; -1 when failures are not armed.
// Visible here so that the caches' hit paths read it inline.
[[gnu::visibility("hidden")]] extern std::atomic<LONG> allocationsLeft;

// True while a test has armed allocation failures (PlatformFailAllocationsAfter with a count of
// 0 or more): caches that hand out memory without task memory step aside then, so that every
// allocation is counted and can fail.
inline bool AllocationFailuresArmed()
{
    return allocationsLeft.load(std::memory_order_relaxed) >= 0;
}

}  // namespace platform::com
