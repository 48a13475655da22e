/*
 * Turns one command-line argument text into a VARIANT. The exact words null and empty give those
 * types. A prefix before the first colon that matches a known type name selects a conversion, and
 * any other text, including one with an unknown prefix, becomes a BSTR of the whole text. Integers
 * and floats go through from_chars with the target field's range, currency and decimals through
 * the Automation decimal parser with ArgumentLocale, and dates through a small ISO reader with an
 * Automation-number fallback. A failed read sets no vt, fills error with the text and a reason,
 * and returns E_INVALIDARG.
 */
#include "argument.h"

#include "text_encoding.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace numbrel {

namespace {

enum class ArgumentType { I1, I2, I4, I8, UI1, UI2, UI4, UI8, R4, R8, Cy, Date, Bool, Dec, Str };

struct TypePrefix {
    std::string_view name;
    ArgumentType type;
};

// Matched exactly and case-sensitively against the text before the first colon, so "I4:5" is a
// string.
constexpr TypePrefix TypePrefixes[] = {
    {"i1", ArgumentType::I1},     {"i2", ArgumentType::I2},   {"i4", ArgumentType::I4},   {"i8", ArgumentType::I8},
    {"ui1", ArgumentType::UI1},   {"ui2", ArgumentType::UI2}, {"ui4", ArgumentType::UI4}, {"ui8", ArgumentType::UI8},
    {"r4", ArgumentType::R4},     {"r8", ArgumentType::R8},   {"cy", ArgumentType::Cy},   {"date", ArgumentType::Date},
    {"bool", ArgumentType::Bool}, {"dec", ArgumentType::Dec}, {"str", ArgumentType::Str},
};

bool FindType(std::string_view name, ArgumentType& type)
{
    for (const TypePrefix& prefix : TypePrefixes) {
        if (prefix.name == name) {
            type = prefix.type;
            return true;
        }
    }
    return false;
}

HRESULT Malformed(std::string& error, std::string_view text, std::string_view why)
{
    error = "bad argument '";
    error.append(text);
    error.append("': ");
    error.append(why);
    return E_INVALIDARG;
}

// A whole-text number in the range of `out`'s type, integer or floating; a leading '+' is accepted.
template <typename Number>
bool ReadNumber(std::string_view value, Number& out)
{
    // from_chars reads a minus but no plus: one plus is taken here, and no second sign after it.
    if (!value.empty() && value.front() == '+') {
        // After one plus is dropped, a second sign of either kind fails: "+-5" and "++5" are
        // refused, while "+5" reads as 5.
        value.remove_prefix(1);
        if (!value.empty() && value.front() == '-')
            return false;
    }
    if (value.empty() || value.front() == '+')
        return false;
    const auto [end, status] = std::from_chars(value.data(), value.data() + value.size(), out);
    // The whole text must be consumed and in range: "12x" stops early, and "300" into a uint8_t
    // gives result_out_of_range.
    return status == std::errc() && end == value.data() + value.size();
}

HRESULT ReadDecimal(std::string_view value, DECIMAL& out)
{
    std::u16string wide = ToUtf16(value);
    // The text is widened to UTF-16 for the Automation parser, which reads it by ArgumentLocale's
    // conventions.
    return VarDecFromStr(wide.data(), ArgumentLocale, 0, &out);
}

bool ReadDigits(std::string_view text, size_t& position, int count, int& out)
{
    // Reads exactly count digits and advances position past each one. A non-digit or the end of
    // the text fails: "2024-" with count 4 gives out 2024 and position 4.
    out = 0;
    for (int i = 0; i < count; ++i, ++position) {
        if (position >= text.size() || text[position] < '0' || text[position] > '9')
            return false;
        out = out * 10 + (text[position] - '0');
    }
    return true;
}

// Days from 1899-12-30 (day 0 of an Automation date) to the given civil date.
long DaysFromEpoch(int year, int month, int day)
{
    // Days from 1970-01-01, by the usual era computation of the proleptic Gregorian calendar.
    year -= month <= 2 ? 1 : 0;
    // Floor division for negative years keeps the era right: year -1 gives (-1 - 399) / 400 = -1,
    // not 0.
    const long era = (year >= 0 ? year : year - 399) / 400;
    const long yearOfEra = year - era * 400;
    // Counts months from March so that the leap day falls last in the year: March 1 gives (2) / 5
    // + 1 - 1 = 0.
    const long dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // 719468 moves the count's origin to 1970-01-01, and 25569 moves it on to 1899-12-30, so
    // 1899-12-30 itself gives 0.
    return era * 146097 + dayOfEra - 719468 + 25569;
}

bool DaysInMonthValid(int year, int month, int day)
{
    static constexpr int Days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1)
        return false;
    // Gregorian leap rule: 2000 is a leap year, 1900 is not.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= Days[month - 1] + (month == 2 && leap ? 1 : 0);
}

