// The SSE2 body of VarBstrFromDec, for every x86-64 processor (SSE2 is part of the
// architecture). It first multiplies the mantissa by the power of ten that brings the text's first
// digit (the integer part's first, or the 0 before the separator) to the first lane, so the only
// lane movement that depends on the value is the fraction's step of one lane past the separator.
#include "oleaut/decimal/format.h"

#include <emmintrin.h>

namespace platform::dec {
namespace {

// Values with at most 16 digits of text (below 10^16, scale up to 15) are written from one
// 64-bit word: this table, by the value's bit length b, gives g = floor(b * log10 2) (the value
// has g digits, or g + 1 from 10^g on) and the powers 10^(16 - g) and 10^(15 - g) that align
// g or g + 1 digits to the first lane.
struct ShortAlignment {
    u64 threshold;        // 10^g
    u64 multiplier;       // 10^(16 - g)
    u64 multiplierAbove;  // 10^(15 - g), 0 where g = 16
    int digits;           // g
};

struct ShortAlignmentTable {
    ShortAlignment byBits[55];  // bit lengths 1 to 54 (10^16 < 2^54)
    u64 byScale[16];            // 10^(15 - scale): the multiplier when the scale decides the digit count
    constexpr ShortAlignmentTable() : byBits(), byScale()
    {
        for (int bits = 1; bits < 55; ++bits) {
            const int g = (bits * 1233) >> 12;  // floor(bits * log10 2) for every length up to 128
            byBits[bits] = {u64(Pow10(g)), u64(Pow10(16 - g)), g < 16 ? u64(Pow10(15 - g)) : 0, g};
        }
        for (int scale = 0; scale < 16; ++scale)
            byScale[scale] = u64(Pow10(15 - scale));
    }
};
constexpr ShortAlignmentTable kShortAlignment{};

// Decimal digits of m < 2^96 (1 for 0): the value has floor(bits * log10 2) digits or one more.
inline int DigitCount(u128 m)
{
    const u64 high = u64(m >> 64);
    const int bits = high != 0 ? 128 - __builtin_clzll(high) : 64 - __builtin_clzll(u64(m) | 1);
    const int guess = (bits * 1233) >> 12;
    return guess + 1 - int(m < Pow10(guess));
}

// The four digits of x < 10^4, held as 4x in all four 16-bit lanes of each half, in those lanes,
// most significant first: the lanes divide by 10^3, 10^2, 10 and 1 by a multiply-high with a
// rounded-up reciprocal and a second one by a power of two (a shift of 9, 5, 3 and 1 bits), and
// each digit is its lane's quotient less ten times the lane before.
inline __m128i FourDigits(__m128i x4)
{
    const __m128i reciprocals = _mm_setr_epi16(8389, 5243, 13108, -32768, 8389, 5243, 13108, -32768);
    const __m128i shifts = _mm_setr_epi16(1 << 7, 1 << 11, 1 << 13, -32768, 1 << 7, 1 << 11, 1 << 13, -32768);
    const __m128i quotients = _mm_mulhi_epu16(_mm_mulhi_epu16(x4, reciprocals), shifts);
    return _mm_sub_epi16(quotients, _mm_slli_epi64(_mm_mullo_epi16(quotients, _mm_set1_epi16(10)), 16));
}

// The eight digits of a < 10^8 in the lanes of `first` and those of b < 10^8 in `second`.
inline void EightDigits(u64 a, u64 b, __m128i* first, __m128i* second)
{
    // a and b in the two 64-bit lanes, each split in two halves of four digits (v / 10^4 is
    // v * ceil(2^45 / 10^4) >> 45 below 10^8), then the 16-bit lanes 4 * [a / 10^4, a % 10^4,
    // 0, 0, b / 10^4, b % 10^4, 0, 0].
    const __m128i v =
        _mm_unpacklo_epi64(_mm_cvtsi64_si128(static_cast<long long>(a)), _mm_cvtsi64_si128(static_cast<long long>(b)));
    const __m128i upper = _mm_srli_epi64(_mm_mul_epu32(v, _mm_set1_epi32(int(0xD1B71759u))), 45);
    const __m128i lower = _mm_sub_epi32(v, _mm_mul_epu32(upper, _mm_set1_epi32(10000)));
    const __m128i halves = _mm_slli_epi64(_mm_or_si128(upper, _mm_slli_epi64(lower, 16)), 2);
    const __m128i ofA = _mm_unpacklo_epi16(halves, halves), ofB = _mm_unpackhi_epi16(halves, halves);
    *first = FourDigits(_mm_unpacklo_epi32(ofA, ofA));
    *second = FourDigits(_mm_unpacklo_epi32(ofB, ofB));
}

// Lane masks for the text's lanes before the separator: the 8 lanes from kBeforeSeparator + 32
// - integerDigits + 8 * i are all ones for the lanes of group i before lane integerDigits.
struct LaneMasks {
    alignas(16) uint16_t lanes[64];
    constexpr LaneMasks() : lanes()
    {
        for (int i = 0; i < 32; ++i)
            lanes[i] = 0xFFFF;
    }
};
constexpr LaneMasks kBeforeSeparator{};

// Rooms of the two kinds of text: every lane is written, without a branch on the value, the
// lanes past the text before its terminator. 16 digits: the sign, 17 lanes (the last digit
// moves past the separator), and the terminator of the longest text (sign, 16 digits,
// separator: 18 units). Up to 29 digits: the sign and 32 lanes, past every terminator.
constexpr UINT kShortRoom = 19, kLongRoom = 33;

// Writes the text whose `count` digits (the integer part's, at least one, then `scale` digits
// of fraction) lie in the first lanes of `digits` (the lanes after them hold zeros) into
// `result`, which has room for it as above, and sets the text's length.
template <int kGroups>
[[gnu::always_inline]] inline void Emit(BSTR result, const __m128i (&digits)[kGroups], int count, int scale,
                                        bool negative, char16_t minus, char16_t separator)
{
    // The fraction's trailing zeros are not written: the last lane holding a digit other than 0
    // ends the text unless it lies in the integer part (no lane does for 0).
    const __m128i zero = _mm_setzero_si128();
    unsigned zeroLanes = unsigned(
        _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(digits[0], zero), _mm_cmpeq_epi16(digits[1], zero))));
    if constexpr (kGroups == 4)
        zeroLanes |= unsigned(_mm_movemask_epi8(
                         _mm_packs_epi16(_mm_cmpeq_epi16(digits[2], zero), _mm_cmpeq_epi16(digits[3], zero))))
                     << 16;
    const unsigned nonZeroLanes = ~zeroLanes & unsigned((1ull << (8 * kGroups)) - 1);
    const int trailingZeros = count - 32 + __builtin_clz(nonZeroLanes | 1);
    const int fraction = scale - (trailingZeros < scale ? trailingZeros : scale);
    const int integerDigits = count - scale;
    const int length = int(negative) + integerDigits + (fraction > 0 ? fraction + 1 : 0);

