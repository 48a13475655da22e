// VarDecFromStr and ParseDecimal bound once, when the library is loaded, to the fastest reader of
// the processor: the AVX-512 one (parse_avx512.cpp), the AVX2 one (parse_avx2.cpp) or the grammar
// unit by unit (parse.cpp), the only one in ThreadSanitizer builds.
#include "oleaut/decimal/parse.h"

#include <iterator>

namespace platform::dec {
namespace {

#if NUMBREL_PARSE_WINDOW
// The fastest reader of this processor, its index shared by ParseDecimal and VarDecFromStr: 0
// for the AVX-512 one, 1 for the AVX2 one, 2 for none.
NUMBREL_RESOLVER int FirstReader()
{
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
        __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt"))
        return 0;
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt") ? 1 : 2;
}

constexpr Parser kParsers[] = {ParseAvx512, ParseAvx2, ParseUnitByUnit};

extern "C" NUMBREL_RESOLVER Parser ChooseParseDecimal()
{
    return kParsers[FirstReader()];
}

// VarDecFromStr is bound once, when the library is loaded, to the fastest of these.
constexpr PlatformDecimalTextReader kReaders[] = {DecimalFromTextAvx512, DecimalFromTextAvx2, DecimalFromText};

extern "C" NUMBREL_RESOLVER PlatformDecimalTextReader ChooseVarDecFromStr()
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
