#include "library_spy.h"

#include <dlfcn.h>

namespace {

template <typename Function>
Function PlatformFunction(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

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
    const HRESULT code = platform(pvargDest, pvarSrc, lcid, wFlags, vt);
    Spy().conversions.push_back({pvarSrc->vt, lcid, wFlags, vt, code});
    return code;
}

HRESULT WINAPI VarBstrFromDec(DECIMAL* pdecIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut)
{
    using Function = HRESULT (*)(DECIMAL*, LCID, ULONG, BSTR*);
    static const auto platform = PlatformFunction<Function>("VarBstrFromDec");
    Spy().formats.push_back({*pdecIn, lcid, dwFlags});
    return platform(pdecIn, lcid, dwFlags, pbstrOut);
}
