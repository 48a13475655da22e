// Locale number symbols. English is built in; every other locale comes from ICU, looked up once
// per locale name and kept for the life of the process. A thread keeps the symbols of the locale
// ids it used last and of the process's regional settings, so a conversion asks ICU, takes a lock
// or reads the environment only when one of those can have changed. ICU is loaded at the first
// locale that needs it.
#include "oleaut/decimal/locale.h"

#include "kernel/icu_libraries.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

extern char** environ;

namespace platform::dec {
namespace {

Symbol ToSymbol(const IcuNumberFormat& icu, const UNumberFormat* format, UNumberFormatSymbol which,
                const Symbol& fallback)
{
    UChar text[16];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = icu.getSymbol(format, which, text, 16, &status);
    if (U_FAILURE(status) || length <= 0 || length > 7)
        return fallback;
    Symbol r{};
    memcpy(r.text, text, size_t(length) * sizeof(UChar));
    r.length = length;
    return r;
}

// ICU's name of the locale `name`, false for a name ICU cannot make a locale of: one that does not
// parse, or whose language, script or country is longer than a locale holds.
bool IcuLocaleName(const char* name, char (&out)[2 * ULOC_FULLNAME_CAPACITY])
{
    const IcuCommon& icu = Icu();
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = icu.localeName(name, out, sizeof out, &status);
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING || length >= int32_t(sizeof out))
        return false;
    char part[sizeof out];
    const struct {
        decltype(icu.localeLanguage) read;
        int32_t capacity;
    } parts[] = {{icu.localeLanguage, ULOC_LANG_CAPACITY},
                 {icu.localeScript, ULOC_SCRIPT_CAPACITY},
                 {icu.localeCountry, ULOC_COUNTRY_CAPACITY}};
    for (const auto& field : parts) {
        status = U_ZERO_ERROR;
        if (field.read(out, part, sizeof part, &status) >= field.capacity || U_FAILURE(status))
            return false;
    }
    return true;
}

bool SymbolsFromIcu(const char* localeName, NumberSymbols* out)
{
    char name[2 * ULOC_FULLNAME_CAPACITY];
    if (!IcuLocaleName(localeName, name))
        return false;
    const IcuNumberFormat* icu = IcuNumbers();
    if (icu == nullptr)
        return false;
    UErrorCode status = U_ZERO_ERROR;
    UNumberFormat* format = icu->open(UNUM_DECIMAL, nullptr, 0, name, nullptr, &status);
    if (U_FAILURE(status)) {
        if (format != nullptr)
            icu->close(format);
        return false;
    }
    out->decimal = ToSymbol(*icu, format, UNUM_DECIMAL_SEPARATOR_SYMBOL, kEnglishNumberSymbols.decimal);
    out->group = ToSymbol(*icu, format, UNUM_GROUPING_SEPARATOR_SYMBOL, kEnglishNumberSymbols.group);
    out->minus = ToSymbol(*icu, format, UNUM_MINUS_SIGN_SYMBOL, kEnglishNumberSymbols.minus);
    out->plus = ToSymbol(*icu, format, UNUM_PLUS_SIGN_SYMBOL, kEnglishNumberSymbols.plus);
    out->currency = ToSymbol(*icu, format, UNUM_CURRENCY_SYMBOL, kEnglishNumberSymbols.currency);
    icu->close(format);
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
    const size_t nameLength = strlen(name);
    if (used < 16 && nameLength < sizeof cache[0].name) {
        memcpy(cache[used].name, name, nameLength + 1);
        cache[used].symbols = *out;
        ++used;
    }
    return true;
}

// The variables the regional settings for numbers come from, the first one set winning.
constexpr const char* kSettingsVariables[] = {"LC_ALL", "LC_NUMERIC", "LANG"};
constexpr int kSettingsVariableCount = 3;

// Where the regional settings were read: the environment block, the entry of each variable (null
// when it was not set) and its place in the block, the number of entries, and the values as they
// were. Only the process can change its environment (setenv, putenv, unsetenv, clearenv, a new
// environ, or a text given to putenv written afterwards), and each of those changes one of these.
struct EnvironmentMark {
    char** block = nullptr;
    char* entries[kSettingsVariableCount] = {};
    size_t places[kSettingsVariableCount] = {};
    size_t count = 0;
    char values[kSettingsVariableCount][ULOC_FULLNAME_CAPACITY + 16] = {};
    bool valid = false;
};

bool IsEntryOf(const char* entry, const char* variable)
{
    const size_t length = strlen(variable);
    return strncmp(entry, variable, length) == 0 && entry[length] == '=';
}

// Reads the three variables from the block as it is now and marks where they were found. A value
// too long to keep leaves the mark invalid, so it is read again at the next lookup.
void MarkEnvironment(EnvironmentMark* mark)
{
    *mark = EnvironmentMark{};
    mark->block = environ;
    mark->valid = true;
    if (mark->block == nullptr)
        return;
    size_t count = 0;
    for (; mark->block[count] != nullptr; ++count) {
        for (int v = 0; v < kSettingsVariableCount; ++v) {
            if (mark->entries[v] == nullptr && IsEntryOf(mark->block[count], kSettingsVariables[v])) {
                mark->entries[v] = mark->block[count];
                mark->places[v] = count;
                const char* value = mark->block[count] + strlen(kSettingsVariables[v]) + 1;
                const size_t valueLength = strlen(value);
                if (valueLength >= sizeof mark->values[v])
                    mark->valid = false;
                else
                    memcpy(mark->values[v], value, valueLength + 1);
            }
        }
    }
    mark->count = count;
}

bool EnvironmentUnchanged(const EnvironmentMark& mark)
{
    if (!mark.valid || environ != mark.block)
        return false;
    if (mark.block == nullptr)
        return true;
    if (mark.block[mark.count] != nullptr)
        return false;  // an entry was added in place
    for (int v = 0; v < kSettingsVariableCount; ++v) {
        const char* entry = mark.entries[v];
        if (entry == nullptr)
            continue;
        if (mark.block[mark.places[v]] != entry ||
            strcmp(entry + strlen(kSettingsVariables[v]) + 1, mark.values[v]) != 0)
            return false;
    }
    return true;
}

// The process's regional settings for numbers: the first of LC_ALL, LC_NUMERIC and LANG that
// is set, without its encoding or modifier; false for none, "C" and "POSIX" (English).
bool RegionalSettingsName(const EnvironmentMark& mark, char (&name)[ULOC_FULLNAME_CAPACITY])
{
    const char* value = nullptr;
    for (int v = 0; v < kSettingsVariableCount; ++v) {
        if (mark.entries[v] != nullptr && mark.values[v][0] != '\0') {
            value = mark.values[v];
            break;
        }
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

// The symbols of the regional settings as the thread last read them.
struct RegionalSettings {
    EnvironmentMark mark;
    NumberSymbols symbols;
};

const NumberSymbols* RegionalSymbols()
{
    thread_local RegionalSettings settings;
    if (EnvironmentUnchanged(settings.mark))
        return &settings.symbols;
    MarkEnvironment(&settings.mark);
    char name[ULOC_FULLNAME_CAPACITY];
    if (!RegionalSettingsName(settings.mark, name) || !CachedSymbols(name, &settings.symbols))
        settings.symbols = kEnglishNumberSymbols;
    return &settings.symbols;
}

// The symbols of the explicit locale ids a thread used last; a locale ICU does not know is kept
// as unknown. Filled in turn, the oldest replaced.
struct LocaleEntry {
    LCID lcid;
    bool known;
    NumberSymbols symbols;
};

constexpr int kLocaleEntries = 8;

const NumberSymbols* ExplicitLocaleSymbols(LCID lcid)
{
    thread_local LocaleEntry entries[kLocaleEntries];
    thread_local int used = 0;
    thread_local int next = 0;
    for (int i = 0; i < used; ++i) {
        if (entries[i].lcid == lcid)
            return entries[i].known ? &entries[i].symbols : nullptr;
    }
    LocaleEntry& entry = entries[next];
    next = (next + 1) % kLocaleEntries;
    if (used < kLocaleEntries)
        ++used;
    entry.lcid = lcid;
    char name[ULOC_FULLNAME_CAPACITY];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = Icu().localeForId(lcid, name, sizeof name, &status);
    entry.known =
        U_SUCCESS(status) && length > 0 && length < int32_t(sizeof name) && CachedSymbols(name, &entry.symbols);
    return entry.known ? &entry.symbols : nullptr;
}

}  // namespace

const NumberSymbols* LookupNumberSymbols(LCID lcid)
{
    if (IsEnglishLocale(lcid))
        return &kEnglishNumberSymbols;
    if (PRIMARYLANGID(LANGIDFROMLCID(lcid)) == LANG_NEUTRAL)
        return RegionalSymbols();  // 0, LOCALE_USER_DEFAULT, LOCALE_SYSTEM_DEFAULT
    return ExplicitLocaleSymbols(lcid);
}

}  // namespace platform::dec
