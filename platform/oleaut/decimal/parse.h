// Reading decimal texts: what the grammar (parse.cpp), the window readers of each instruction set
// (parse_avx2.cpp, parse_avx512.cpp) and the load-time binding of VarDecFromStr and ParseDecimal
// (parse_binding.cpp) share.
#pragma once

#include "oleaut/decimal/dec96.h"
#include "oleaut/decimal/locale.h"
#include "oleaut/decimal/text.h"

#include <numbrel_decimal.h>

// Plain texts are read through windows that may reach past the terminator, never past the page
// of the text's first unit (the readers of parse_avx2.cpp and parse_avx512.cpp). AddressSanitizer
// checks everything the readers do but those window loads (NUMBREL_WINDOW_LOAD). ThreadSanitizer
// builds read unit by unit: their checks would take the window's bytes past the terminator for
// the text's own.
#include "oleaut/decimal/sanitizers.h"

#if defined(__x86_64__) && !NUMBREL_THREAD_SANITIZED
#define NUMBREL_PARSE_WINDOW 1
#include <immintrin.h>
#else
#define NUMBREL_PARSE_WINDOW 0
#endif

// A window load. Left out of AddressSanitizer's checks, and in its builds kept out of line: a
// function inlined into a checked one is checked with it.
#if NUMBREL_ADDRESS_SANITIZED
#define NUMBREL_WINDOW_LOAD(isa) __attribute__((target(isa), no_sanitize("address"), noinline))
#else
#define NUMBREL_WINDOW_LOAD(isa) __attribute__((target(isa), always_inline)) inline
#endif

namespace platform::dec {

inline bool IsDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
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
inline constexpr Inverse5Table kInverse5Of{};

// Any text under `symbols`, `plain` telling whether the plain forms remain to be tried.
HRESULT ParseAny(const char16_t* text, const NumberSymbols& symbols, bool plain, ParsedDecimal* out);

// The symbols of `lcid` for a text to read; null, with the answer in *hr, for a locale that is
// not known (E_INVALIDARG) or no text (DISP_E_TYPEMISMATCH).
inline const NumberSymbols* SymbolsToRead(const OLECHAR* text, LCID lcid, HRESULT* hr)
{
    const NumberSymbols* symbols = LookupNumberSymbols(lcid);
    *hr = symbols == nullptr ? E_INVALIDARG : DISP_E_TYPEMISMATCH;
    return text != nullptr ? symbols : nullptr;
}

// A way of ParseDecimal.
using Parser = HRESULT (*)(const OLECHAR* text, LCID lcid, ParsedDecimal* out);

// ParseDecimal unit by unit: for every processor, and the only way in ThreadSanitizer builds.
HRESULT ParseUnitByUnit(const OLECHAR* text, LCID lcid, ParsedDecimal* out);

// VarDecFromStr through `parse`.
HRESULT DecimalFromTextBy(Parser parse, const OLECHAR* text, LCID lcid, DECIMAL* out);

// The last body of VarDecFromStr, for every processor: unit by unit.
HRESULT WINAPI DecimalFromText(OLECHAR* strIn, LCID lcid, ULONG dwFlags, DECIMAL* pdecOut);

#if NUMBREL_PARSE_WINDOW
// The whole grammar for an English text that a window reader has not read, `plain` telling
// whether the plain forms remain to be tried.
HRESULT DecimalFromEnglishText(const OLECHAR* text, bool plain, DECIMAL* out);

// The window readers of parse_avx2.cpp and parse_avx512.cpp read a plain text "[-]digits[.digits]" of up to 31 units,
// under any locale whose decimal separator and minus are one unit each (`separator` and `minus` here), from a window of
// 32 lanes that reaches past the terminator but never off the page of the text's first unit. What they make of a text:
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

// ParseDecimal and VarDecFromStr through each instruction set's window reader: the symbols of
// the locale, the window when they allow it, the grammar otherwise. The vector bodies of
// VarDecFromStr read an English text (LANG_ENGLISH as the primary language, tested as
// ((lcid - 9) & 0x3FF) == 0) by their window reader with the symbols built in, and write the
// DECIMAL from it; other locales, LOCALE_INVARIANT among them, go through ParseDecimal's parser
// of the same instruction set.
HRESULT ParseAvx2(const OLECHAR* text, LCID lcid, ParsedDecimal* out);
HRESULT WINAPI DecimalFromTextAvx2(OLECHAR* strIn, LCID lcid, ULONG dwFlags, DECIMAL* pdecOut);
HRESULT ParseAvx512(const OLECHAR* text, LCID lcid, ParsedDecimal* out);
HRESULT WINAPI DecimalFromTextAvx512(OLECHAR* strIn, LCID lcid, ULONG dwFlags, DECIMAL* pdecOut);
#endif

}  // namespace platform::dec
