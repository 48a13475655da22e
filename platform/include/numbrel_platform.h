// Settings of the Linux platform layer that have no Windows counterpart. Only tests, tools and
// the platform itself include this header; system code never does.
#pragma once

#include <windef.h>

// The ANSI code page used by CP_ACP conversions and by CharNextA/IsDBCSLeadByte.
// Supported: 1252 (the default) and 932. Returns FALSE for any other page.
PLATFORMAPI BOOL WINAPI PlatformSetAnsiCodePage(UINT codePage);

// Fault injection for tests: the next `count` task-memory allocations succeed and every one
// after them fails (CoTaskMemAlloc/CoTaskMemRealloc, and so SysAllocString* too) until the
// countdown is set again; a negative count turns failures off (the default).
PLATFORMAPI void WINAPI PlatformFailAllocationsAfter(LONG count);
