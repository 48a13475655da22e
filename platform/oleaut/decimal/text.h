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

// The buffer FormatDecimal writes into: a text has at most 7 + 29 + 7 units (sign, digits,
// separator), and the writer copies in blocks of up to 32 units past its position.
constexpr int kDecimalTextBuffer = 80;

// Writes the decimal under `lcid` (no trailing fractional zeros, no sign on a zero) and returns
// its length, or -1 for an unknown locale. `buffer` holds kDecimalTextBuffer units; no
// terminator.
int FormatDecimal(const DECIMAL& value, LCID lcid, char16_t* buffer);

}  // namespace platform::dec
