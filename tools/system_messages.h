// The system's message for an HRESULT (or a Win32 error code wrapped in one), as the host shows it.
#pragma once

#include <windows.h>

#include <string>

namespace numbrel {

// The message text without a final period or line break; "Unknown error 0x8xxxxxxx" when the
// code has none.
std::string SystemMessage(HRESULT code);

}  // namespace numbrel
