// BSTR storage internals shared with the text conversions of the platform.
#pragma once

#include <oleauto.h>

namespace platform::oleaut {

// A new BSTR of `length` characters whose characters and terminator the caller writes; its
// block has room for `room` >= length + 1 characters, and the caller may write all of them
// before it sets the terminator. Null when memory runs out.
BSTR AllocateBstrToFill(UINT length, UINT room);

}  // namespace platform::oleaut
