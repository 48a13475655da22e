// The window reader of VarDecFromStr and ParseDecimal for processors with AVX2 and BMI2: every
// function here is compiled for that instruction set by its target attribute (a file-wide -mavx2
// would also compile the shared inline functions of the headers for it, and the linker could
// then hand those copies to the code that runs on every processor).
#include "oleaut/decimal/parse.h"

#if NUMBREL_PARSE_WINDOW
namespace platform::dec {
namespace {

// What the lane masks of a window (bit i for unit i: terminators, digits, separators, '0's; and
// the minus in lane 0) tell of a plain text "[-]digits[.digits]" of up to 31 units in it.
struct PlainShape {
    unsigned point;  // the separator's lane, as a bit; 0 without one
    unsigned end;    // the lane after the last digit of the mantissa (trailing fractional zeros are not)
    unsigned kept;   // the digits of the mantissa, as bits
    unsigned scale;  // how many of them follow the separator
    bool negative;   // "-0" is 0, "-0.0" is -0
    bool misfit;     // no terminator in the window, not such a text, or a scale above 28
};

__attribute__((target("bmi,bmi2,popcnt"), always_inline)) inline PlainShape
PlainShapeOf(unsigned ends, unsigned digits, unsigned points, unsigned zeros, unsigned sign)
{
    const unsigned text = (ends - 1) & ~ends;  // the lanes before the terminator
    const unsigned point = points & text;
    // The digits end at the text's last unit that is not a '0' after the separator.
    const unsigned fraction = -(point << 1);  // the lanes after the separator; none without one
    const unsigned end = 32 - __builtin_clz((text & ~(zeros & fraction)) | 1);
    const unsigned kept = _bzhi_u32(digits, end);
    const unsigned scale = __builtin_popcount(kept & fraction);
    // Each lane of the text a digit, the leading minus or the one separator, and one a digit.
    const bool misfit = (ends == 0) | ((text & ~(digits | point | sign)) != 0) | ((point & (point - 1)) != 0) |
                        ((digits & text) == 0) | (scale > kMaxScale);
    const bool negative = (sign != 0) & (((kept & ~zeros) | point) != 0);
    return {point, end, kept, scale, negative, misfit};
}

// The AVX2 reader (with BMI2): the window's 32 units are narrowed to bytes with saturation (a
// unit above 0xFF becomes 0xFF, which is no digit, separator or terminator; the minus is compared
// in the text) and classified into bit masks (PlainShapeOf). The lanes up to the separator take the unit one lane
// before them, so that the digits stand side by side; the lanes outside the mantissa's digits are cleared, and the
// lanes are folded by multiply-adds into the mantissa times 10^(lanes after it), which comes off by one exact division
// (a shift and a product with the inverse of 5^k). A text of up to 15 units, which has its terminator among the first
// 16 units, is read from those alone, as 16 byte lanes, into one number of 64 bits (one branch on the length, as in the
// AVX-512 reader below).
//
// Near the end of a page only the window's first 16 units are read (the others count as 0xFFFF);
// a text that starts within 32 bytes of a page's end is not looked at (Window::kUnknown).
#define NUMBREL_AVX2_BMI2        __attribute__((target("avx2,bmi,bmi2,popcnt")))
#define NUMBREL_AVX2_BMI2_INLINE __attribute__((target("avx2,bmi,bmi2,popcnt"), always_inline)) inline

NUMBREL_AVX2_BMI2_INLINE __m256i Lanes(short value)
{
    return _mm256_set1_epi16(value);
}

NUMBREL_WINDOW_LOAD("avx2") __m256i Load16(const char16_t* at)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

// Byte lanes 0 .. n - 1 of 0xFF, the others 0 (n from 0 to 32).
NUMBREL_AVX2_BMI2_INLINE __m256i LanesBelow(unsigned n)
{
    const __m256i index = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                           22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
    return _mm256_cmpgt_epi8(_mm256_set1_epi8(char(n)), index);
}

NUMBREL_AVX2_BMI2_INLINE unsigned ByteMask(__m256i lanes)
{
    return unsigned(_mm256_movemask_epi8(lanes));
}
NUMBREL_AVX2_BMI2_INLINE Window ReadPlainAvx2(const char16_t* p, char16_t separator, char16_t minus, ParsedDecimal* out)
{
    if (PageOffset(p) > kPage - 32)
        return Window::kUnknown;
    const __m256i first = Load16(p);
    if (__builtin_expect(ByteMask(_mm256_cmpeq_epi16(first, _mm256_setzero_si256())) != 0, 1)) {
        // Up to 15 units (most texts; laid out first): the first 16, as 16 byte lanes; the
        // mantissa times 10^(16 - end), in 64 bits.
        const __m128i units = _mm_packus_epi16(_mm_min_epu16(_mm256_castsi256_si128(first), _mm_set1_epi16(0xFF)),
                                               _mm_min_epu16(_mm256_extracti128_si256(first, 1), _mm_set1_epi16(0xFF)));
        const __m128i values = _mm_sub_epi8(units, _mm_set1_epi8('0'));
        const __m128i digitLanes = _mm_cmpeq_epi8(_mm_min_epu8(values, _mm_set1_epi8(9)), values);
        const unsigned ends = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(units, _mm_setzero_si128())));
        const unsigned points = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(units, _mm_set1_epi8(char(separator)))));
        const unsigned sign = p[0] == minus ? 1 : 0;
        const PlainShape shape =
            PlainShapeOf(ends, unsigned(_mm_movemask_epi8(digitLanes)), points,
                         unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(values, _mm_setzero_si128()))), sign);
        if (shape.misfit)
            return Window::kNotPlain;
        const __m128i digitValues = _mm_and_si128(values, digitLanes);
        const unsigned upToPoint = shape.point != 0 ? unsigned(__builtin_ctz(shape.point)) + 1 : 0;
        const __m128i digits = _mm_and_si128(
            _mm_blendv_epi8(digitValues, _mm_slli_si128(digitValues, 1), _mm256_castsi256_si128(LanesBelow(upToPoint))),
            _mm256_castsi256_si128(LanesBelow(shape.end)));
        const __m128i pairs = _mm_maddubs_epi16(digits, _mm_set1_epi16(0x010A));
        const __m128i quads = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00010064));
        const __m128i eights = _mm_madd_epi16(_mm_packus_epi32(quads, quads), _mm_set1_epi32(0x00012710));
        const u64 value = u64(_mm_cvtsi128_si64(
            _mm_add_epi64(_mm_mul_epu32(eights, _mm_set1_epi64x(100000000)), _mm_srli_epi64(eights, 32))));
        const unsigned after = 16 - shape.end;
        *out = {shape.negative, u64((value >> after) * u64(kInverse5Of.v[after])), int(shape.scale)};
        return Window::kRead;
    }
    const __m256i second = __builtin_expect(PageOffset(p) <= kPage - 64, 1) ? Load16(p + 16) : Lanes(-1);
    const __m256i units = _mm256_permute4x64_epi64(
        _mm256_packus_epi16(_mm256_min_epu16(first, Lanes(0xFF)), _mm256_min_epu16(second, Lanes(0xFF))), 0xD8);
    const __m256i values = _mm256_sub_epi8(units, _mm256_set1_epi8('0'));
    const __m256i digitLanes = _mm256_cmpeq_epi8(_mm256_min_epu8(values, _mm256_set1_epi8(9)), values);
    const unsigned ends = ByteMask(_mm256_cmpeq_epi8(units, _mm256_setzero_si256()));
    const unsigned points = ByteMask(_mm256_cmpeq_epi8(units, _mm256_set1_epi8(char(separator))));
    const unsigned sign = p[0] == minus ? 1 : 0;
    const PlainShape shape = PlainShapeOf(ends, ByteMask(digitLanes), points,
                                          ByteMask(_mm256_cmpeq_epi8(values, _mm256_setzero_si256())), sign);
    if (shape.misfit)
        return ends == 0 ? Window::kUnknown : Window::kNotPlain;

    // The digits' values (0 in the other lanes), those up to the separator moved one lane up,
    // and the lanes from `end` on cleared (trailing zeros are 0 already; beyond the text, any).
    const __m256i digitValues = _mm256_and_si256(values, digitLanes);
    const __m256i moved =
        _mm256_alignr_epi8(digitValues, _mm256_permute2x128_si256(digitValues, digitValues, 0x08), 15);
    const unsigned upToPoint = shape.point != 0 ? unsigned(__builtin_ctz(shape.point)) + 1 : 0;
    const __m256i digits =
        _mm256_and_si256(_mm256_blendv_epi8(digitValues, moved, LanesBelow(upToPoint)), LanesBelow(shape.end));
    // The mantissa times 10^(32 - end) as high * 10^16 + low, where low is a multiple of
    // 10^(32 - end) (0 when the mantissa ends in the first 16 lanes).
    u64 high, low;
    FoldSixteens(digits, &high, &low);
    const unsigned after = 32 - shape.end;
    const u128 m = after >= 16
                       ? u128((high >> (after - 16)) * u64(kInverse5Of.v[after - 16]))
                       : u128(high) * u64(Pow10(16 - int(after))) + u64((low >> after) * u64(kInverse5Of.v[after]));
    if (m > kMax96)
        return Window::kNotPlain;
    *out = {shape.negative, m, int(shape.scale)};
    return Window::kRead;
}

}  // namespace