// YYYY-MM-DD, optionally followed by THH:MM or THH:MM:SS (a space may stand for the T); or an
// Automation date number.
bool ReadDate(std::string_view value, DATE& out)
{
    size_t position = 0;
    int year, month, day;
    // Only a four-digit year followed by '-' enters the date form, and "45000.5" falls to the
    // number read at the end. Once inside, a bad month, day or time fails the whole read with no
    // fallback.
    if (ReadDigits(value, position, 4, year) && position < value.size() && value[position] == '-') {
        ++position;
        if (!ReadDigits(value, position, 2, month) || position >= value.size() || value[position] != '-')
            return false;
        ++position;
        if (!ReadDigits(value, position, 2, day) || year < 100 || !DaysInMonthValid(year, month, day))
            return false;
        int hour = 0, minute = 0, second = 0;
        if (position < value.size()) {
            if (value[position] != 'T' && value[position] != ' ')
                return false;
            ++position;
            if (!ReadDigits(value, position, 2, hour) || position >= value.size() || value[position] != ':')
                return false;
            ++position;
            if (!ReadDigits(value, position, 2, minute))
                return false;
            if (position < value.size()) {
                if (value[position] != ':')
                    return false;
                ++position;
                if (!ReadDigits(value, position, 2, second))
                    return false;
            }
            // All of the text must be consumed and each clock field must be in range, so 24:00 is
            // refused.
            if (position != value.size() || hour > 23 || minute > 59 || second > 59)
                return false;
        }
        const long days = DaysFromEpoch(year, month, day);
        // 12:00 adds 43200 / 86400 = 0.5 day. On 1899-12-29, which is day -1, that gives -1.5, not
        // -0.5.
        const double fraction = (hour * 3600 + minute * 60 + second) / 86400.0;
        // Before day 0 the time of day counts away from zero (the Automation date layout).
        out = days >= 0 ? double(days) + fraction : double(days) - fraction;
        return true;
    }
    // The fallback accepts any finite double as a date number. It refuses the inf and nan that
    // from_chars would read.
    return ReadNumber(value, out) && std::isfinite(out);
}

bool ReadBool(std::string_view value, VARIANT_BOOL& out)
{
    // Setting bit 0x20 lower-cases ASCII letters, and the words are lower-case, so "TRUE" and
    // "True" both match.
    auto equals = [&](std::string_view word) {
        if (value.size() != word.size())
            return false;
        for (size_t i = 0; i < word.size(); ++i)
            if ((value[i] | 0x20) != word[i])
                return false;
        return true;
    };
    if (equals("true")) {
        out = VARIANT_TRUE;
        return true;
    }
    if (equals("false")) {
        out = VARIANT_FALSE;
        return true;
    }
    // Any 16-bit number is kept as it is: a VARIANT_BOOL of 1 is not VARIANT_TRUE.
    return ReadNumber(value, out);
}

}  // namespace

