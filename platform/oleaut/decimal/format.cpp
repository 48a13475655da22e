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

// Five digits of v < 100000 at `at`.
void Write5(uint32_t v, char16_t* at)
{
    const uint32_t high = v / 10000, rest = v % 10000;
    at[0] = char16_t(u'0' + high);
    memcpy(at + 1, &kPairs.v[2 * (rest / 100)], 2 * sizeof(char16_t));
    memcpy(at + 3, &kPairs.v[2 * (rest % 100)], 2 * sizeof(char16_t));
}

// Exactly 20 digits of x (leading zeros included), ending just before `end`. Four independent
// five-digit groups: no loop whose length depends on the value.
void Write20(u64 x, char16_t* end)
{
    const u64 top = x / 10000000000ull, bottom = x % 10000000000ull;
    Write5(uint32_t(top / 100000), end - 20);
    Write5(uint32_t(top % 100000), end - 15);
    Write5(uint32_t(bottom / 100000), end - 10);
    Write5(uint32_t(bottom % 100000), end - 5);
}

int DigitCount(u128 m)
{
    const int estimate = (BitLength(m) * 1233) >> 12;  // floor(bits * log10 2): n or n - 1
    return estimate + (m >= Pow10(estimate) ? 1 : 0);
}

}  // namespace

int FormatDecimal(const DECIMAL& value, LCID lcid, char16_t* buffer)
{
    NumberSymbols storage;
    const NumberSymbols* symbols = LookupNumberSymbols(lcid, &storage);
    if (symbols == nullptr)
        return -1;

    u128 m = Mantissa(value);
    int scale = value.scale <= kMaxScale ? value.scale : kMaxScale;
    StripZeros(&m, &scale);

    // 40 digits of the mantissa, leading zeros included, right-aligned; the pieces of the text
    // are then copied in fixed-size blocks (the buffers have room) and the position advanced.
    char16_t digits[72];  // 40 digits and room for a 32-unit copy from the last one
    char16_t* const end = digits + 40;
    constexpr u64 k19 = 10000000000000000000ull;
    u64 low, high;
    if ((m >> 64) == 0) {
        low = u64(m) % k19;
        high = u64(m) / k19;
    } else {
        high = u64(DivModU128By64(m, k19, &low));
    }
    Write20(low, end);
    if (high != 0) {
        Write20(high, end - 19);
    } else {
        static constexpr char16_t kZeros[20] = {u'0', u'0', u'0', u'0', u'0', u'0', u'0', u'0', u'0', u'0',
                                                u'0', u'0', u'0', u'0', u'0', u'0', u'0', u'0', u'0', u'0'};
        memcpy(end - 39, kZeros, sizeof kZeros);
    }

    // At least one integer digit: "0.5".
    const int significant = DigitCount(m);
    const int shown = significant > scale ? significant : scale + 1;
    const int integerDigits = shown - scale;
    const bool negative = IsNegative(value) && m != 0;

    char16_t* out = buffer;
    memcpy(out, symbols->minus.text, sizeof symbols->minus.text);
    out += negative ? symbols->minus.length : 0;
    memcpy(out, end - shown, 32 * sizeof(char16_t));
    out += integerDigits;
    memcpy(out, symbols->decimal.text, sizeof symbols->decimal.text);
    out += scale > 0 ? symbols->decimal.length : 0;
    memcpy(out, end - scale, 32 * sizeof(char16_t));
    out += scale;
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
    char16_t text[kDecimalTextBuffer];
    const int length = FormatDecimal(*pdecIn, lcid, text);
    if (length < 0)
        return E_INVALIDARG;
    const BSTR result = SysAllocStringLen(text, UINT(length));
    if (result == nullptr)
        return E_OUTOFMEMORY;
    *pbstrOut = result;
    return S_OK;
}
