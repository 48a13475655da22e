// DECIMAL to text: VarBstrFromDec. The text is the value with the fewest digits: an optional
// minus sign (never on a zero), the integer part (a 0 below one), and the fraction after the
// locale's decimal separator when it is not zero. No exponent, no thousands separators.
//
// VarBstrFromDec is bound once, when the library is loaded, to one of two bodies that write the
// same texts. Both make the digits in the 16-bit lanes of vector registers, which become the
// text's UTF-16 units once '0' is added, and store them straight into the BSTR.
//
// The portable body (SSE2) first multiplies the mantissa by the power of ten that brings the
// text's first digit (the integer part's first, or the 0 before the separator) to the first lane,
// so the only lane movement that depends on the value is the fraction's step of one lane past
// the separator.
//
// The body for processors with AVX-512 (IFMA, VBMI2) makes every digit of the mantissa, eight per
// register of 64-bit lanes by two multiply-adds of 52 bits, in place: the last digit in the last
// lane. The lanes that hold a digit other than 0 then give, by one count of leading and one of
// trailing zeros, where the text starts and ends; its digits are compressed to the first lanes
// and expanded again around the lanes of the sign and the separator, and the whole is written by
// one 64-byte store.
#include "oleaut/bstr.h"
#include "oleaut/decimal/dec96.h"
#include "oleaut/decimal/locale.h"

#include <numbrel_decimal.h>

#include <emmintrin.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>

// In sanitizer builds VarBstrFromDec is the portable body itself, without the load-time binding
// (a resolver runs before the sanitizer's runtime is ready); the other body stays reachable
// through PlatformDecimalTextWriters.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define NUMBREL_FORMAT_SANITIZED 1
#endif
#endif
#if defined(__x86_64__)
#define NUMBREL_FORMAT_LANES 1
#else
#define NUMBREL_FORMAT_LANES 0
#endif
#if NUMBREL_FORMAT_LANES && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) &&                         \
    !defined(NUMBREL_FORMAT_SANITIZED)
#define NUMBREL_FORMAT_BOUND 1
#else
#define NUMBREL_FORMAT_BOUND 0
#endif

