// DECIMAL to text: VarBstrFromDec. The text is the value with the fewest digits: an optional
// minus sign (never on a zero), the integer part (a 0 below one), and the fraction after the
// locale's decimal separator when it is not zero. No exponent, no thousands separators.
#include "oleaut/bstr.h"
#include "oleaut/decimal/locale.h"
#include "oleaut/decimal/dec96.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform::dec {
namespace {

// The eight digits of v < 10^8 as byte values 0..9, the first digit in the lowest byte: v split
// into two halves of four digits, each into two pairs, each pair into two digits, all lanes of
// one 64-bit word at once (x * 10486 >> 20 is x / 100 below 10^4, y * 103 >> 10 is y / 10
// below 100).
inline u64 Digits8(uint32_t v)
{
    const u64 halves = (v / 10000) | (u64(v % 10000) << 32);
    const u64 high = ((halves * 10486) >> 20) & 0x0000007F0000007Full;
    const u64 pairs = high | ((halves - 100 * high) << 16);
    const u64 tens = ((pairs * 103) >> 10) & 0x000F000F000F000Full;
    return tens | ((pairs - 10 * tens) << 8);
}

// Eight digit values as UTF-16 characters at `at`.
inline void Widen8(u64 digits, char16_t* at)
{
    const u64 ascii = digits + 0x3030303030303030ull;
#if defined(__SSE2__)
    const __m128i units = _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<long long>(ascii)), _mm_setzero_si128());
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), units);
#else
    for (int i = 0; i < 8; ++i)
        at[i] = char16_t((ascii >> (8 * i)) & 0xFF);
#endif
}

// Leading and trailing zero digits of a group from Digits8 (8 for a zero group), and of two
// groups, the first one's digits coming first. Arithmetic, not branches: the counts vary from
// value to value without a pattern.
inline int LeadingZeros(u64 group) { return (__builtin_ctzll(group | (u64(1) << 63)) >> 3) + int(group == 0); }
inline int TrailingZeros(u64 group) { return (__builtin_clzll(group | 1) >> 3) + int(group == 0); }
inline int LeadingZeros(u64 first, u64 second) { return LeadingZeros(first) + (LeadingZeros(second) & -int(first == 0)); }
inline int TrailingZeros(u64 first, u64 second) { return TrailingZeros(second) + (TrailingZeros(first) & -int(second == 0)); }

// Any value's text: its digits (32 of them, leading zeros included, and room for a 32-unit copy
// from the last) and how many of them show.
struct LongText {
    char16_t digits[64];
    const char16_t* last;  // just past the last digit shown
    int shown;             // digits shown, integer part and fraction
    int scale;             // digits after the separator
    bool negative;
};

void LayOut(const DECIMAL& value, LongText* text)
{
    // The mantissa as 32 digits, leading zeros included, in four groups of eight: below 10^16
    // without any division of 128 bits, otherwise after one.
    const u128 m = Mantissa(value);
    constexpr u64 k8 = 100000000ull, k16 = k8 * k8;
    u64 group[4];
    if ((m >> 64) == 0 && u64(m) < k16) {
        group[0] = group[1] = 0;
        group[2] = Digits8(uint32_t(u64(m) / k8));
        group[3] = Digits8(uint32_t(u64(m) % k8));
    } else {
        u64 low;
        const u64 high = u64(DivModU128By64(m, k16, &low));  // m < 2^96, so high < 10^13
        group[0] = Digits8(uint32_t(high / k8));
        group[1] = Digits8(uint32_t(high % k8));
        group[2] = Digits8(uint32_t(low / k8));
        group[3] = Digits8(uint32_t(low % k8));
    }
    char16_t* const end = text->digits + 32;
    for (int i = 0; i < 4; ++i)
        Widen8(group[i], text->digits + 8 * i);

    // Trailing zeros of the fraction are not written: the fewest digits for the value.
    const int trailingLow = TrailingZeros(group[2], group[3]);
    const int trailing = trailingLow + (TrailingZeros(group[0], group[1]) & -int(trailingLow == 16));
    const int leadingHigh = LeadingZeros(group[0], group[1]);
    const int leading = leadingHigh + (LeadingZeros(group[2], group[3]) & -int(leadingHigh == 16));
    const int scale0 = value.scale <= kMaxScale ? value.scale : kMaxScale;
    const int dropped = trailing < scale0 ? trailing : scale0;
    const int scale = scale0 - dropped;
    text->last = end - dropped;

    // At least one integer digit: "0.5".
    const int significant = 32 - leading - dropped;
    text->shown = significant > scale ? significant : scale + 1;
    text->scale = scale;
    text->negative = IsNegative(value) && m != 0;
}

int LengthOf(const LongText& text, const NumberSymbols& symbols)
{
    return (text.negative ? symbols.minus.length : 0) + text.shown + (text.scale > 0 ? symbols.decimal.length : 0);
}

// Emit writes up to 32 units past the start of the fraction, which is beyond every other piece
// and the terminator.
int RoomFor(const LongText& text, int length) { return length - text.scale + 32; }

