// DECIMAL to text: VarBstrFromDec. The text is the value with the fewest digits: an optional
// minus sign (never on a zero), the integer part (a 0 below one), and the fraction after the
// locale's decimal separator when it is not zero. No exponent, no thousands separators.
//
// The digits are made 16 or 32 at a time in the 16-bit lanes of SSE2 registers, which become
// the text's UTF-16 units once '0' is added, and are stored straight into the BSTR. The mantissa
// is first multiplied by the power of ten that brings the text's first digit (the integer
// part's first, or the 0 before the separator) to the first lane, so the only lane movement that
// depends on the value is the fraction's step of one lane past the separator.
#include "oleaut/bstr.h"
#include "oleaut/decimal/dec96.h"
#include "oleaut/decimal/locale.h"

#include <emmintrin.h>

#include <algorithm>

namespace platform::dec {
namespace {

constexpr u64 k8 = 100000000ull, k16 = k8 * k8;

// The vector constants are made from immediates rather than loaded from a constant pool, and the
// only table is the 160 bytes of powers of ten. With larger tables, the time of a loop that makes
// and frees strings (one block coming back every time) depended on where the process's addresses
// fell, by up to 1.7 times; most likely a load that shares its place within a page (the low 12
// address bits) with a store still in flight waits for that store.
inline __m128i Repeat64(u64 bits)
{
    __asm__("" : "+r"(bits));  // keeps the compiler from folding it into a loaded constant
    const __m128i half = _mm_cvtsi64_si128(static_cast<long long>(bits));
    return _mm_unpacklo_epi64(half, half);
}

// Four 16-bit lanes as one 64-bit word, the first in the low bits.
constexpr u64 Lanes(u64 a, u64 b, u64 c, u64 d) { return a | b << 16 | c << 32 | d << 48; }

struct Powers {
    u64 of10[20];  // 10^0 .. 10^19
    constexpr Powers() : of10()
    {
        for (int i = 0; i < 20; ++i)
            of10[i] = u64(Pow10(i));
    }
};
constexpr Powers kPowers{};

constexpr u64 k19 = 10000000000000000000ull;

// Decimal digits of m < 2^96 (0 for 0): bits * 1233 >> 12 is floor(bits * log10 2) for every
// bit length up to 128, and the value has that many digits or one more.
inline int DigitCount(u64 m)
{
    const int guess = ((64 - __builtin_clzll(m | 1)) * 1233) >> 12;
    return guess + int(m >= kPowers.of10[guess]);
}

inline int DigitCount(u128 m)
{
    const u64 high = u64(m >> 64);
    if (high == 0)
        return DigitCount(u64(m));
    const int guess = ((128 - __builtin_clzll(high)) * 1233) >> 12;  // 19 to 28
    return guess + int(m >= u128(kPowers.of10[guess - 19]) * k19);
}

// The four digits of x < 10^4, held as 4x in all four 16-bit lanes of each half, in those lanes,
// most significant first: the lanes divide by 10^3, 10^2, 10 and 1 by a multiply-high with a
// rounded-up reciprocal and a second one by a power of two (a shift of 9, 5, 3 and 1 bits), and
// each digit is its lane's quotient less ten times the lane before.
inline __m128i FourDigits(__m128i x4)
{
    const __m128i reciprocals = Repeat64(Lanes(8389, 5243, 13108, 32768));
    const __m128i shifts = Repeat64(Lanes(1 << 7, 1 << 11, 1 << 13, 1 << 15));
    const __m128i quotients = _mm_mulhi_epu16(_mm_mulhi_epu16(x4, reciprocals), shifts);
    // Ten times each quotient as 8q + 2q, modulo 2^16 like the difference.
    const __m128i twice = _mm_add_epi16(quotients, quotients);
    const __m128i tenfold = _mm_add_epi16(_mm_slli_epi16(twice, 2), twice);
    return _mm_sub_epi16(quotients, _mm_slli_epi64(tenfold, 16));
}

// The eight digits of a < 10^8 in the lanes of `first` and those of b < 10^8 in `second`.
inline void EightDigits(u64 a, u64 b, __m128i* first, __m128i* second)
{
    // a and b in the two 64-bit lanes, each split in two halves of four digits (v / 10^4 is
    // v * ceil(2^45 / 10^4) >> 45 below 10^8), then the 16-bit lanes 4 * [a / 10^4, a % 10^4,
    // 0, 0, b / 10^4, b % 10^4, 0, 0].
    const __m128i v = _mm_unpacklo_epi64(_mm_cvtsi64_si128(static_cast<long long>(a)), _mm_cvtsi64_si128(static_cast<long long>(b)));
    const __m128i upper = _mm_srli_epi64(_mm_mul_epu32(v, Repeat64(0xD1B71759u)), 45);
    const __m128i lower = _mm_sub_epi32(v, _mm_mul_epu32(upper, Repeat64(10000)));
    const __m128i halves = _mm_slli_epi64(_mm_or_si128(upper, _mm_slli_epi64(lower, 16)), 2);
    const __m128i ofA = _mm_unpacklo_epi16(halves, halves), ofB = _mm_unpackhi_epi16(halves, halves);
    *first = FourDigits(_mm_unpacklo_epi32(ofA, ofA));
    *second = FourDigits(_mm_unpacklo_epi32(ofB, ofB));
}

// Rooms of the two kinds of text: every lane is written, without a branch on the value, the
// lanes past the text before its terminator. 16 digits: the sign, 17 lanes (the last digit
// moves past the separator), and the terminator of the longest text (sign, 16 digits,
// separator: 18 units). Up to 29 digits: the sign and 32 lanes, past every terminator.
constexpr UINT kShortRoom = 19, kLongRoom = 33;

// Writes the text whose `count` digits (the integer part's, at least one, then `scale` digits
// of fraction, of which the last `trailingZeros` or more are zeros, all of them for 0) lie in the
// first lanes of `digits` (the lanes after them hold zeros) into `result`, which has room for it
// as above, and sets the text's length. The fraction's trailing zeros are not written.
template <int kGroups>
[[gnu::always_inline]] inline void Emit(BSTR result, const __m128i (&digits)[kGroups], int count, int scale, int trailingZeros, bool negative,
                                        char16_t minus, char16_t separator)
{
    const __m128i zero = _mm_setzero_si128();
    const int fraction = scale - (trailingZeros < scale ? trailingZeros : scale);
    const int integerDigits = count - scale;
    const int length = int(negative) + integerDigits + (fraction > 0 ? fraction + 1 : 0);

    // Lane j of the text holds digit j before the separator and digit j - 1 after it. Every
    // load comes before the first store into the string.
    const __m128i lanes = _mm_unpacklo_epi64(Repeat64(Lanes(0, 1, 2, 3)), Repeat64(Lanes(4, 5, 6, 7)));
    const __m128i zeroDigit = Repeat64(Lanes('0', '0', '0', '0'));
    const __m128i eight = _mm_slli_epi16(_mm_srli_epi16(_mm_cmpeq_epi16(zero, zero), 15), 3);
    __m128i integerLanes = _mm_set1_epi16(short(integerDigits));  // less 8 for each group passed
    __m128i text[kGroups];
    __m128i previous = zero;
#pragma GCC unroll 4
    for (int i = 0; i < kGroups; ++i) {
        const __m128i here = _mm_add_epi16(digits[i], zeroDigit);
        const __m128i moved = _mm_or_si128(_mm_slli_si128(here, 2), _mm_srli_si128(previous, 14));
        const __m128i before = _mm_cmpgt_epi16(integerLanes, lanes);
        text[i] = _mm_or_si128(_mm_and_si128(before, here), _mm_andnot_si128(before, moved));
        integerLanes = _mm_sub_epi16(integerLanes, eight);
        previous = here;
    }
    result[0] = minus;
    char16_t* const out = result + int(negative);
#pragma GCC unroll 4
    for (int i = 0; i < kGroups; ++i)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * i), text[i]);
    if constexpr (kGroups == 2)
        out[16] = char16_t(_mm_extract_epi16(previous, 7));
    out[integerDigits] = separator;
    result[length] = 0;
    oleaut::SetBstrLength(result, UINT(length));
}

