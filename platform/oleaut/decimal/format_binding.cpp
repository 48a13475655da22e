// VarBstrFromDec bound once, when the library is loaded, to the AVX-512 body (format_avx512.cpp)
// where the processor has it, the SSE2 body (format_sse2.cpp) otherwise. In ThreadSanitizer builds
// VarBstrFromDec is the SSE2 body itself, without the load-time binding; the other body stays
// reachable through PlatformDecimalTextWriters.
#include "oleaut/decimal/format.h"

namespace platform::dec {
namespace {

#if NUMBREL_FORMAT_BOUND
// VarBstrFromDec is bound once, when the library is loaded, to one of the two.
extern "C" NUMBREL_RESOLVER decltype(&BstrFromDecSse2) ChooseVarBstrFromDec()
{
    return Avx512FormatSupported() ? BstrFromDecAvx512 : BstrFromDecSse2;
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
    return BstrFromDecSse2(pdecIn, lcid, dwFlags, pbstrOut);
}
#endif

UINT WINAPI PlatformDecimalTextWriters(PlatformDecimalTextWriter* writers, UINT capacity)
{
    PlatformDecimalTextWriter all[2];
    UINT count = 0;
#if NUMBREL_FORMAT_LANES
    if (Avx512FormatSupported())
        all[count++] = BstrFromDecAvx512;
#endif
    all[count++] = BstrFromDecSse2;
#if NUMBREL_FORMAT_LANES && !NUMBREL_FORMAT_BOUND
    // Unbound, VarBstrFromDec is the portable body: it comes first.
    std::reverse(all, all + count);
#endif
    std::copy_n(all, std::min(count, capacity), writers);
    return count;
}