// Writes the text; the pieces are copied in fixed-size blocks and the position advanced by their
// true lengths.
void Emit(const LongText& text, const NumberSymbols& symbols, char16_t* out)
{
    memcpy(out, symbols.minus.text, sizeof symbols.minus.text);
    out += text.negative ? symbols.minus.length : 0;
    memcpy(out, text.last - text.shown, 32 * sizeof(char16_t));
    out += text.shown - text.scale;
    memcpy(out, symbols.decimal.text, sizeof symbols.decimal.text);
    out += text.scale > 0 ? symbols.decimal.length : 0;
    memcpy(out, text.last - text.scale, 32 * sizeof(char16_t));
}

// The text of a value below 10^15 with a scale of at most 14 (under a locale whose minus sign
// and decimal separator are one character, the separator below U+0100): after the sign it has at
// most 16 characters, all below U+0100, built as the bytes of one 128-bit word, the first
// character in the lowest byte.
struct ShortText {
    u128 bytes;
    int length;  // of the whole text, sign included
    bool negative;
};

bool MakeShortText(const DECIMAL& value, const NumberSymbols& symbols, ShortText* text)
{
    constexpr u64 k8 = 100000000ull;
    const u128 m = Mantissa(value);
    if ((m >> 64) != 0 || u64(m) >= k8 * 10000000ull || value.scale > 14 || symbols.decimal.length != 1 ||
        symbols.decimal.text[0] > 0xFF || symbols.minus.length != 1)
        return false;
    const u64 high = Digits8(uint32_t(u64(m) / k8)), low = Digits8(uint32_t(u64(m) % k8));

    // Trailing fractional zeros go and at least one integer digit stays ("0.5"): `skipped`
    // leading digits are not shown, and the dropped zeros lie past the text's end. At most 15
    // digits show, so one byte is left for the separator.
    const u128 digits = (u128(low) << 64) | high;
    const int trailing = TrailingZeros(high, low);
    const int leading = LeadingZeros(high, low);
    const int dropped = trailing < value.scale ? trailing : value.scale;  // at most 14
    const int scale = value.scale - dropped;
    const int skipped = leading < 15 - value.scale ? leading : 15 - value.scale;
    const int shown = 16 - skipped - dropped;
    const int integerDigits = shown - scale;
    constexpr u64 kZeros = 0x3030303030303030ull;
    const u128 ascii = (digits >> (8 * skipped)) + ((u128(kZeros) << 64) | kZeros);
    const u128 integerPart = (u128(1) << (8 * integerDigits)) - 1;
    const u128 separated = (ascii & integerPart) | (u128(symbols.decimal.text[0]) << (8 * integerDigits)) |
                           ((ascii & ~integerPart) << 8);
    const u128 withSeparator = u128(0) - u128(scale > 0);
    text->negative = IsNegative(value) && m != 0;
    text->bytes = (separated & withSeparator) | (ascii & ~withSeparator);
    text->length = (text->negative ? 1 : 0) + shown + (scale > 0 ? 1 : 0);
    return true;
}

// The 16 bytes of a short text as UTF-16 characters at `at`.
inline void Widen16(u128 bytes, char16_t* at)
{
#if defined(__SSE2__)
    const __m128i both = _mm_set_epi64x(static_cast<long long>(u64(bytes >> 64)), static_cast<long long>(u64(bytes)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm_unpacklo_epi8(both, _mm_setzero_si128()));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 8), _mm_unpackhi_epi8(both, _mm_setzero_si128()));
#else
    for (int i = 0; i < 16; ++i)
        at[i] = char16_t(u64(bytes >> (8 * i)) & 0xFF);
#endif
}

}  // namespace

}  // namespace platform::dec

using namespace platform::dec;

HRESULT WINAPI VarBstrFromDec(DECIMAL* pdecIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut)
{
    (void)dwFlags;
    if (pdecIn == nullptr || pbstrOut == nullptr)
        return E_INVALIDARG;
    if (pdecIn->scale > kMaxScale || (pdecIn->sign & ~DECIMAL_NEG) != 0)
        return E_INVALIDARG;
    NumberSymbols storage;
    const NumberSymbols* symbols = LookupNumberSymbols(lcid, &storage);
    if (symbols == nullptr)
        return E_INVALIDARG;
    ShortText shortText;
    if (MakeShortText(*pdecIn, *symbols, &shortText)) {
        // Written straight into the string: the sign, all 16 bytes as characters, the terminator.
        const BSTR result = platform::oleaut::AllocateBstrToFill(UINT(shortText.length), 18);
        if (result == nullptr)
            return E_OUTOFMEMORY;
        result[0] = symbols->minus.text[0];
        Widen16(shortText.bytes, result + (shortText.negative ? 1 : 0));
        result[shortText.length] = 0;
        *pbstrOut = result;
        return S_OK;
    }
    LongText text;
    LayOut(*pdecIn, &text);
    const int length = LengthOf(text, *symbols);
    const BSTR result = platform::oleaut::AllocateBstrToFill(UINT(length), UINT(RoomFor(text, length)));
    if (result == nullptr)
        return E_OUTOFMEMORY;
    Emit(text, *symbols, result);
    result[length] = 0;
    *pbstrOut = result;
    return S_OK;
}