    // Lane j of the text holds digit j before the separator and digit j - 1 after it.
    result[0] = minus;
    char16_t* const out = result + int(negative);
    const __m128i* const before = reinterpret_cast<const __m128i*>(kBeforeSeparator.lanes + 32 - integerDigits);
    __m128i previous = zero;
#pragma GCC unroll 4
    for (int i = 0; i < kGroups; ++i) {
        const __m128i here = _mm_add_epi16(digits[i], _mm_set1_epi16('0'));
        const __m128i moved = _mm_or_si128(_mm_slli_si128(here, 2), _mm_srli_si128(previous, 14));
        const __m128i mask = _mm_loadu_si128(before + i);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * size_t(i)),
                         _mm_or_si128(_mm_and_si128(mask, here), _mm_andnot_si128(mask, moved)));
        previous = here;
    }
    if constexpr (kGroups == 2)
        out[16] = char16_t(_mm_extract_epi16(previous, 7));
    out[integerDigits] = separator;
    result[length] = 0;
    oleaut::SetBstrLength(result, UINT(length));
}

// Writes into `result`, which has kShortRoom units, the text of `low` < 10^16 at a scale up to 15.
[[gnu::always_inline]] inline void FormatShort(BSTR result, u64 low, int scale, bool negative, char16_t minus,
                                               char16_t separator)
{
    // count = max(digits, scale + 1) digits, aligned by 10^(16 - count).
    const ShortAlignment& alignment = kShortAlignment.byBits[64 - __builtin_clzll(low | 1)];
    const bool above = low >= alignment.threshold;
    const int digitCount = alignment.digits + int(above);
    const u64 byDigits = above ? alignment.multiplierAbove : alignment.multiplier;
    const u64 byScale = kShortAlignment.byScale[scale];
    const u64 aligned = low * std::min(byDigits, byScale);
    const int count = std::max(digitCount, scale + 1);
    __m128i digits[2];
    EightDigits(aligned / k8, aligned % k8, &digits[0], &digits[1]);
    Emit(result, digits, count, scale, negative, minus, separator);
}