// Trailing zeros of the 8 * kGroups digits in `digits` (all of them for 0): the lanes after the
// last one holding a digit other than 0.
template <int kGroups>
inline int TrailingZeroLanes(const __m128i (&digits)[kGroups])
{
    const __m128i zero = _mm_setzero_si128();
    unsigned zeroLanes = unsigned(_mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(digits[0], zero), _mm_cmpeq_epi16(digits[1], zero))));
    if constexpr (kGroups == 4)
        zeroLanes |= unsigned(_mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(digits[2], zero), _mm_cmpeq_epi16(digits[3], zero)))) << 16;
    return __builtin_clz((~zeroLanes & unsigned((1ull << (8 * kGroups)) - 1)) | 1) - (32 - 8 * kGroups);
}

// The text of `value` with one-unit minus sign and separator.
[[gnu::always_inline]] inline HRESULT Format(const DECIMAL& value, char16_t minus, char16_t separator, BSTR* text)
{
    const u64 low = value.Lo64;
    const int scale = value.scale;
    const bool negative = ((value.sign >> 7) & int((low | value.Hi32) != 0)) != 0;
    if (value.Hi32 == 0 && low < k16 && scale <= 15) {
        const BSTR result = oleaut::AllocateBstrToFill(kShortRoom);
        if (result == nullptr)
            return E_OUTOFMEMORY;
        // count = max(digits, scale + 1) digits, aligned by 10^(16 - count).
        const int count = std::max(DigitCount(low), scale + 1);
        const u64 aligned = low * kPowers.of10[16 - count];
        __m128i digits[2];
        EightDigits(aligned / k8, aligned % k8, &digits[0], &digits[1]);
        Emit(result, digits, count, scale, TrailingZeroLanes(digits) - (16 - count), negative, minus, separator);
        *text = result;
        return S_OK;
    }
    const BSTR result = oleaut::AllocateBstrToFill(kLongRoom);
    if (result == nullptr)
        return E_OUTOFMEMORY;
    // At most 29 digits, at least 17: the aligned value is below 10^32, its halves below 10^16.
    const u128 m = Mantissa(value);
    const int count = std::max(DigitCount(m), scale + 1);
    const u128 aligned = m * kPowers.of10[32 - count];
    u64 lowHalf;
    const u64 highHalf = Div128By64(u64(aligned >> 64), u64(aligned), k16, &lowHalf);
    __m128i digits[4];
    EightDigits(highHalf / k8, highHalf % k8, &digits[0], &digits[1]);
    EightDigits(lowHalf / k8, lowHalf % k8, &digits[2], &digits[3]);
    Emit(result, digits, count, scale, TrailingZeroLanes(digits) - (32 - count), negative, minus, separator);
    *text = result;
    return S_OK;
}

