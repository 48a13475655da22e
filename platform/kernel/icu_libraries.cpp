// Loads ICU's libraries by the names and versioned entry points of the headers compiled against.
#include "kernel/icu_libraries.h"

#include <unicode/uvernum.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>

// Two macro levels make the argument expand before it becomes text. With ICU's renaming, u_toupper
// turns into its versioned name (u_toupper_72 for ICU 72) rather than the literal "u_toupper", and
// U_ICU_VERSION_MAJOR_NUM turns into its number.
#define NUMBREL_ICU_TEXT(name)                    NUMBREL_ICU_TEXT_OF(name)
#define NUMBREL_ICU_TEXT_OF(name)                 #name
// The symbol name comes from the ICU identifier, and the pointer type comes from the IcuCommon or
// IcuNumberFormat member it fills.
#define NUMBREL_ICU_BIND(library, name, function) Bind(library, NUMBREL_ICU_TEXT(name), function)

namespace platform {
namespace {

// String literal pasting builds the file name from the major version, so with ICU 72 this is
// "libicuuc.so.72".
constexpr const char* kCommonName = "libicuuc.so." NUMBREL_ICU_TEXT(U_ICU_VERSION_MAJOR_NUM);
constexpr const char* kNumberFormatName = "libicui18n.so." NUMBREL_ICU_TEXT(U_ICU_VERSION_MAJOR_NUM);

template <typename Function>
bool Bind(void* library, const char* name, Function& function)
{
    // dlsym yields null for a name the library lacks, and that null makes Bind return false.
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

const IcuCommon& LoadCommon()
{
    // A static object, so the reference that Icu() caches stays valid for the rest of the process.
    static IcuCommon common;
    // RTLD_NOW resolves every symbol at load time. RTLD_LOCAL keeps ICU's symbols out of the
    // global lookup of later loads.
    void* library = dlopen(kCommonName, RTLD_NOW | RTLD_LOCAL);
    // The && chain stops at the first entry point that cannot be found. A null library means
    // dlopen failed, so dlerror has the reason.
    const bool bound = library != nullptr && NUMBREL_ICU_BIND(library, u_toupper, common.toUpper) &&
                       NUMBREL_ICU_BIND(library, u_strCompare, common.strCompare) &&
                       NUMBREL_ICU_BIND(library, u_strCaseCompare, common.strCaseCompare) &&
                       NUMBREL_ICU_BIND(library, ucnv_open, common.converterOpen) &&
                       NUMBREL_ICU_BIND(library, ucnv_close, common.converterClose) &&
                       NUMBREL_ICU_BIND(library, ucnv_reset, common.converterReset) &&
                       NUMBREL_ICU_BIND(library, ucnv_setToUCallBack, common.setToUnicodeCallback) &&
                       NUMBREL_ICU_BIND(library, ucnv_setFromUCallBack, common.setFromUnicodeCallback) &&
                       NUMBREL_ICU_BIND(library, ucnv_setSubstChars, common.setSubstituteCharacters) &&
                       NUMBREL_ICU_BIND(library, ucnv_toUChars, common.toUnicode) &&
                       NUMBREL_ICU_BIND(library, ucnv_fromUChars, common.fromUnicode) &&
                       NUMBREL_ICU_BIND(library, UCNV_TO_U_CALLBACK_STOP, common.stopAtInvalid) &&
                       NUMBREL_ICU_BIND(library, UCNV_TO_U_CALLBACK_SUBSTITUTE, common.substituteInvalid) &&
                       NUMBREL_ICU_BIND(library, UCNV_FROM_U_CALLBACK_SUBSTITUTE, common.substituteUnmappable) &&
                       NUMBREL_ICU_BIND(library, uloc_getDefault, common.defaultLocale) &&
                       NUMBREL_ICU_BIND(library, uloc_getName, common.localeName) &&
                       NUMBREL_ICU_BIND(library, uloc_getLanguage, common.localeLanguage) &&
                       NUMBREL_ICU_BIND(library, uloc_getScript, common.localeScript) &&
                       NUMBREL_ICU_BIND(library, uloc_getCountry, common.localeCountry) &&
                       NUMBREL_ICU_BIND(library, uloc_getLCID, common.localeId) &&
                       NUMBREL_ICU_BIND(library, uloc_getLocaleForLCID, common.localeForId);
    if (!bound) {
        std::fprintf(stderr, "libnumbrelplatform.so: cannot load %s: %s\n", kCommonName,
                     library == nullptr ? dlerror() : "an entry point is missing");
        // The same exit code that Icu()'s contract promises when the library cannot be loaded.
        _exit(127);
    }
    return common;
}

const IcuNumberFormat* LoadNumberFormat()
{
    static IcuNumberFormat format;
    // Running Icu() first loads the common library, or exits the process, before libicui18n is
    // opened.
    Icu();  // the number formatting library stands on the common one
    void* library = dlopen(kNumberFormatName, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        return nullptr;
    if (!NUMBREL_ICU_BIND(library, unum_open, format.open) ||
        !NUMBREL_ICU_BIND(library, unum_getSymbol, format.getSymbol) ||
        !NUMBREL_ICU_BIND(library, unum_close, format.close)) {
        // Releases this load's reference before reporting the library as absent.
        dlclose(library);
        return nullptr;
    }
    return &format;
}

}  // namespace

const IcuCommon& Icu()
{
    // A function-local static is initialised once; other threads calling at the same time wait for
    // LoadCommon to finish.
    static const IcuCommon& common = LoadCommon();
    return common;
}

const IcuNumberFormat* IcuNumbers()
{
    // A null result is cached as well, so a failed load is never retried.
    static const IcuNumberFormat* const format = LoadNumberFormat();
    return format;
}

}  // namespace platform