namespace platform::dec {
namespace {

constexpr u64 k8 = 100000000ull, k16 = k8 * k8;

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
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * i),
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

#if NUMBREL_FORMAT_LANES
#define NUMBREL_LANES_TARGET __attribute__((target("avx512f,avx512bw,avx512vl,avx512ifma,avx512vbmi2,bmi,bmi2")))

// Every text of the AVX-512 body is written by one store of 32 lanes: its block has room for them
// (the longest text, a sign, 29 digits, a separator and the terminator, takes all 32).
constexpr UINT kLanesRoom = 32;

// The digits of x < 10^8, most significant first, in 64-bit lanes 0 to 7: lane i takes the
// fraction of x / 10^(8 - i) in 52 bits, x * ceil(2^52 / 10^(8 - i)) mod 2^52, and its digit as
// the high part of that fraction times 10; the approximation is exact for every x < 10^8 (the
// error x * (ceil(2^52 / 10^k) - 2^52 / 10^k) stays below 2^52 / 10^k). Lane 0 takes x itself
// and its digit as the high part of x * ceil(2^52 / 10^7).
struct alignas(64) LaneConstants {
    u64 fractionMultipliers[8];
    u64 digitMultipliers[8];
    uint16_t gather[32];          // word 4j of two registers of 64-bit lanes: their eight digits each
    uint16_t zeroDigits[32];      // '0' in every lane
    uint16_t englishSymbols[32];  // '-' in lane 0, '.' in the others
    constexpr LaneConstants() : fractionMultipliers(), digitMultipliers(), gather(), zeroDigits(), englishSymbols()
    {
        constexpr u128 kOne52 = u128(1) << 52;
        fractionMultipliers[0] = 1;
        digitMultipliers[0] = u64((kOne52 + Pow10(7) - 1) / Pow10(7));
        for (int i = 1; i < 8; ++i) {
            fractionMultipliers[i] = u64((kOne52 + Pow10(8 - i) - 1) / Pow10(8 - i));
            digitMultipliers[i] = 10;
        }
        for (int j = 0; j < 32; ++j) {
            gather[j] = uint16_t((4 * j) % 64);
            zeroDigits[j] = u'0';
            englishSymbols[j] = j == 0 ? u'-' : u'.';
        }
    }
};
constexpr LaneConstants kLanes{};

// The low half of a register, and a register made of two low halves (as shuffles, which GCC 12
// does not warn about as it does about its casts' undefined upper halves).
[[gnu::always_inline]] NUMBREL_LANES_TARGET inline __m256i LowHalf(__m512i x)
{
    return __builtin_shufflevector(x, x, 0, 1, 2, 3);
}

[[gnu::always_inline]] NUMBREL_LANES_TARGET inline __m512i LowHalves(__m512i low, __m512i high)
{
    return __builtin_shufflevector(low, high, 0, 1, 2, 3, 8, 9, 10, 11);
}

// The UTF-16 units of the eight digits of x < 10^8, in the low words of the 64-bit lanes.
[[gnu::always_inline]] NUMBREL_LANES_TARGET inline __m512i EightDigitUnits(u64 x)
{
    const __m512i fractions =
        _mm512_madd52lo_epu64(_mm512_setzero_si512(), _mm512_set1_epi64(static_cast<long long>(x)),
                              _mm512_load_si512(kLanes.fractionMultipliers));
    return _mm512_madd52hi_epu64(_mm512_set1_epi64('0'), fractions, _mm512_load_si512(kLanes.digitMultipliers));
}

// Writes into `result` the text whose digits fill the last lanes of `units` (kLaneCount of them,
// the integer part's last digit in lane kLaneCount - 1 - scale, zeros before the first digit),
// with the symbols of `symbols` (the minus sign in lane 0, the separator in the others), and
// sets its length. `negative` is 1 for a minus sign (never on a zero), 0 otherwise.
template <int kLaneCount>
[[gnu::always_inline]] NUMBREL_LANES_TARGET inline void EmitLanes(BSTR result, __m512i units, unsigned scale,
                                                                  unsigned negative, __m512i symbols)
{
    // The lanes holding a digit other than 0, and the integer part's last digit (its lane bit
    // is the units bit): the text's digits run from the first of these lanes to the last. (In
    // 64 bits: the bit above the units bit of 32 lanes is bit 32.)
    const u64 unitsBit = (u64(1) << (kLaneCount - 1)) >> scale, aboveUnits = 2 * unitsBit;
    u64 textLanes = unitsBit;
    if constexpr (kLaneCount == 16)
        textLanes |= _mm256_cmpneq_epi16_mask(LowHalf(units),
                                              _mm256_load_si256(reinterpret_cast<const __m256i*>(kLanes.zeroDigits)));
    else
        textLanes |= _mm512_cmpneq_epi16_mask(units, _mm512_load_si512(kLanes.zeroDigits));
    const unsigned first = unsigned(__builtin_ctzll(textLanes)), last = unsigned(63 - __builtin_clzll(textLanes));
    // The sign, the digits, and the separator when a lane above the units bit holds a digit.
    const unsigned length = negative + last - first + 1 + unsigned(textLanes >= aboveUnits);
    // From the first lane on, the digits move to lane 0 and then out of the sign's lane and the
    // separator's, the lane after the integer part's last digit (the terminator covers a
    // separator with no fraction after it; lanes compressed after the text's own land past it).
    const u64 fromFirst = 0 - (textLanes & (0 - textLanes));
    const u64 separatorBit = (aboveUnits << negative) >> first;
    const __m512i packed = _mm512_maskz_compress_epi16(__mmask32(fromFirst), units);
    const __m512i text = _mm512_mask_expand_epi16(symbols, __mmask32(~(negative | separatorBit)), packed);
    _mm512_storeu_si512(result, text);
    result[length] = 0;
    oleaut::SetBstrLength(result, length);
}

// The text of `low` < 10^16 at a scale up to 15, into a block with room for kLanesRoom units.
[[gnu::always_inline]] NUMBREL_LANES_TARGET inline void ShortByLanes(BSTR result, u64 low, unsigned scale,
                                                                     unsigned negative, __m512i symbols)
{
    unsigned long long productHigh;
    _mulx_u64(low, 0xABCC77118461CEFDull, &productHigh);  // low / 10^8 is productHigh >> 26
    const u64 high = productHigh >> 26;
    const __m512i units = _mm512_permutex2var_epi16(EightDigitUnits(high), _mm512_load_si512(kLanes.gather),
                                                    EightDigitUnits(low - high * k8));
    EmitLanes<16>(result, units, scale, negative, symbols);
}

// The text of any value, into a block with room for kLanesRoom units.
[[gnu::always_inline]] NUMBREL_LANES_TARGET inline void LongByLanes(BSTR result, const DECIMAL& value,
                                                                    unsigned negative, __m512i symbols)
{
    // At most 29 digits: 13 above 10^16 and 16 below.
    u64 below;
    const u64 above = Div128By64(value.Hi32, value.Lo64, k16, &below);
    const __m512i gather = _mm512_load_si512(kLanes.gather);
    const __m512i first = _mm512_permutex2var_epi16(EightDigitUnits(above / k8), gather, EightDigitUnits(above % k8));
    const __m512i second = _mm512_permutex2var_epi16(EightDigitUnits(below / k8), gather, EightDigitUnits(below % k8));
    EmitLanes<32>(result, LowHalves(first, second), value.scale, negative, symbols);
}

// The text of `value` with one-unit minus sign and separator.
NUMBREL_LANES_TARGET HRESULT FormatByLanes(const DECIMAL& value, char16_t minus, char16_t separator, BSTR* text)
{
    const BSTR result = oleaut::AllocateBstrToFill(kLanesRoom);
    if (result == nullptr)
        return E_OUTOFMEMORY;
    const __m512i symbols =
        _mm512_mask_set1_epi16(_mm512_set1_epi16(static_cast<short>(separator)), 1, static_cast<short>(minus));
    const unsigned negative = unsigned(value.sign >> 7) & unsigned((value.Lo64 | value.Hi32) != 0);
    if (value.Hi32 == 0 && value.Lo64 < k16 && value.scale <= 15)
        ShortByLanes(result, value.Lo64, value.scale, negative, symbols);
    else
        LongByLanes(result, value, negative, symbols);
    *text = result;
    return S_OK;
}
#endif

// The portable body's text of `value` with one-unit minus sign and separator.
HRESULT FormatBySse2(const DECIMAL& value, char16_t minus, char16_t separator, BSTR* text)
{
    return Format(value, minus, separator, text);
}

using FormatRoutine = HRESULT (*)(const DECIMAL&, char16_t, char16_t, BSTR*);

// The text under symbols of several units: the text with one-unit symbols, its sign and
// separator then replaced.
template <FormatRoutine kFormat>
HRESULT FormatWithLongSymbols(const DECIMAL& value, const NumberSymbols& symbols, BSTR* text)
{
    BSTR plain = nullptr;
    const HRESULT hr = kFormat(value, u'-', u'.', &plain);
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
template <FormatRoutine kFormat>
[[gnu::noinline]] HRESULT FormatUnderLocale(const DECIMAL& value, LCID lcid, BSTR* text)
{
    NumberSymbols storage;
    const NumberSymbols* symbols = LookupNumberSymbols(lcid, &storage);
    if (symbols == nullptr)
        return E_INVALIDARG;
    if (symbols->minus.length != 1 || symbols->decimal.length != 1)
        return FormatWithLongSymbols<kFormat>(value, *symbols, text);
    return kFormat(value, symbols->minus.text[0], symbols->decimal.text[0], text);
}

// VarBstrFromDec's checks, then the text under `lcid`.
template <FormatRoutine kFormat>
[[gnu::always_inline]] inline HRESULT Convert(DECIMAL* pdecIn, LCID lcid, BSTR* pbstrOut)
{
    if (pdecIn == nullptr || pbstrOut == nullptr)
        return E_INVALIDARG;
    if (!IsWellFormed(*pdecIn))
        return E_INVALIDARG;
    if (!IsEnglishLocale(lcid))
        return FormatUnderLocale<kFormat>(*pdecIn, lcid, pbstrOut);
    return kFormat(*pdecIn, kEnglishNumberSymbols.minus.text[0], kEnglishNumberSymbols.decimal.text[0], pbstrOut);
}

[[gnu::noinline]] HRESULT ConvertBySse2(DECIMAL* pdecIn, LCID lcid, BSTR* pbstrOut)
{
    return Convert<FormatBySse2>(pdecIn, lcid, pbstrOut);
}

// An English text of a value that is not 0 and has more than 16 digits or a scale above 15,
// when the thread's spare gives its block.
[[gnu::noinline]] HRESULT LongBySse2(DECIMAL* pdecIn, LCID lcid, BSTR* pbstrOut)
{
    const DECIMAL& value = *pdecIn;
    if (value.scale <= kMaxScale && (value.sign & ~DECIMAL_NEG) == 0 && (value.Lo64 | value.Hi32) != 0) {
        if (const BSTR result = oleaut::TakeSpareBstr(kLongRoom)) [[likely]] {
            FormatLong(result, value, value.sign != 0, u'-', u'.');
            *pbstrOut = result;
            return S_OK;
        }
    }
    return ConvertBySse2(pdecIn, lcid, pbstrOut);
}

// The usual call, an English text of 0 < value < 10^16 at a scale up to 15 whose block the
// thread's spare gives, makes no call; every other goes the whole way.
HRESULT WINAPI BstrFromDecBySse2(DECIMAL* pdecIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut)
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
            return LongBySse2(pdecIn, lcid, pbstrOut);
        }
    }
    return ConvertBySse2(pdecIn, lcid, pbstrOut);
}

