// A look at what the object hands to the Automation library: this test program defines
// VariantChangeTypeEx, VarDecFromStr and VarBstrFromDec itself, notes each call and passes it on
// to the platform library's own function. So a test can see which decimal was formatted (its scale included, which
// the text does not show), under which locale, and which operands were converted, in what order.
#pragma once

#include <windows.h>

#include <vector>

struct ConversionCall {
    VARTYPE sourceType;
    LCID localeId;
    USHORT flags;
    VARTYPE targetType;
    HRESULT code;
};

struct FormatCall {
    DECIMAL value;
    LCID localeId;
    ULONG flags;
};

struct LibrarySpy {
    std::vector<ConversionCall> conversions;
    std::vector<FormatCall> formats;
    void Clear()
    {
        conversions.clear();
        formats.clear();
    }
};

LibrarySpy& Spy();

// Same value, sign and scale; wReserved is not part of the value.
inline bool SameDecimal(const DECIMAL& a, const DECIMAL& b)
{
    return a.scale == b.scale && a.sign == b.sign && a.Hi32 == b.Hi32 && a.Lo64 == b.Lo64;
}