HRESULT ParseArgument(std::string_view text, VARIANT* out, std::string& error)
{
    // Exact, case-sensitive keywords that are checked first, so the string null needs the str:
    // prefix.
    if (text == "null") {
        out->vt = VT_NULL;
        return S_OK;
    }
    if (text == "empty") {
        out->vt = VT_EMPTY;
        return S_OK;
    }

    ArgumentType type = ArgumentType::Str;
    std::string_view value = text;
    const size_t colon = text.find(':');
    // Only the first colon splits: "str:a:b" gives the string "a:b", while "x:1" keeps the whole
    // text as a string.
    if (colon != std::string_view::npos && FindType(text.substr(0, colon), type))
        value = text.substr(colon + 1);

    // A value read into its field of `out` gives the operand its type; one that was not, the reason.
    const auto typed = [&](bool read, VARTYPE vt, std::string_view why) -> HRESULT {
        if (!read)
            return Malformed(error, text, why);
        out->vt = vt;
        return S_OK;
    };
    constexpr std::string_view notInteger = "not an integer in range";

    switch (type) {
    case ArgumentType::I1: {
        // Read as int8_t so the range is -128..127 whatever the signedness of CHAR, then stored
        // into cVal.
        int8_t number;
        if (!ReadNumber(value, number))
            return Malformed(error, text, notInteger);
        out->cVal = static_cast<CHAR>(number);
        out->vt = VT_I1;
        return S_OK;
    }
    // Each read writes straight into the union field its VARTYPE names: "ui1:256" is out of range
    // for bVal and fails.
    case ArgumentType::I2: return typed(ReadNumber(value, out->iVal), VT_I2, notInteger);
    case ArgumentType::I4: return typed(ReadNumber(value, out->lVal), VT_I4, notInteger);
    case ArgumentType::I8: return typed(ReadNumber(value, out->llVal), VT_I8, notInteger);
    case ArgumentType::UI1: return typed(ReadNumber(value, out->bVal), VT_UI1, notInteger);
    case ArgumentType::UI2: return typed(ReadNumber(value, out->uiVal), VT_UI2, notInteger);
    case ArgumentType::UI4: return typed(ReadNumber(value, out->ulVal), VT_UI4, notInteger);
    case ArgumentType::UI8: return typed(ReadNumber(value, out->ullVal), VT_UI8, notInteger);
    case ArgumentType::R4: return typed(ReadNumber(value, out->fltVal), VT_R4, "not a single-precision number");
    case ArgumentType::R8: return typed(ReadNumber(value, out->dblVal), VT_R8, "not a double-precision number");
    case ArgumentType::Cy: {
        DECIMAL decimal;
        // Parsed as a decimal and then converted. A decimal too large for currency fails the
        // conversion and gets the same reason.
        const bool read = SUCCEEDED(ReadDecimal(value, decimal)) && SUCCEEDED(VarCyFromDec(&decimal, &out->cyVal));
        return typed(read, VT_CY, "not a currency amount");
    }
    case ArgumentType::Date:
        return typed(ReadDate(value, out->date), VT_DATE, "not a date (YYYY-MM-DD[THH:MM[:SS]] or a date number)");
    case ArgumentType::Bool: return typed(ReadBool(value, out->boolVal), VT_BOOL, "not true, false or a 16-bit number");
    case ArgumentType::Dec: {
        // Read beside the operand: the decimal's first field shares its place with the type.
        DECIMAL decimal;
        if (FAILED(ReadDecimal(value, decimal)))
            return Malformed(error, text, "not a decimal number");
        out->decVal = decimal;
        out->vt = VT_DECIMAL;
        return S_OK;
    }
    case ArgumentType::Str: break;
    }

    // The UTF-16 length is measured first so that SysAllocStringLen reserves exactly that many
    // units for WriteUtf16 to fill. The new BSTR then belongs to the VARIANT's holder.
    const size_t units = Utf16Length(value);
    BSTR copy = SysAllocStringLen(nullptr, static_cast<UINT>(units));
    if (copy == nullptr)
        return E_OUTOFMEMORY;
    WriteUtf16(value, copy);
    out->bstrVal = copy;
    out->vt = VT_BSTR;
    return S_OK;
}

}  // namespace numbrel