// The text under symbols of several units: the text with one-unit symbols, its sign and
// separator then replaced.
HRESULT FormatWithLongSymbols(const DECIMAL& value, const NumberSymbols& symbols, BSTR* text)
{
    BSTR plain = nullptr;
    const HRESULT hr = Format(value, u'-', u'.', &plain);
    if (FAILED(hr))
        return hr;
    const UINT plainLength = SysStringLen(plain);
    const UINT signUnits = plain[0] == u'-' ? 1 : 0;
    UINT integerEnd = signUnits;
    while (integerEnd < plainLength && plain[integerEnd] != u'.')
        ++integerEnd;
    const bool hasFraction = integerEnd < plainLength;
    const UINT length = plainLength + (signUnits != 0 ? UINT(symbols.minus.length) - 1 : 0) +
                        (hasFraction ? UINT(symbols.decimal.length) - 1 : 0);
    const BSTR result = oleaut::AllocateBstrToFill(length + 1);
    if (result == nullptr) {
        SysFreeString(plain);
        return E_OUTOFMEMORY;
    }
    OLECHAR* out = result;
    if (signUnits != 0)
        out = std::copy_n(symbols.minus.text, symbols.minus.length, out);
    out = std::copy(plain + signUnits, plain + integerEnd, out);
    if (hasFraction) {
        out = std::copy_n(symbols.decimal.text, symbols.decimal.length, out);
        out = std::copy(plain + integerEnd + 1, plain + plainLength, out);
    }
    *out = 0;
    oleaut::SetBstrLength(result, length);
    SysFreeString(plain);
    *text = result;
    return S_OK;
}

// The text under a locale other than the English ones.
[[gnu::noinline]] HRESULT FormatUnderLocale(const DECIMAL& value, LCID lcid, BSTR* text)
{
    NumberSymbols storage;
    const NumberSymbols* symbols = LookupNumberSymbols(lcid, &storage);
    if (symbols == nullptr)
        return E_INVALIDARG;
    if (symbols->minus.length != 1 || symbols->decimal.length != 1)
        return FormatWithLongSymbols(value, *symbols, text);
    return Format(value, symbols->minus.text[0], symbols->decimal.text[0], text);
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
    if (!IsEnglishLocale(lcid))
        return FormatUnderLocale(*pdecIn, lcid, pbstrOut);
    return Format(*pdecIn, kEnglishNumberSymbols.minus.text[0], kEnglishNumberSymbols.decimal.text[0], pbstrOut);
}
