// Task memory internals shared with the other parts of the platform.
#pragma once

namespace platform::com {

// True while a test has armed allocation failures (PlatformFailAllocationsAfter with a count of
// 0 or more): caches that hand out memory without task memory step aside then, so that every
// allocation is counted and can fail.
bool AllocationFailuresArmed();

}  // namespace platform::com
