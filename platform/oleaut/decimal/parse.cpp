// Decimal text to DECIMAL: VarDecFromStr and VarUI4FromStr.
//
// The grammar: blanks, a sign, "(", and the currency symbol before the digits; digits with
// thousands separators before the decimal separator; an exponent; blanks, a sign, ")" and the
// currency symbol after them. The significant digits (up to 50) are then turned into a decimal
// the way the Windows library does it: as many digits as fit 96 bits at a scale of at most 28,
// the next digit rounding half to even, where a 5 on an even digit rounds up only when one of
// the 20 digits after it is not zero. Trailing fractional zeros are not kept: "1.10" is 1.1.
//
// The plain texts that the window readers of parse_avx2.cpp and parse_avx512.cpp do not read, and
// every text on processors without them, are read here; parse_binding.cpp binds VarDecFromStr and
// ParseDecimal to the fastest reader at load.
#include "oleaut/decimal/parse.h"

#include <cstring>

namespace platform::dec {
namespace {

constexpr int kMaxDigits = 50;
constexpr int kScaleClamp = 100000;  // far beyond any decimal, small enough never to overflow

struct NumberText {
    bool negative = false;
    int count = 0;  // significant digits kept, from the first non-zero one
    char digits[kMaxDigits + 1];
    int scale = 0;  // the value is 0.digits * 10^scale
};

bool IsBlank(char16_t c)
{
    return c == 0x20 || (c >= 0x09 && c <= 0x0D);
}

// The text after `symbol` when the text starts with it; a no-break space in a symbol also
// accepts a plain space.
const char16_t* Match(const char16_t* p, const Symbol& symbol)
{
    if (symbol.length == 0)
        return nullptr;
    for (int i = 0; i < symbol.length; ++i) {
        const char16_t want = symbol.text[i], got = p[i];
        if (got != want && !((want == 0xA0 || want == 0x202F) && got == 0x20))
            return nullptr;
    }
    return p + symbol.length;
}

enum : unsigned { kSign = 1, kParens = 2, kDigits = 4, kNonZero = 8, kDecimal = 16 };

bool ScanNumber(const char16_t* p, const NumberSymbols& symbols, NumberText* n)
{
    unsigned state = 0;
    bool currencyFree = true;
    const char16_t* next;
    for (;;) {
        // A blank may not follow a sign unless the currency symbol came first ("$ - 5").
        if (IsBlank(*p) && !((state & kSign) != 0 && currencyFree)) {
            ++p;
        } else if ((state & kSign) == 0 && (next = Match(p, symbols.plus)) != nullptr) {
            state |= kSign;
            p = next;
        } else if ((state & kSign) == 0 && (next = Match(p, symbols.minus)) != nullptr) {
            state |= kSign;
            n->negative = true;
            p = next;
        } else if (*p == u'(' && (state & kSign) == 0) {
            state |= kSign | kParens;
            n->negative = true;
            ++p;
        } else if (currencyFree && (next = Match(p, symbols.currency)) != nullptr) {
            currencyFree = false;
            p = next;
        } else {
            break;
        }
    }
    for (;;) {
        const char16_t c = *p;
        if (IsDigit(c)) {
            state |= kDigits;
            if (c != u'0' || (state & kNonZero) != 0) {
                if (n->count < kMaxDigits)
                    n->digits[n->count++] = char(c);
                if ((state & kDecimal) == 0 && n->scale < kScaleClamp)
                    ++n->scale;
                state |= kNonZero;
            } else if ((state & kDecimal) != 0 && n->scale > -kScaleClamp) {
                --n->scale;
            }
            ++p;
        } else if ((state & kDecimal) == 0 && (next = Match(p, symbols.decimal)) != nullptr) {
            state |= kDecimal;
            p = next;
        } else if ((state & (kDigits | kDecimal)) == kDigits && (next = Match(p, symbols.group)) != nullptr) {
            p = next;
        } else {
            break;
        }
    }
    n->digits[n->count] = '\0';
    if ((state & kDigits) == 0)
        return false;
    if (*p == u'e' || *p == u'E') {
        const char16_t* mark = p++;
        bool negativeExponent = false;
        if ((next = Match(p, symbols.plus)) != nullptr) {
            p = next;
        } else if ((next = Match(p, symbols.minus)) != nullptr) {
            p = next;
            negativeExponent = true;
        }
        if (IsDigit(*p)) {
            int exponent = 0;
            for (; IsDigit(*p); ++p)
                if (exponent < kScaleClamp)
                    exponent = exponent * 10 + (*p - u'0');
            n->scale += negativeExponent ? -exponent : exponent;
        } else {
            p = mark;
        }
    }
    for (;;) {
        if (IsBlank(*p)) {
            ++p;
        } else if ((state & kSign) == 0 && (next = Match(p, symbols.plus)) != nullptr) {
            state |= kSign;
            p = next;
        } else if ((state & kSign) == 0 && (next = Match(p, symbols.minus)) != nullptr) {
            state |= kSign;
            n->negative = true;
            p = next;
        } else if (*p == u')' && (state & kParens) != 0) {
            state &= ~kParens;
            ++p;
        } else if (currencyFree && (next = Match(p, symbols.currency)) != nullptr) {
            currencyFree = false;
            p = next;
        } else {
            break;
        }
    }
    if ((state & kParens) != 0 || *p != u'\0')
        return false;
    // A zero keeps its minus sign only when written with a decimal separator ("-0.0").
    if ((state & (kNonZero | kDecimal)) == 0)
        n->negative = false;
    return true;
}

// The digits as a decimal, rounded as described at the top of this file.
HRESULT ToDecimal(const NumberText& n, ParsedDecimal* out)
{
    out->negative = n.negative;
    out->mantissa = 0;
    out->scale = 0;
    const char* p = n.digits;
    int e = n.scale;
    if (*p == '\0')
        return S_OK;
    if (e > kMaxScale + 1)
        return DISP_E_OVERFLOW;
    constexpr u128 kLimit = kMax96 / 10;
    u128 d = 0;
    while ((e > 0 || (*p != '\0' && e > -kMaxScale)) && (d < kLimit || (d == kLimit && *p <= '5'))) {
        d *= 10;
        if (*p != '\0')
            d += u64(*p++ - '0');
        --e;
    }
    if (*p >= '5') {
        bool up = true;
        // A 5 after an even digit (or after none) is a tie unless a later digit, among the next
        // 20, is not zero.
        if (*p == '5' && (p == n.digits || (p[-1] - '0') % 2 == 0)) {
            const char* q = p + 1;
            int lookahead = 20;
            while (*q == '0' && lookahead != 0) {
                ++q;
                --lookahead;
            }
            up = *q != '\0' && lookahead != 0;
        }
        if (up && ++d > kMax96) {
            d = kLimit + 1;  // 2^96 / 10, rounded
            ++e;
        }
    }
    if (e > 0)
        return DISP_E_OVERFLOW;
    if (e <= -(kMaxScale + 1))
        return S_OK;  // too small: zero
    out->mantissa = d;
    out->scale = -e;
    StripZeros(&out->mantissa, &out->scale);
    return S_OK;
}

// "&H" hexadecimal and "&O" octal texts: an unsigned value of at most 32 bits.
bool ScanRadix(const char16_t* p, ParsedDecimal* out, HRESULT* hr)
{
    while (IsBlank(*p))
        ++p;
    if (p[0] != u'&')
        return false;
    const char16_t kind = p[1] | 0x20;
    if (kind != u'h' && kind != u'o') {
        *hr = DISP_E_TYPEMISMATCH;
        return true;
    }
    const unsigned shift = kind == u'h' ? 4 : 3;
    p += 2;
    u64 value = 0;
    int digits = 0;
    for (;; ++p, ++digits) {
        const char16_t c = *p;
        unsigned v;
        if (c >= u'0' && c <= u'9')
            v = c - u'0';
        else if (shift == 4 && (c | 0x20) >= u'a' && (c | 0x20) <= u'f')
            v = (c | 0x20) - u'a' + 10;
        else
            break;
        if (v >= (1u << shift))
            break;
        value = (value << shift) | v;
        if (value > 0xFFFFFFFFu) {
            *hr = DISP_E_OVERFLOW;
            return true;
        }
    }
    while (IsBlank(*p))
        ++p;
    if (digits == 0 || *p != u'\0') {
        *hr = DISP_E_TYPEMISMATCH;
        return true;
    }
    out->negative = false;
    out->mantissa = value;
    out->scale = 0;
    *hr = S_OK;
    return true;
}

// The value of eight digit characters: two words of four, each folded pairwise by multiplies.
// Only the first `keep` characters are read as they are; the others count as zeros.
inline u64 EightDigits(const char16_t* at, int keep = 8)
{
    struct KeepMasks {
        u64 v[9][2];
        constexpr KeepMasks() : v()
        {
            for (int k = 0; k <= 8; ++k)
                for (int unit = 0; unit < 8 && unit < k; ++unit)
                    v[k][unit / 4] |= u64(0xFFFF) << (16 * (unit % 4));
        }
    };
    static constexpr KeepMasks kKeep{};
    constexpr u64 kZeros = 0x0030003000300030ull;
    u64 half[2];
    memcpy(half, at, sizeof half);
    for (int i = 0; i < 2; ++i) {
        u64 x = (half[i] & kKeep.v[keep][i]) | (kZeros & ~kKeep.v[keep][i]);
        x -= kZeros;
        x = (x * 10 + (x >> 16)) & 0x0000FFFF0000FFFFull;  // two pairs
        half[i] = (x * 100 + (x >> 32)) & 0xFFFFFFFFull;   // four digits
    }
    return half[0] * 10000 + half[1];
}

// The value of `count` <= 29 digit characters. From eight on, in groups of eight, each a short
// chain of its own: the first count % 8 digits are read as the first eight with the rest
// counted as zeros, so no loop depends on the count.
u128 ReadDigits(const char16_t* at, int count)
{
    if (count < 8) {
        u64 v = 0;
        for (int i = 0; i < count; ++i)
            v = v * 10 + u64(at[i] - u'0');
        return v;
    }
    const int lead = count % 8;
    const u128 first = EightDigits(at, lead == 0 ? 8 : lead);
    u128 rest = 0;
    for (int i = lead == 0 ? 8 : lead; i < count; i += 8)
        rest = rest * 100000000u + EightDigits(at + i);
    return first * Pow10(count - 8) + rest;
}

// Plain "[-]digits[.digits]" with at most 29 digits that fit: no rounding, no other symbols.
// One pass over the text finds its digits and separator and, meanwhile, reads the digits into
// 64 bits; its decisions are made by arithmetic, so that the only branch that depends on the
// text is the loop's end. Longer numbers are then read again in groups of eight digits, each
// group a short chain of its own. Trailing fractional zeros are counted and divided out exactly.
bool ScanPlain(const char16_t* p, const NumberSymbols& symbols, ParsedDecimal* out)
{
    const char16_t separator = symbols.decimal.text[0];
    if (symbols.decimal.length != 1 || symbols.minus.length != 1 || IsDigit(separator))
        return false;
    const bool negative = *p == symbols.minus.text[0];
    p += negative ? 1 : 0;

    // The integer digits, then the separator and the fraction's digits, read into 64 bits
    // (right while there are at most 19 of them).
    u64 v = 0;
    const char16_t* end = p;
    for (unsigned d; (d = unsigned(*end) - u'0') < 10; ++end)
        v = v * 10 + d;
    const char16_t* pointAt = nullptr;
    if (*end == separator) {
        pointAt = end++;
        for (unsigned d; (d = unsigned(*end) - u'0') < 10; ++end)
            v = v * 10 + d;
    }
    const int digits = int(end - p) - (pointAt != nullptr ? 1 : 0);
    const int fraction = pointAt != nullptr ? int(end - pointAt) - 1 : 0;
    if (*end != u'\0' || digits == 0 || digits > 29 || fraction > kMaxScale)
        return false;

    u128 m = v;
    if (digits > 19) {
        const int integer = int((pointAt != nullptr ? pointAt : end) - p);
        m = ReadDigits(p, integer);
        m = m * Pow10(fraction) + ReadDigits(end - fraction, fraction);  // below 10^29: no overflow
        if (m > kMax96)
            return false;
    }

    int zeros = 0;
    while (zeros < fraction && end[-1 - zeros] == u'0')
        ++zeros;
    if (zeros != 0)
        m = (m >> zeros) * kInverse5Of.v[zeros];
    out->negative = negative && (m != 0 || pointAt != nullptr);
    out->mantissa = m;
    out->scale = m != 0 ? fraction - zeros : 0;
    return true;
}

}  // namespace

[[gnu::noinline]] HRESULT ParseAny(const char16_t* text, const NumberSymbols& symbols, bool plain, ParsedDecimal* out)
{
    if (plain && ScanPlain(text, symbols, out))
        return S_OK;
    HRESULT hr;
    if (ScanRadix(text, out, &hr))
        return hr;
    NumberText n;
    if (!ScanNumber(text, symbols, &n))
        return DISP_E_TYPEMISMATCH;
    return ToDecimal(n, out);
}

HRESULT ParseUnitByUnit(const OLECHAR* text, LCID lcid, ParsedDecimal* out)
{
    HRESULT hr;
    const NumberSymbols* symbols = SymbolsToRead(text, lcid, &hr);
    return symbols != nullptr ? ParseAny(text, *symbols, true, out) : hr;
}

[[gnu::noinline]] HRESULT DecimalFromTextBy(Parser parse, const OLECHAR* text, LCID lcid, DECIMAL* out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    ParsedDecimal parsed;
    const HRESULT hr = parse(text, lcid, &parsed);
    if (SUCCEEDED(hr))
        Store(out, parsed.mantissa, parsed.scale, parsed.negative);
    return hr;
}

HRESULT WINAPI DecimalFromText(OLECHAR* strIn, LCID lcid, ULONG, DECIMAL* pdecOut)
{
    return DecimalFromTextBy(ParseUnitByUnit, strIn, lcid, pdecOut);
}

#if NUMBREL_PARSE_WINDOW
[[gnu::noinline]] HRESULT DecimalFromEnglishText(const OLECHAR* text, bool plain, DECIMAL* out)
{
    ParsedDecimal parsed;
    const HRESULT hr = ParseAny(text, kEnglishNumberSymbols, plain, &parsed);
    if (SUCCEEDED(hr))
        Store(out, parsed.mantissa, parsed.scale, parsed.negative);
    return hr;
}
#endif

}  // namespace platform::dec

using namespace platform::dec;

// The text's value rounded half to even to an integer in 0..4294967295 ("-0.4" is 0).
HRESULT WINAPI VarUI4FromStr(OLECHAR* strIn, LCID lcid, ULONG dwFlags, ULONG* pulOut)
{
    (void)dwFlags;
    if (pulOut == nullptr)
        return E_INVALIDARG;
    ParsedDecimal parsed;
    HRESULT hr = ParseDecimal(strIn, lcid, &parsed);
    if (FAILED(hr))
        return hr;
    DECIMAL value;
    Store(&value, parsed.mantissa, parsed.scale, parsed.negative);
    value.wReserved = 0;
    return VarUI4FromDec(&value, pulOut);
}
