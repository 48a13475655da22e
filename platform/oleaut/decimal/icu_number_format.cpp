// Loads ICU's number formatting library by the name and the versioned entry points that the ICU
// headers this code is compiled with give (unum_open is unum_open_72 for ICU 72).
#include "oleaut/decimal/icu_number_format.h"

#include <unicode/uvernum.h>

#include <dlfcn.h>

#define NUMBREL_ICU_TEXT(name)    NUMBREL_ICU_TEXT_OF(name)
#define NUMBREL_ICU_TEXT_OF(name) #name

namespace platform::dec {
namespace {

constexpr const char* kLibraryName = "libicui18n.so." NUMBREL_ICU_TEXT(U_ICU_VERSION_MAJOR_NUM);

template <typename Function>
bool Bind(void* library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

const IcuNumberFormat* Load()
{
    void* library = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        return nullptr;
    static IcuNumberFormat format;
    if (!Bind(library, NUMBREL_ICU_TEXT(unum_open), format.open) ||
        !Bind(library, NUMBREL_ICU_TEXT(unum_getSymbol), format.getSymbol) ||
        !Bind(library, NUMBREL_ICU_TEXT(unum_close), format.close)) {
        dlclose(library);
        return nullptr;
    }
    return &format;
}

}  // namespace

const IcuNumberFormat* LoadIcuNumberFormat()
{
    static const IcuNumberFormat* const format = Load();
    return format;
}

}  // namespace platform::dec