#if NUMBREL_FORMAT_LANES
[[gnu::noinline]] HRESULT ConvertByLanes(DECIMAL* pdecIn, LCID lcid, BSTR* pbstrOut)
{
    return Convert<FormatByLanes>(pdecIn, lcid, pbstrOut);
}

// The usual call, an English text of 0 < value < 10^16 at a scale up to 15 whose block the
// thread's spare gives, makes no call and keeps to the registers that need no saving; every
// other goes the whole way.
NUMBREL_LANES_TARGET HRESULT WINAPI BstrFromDecByLanes(DECIMAL* pdecIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut)
{
    (void)dwFlags;
    // An English locale: its primary language LANG_ENGLISH, tested as ((lcid - 9) & 0x3FF) == 0.
    if (pdecIn != nullptr && pbstrOut != nullptr && ((lcid - LANG_ENGLISH) & 0x3FF) == 0) [[likely]] {
        // A scale up to 15 and no sign bits but DECIMAL_NEG's in one test, 0 < low < 10^16 in
        // another (a zero, which never has a sign, goes the whole way).
        const u64 low = pdecIn->Lo64;
        const unsigned signAndScale = pdecIn->signscale;
        if ((signAndScale & 0x7FF0u) == 0 && pdecIn->Hi32 == 0 && low - 1 < k16 - 1) [[likely]] {
            if (const BSTR result = oleaut::TakeSpareBstr(kLanesRoom)) [[likely]] {
                ShortByLanes(result, low, signAndScale & 0xF, signAndScale >> 15,
                             _mm512_load_si512(kLanes.englishSymbols));
                *pbstrOut = result;
                return S_OK;
            }
        }
    }
    return ConvertByLanes(pdecIn, lcid, pbstrOut);
}

