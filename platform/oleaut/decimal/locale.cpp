// Locale number symbols. English is built in; every other locale comes from ICU, looked up once
// per locale name and kept for the life of the process.
#include "oleaut/decimal/locale.h"

#include <unicode/dcfmtsym.h>
#include <unicode/locid.h>
#include <unicode/uloc.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace platform::dec {
namespace {

Symbol ToSymbol(const icu::UnicodeString& s, const Symbol& fallback)
{
    if (s.length() == 0 || s.length() > 7)
        return fallback;
    Symbol r{};
    s.extract(0, s.length(), r.text);
    r.length = s.length();
    return r;
}

bool SymbolsFromIcu(const char* localeName, NumberSymbols* out)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale(localeName);
    if (locale.isBogus())
        return false;
    const icu::DecimalFormatSymbols symbols(locale, status);
    if (U_FAILURE(status))
        return false;
    using S = icu::DecimalFormatSymbols;
    out->decimal = ToSymbol(symbols.getSymbol(S::kDecimalSeparatorSymbol), kEnglishNumberSymbols.decimal);
    out->group = ToSymbol(symbols.getSymbol(S::kGroupingSeparatorSymbol), kEnglishNumberSymbols.group);
    out->minus = ToSymbol(symbols.getSymbol(S::kMinusSignSymbol), kEnglishNumberSymbols.minus);
    out->plus = ToSymbol(symbols.getSymbol(S::kPlusSignSymbol), kEnglishNumberSymbols.plus);
    out->currency = ToSymbol(symbols.getSymbol(S::kCurrencySymbol), kEnglishNumberSymbols.currency);
    return true;
}

// ICU lookups are slow next to a conversion: the first few locale names are resolved once.
struct CacheEntry {
    char name[ULOC_FULLNAME_CAPACITY];
    NumberSymbols symbols;
};

bool CachedSymbols(const char* name, NumberSymbols* out)
{
    static std::mutex lock;
    static CacheEntry cache[16];
    static int used = 0;
    const std::lock_guard<std::mutex> hold(lock);
    for (int i = 0; i < used; ++i) {
        if (strcmp(cache[i].name, name) == 0) {
            *out = cache[i].symbols;
            return true;
        }
    }
    if (!SymbolsFromIcu(name, out))
        return false;
    if (used < 16 && strlen(name) < sizeof cache[0].name) {
        strcpy(cache[used].name, name);
        cache[used].symbols = *out;
        ++used;
    }
    return true;
}

// The process's regional settings for numbers: the first of LC_ALL, LC_NUMERIC and LANG that
// is set, without its encoding or modifier; false for none, "C" and "POSIX" (English).
bool RegionalSettingsName(char (&name)[ULOC_FULLNAME_CAPACITY])
{
    const char* value = nullptr;
    for (const char* variable : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
        value = std::getenv(variable);
        if (value != nullptr && *value != '\0')
            break;
        value = nullptr;
    }
    if (value == nullptr)
        return false;
    const size_t length = strcspn(value, ".@");
    if (length == 0 || length >= sizeof name)
        return false;
    memcpy(name, value, length);
    name[length] = '\0';
    return strcmp(name, "C") != 0 && strcmp(name, "POSIX") != 0 && strcmp(name, "en") != 0 &&
           strncmp(name, "en_", 3) != 0;
}

}  // namespace

const NumberSymbols* LookupNumberSymbols(LCID lcid, NumberSymbols* storage)
{
    if (IsEnglishLocale(lcid))
        return &kEnglishNumberSymbols;
    if (PRIMARYLANGID(LANGIDFROMLCID(lcid)) == LANG_NEUTRAL) {
        // 0, LOCALE_USER_DEFAULT, LOCALE_SYSTEM_DEFAULT: the process's settings, read at each
        // call; the thread keeps the symbols of the last name it resolved.
        thread_local char lastName[ULOC_FULLNAME_CAPACITY] = "";
        thread_local NumberSymbols lastSymbols;
        char name[ULOC_FULLNAME_CAPACITY];
        if (!RegionalSettingsName(name))
            return &kEnglishNumberSymbols;
        if (lastName[0] != '\0' && strcmp(name, lastName) == 0)
            return &lastSymbols;
        if (!CachedSymbols(name, storage))
            return &kEnglishNumberSymbols;
        lastSymbols = *storage;
        strcpy(lastName, name);
        return storage;
    }
    char name[ULOC_FULLNAME_CAPACITY];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = uloc_getLocaleForLCID(lcid, name, sizeof name, &status);
    if (U_FAILURE(status) || length <= 0 || length >= int32_t(sizeof name))
        return nullptr;
    return CachedSymbols(name, storage) ? storage : nullptr;
}

}  // namespace platform::dec
