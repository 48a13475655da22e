// The window reader of VarDecFromStr and ParseDecimal for processors with AVX-512 (BW, VL,
// VBMI2): every function here is compiled for that instruction set by its target attribute, as in
// parse_avx2.cpp.
#include "oleaut/decimal/parse.h"

#if NUMBREL_PARSE_WINDOW
namespace platform::dec {
namespace {

// The AVX-512 reader (BW, VL, VBMI2): the units are classified into bit masks on the window as it
// is; the digits that make the mantissa (all of them but the trailing fractional zeros) are
// gathered, as bytes, by one compression and set at the top of the window by one expansion, so
// that the window's 32 digit lanes are the mantissa itself. They are folded by multiply-adds into
// two numbers of 16 digits; a text of up to 16 units takes half the window and one number (one
// branch on the length: the 64-by-64 product that joins the two halves is the longest wait of the
// longer texts, and most texts are short).
//
// Near the end of a page the lanes beyond it are not read (a masked load, which does not fault on
// them) and count as 0xFFFF. A text that has no terminator in the window (32 units or more, or
// one that runs onto the next page) is left to the whole grammar.
//
// The masks are read here as in PlainShapeOf, written out again: with PlainShapeOf the code GCC
// makes for this reader measured about 1.5 ns slower a call.
#define NUMBREL_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi2,bmi,bmi2,popcnt")))
#define NUMBREL_AVX512_INLINE                                                                                          \
    __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi2,bmi,bmi2,popcnt"), always_inline)) inline

// A lane mask as a plain integer. Without this the compiler folds the ANDs below into masked
// compares, which sends each mask to an integer register and back, a long wait on every call.
inline unsigned Bits(unsigned mask)
{
    __asm__("" : "+r"(mask));
    return mask;
}

// The 32 units from p; those beyond the page of p are not read (a masked load, which does not
// fault on them) and count as 0xFFFF.
NUMBREL_WINDOW_LOAD("avx512f,avx512bw,bmi2") __m512i LoadWindow(const char16_t* p)
{
    if (__builtin_expect(PageOffset(p) <= kPage - 64, 1))
        return _mm512_loadu_si512(p);
    const unsigned onPage = unsigned(kPage - PageOffset(p)) / 2;
    return _mm512_mask_loadu_epi16(_mm512_set1_epi16(-1), _bzhi_u32(~0u, onPage), p);
}

NUMBREL_AVX512_INLINE Window ReadPlainAvx512(const char16_t* p, char16_t separator, char16_t minus, ParsedDecimal* out)
{
    const __m512i window = LoadWindow(p);
    const __m512i values = _mm512_sub_epi16(window, _mm512_set1_epi16(u'0'));
    const unsigned ends = Bits(_mm512_testn_epi16_mask(window, window));
    const unsigned digits = Bits(_mm512_cmple_epu16_mask(values, _mm512_set1_epi16(9)));
    const unsigned points = Bits(_mm512_cmpeq_epi16_mask(window, _mm512_set1_epi16(short(separator))));
    const unsigned zeros = Bits(_mm512_testn_epi16_mask(values, values));
    const unsigned sign = p[0] == minus ? 1 : 0;
    const unsigned text = (ends - 1) & ~ends;  // the lanes before the terminator
    const unsigned point = points & text;
    // The digits end at the text's last unit that is not a '0' after the separator.
    const unsigned fraction = -(point << 1);  // the lanes after the separator; none without one
    const unsigned kept = _bzhi_u32(digits, 32 - __builtin_clz((text & ~(zeros & fraction)) | 1));
    const int count = __builtin_popcount(kept);
    const int scale = __builtin_popcount(kept & fraction);
    // Each lane of the text a digit, the leading minus or the one separator, and one a digit;
    // and a scale that needs no rounding.
    if ((ends == 0) | ((text & ~(digits | point | sign)) != 0) | ((point & (point - 1)) != 0) | ((digits & text) == 0) |
        (scale > kMaxScale))
        return ends == 0 ? Window::kUnknown : Window::kNotPlain;
    const bool negative = (sign != 0) & (((kept & ~zeros) | point) != 0);  // "-0" is 0, "-0.0" is -0

    const __m256i digitBytes = _mm512_maskz_cvtepi16_epi8(~0u, values);
    if ((text >> 16) == 0) {
        // Up to 16 units: one half of the window, one number of 64 bits.
        const __m128i top = _mm_maskz_expand_epi8(~_bzhi_u32(~0u, unsigned(16 - count)),
                                                  _mm256_castsi256_si128(_mm256_maskz_compress_epi8(kept, digitBytes)));
        const __m128i pairs = _mm_maddubs_epi16(top, _mm_set1_epi16(0x010A));
        const __m128i quads = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00010064));
        const __m128i eights = _mm_madd_epi16(_mm_packus_epi32(quads, quads), _mm_set1_epi32(0x00012710));
        const __m128i sixteen =
            _mm_add_epi64(_mm_mul_epu32(eights, _mm_set1_epi64x(100000000)), _mm_srli_epi64(eights, 32));
        *out = {negative, u64(_mm_cvtsi128_si64(sixteen)), scale};
        return Window::kRead;
    }
    const __m256i top =
        _mm256_maskz_expand_epi8(~_bzhi_u32(~0u, unsigned(32 - count)), _mm256_maskz_compress_epi8(kept, digitBytes));
    u64 high, low;
    FoldSixteens(top, &high, &low);
    const u128 m = u128(high) * 10000000000000000u + low;
    if (m > kMax96)
        return Window::kNotPlain;
    *out = {negative, m, scale};
    return Window::kRead;
}

}  // namespace

NUMBREL_AVX512 HRESULT ParseAvx512(const OLECHAR* text, LCID lcid, ParsedDecimal* out)
{
    HRESULT hr;
    const NumberSymbols* symbols = SymbolsToRead(text, lcid, &hr);
    if (symbols == nullptr)
        return hr;
    const Window window = WindowSymbols(*symbols)
                              ? ReadPlainAvx512(text, symbols->decimal.text[0], symbols->minus.text[0], out)
                              : Window::kUnknown;
    return AfterWindow(window, text, *symbols, out);
}

NUMBREL_AVX512 HRESULT WINAPI DecimalFromTextAvx512(OLECHAR* strIn, LCID lcid, ULONG, DECIMAL* pdecOut)
{
    if (pdecOut == nullptr || strIn == nullptr || ((lcid - LANG_ENGLISH) & 0x3FF) != 0)
        return DecimalFromTextBy(ParseAvx512, strIn, lcid, pdecOut);
    ParsedDecimal parsed;
    const Window window = ReadPlainAvx512(strIn, u'.', u'-', &parsed);
    if (window != Window::kRead)
        return DecimalFromEnglishText(strIn, window == Window::kUnknown, pdecOut);
    Store(pdecOut, parsed.mantissa, parsed.scale, parsed.negative);
    return S_OK;
}

}  // namespace platform::dec
#endif