bool LanesSupported()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512ifma") &&
           __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
}
#endif

#if NUMBREL_FORMAT_BOUND
// VarBstrFromDec is bound once, when the library is loaded, to one of the two.
extern "C" decltype(&BstrFromDecBySse2) ChooseVarBstrFromDec()
{
    return LanesSupported() ? BstrFromDecByLanes : BstrFromDecBySse2;
}
#endif

}  // namespace
}  // namespace platform::dec

using namespace platform::dec;

#if NUMBREL_FORMAT_BOUND
HRESULT WINAPI VarBstrFromDec(DECIMAL* pdecIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut)
    __attribute__((ifunc("ChooseVarBstrFromDec")));
#else
HRESULT WINAPI VarBstrFromDec(DECIMAL* pdecIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut)
{
    return BstrFromDecBySse2(pdecIn, lcid, dwFlags, pbstrOut);
}
#endif

UINT WINAPI PlatformDecimalTextWriters(PlatformDecimalTextWriter* writers, UINT capacity)
{
    PlatformDecimalTextWriter all[2];
    UINT count = 0;
#if NUMBREL_FORMAT_LANES
    if (LanesSupported())
        all[count++] = BstrFromDecByLanes;
#endif
    all[count++] = BstrFromDecBySse2;
#if NUMBREL_FORMAT_LANES && !NUMBREL_FORMAT_BOUND
    // Unbound, VarBstrFromDec is the portable body: it comes first.
    std::reverse(all, all + count);
#endif
    std::copy_n(all, std::min(count, capacity), writers);
    return count;
}
