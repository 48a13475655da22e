// Decimal text to DECIMAL: VarDecFromStr and VarUI4FromStr.
//
// The grammar: blanks, a sign, "(", and the currency symbol before the digits; digits with
// thousands separators before the decimal separator; an exponent; blanks, a sign, ")" and the
// currency symbol after them. The significant digits (up to 50) are then turned into a decimal
// the way the Windows library does it: as many digits as fit 96 bits at a scale of at most 28,
// the next digit rounding half to even, where a 5 on an even digit rounds up only when one of
// the 20 digits after it is not zero. Trailing fractional zeros are not kept: "1.10" is 1.1.
#include "oleaut/decimal/dec96.h"
#include "oleaut/decimal/locale.h"
#include "oleaut/decimal/text.h"

#include <numbrel_decimal.h>

#include <cstdint>
#include <cstring>
#include <iterator>

// Plain texts are read through windows that may reach past the terminator (ReadPlainByWindows,
// ReadPlainByWideWindow); not in sanitizer builds, which would report those reads.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define NUMBREL_PARSE_SANITIZED 1
#endif
#endif
#if defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) &&                          \
    !defined(NUMBREL_PARSE_SANITIZED)
#define NUMBREL_PARSE_WINDOW 1
#include <immintrin.h>
#else
#define NUMBREL_PARSE_WINDOW 0
#endif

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
bool IsDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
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

// The inverses of 5^k modulo 2^128, k = 0..32: a multiple of 10^k divided exactly by 10^k is
// (x >> k) times the inverse, without a division.
struct Inverse5Table {
    u128 v[33];
    constexpr Inverse5Table() : v()
    {
        u128 power = 1;
        for (int k = 0; k <= 32; ++k) {
            u128 x = power;  // right to 3 bits for an odd number; each step doubles that
            for (int i = 0; i < 6; ++i)
                x *= 2 - power * x;
            v[k] = x;
            power *= 5;
        }
    }
};
constexpr Inverse5Table kInverse5Of{};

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

// Any text under `symbols`, `plain` telling whether the plain forms remain to be tried.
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

// The symbols of `lcid` for a text to read; null, with the answer in *hr, for a locale that is
// not known (E_INVALIDARG) or no text (DISP_E_TYPEMISMATCH).
inline const NumberSymbols* SymbolsToRead(const OLECHAR* text, LCID lcid, NumberSymbols* storage, HRESULT* hr)
{
    const NumberSymbols* symbols = LookupNumberSymbols(lcid, storage);
    *hr = symbols == nullptr ? E_INVALIDARG : DISP_E_TYPEMISMATCH;
    return text != nullptr ? symbols : nullptr;
}

// A way of ParseDecimal.
using Parser = HRESULT (*)(const OLECHAR* text, LCID lcid, ParsedDecimal* out);

// ParseDecimal unit by unit: for every processor, and the only way in sanitizer builds.
HRESULT ParseUnitByUnit(const OLECHAR* text, LCID lcid, ParsedDecimal* out)
{
    NumberSymbols storage;
    HRESULT hr;
    const NumberSymbols* symbols = SymbolsToRead(text, lcid, &storage, &hr);
    return symbols != nullptr ? ParseAny(text, *symbols, true, out) : hr;
}

#if NUMBREL_PARSE_WINDOW
// The window readers below read a plain text "[-]digits[.digits]" of up to 31 units, under any
// locale whose decimal separator and minus are one unit each (`separator` and `minus` here), from
// a window of 32 lanes that reaches past the terminator but never off the page of the text's
// first unit. What they make of a text:
enum class Window {
    kRead,      // a plain text, read
    kNotPlain,  // no plain text that a window can hold, or one that needs rounding: the rest of the grammar
    kUnknown,   // not wholly looked at: the whole grammar, plain forms included
};

// Whether plain texts under `symbols` are read by windows: a separator and a minus of one unit
// each, different, and neither a digit; a separator below 0xFF, which the AVX2 reader tells from
// other units once they are narrowed to bytes. (Every locale with a one-unit minus has "." or ","
// for its separator.)
inline bool WindowSymbols(const NumberSymbols& symbols)
{
    const char16_t separator = symbols.decimal.text[0], minus = symbols.minus.text[0];
    return symbols.decimal.length == 1 && symbols.minus.length == 1 && separator < 0xFF && !IsDigit(separator) &&
           !IsDigit(minus) && separator != minus;
}

// The answer of ParseDecimal once a window reader has said `window` of the text.
inline HRESULT AfterWindow(Window window, const char16_t* text, const NumberSymbols& symbols, ParsedDecimal* out)
{
    return window == Window::kRead ? S_OK : ParseAny(text, symbols, window == Window::kUnknown, out);
}

