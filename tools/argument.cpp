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

constexpr TypePrefix TypePrefixes[] = {
    {"i1", ArgumentType::I1},   {"i2", ArgumentType::I2},     {"i4", ArgumentType::I4},
    {"i8", ArgumentType::I8},   {"ui1", ArgumentType::UI1},   {"ui2", ArgumentType::UI2},
    {"ui4", ArgumentType::UI4}, {"ui8", ArgumentType::UI8},   {"r4", ArgumentType::R4},
    {"r8", ArgumentType::R8},   {"cy", ArgumentType::Cy},     {"date", ArgumentType::Date},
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

// A whole-text integer in [low, high]; a leading '+' is accepted.
template <typename Integer>
bool ReadInteger(std::string_view value, Integer& out)
{
    if (!value.empty() && value.front() == '+')
        value.remove_prefix(1);
    if (value.empty() || value.front() == '+')
        return false;
    const auto [end, status] = std::from_chars(value.data(), value.data() + value.size(), out);
    return status == std::errc() && end == value.data() + value.size();
}

template <typename Floating>
bool ReadFloating(std::string_view value, Floating& out)
{
    if (!value.empty() && value.front() == '+')
        value.remove_prefix(1);
    if (value.empty() || value.front() == '+')
        return false;
    const auto [end, status] = std::from_chars(value.data(), value.data() + value.size(), out);
    return status == std::errc() && end == value.data() + value.size();
}

HRESULT ReadDecimal(std::string_view value, DECIMAL& out)
{
    std::u16string wide = ToUtf16(value);
    return VarDecFromStr(wide.data(), ArgumentLocale, 0, &out);
}

bool ReadDigits(std::string_view text, size_t& position, int count, int& out)
{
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
    const long era = (year >= 0 ? year : year - 399) / 400;
    const long yearOfEra = year - era * 400;
    const long dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468 + 25569;
}

bool DaysInMonthValid(int year, int month, int day)
{
    static constexpr int Days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1)
        return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= Days[month - 1] + (month == 2 && leap ? 1 : 0);
}

// YYYY-MM-DD, optionally followed by THH:MM or THH:MM:SS (a space may stand for the T); or an
// Automation date number.
bool ReadDate(std::string_view value, DATE& out)
{
    size_t position = 0;
    int year, month, day;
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
            if (position != value.size() || hour > 23 || minute > 59 || second > 59)
                return false;
        }
        const long days = DaysFromEpoch(year, month, day);
        const double fraction = (hour * 3600 + minute * 60 + second) / 86400.0;
        // Before day 0 the time of day counts away from zero (the Automation date layout).
        out = days >= 0 ? days + fraction : days - fraction;
        return true;
    }
    return ReadFloating(value, out) && std::isfinite(out);
}

bool ReadBool(std::string_view value, VARIANT_BOOL& out)
{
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
    return ReadInteger(value, out);
}

template <typename Integer>
HRESULT StoreInteger(std::string_view text, std::string_view value, VARTYPE vt, Integer& field, VARIANT* out,
                     std::string& error)
{
    if (!ReadInteger(value, field))
        return Malformed(error, text, "not an integer in range");
    out->vt = vt;
    return S_OK;
}

}  // namespace

HRESULT ParseArgument(std::string_view text, VARIANT* out, std::string& error)
{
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
    if (colon != std::string_view::npos && FindType(text.substr(0, colon), type))
        value = text.substr(colon + 1);

    switch (type) {
    case ArgumentType::I1: {
        int8_t number;
        if (!ReadInteger(value, number))
            return Malformed(error, text, "not an integer in range");
        out->cVal = static_cast<CHAR>(number);
        out->vt = VT_I1;
        return S_OK;
    }
    case ArgumentType::I2: return StoreInteger(text, value, VT_I2, out->iVal, out, error);
    case ArgumentType::I4: return StoreInteger(text, value, VT_I4, out->lVal, out, error);
    case ArgumentType::I8: return StoreInteger(text, value, VT_I8, out->llVal, out, error);
    case ArgumentType::UI1: return StoreInteger(text, value, VT_UI1, out->bVal, out, error);
    case ArgumentType::UI2: return StoreInteger(text, value, VT_UI2, out->uiVal, out, error);
    case ArgumentType::UI4: return StoreInteger(text, value, VT_UI4, out->ulVal, out, error);
    case ArgumentType::UI8: return StoreInteger(text, value, VT_UI8, out->ullVal, out, error);
    case ArgumentType::R4:
        if (!ReadFloating(value, out->fltVal))
            return Malformed(error, text, "not a single-precision number");
        out->vt = VT_R4;
        return S_OK;
    case ArgumentType::R8:
        if (!ReadFloating(value, out->dblVal))
            return Malformed(error, text, "not a double-precision number");
        out->vt = VT_R8;
        return S_OK;
    case ArgumentType::Cy: {
        DECIMAL decimal;
        if (FAILED(ReadDecimal(value, decimal)) || FAILED(VarCyFromDec(&decimal, &out->cyVal)))
            return Malformed(error, text, "not a currency amount");
        out->vt = VT_CY;
        return S_OK;
    }
    case ArgumentType::Date:
        if (!ReadDate(value, out->date))
            return Malformed(error, text, "not a date (YYYY-MM-DD[THH:MM[:SS]] or a date number)");
        out->vt = VT_DATE;
        return S_OK;
    case ArgumentType::Bool:
        if (!ReadBool(value, out->boolVal))
            return Malformed(error, text, "not true, false or a 16-bit number");
        out->vt = VT_BOOL;
        return S_OK;
    case ArgumentType::Dec: {
        DECIMAL decimal;
        if (FAILED(ReadDecimal(value, decimal)))
            return Malformed(error, text, "not a decimal number");
        out->decVal = decimal;
        out->vt = VT_DECIMAL;
        return S_OK;
    }
    case ArgumentType::Str: break;
    }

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
