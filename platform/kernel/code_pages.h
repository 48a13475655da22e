// The process's ANSI code page and what it says about bytes: shared by the conversions, the
// character stepping and the case-insensitive comparison of narrow text.
#pragma once

#include <windows.h>

namespace platform {

// The code page that CP_ACP stands for: 65001 when the process's locale uses UTF-8, else 1252,
// unless a test or tool set another.
UINT AnsiCodePage();

// Resolves CP_ACP/CP_OEMCP/CP_THREAD_ACP to the ANSI code page; other values pass unchanged.
UINT ResolveCodePage(UINT codePage);

bool IsLeadByteOf(UINT codePage, BYTE byte);

}  // namespace platform