constexpr uintptr_t kPage = 4096;
inline uintptr_t PageOffset(const char16_t* p)
{
    return reinterpret_cast<uintptr_t>(p) & (kPage - 1);
}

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

NUMBREL_AVX2_BMI2_INLINE __m256i Load16(const char16_t* at)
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

// 32 byte lanes of digit values folded by multiply-adds into two numbers of 16 digits: the first
// 16 lanes' in *high, the last 16 lanes' in *low. Both readers use it.
__attribute__((target("avx2"), always_inline)) inline void FoldSixteens(__m256i digits, u64* high, u64* low)
{
    const __m256i pairs = _mm256_maddubs_epi16(digits, _mm256_set1_epi16(0x010A));
    const __m256i quads = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00010064));
    const __m256i eights = _mm256_madd_epi16(_mm256_packus_epi32(quads, quads), _mm256_set1_epi32(0x00012710));
    const __m256i sixteens =
        _mm256_add_epi64(_mm256_mul_epu32(eights, _mm256_set1_epi64x(100000000)), _mm256_srli_epi64(eights, 32));
    *high = u64(_mm_cvtsi128_si64(_mm256_castsi256_si128(sixteens)));
    *low = u64(_mm_cvtsi128_si64(_mm256_extracti128_si256(sixteens, 1)));
}

NUMBREL_AVX2_BMI2_INLINE Window ReadPlainByWindows(const char16_t* p, char16_t separator, char16_t minus,
                                                   ParsedDecimal* out)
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
        *out = {shape.negative, (value >> after) * u64(kInverse5Of.v[after]), int(shape.scale)};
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
    const u128 m = after >= 16 ? u128((high >> (after - 16)) * u64(kInverse5Of.v[after - 16]))
                               : u128(high) * u64(Pow10(16 - int(after))) + (low >> after) * u64(kInverse5Of.v[after]);
    if (m > kMax96)
        return Window::kNotPlain;
    *out = {shape.negative, m, int(shape.scale)};
    return Window::kRead;
}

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

NUMBREL_AVX512_INLINE Window ReadPlainByWideWindow(const char16_t* p, char16_t separator, char16_t minus,
                                                   ParsedDecimal* out)
{
    __m512i window;
    if (__builtin_expect(PageOffset(p) <= kPage - 64, 1)) {
        window = _mm512_loadu_si512(p);
    } else {
        const unsigned onPage = unsigned(kPage - PageOffset(p)) / 2;
        window = _mm512_mask_loadu_epi16(_mm512_set1_epi16(-1), _bzhi_u32(~0u, onPage), p);
    }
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

// ParseDecimal through each reader: the symbols of the locale, the window when they allow it,
// the grammar otherwise.
NUMBREL_AVX2_BMI2 HRESULT ParseByWindows(const OLECHAR* text, LCID lcid, ParsedDecimal* out)
{
    NumberSymbols storage;
    HRESULT hr;
    const NumberSymbols* symbols = SymbolsToRead(text, lcid, &storage, &hr);
    if (symbols == nullptr)
        return hr;
    const Window window = WindowSymbols(*symbols)
                              ? ReadPlainByWindows(text, symbols->decimal.text[0], symbols->minus.text[0], out)
                              : Window::kUnknown;
    return AfterWindow(window, text, *symbols, out);
}

NUMBREL_AVX512 HRESULT ParseByWideWindow(const OLECHAR* text, LCID lcid, ParsedDecimal* out)
{
    NumberSymbols storage;
    HRESULT hr;
    const NumberSymbols* symbols = SymbolsToRead(text, lcid, &storage, &hr);
    if (symbols == nullptr)
        return hr;
    const Window window = WindowSymbols(*symbols)
                              ? ReadPlainByWideWindow(text, symbols->decimal.text[0], symbols->minus.text[0], out)
                              : Window::kUnknown;
    return AfterWindow(window, text, *symbols, out);
}

// The fastest reader of this processor, its index shared by ParseDecimal and VarDecFromStr: 0
// for the AVX-512 one, 1 for the AVX2 one, 2 for none.
int FirstReader()
{
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
        __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt"))
        return 0;
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt") ? 1 : 2;
}

constexpr Parser kParsers[] = {ParseByWideWindow, ParseByWindows, ParseUnitByUnit};

extern "C" Parser ChooseParseDecimal()
{
    return kParsers[FirstReader()];
}
#endif

}  // namespace

