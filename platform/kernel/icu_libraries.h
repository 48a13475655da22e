// ICU, loaded when a text first needs it rather than linked: the common library (libicuuc:
// case mapping beyond ASCII, the code page converters, locale names) and the number formatting
// library (libicui18n: the number symbols of locales other than English). A process whose texts,
// registry names and locales stay in ASCII and English never loads either, and does not pay for
// their relocations, or those of the C++ runtime they bring, at start-up.
//
// The entry points are found by the versioned names that the ICU headers this code is compiled
// with give (u_toupper is u_toupper_72 for ICU 72), in the libraries of that version.
#pragma once

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/uloc.h>
#include <unicode/unum.h>
#include <unicode/ustring.h>

namespace platform {

// The functions of ICU's common library that the platform calls.
struct IcuCommon {
    decltype(&::u_toupper) toUpper;
    decltype(&::u_strCompare) strCompare;
    decltype(&::u_strCaseCompare) strCaseCompare;
    decltype(&::ucnv_open) converterOpen;
    decltype(&::ucnv_close) converterClose;
    decltype(&::ucnv_reset) converterReset;
    decltype(&::ucnv_setToUCallBack) setToUnicodeCallback;
    decltype(&::ucnv_setFromUCallBack) setFromUnicodeCallback;
    decltype(&::ucnv_setSubstChars) setSubstituteCharacters;
    decltype(&::ucnv_toUChars) toUnicode;
    decltype(&::ucnv_fromUChars) fromUnicode;
    decltype(&::UCNV_TO_U_CALLBACK_STOP) stopAtInvalid;
    decltype(&::UCNV_TO_U_CALLBACK_SUBSTITUTE) substituteInvalid;
    decltype(&::UCNV_FROM_U_CALLBACK_SUBSTITUTE) substituteUnmappable;
    decltype(&::uloc_getDefault) defaultLocale;
    decltype(&::uloc_getName) localeName;
    decltype(&::uloc_getLanguage) localeLanguage;
    decltype(&::uloc_getScript) localeScript;
    decltype(&::uloc_getCountry) localeCountry;
    decltype(&::uloc_getLCID) localeId;
    decltype(&::uloc_getLocaleForLCID) localeForId;
};

// The common library, loaded on the first call and kept for the life of the process. The
// platform cannot work without it, as it could not start without it when it was linked: when it
// cannot be loaded the process says so on standard error and exits with 127, as the dynamic
// loader does for a missing library.
const IcuCommon& Icu();

// The functions of ICU's number formatting library that the locale lookup calls.
struct IcuNumberFormat {
    decltype(&::unum_open) open;
    decltype(&::unum_getSymbol) getSymbol;
    decltype(&::unum_close) close;
};

// The number formatting library, loaded on the first call and kept for the life of the process;
// null when it or one of its functions cannot be found.
const IcuNumberFormat* IcuNumbers();

// The ICU simple upper-case mapping of `point`, answered for ASCII without ICU.
inline int32_t UpperCase(int32_t point)
{
    if (point < 0x80)
        return point >= 'a' && point <= 'z' ? point - ('a' - 'A') : point;
    return Icu().toUpper(point);
}

}  // namespace platform
