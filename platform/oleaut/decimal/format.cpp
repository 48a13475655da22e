// DECIMAL to text: VarBstrFromDec. The text is the value with the fewest digits: an optional
// minus sign (never on a zero), the integer part (a 0 below one), and the fraction after the
// locale's decimal separator when it is not zero. No exponent, no thousands separators.
#include "oleaut/decimal/locale.h"
#include "oleaut/decimal/text.h"

#include <cstring>

namespace platform::dec {
namespace {

struct DigitPairs {
    char16_t v[200];
    constexpr DigitPairs() : v()
    {
        for (int i = 0; i < 100; ++i) {
            v[2 * i] = char16_t(u'0' + i / 10);
            v[2 * i + 1] = char16_t(u'0' + i % 10);
        }
    }
};
constexpr DigitPairs kPairs{};

// Writes the digits of x right-aligned, ending just before `end`; returns the first digit.
char16_t* WriteU64(u64 x, char16_t* end)
{
    while (x >= 100) {
        const unsigned pair = unsigned(x % 100);
        x /= 100;
        end -= 2;
        memcpy(end, &kPairs.v[2 * pair], 2 * sizeof(char16_t));
    }
    if (x >= 10) {
        end -= 2;
        memcpy(end, &kPairs.v[2 * x], 2 * sizeof(char16_t));
    } else {
        *--end = char16_t(u'0' + x);
    }
    return end;
}

// Exactly 19 digits, leading zeros included.
void Write19(u64 x, char16_t* end)
{
    for (int i = 0; i < 9; ++i) {
        const unsigned pair = unsigned(x % 100);
        x /= 100;
        end -= 2;
        memcpy(end, &kPairs.v[2 * pair], 2 * sizeof(char16_t));
    }
    end[-1] = char16_t(u'0' + x);
}

}  // namespace

int FormatDecimal(const DECIMAL& value, LCID lcid, char16_t* buffer)
{
    NumberSymbols storage;
    const NumberSymbols* symbols = LookupNumberSymbols(lcid, &storage);
    if (symbols == nullptr)
        return -1;

    // The digits of the mantissa, right-aligned in a scratch area with room for 29 digits and
    // leading zeros up to the scale.
    char16_t digits[64];
    char16_t* const end = digits + 64;
    const u128 m = Mantissa(value);
    char16_t* first;
    if ((m >> 64) == 0) {
        first = WriteU64(u64(m), end);
    } else {
        u64 low;
        const u128 high = DivModU128By64(m, 10000000000000000000ull, &low);
        Write19(low, end);
        first = WriteU64(u64(high), end - 19);
    }
    const int scale = value.scale <= kMaxScale ? value.scale : kMaxScale;
    while (end - first <= scale)
        *--first = u'0';

    // Trailing zeros of the fraction are not written.
    char16_t* last = end;
    const char16_t* point = end - scale;
    while (last > point && last[-1] == u'0')
        --last;

    char16_t* out = buffer;
    if (IsNegative(value) && m != 0) {
        memcpy(out, symbols->minus.text, symbols->minus.length * sizeof(char16_t));
        out += symbols->minus.length;
    }
    const size_t integerDigits = size_t(point - first);
    memcpy(out, first, integerDigits * sizeof(char16_t));
    out += integerDigits;
    if (last > point) {
        memcpy(out, symbols->decimal.text, symbols->decimal.length * sizeof(char16_t));
        out += symbols->decimal.length;
        memcpy(out, point, size_t(last - point) * sizeof(char16_t));
        out += last - point;
    }
    return int(out - buffer);
}

}  // namespace platform::dec

using namespace platform::dec;

HRESULT WINAPI VarBstrFromDec(DECIMAL* pdecIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut)
{
    (void)dwFlags;
    if (pdecIn == nullptr || pbstrOut == nullptr)
        return E_INVALIDARG;
    if (pdecIn->scale > kMaxScale || (pdecIn->sign & ~DECIMAL_NEG) != 0)
        return E_INVALIDARG;
    char16_t text[kMaxDecimalText];
    const int length = FormatDecimal(*pdecIn, lcid, text);
    if (length < 0)
        return E_INVALIDARG;
    const BSTR result = SysAllocStringLen(text, UINT(length));
    if (result == nullptr)
        return E_OUTOFMEMORY;
    *pbstrOut = result;
    return S_OK;
}