// ParseDecimal is bound once, when the library is loaded, to the fastest of the parsers above.
#if NUMBREL_PARSE_WINDOW
HRESULT ParseDecimal(const OLECHAR* text, LCID lcid, ParsedDecimal* out) __attribute__((ifunc("ChooseParseDecimal")));
#else
HRESULT ParseDecimal(const OLECHAR* text, LCID lcid, ParsedDecimal* out)
{
    return ParseUnitByUnit(text, lcid, out);
}
#endif

}  // namespace platform::dec

using namespace platform::dec;

namespace {

// VarDecFromStr through `parse`.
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

// The last body of VarDecFromStr, for every processor: unit by unit.
HRESULT DecimalFromText(OLECHAR* strIn, LCID lcid, ULONG, DECIMAL* pdecOut)
{
    return DecimalFromTextBy(ParseUnitByUnit, strIn, lcid, pdecOut);
}

#if NUMBREL_PARSE_WINDOW
// The whole grammar for an English text that a window reader has not read, `plain` telling
// whether the plain forms remain to be tried.
[[gnu::noinline]] HRESULT DecimalFromEnglishText(const OLECHAR* text, bool plain, DECIMAL* out)
{
    ParsedDecimal parsed;
    const HRESULT hr = ParseAny(text, kEnglishNumberSymbols, plain, &parsed);
    if (SUCCEEDED(hr))
        Store(out, parsed.mantissa, parsed.scale, parsed.negative);
    return hr;
}

// The vector bodies of VarDecFromStr read an English text (LANG_ENGLISH as the primary language,
// tested as ((lcid - 9) & 0x3FF) == 0) by their window reader with the symbols built in, and
// write the DECIMAL from it; other locales, LOCALE_INVARIANT among them, go through
// ParseDecimal's parser of the same instruction set.
NUMBREL_AVX2_BMI2 HRESULT DecimalFromTextByWindows(OLECHAR* strIn, LCID lcid, ULONG, DECIMAL* pdecOut)
{
    if (pdecOut == nullptr || strIn == nullptr || ((lcid - LANG_ENGLISH) & 0x3FF) != 0)
        return DecimalFromTextBy(ParseByWindows, strIn, lcid, pdecOut);
    ParsedDecimal parsed;
    const Window window = ReadPlainByWindows(strIn, u'.', u'-', &parsed);
    if (window != Window::kRead)
        return DecimalFromEnglishText(strIn, window == Window::kUnknown, pdecOut);
    Store(pdecOut, parsed.mantissa, parsed.scale, parsed.negative);
    return S_OK;
}

NUMBREL_AVX512 HRESULT DecimalFromTextByWideWindow(OLECHAR* strIn, LCID lcid, ULONG, DECIMAL* pdecOut)
{
    if (pdecOut == nullptr || strIn == nullptr || ((lcid - LANG_ENGLISH) & 0x3FF) != 0)
        return DecimalFromTextBy(ParseByWideWindow, strIn, lcid, pdecOut);
    ParsedDecimal parsed;
    const Window window = ReadPlainByWideWindow(strIn, u'.', u'-', &parsed);
    if (window != Window::kRead)
        return DecimalFromEnglishText(strIn, window == Window::kUnknown, pdecOut);
    Store(pdecOut, parsed.mantissa, parsed.scale, parsed.negative);
    return S_OK;
}

// VarDecFromStr is bound once, when the library is loaded, to the fastest of these.
constexpr PlatformDecimalTextReader kReaders[] = {DecimalFromTextByWideWindow, DecimalFromTextByWindows,
                                                  DecimalFromText};

extern "C" PlatformDecimalTextReader ChooseVarDecFromStr()
{
    return kReaders[FirstReader()];
}
#else
constexpr PlatformDecimalTextReader kReaders[] = {DecimalFromText};

int FirstReader()
{
    return 0;
}
#endif

}  // namespace

#if NUMBREL_PARSE_WINDOW
HRESULT WINAPI VarDecFromStr(OLECHAR* strIn, LCID lcid, ULONG dwFlags, DECIMAL* pdecOut)
    __attribute__((ifunc("ChooseVarDecFromStr")));
#else
HRESULT WINAPI VarDecFromStr(OLECHAR* strIn, LCID lcid, ULONG dwFlags, DECIMAL* pdecOut)
{
    return DecimalFromText(strIn, lcid, dwFlags, pdecOut);
}
#endif

UINT WINAPI PlatformDecimalTextReaders(PlatformDecimalTextReader* readers, UINT capacity)
{
    const int first = FirstReader();
    const UINT count = UINT(std::size(kReaders) - size_t(first));
    for (UINT i = 0; i < count && i < capacity; ++i)
        readers[i] = kReaders[size_t(first) + i];
    return count;
}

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
