// The number symbols of a locale, as the text conversions of decimals use them.
#pragma once

#include <oleauto.h>
#include <winnls.h>

namespace platform::dec {

// One symbol: up to 7 UTF-16 units.
struct Symbol {
    char16_t text[8];
    int length;
};

struct NumberSymbols {
    Symbol decimal;
    Symbol group;
    Symbol minus;
    Symbol plus;
    Symbol currency;
};

// "." and "," and the plain signs: English locales, 0x10009 and LOCALE_INVARIANT.
inline constexpr NumberSymbols kEnglishNumberSymbols{{u".", 1}, {u",", 1}, {u"-", 1}, {u"+", 1}, {u"$", 1}};

inline bool IsEnglishLocale(LCID lcid)
{
    const WORD language = LANGIDFROMLCID(lcid);
    return PRIMARYLANGID(language) == LANG_ENGLISH || language == LOCALE_INVARIANT;
}

// The symbols of `lcid`: English ("." and ",") for English locales and for 0x10009, the
// process's regional settings (LC_ALL, LC_NUMERIC, LANG, read through ICU) for 0,
// LOCALE_USER_DEFAULT and LOCALE_SYSTEM_DEFAULT, ICU's data for other known locales.
// Returns a pointer to constant English symbols or to the calling thread's copy of the symbols
// it looked up; null for a locale that is not known. The symbols are valid until the thread's
// next lookup. The regional settings are read again only when the process's environment has
// changed since the thread last read them; a locale id is asked of ICU once per thread while it
// stays among the thread's last few.
const NumberSymbols* LookupNumberSymbols(LCID lcid);

}  // namespace platform::dec