NUMBREL_AVX2_BMI2 HRESULT ParseAvx2(const OLECHAR* text, LCID lcid, ParsedDecimal* out)
{
    HRESULT hr;
    const NumberSymbols* symbols = SymbolsToRead(text, lcid, &hr);
    if (symbols == nullptr)
        return hr;
    const Window window = WindowSymbols(*symbols)
                              ? ReadPlainAvx2(text, symbols->decimal.text[0], symbols->minus.text[0], out)
                              : Window::kUnknown;
    return AfterWindow(window, text, *symbols, out);
}

NUMBREL_AVX2_BMI2 HRESULT WINAPI DecimalFromTextAvx2(OLECHAR* strIn, LCID lcid, ULONG, DECIMAL* pdecOut)
{
    if (pdecOut == nullptr || strIn == nullptr || ((lcid - LANG_ENGLISH) & 0x3FF) != 0)
        return DecimalFromTextBy(ParseAvx2, strIn, lcid, pdecOut);
    ParsedDecimal parsed;
    const Window window = ReadPlainAvx2(strIn, u'.', u'-', &parsed);
    if (window != Window::kRead)
        return DecimalFromEnglishText(strIn, window == Window::kUnknown, pdecOut);
    Store(pdecOut, parsed.mantissa, parsed.scale, parsed.negative);
    return S_OK;
}

}  // namespace platform::dec
#endif