// Writes into `result`, which has kLongRoom units, the text of any value.
[[gnu::always_inline]] inline void FormatLong(BSTR result, const DECIMAL& value, bool negative, char16_t minus,
                                              char16_t separator)
{
    // At most 29 digits, at least 17: the aligned value is below 10^32, its halves below 10^16.
    const u128 m = Mantissa(value);
    const int count = std::max(DigitCount(m), value.scale + 1);
    const u128 aligned = m * u64(Pow10(32 - count));
    u64 lowHalf;
    const u64 highHalf = Div128By64(u64(aligned >> 64), u64(aligned), k16, &lowHalf);
    __m128i digits[4];
    EightDigits(highHalf / k8, highHalf % k8, &digits[0], &digits[1]);
    EightDigits(lowHalf / k8, lowHalf % k8, &digits[2], &digits[3]);
    Emit(result, digits, count, value.scale, negative, minus, separator);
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
        FormatShort(result, low, scale, negative, minus, separator);
        *text = result;
        return S_OK;
    }
    const BSTR result = oleaut::AllocateBstrToFill(kLongRoom);
    if (result == nullptr)
        return E_OUTOFMEMORY;
    FormatLong(result, value, negative, minus, separator);
    *text = result;
    return S_OK;
}

// The portable body's text of `value` with one-unit minus sign and separator.
HRESULT FormatSse2(const DECIMAL& value, char16_t minus, char16_t separator, BSTR* text)
{
    return Format(value, minus, separator, text);
}

[[gnu::noinline]] HRESULT ConvertSse2(DECIMAL* pdecIn, LCID lcid, BSTR* pbstrOut)
{
    return Convert<FormatSse2>(pdecIn, lcid, pbstrOut);
}

// An English text of a value that is not 0 and has more than 16 digits or a scale above 15,
// when the thread's spare gives its block.
[[gnu::noinline]] HRESULT LongSse2(DECIMAL* pdecIn, LCID lcid, BSTR* pbstrOut)
{
    const DECIMAL& value = *pdecIn;
    if (value.scale <= kMaxScale && (value.sign & ~DECIMAL_NEG) == 0 && (value.Lo64 | value.Hi32) != 0) {
        if (const BSTR result = oleaut::TakeSpareBstr(kLongRoom)) [[likely]] {
            FormatLong(result, value, value.sign != 0, u'-', u'.');
            *pbstrOut = result;
            return S_OK;
        }
    }
    return ConvertSse2(pdecIn, lcid, pbstrOut);
}

}  // namespace

// The usual call, an English text of 0 < value < 10^16 at a scale up to 15 whose block the
// thread's spare gives, makes no call; every other goes the whole way.
HRESULT WINAPI BstrFromDecSse2(DECIMAL* pdecIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut)
{
    (void)dwFlags;
    if (pdecIn != nullptr && pbstrOut != nullptr && PRIMARYLANGID(LANGIDFROMLCID(lcid)) == LANG_ENGLISH) [[likely]] {
        const u64 low = pdecIn->Lo64;
        if ((pdecIn->signscale & 0x7FF0u) == 0 && pdecIn->Hi32 == 0 && low - 1 < k16 - 1) [[likely]] {
            if (const BSTR result = oleaut::TakeSpareBstr(kShortRoom)) [[likely]] {
                FormatShort(result, low, pdecIn->scale, pdecIn->sign != 0, u'-', u'.');
                *pbstrOut = result;
                return S_OK;
            }
        } else {
            return LongSse2(pdecIn, lcid, pbstrOut);
        }
    }
    return ConvertSse2(pdecIn, lcid, pbstrOut);
}

}  // namespace platform::dec
