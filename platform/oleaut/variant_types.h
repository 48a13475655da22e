#pragma once

#include <oleauto.h>

namespace platform {

// Whether `vt` may stand in a VARIANT: the Automation base types, VT_BYREF and VT_ARRAY forms of
// them, VT_BYREF|VT_VARIANT; not VT_VARIANT alone, not 15, not the property-set-only types.
bool IsValidVariantType(VARTYPE vt);

}  // namespace platform
