// The AVX-512 body of VarBstrFromDec (F, BW, VL, IFMA, VBMI2; BMI2). It makes every digit of the
// mantissa, eight per register of 64-bit lanes by two multiply-adds of 52 bits, in place: the last
// digit in the last lane. The lanes that hold a digit other than 0 then give, by one count of
// leading and one of trailing zeros, where the text starts and ends; its digits are compressed to
// the first lanes and expanded again around the lanes of the sign and the separator, and the whole
// is written by one 64-byte store.
//
// Every function here is compiled for that instruction set by its target attribute: a file-wide
// flag would also compile the headers' shared inline functions for it, and the linker could hand
// those copies to the SSE2 body.
#include "oleaut/decimal/format.h"

#if NUMBREL_FORMAT_LANES
#include <immintrin.h>

namespace platform::dec {
namespace {

#define NUMBREL_AVX512_TARGET __attribute__((target("avx512f,avx512bw,avx512vl,avx512ifma,avx512vbmi2,bmi,bmi2")))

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
[[gnu::always_inline]] NUMBREL_AVX512_TARGET inline __m256i LowHalf(__m512i x)
{
    return __builtin_shufflevector(x, x, 0, 1, 2, 3);
}

[[gnu::always_inline]] NUMBREL_AVX512_TARGET inline __m512i LowHalves(__m512i low, __m512i high)
{
    return __builtin_shufflevector(low, high, 0, 1, 2, 3, 8, 9, 10, 11);
}

// The UTF-16 units of the eight digits of x < 10^8, in the low words of the 64-bit lanes.
[[gnu::always_inline]] NUMBREL_AVX512_TARGET inline __m512i EightDigitUnits(u64 x)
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
[[gnu::always_inline]] NUMBREL_AVX512_TARGET inline void EmitLanes(BSTR result, __m512i units, unsigned scale,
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
[[gnu::always_inline]] NUMBREL_AVX512_TARGET inline void ShortAvx512(BSTR result, u64 low, unsigned scale,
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
[[gnu::always_inline]] NUMBREL_AVX512_TARGET inline void LongAvx512(BSTR result, const DECIMAL& value,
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
NUMBREL_AVX512_TARGET HRESULT FormatAvx512(const DECIMAL& value, char16_t minus, char16_t separator, BSTR* text)
{
    const BSTR result = oleaut::AllocateBstrToFill(kLanesRoom);
    if (result == nullptr)
        return E_OUTOFMEMORY;
    const __m512i symbols =
        _mm512_mask_set1_epi16(_mm512_set1_epi16(static_cast<short>(separator)), 1, static_cast<short>(minus));
    const unsigned negative = unsigned(value.sign >> 7) & unsigned((value.Lo64 | value.Hi32) != 0);
    if (value.Hi32 == 0 && value.Lo64 < k16 && value.scale <= 15)
        ShortAvx512(result, value.Lo64, value.scale, negative, symbols);
    else
        LongAvx512(result, value, negative, symbols);
    *text = result;
    return S_OK;
}

[[gnu::noinline]] HRESULT ConvertAvx512(DECIMAL* pdecIn, LCID lcid, BSTR* pbstrOut)
{
    return Convert<FormatAvx512>(pdecIn, lcid, pbstrOut);
}

}  // namespace

// The usual call, an English text of 0 < value < 10^16 at a scale up to 15 whose block the
// thread's spare gives, makes no call and keeps to the registers that need no saving; every
// other goes the whole way.
NUMBREL_AVX512_TARGET HRESULT WINAPI BstrFromDecAvx512(DECIMAL* pdecIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut)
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
                ShortAvx512(result, low, signAndScale & 0xF, signAndScale >> 15,
                            _mm512_load_si512(kLanes.englishSymbols));
                *pbstrOut = result;
                return S_OK;
            }
        }
    }
    return ConvertAvx512(pdecIn, lcid, pbstrOut);
}

NUMBREL_RESOLVER bool Avx512FormatSupported()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512ifma") &&
           __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
}

}  // namespace platform::dec
#endif
