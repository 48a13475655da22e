// DECIMAL to text, VarBstrFromDec: what its bodies (format_sse2.cpp, format_avx512.cpp) and
// their load-time binding (format_binding.cpp) share. The text is the value with the fewest digits:
// an optional minus sign (never on a zero), the integer part (a 0 below one), and the fraction
// after the locale's decimal separator when it is not zero. No exponent, no thousands separators.
// Both bodies make the digits in the 16-bit lanes of vector registers, which become the text's
// UTF-16 units once '0' is added, and store them straight into the BSTR.
#pragma once

#include "oleaut/bstr.h"
#include "oleaut/decimal/dec96.h"
#include "oleaut/decimal/locale.h"

#include <numbrel_decimal.h>
#include <numbrel_owners.h>

#include <algorithm>

#include "oleaut/decimal/sanitizers.h"

// In ThreadSanitizer builds VarBstrFromDec is the portable body itself, without the load-time
// binding (its runtime cannot take a resolver's calls before it is ready); the other body stays
// reachable through PlatformDecimalTextWriters.
#if defined(__x86_64__)
#define NUMBREL_FORMAT_LANES 1
#else
#define NUMBREL_FORMAT_LANES 0
#endif
#if NUMBREL_FORMAT_LANES && !NUMBREL_THREAD_SANITIZED
#define NUMBREL_FORMAT_BOUND 1
#else
#define NUMBREL_FORMAT_BOUND 0
#endif

namespace platform::dec {

inline constexpr u64 k8 = 100000000ull, k16 = k8 * k8;

using FormatRoutine = HRESULT (*)(const DECIMAL&, char16_t, char16_t, BSTR*);

// The text under symbols of several units: the text with one-unit symbols, its sign and
// separator then replaced.
template <FormatRoutine kFormat>
HRESULT FormatWithLongSymbols(const DECIMAL& value, const NumberSymbols& symbols, BSTR* text)
{
    numbrel::UniqueBstr owned;
    const HRESULT hr = kFormat(value, u'-', u'.', owned.Put());
    if (FAILED(hr))
        return hr;
    const BSTR plain = owned.Get();
    const UINT plainLength = SysStringLen(plain);
    const UINT signUnits = plain[0] == u'-' ? 1 : 0;
    UINT integerEnd = signUnits;
    while (integerEnd < plainLength && plain[integerEnd] != u'.')
        ++integerEnd;
    const bool hasFraction = integerEnd < plainLength;
    const UINT length = plainLength + (signUnits != 0 ? UINT(symbols.minus.length) - 1 : 0) +
                        (hasFraction ? UINT(symbols.decimal.length) - 1 : 0);
    const BSTR result = oleaut::AllocateBstrToFill(length + 1);
    if (result == nullptr)
        return E_OUTOFMEMORY;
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
    *text = result;
    return S_OK;
}

// The text under a locale other than the English ones.
template <FormatRoutine kFormat>
[[gnu::noinline]] HRESULT FormatUnderLocale(const DECIMAL& value, LCID lcid, BSTR* text)
{
    const NumberSymbols* symbols = LookupNumberSymbols(lcid);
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

// The bodies of VarBstrFromDec: SSE2 for every x86-64 processor; AVX-512 (F, BW, VL, IFMA,
// VBMI2) with BMI2 where Avx512FormatSupported.
HRESULT WINAPI BstrFromDecSse2(DECIMAL* pdecIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut);
#if NUMBREL_FORMAT_LANES
HRESULT WINAPI BstrFromDecAvx512(DECIMAL* pdecIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut);
NUMBREL_RESOLVER bool Avx512FormatSupported();
#endif

}  // namespace platform::dec
