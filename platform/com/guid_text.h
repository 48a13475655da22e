#pragma once

#include <objbase.h>

namespace platform {

// Parses exactly "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (hex digits in either case).
bool ParseGuidText(LPCOLESTR text, GUID& guid);

}  // namespace platform
