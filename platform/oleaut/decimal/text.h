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
// DISP_E_OVERFLOW for one beyond the decimal range, E_INVALIDARG for an unknown locale.
HRESULT ParseDecimal(const OLECHAR* text, LCID lcid, ParsedDecimal* out);

// The longest text FormatDecimal writes: a sign and a separator of up to 7 units each, 29 digits.
constexpr int kMaxDecimalText = 48;

// Writes the decimal under `lcid` (no trailing fractional zeros, no sign on a zero) and returns
// its length, or -1 for an unknown locale. `buffer` holds kMaxDecimalText units; no terminator.
int FormatDecimal(const DECIMAL& value, LCID lcid, char16_t* buffer);

}  // namespace platform::dec
