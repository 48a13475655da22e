// Settings of the Linux platform layer that have no Windows counterpart. Only tests, tools and
// the platform itself include this header; system code never does.
#pragma once

#include <windef.h>

// The ANSI code page used by CP_ACP conversions and by CharNextA/IsDBCSLeadByte. Supported: 1252,
// 932 and 65001 (UTF-8); FALSE for any other page. Until set, it is 65001 when the process's
// locale (LC_ALL, LC_CTYPE or LANG) uses UTF-8 and 1252 otherwise.
PLATFORMAPI BOOL WINAPI PlatformSetAnsiCodePage(UINT codePage);

// Fault injection for tests: the next `count` task-memory allocations succeed and every one
// after them fails (CoTaskMemAlloc/CoTaskMemRealloc, and so SysAllocString* too) until the
// countdown is set again; a negative count turns failures off (the default).
PLATFORMAPI void WINAPI PlatformFailAllocationsAfter(LONG count);

// The number of freed BSTR blocks that the calling thread keeps for reuse. SysFreeString keeps
// short strings' blocks in a small per-thread cache that SysAllocString* serve first, as the
// Windows library does; OANOCACHE set (to anything but "0") when a thread first uses BSTRs turns
// the cache off for that thread, and armed allocation failures bypass it.
PLATFORMAPI UINT WINAPI PlatformCachedBstrBlocks(void);

// Runs the Windows program (a PE executable for x86 or x64) at `path` under the platform's
// processor emulation, its imports served by the platform: its exit code, or -1 with the reason
// written to the standard error stream when it cannot be loaded or its code faults.
PLATFORMAPI int WINAPI PlatformRunProgram(LPCSTR path);

// The longest that a Windows module's code may run under the processor emulation within one call
// from the host (its calls back into the host not counted), in milliseconds: a call that runs
// longer is stopped, fails as a fault does (RPC_E_SERVERFAULT from a component export or method),
// and the module stays usable. The default is 10 000. Returns the limit before the call; 0 sets
// nothing.
PLATFORMAPI DWORD WINAPI PlatformSetGuestTimeLimit(DWORD milliseconds);
