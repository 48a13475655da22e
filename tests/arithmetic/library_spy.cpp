#include "library_spy.h"

#include <dlfcn.h>

namespace {

template <typename Function>
Function PlatformFunction(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// Set while the platform's VariantChangeTypeEx runs, so that the VarDecFromStr it may call for a
// text is not noted as a second conversion.
thread_local bool insideVariantConversion = false;

}  // namespace

LibrarySpy& Spy()
{
    static LibrarySpy spy;
    return spy;
}

HRESULT WINAPI VariantChangeTypeEx(VARIANTARG* pvargDest, VARIANTARG* pvarSrc, LCID lcid, USHORT wFlags, VARTYPE vt)
{
    using Function = HRESULT (*)(VARIANTARG*, VARIANTARG*, LCID, USHORT, VARTYPE);
    static const auto platform = PlatformFunction<Function>("VariantChangeTypeEx");
    insideVariantConversion = true;
    const HRESULT code = platform(pvargDest, pvarSrc, lcid, wFlags, vt);
    insideVariantConversion = false;
    Spy().conversions.push_back({pvarSrc->vt, lcid, wFlags, vt, code});
    return code;
}

// A text operand may be read by VarDecFromStr directly, the conversion VariantChangeTypeEx makes
// of a VT_BSTR to VT_DECIMAL; it is noted as that conversion.
HRESULT WINAPI VarDecFromStr(OLECHAR* strIn, LCID lcid, ULONG dwFlags, DECIMAL* pdecOut)
{
    using Function = HRESULT (*)(OLECHAR*, LCID, ULONG, DECIMAL*);
    static const auto platform = PlatformFunction<Function>("VarDecFromStr");
    const HRESULT code = platform(strIn, lcid, dwFlags, pdecOut);
    if (!insideVariantConversion)
        Spy().conversions.push_back({VT_BSTR, lcid, static_cast<USHORT>(dwFlags), VT_DECIMAL, code});
    return code;
}

HRESULT WINAPI VarBstrFromDec(DECIMAL* pdecIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut)
{
    using Function = HRESULT (*)(DECIMAL*, LCID, ULONG, BSTR*);
    static const auto platform = PlatformFunction<Function>("VarBstrFromDec");
    Spy().formats.push_back({*pdecIn, lcid, dwFlags});
    return platform(pdecIn, lcid, dwFlags, pbstrOut);
}
