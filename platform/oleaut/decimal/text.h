// Text conversions shared by the decimal functions and VariantChangeType.
#pragma once

#include "oleaut/decimal/dec96.h"

namespace platform::dec {

struct ParsedDecimal {
    bool negative;
    u128 mantissa;
    int scale;
};

// Reads a decimal number written under `lcid`; DISP_E_TYPEMISMATCH for no number,
// DISP_E_OVERFLOW for one beyond the decimal range, E_INVALIDARG for an unknown locale. Plain
// texts under a locale whose separator and minus are one unit each are read by the processor's
// window reader, the one VarDecFromStr uses.
HRESULT ParseDecimal(const OLECHAR* text, LCID lcid, ParsedDecimal* out);

}  // namespace platform::dec
