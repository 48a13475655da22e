// The calling thread's apartment, as activation needs to know it.
#pragma once

namespace platform {

// True when the calling thread may create objects: it has called CoInitialize(Ex) and not yet
// undone it, or some thread of the process is in the multithreaded apartment, which every
// thread that has not initialised joins implicitly.
bool ThreadCanActivate();

}  // namespace platform
