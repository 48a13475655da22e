/*
 * Answers each golden-vector request line by calling the platform's OLE Automation decimal, string
 * and variant conversion routines, and prints the result in the text form the oracle's answers
 * use. Answer hands a line to Dispatch, which splits off the operation name and sends the rest to
 * a handler. Each handler parses its operands with ParseDecimal, ParseDouble, ParseFloat or Utf16,
 * makes one API call, and formats the outcome with FormatDecimal, FormatError or Order. Malformed
 * operands throw Fail or a standard exception, and Answer turns either into a "skip" answer.
 * Comparable and SameAnswer let the caller filter the expected answers and compare them with
 * these.
 */
#include "decimal_oracle_protocol.h"

#include <oleauto.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace decimal_test {
namespace {

// Locale identifier passed to every string and variant conversion call, so parse, tostr and cvt
// all run under the same locale.
constexpr LCID kEnglish = 0x10009;

// Thrown by operand parsers; Answer turns why into a "skip " answer, so a request this code cannot
// build is left out rather than counted as a mismatch.
struct Fail {
    std::string why;
};

// Reads "<sign><scale>:<24 hex digits>"; for example "-2:000000000000000000000457" gives Lo32
// 0x457 (1111), scale 2 and the negative sign, so -11.11. It returns false without touching d if
// the sign character, the colon or the exact 24-digit length is missing. The scale is not
// range-checked: atoi yields 0 for non-digits and the value is cut to a BYTE.
bool ParseDecimal(const std::string& s, DECIMAL* d)
{
    const size_t colon = s.find(':');
    if (s.size() < 4 || (s[0] != '+' && s[0] != '-') || colon == std::string::npos || s.size() - colon - 1 != 24)
        return false;
    const int scale = atoi(s.substr(1, colon - 1).c_str());
    const std::string hex = s.substr(colon + 1);
    // Zeroing first also clears the reserved field, so the operand handed to VarDec* routines
    // holds only the parsed parts.
    memset(d, 0, sizeof *d);
    d->Hi32 = ULONG(strtoul(hex.substr(0, 8).c_str(), nullptr, 16));
    d->Mid32 = ULONG(strtoul(hex.substr(8, 8).c_str(), nullptr, 16));
    d->Lo32 = ULONG(strtoul(hex.substr(16, 8).c_str(), nullptr, 16));
    d->scale = BYTE(scale);
    d->sign = s[0] == '-' ? DECIMAL_NEG : 0;
    return true;
}

// Inverse of ParseDecimal: sign, decimal scale, then Hi32, Mid32 and Lo32 as eight uppercase hex
// digits each. Only the DECIMAL_NEG bit of sign is looked at.
std::string FormatDecimal(const DECIMAL& d)
{
    char text[64];
    snprintf(text, sizeof text, "%c%d:%08X%08X%08X", (d.sign & DECIMAL_NEG) ? '-' : '+', d.scale, unsigned(d.Hi32),
             unsigned(d.Mid32), unsigned(d.Lo32));
    return text;
}

// Every failed call is reported as this text, with the HRESULT as eight uppercase hex digits.
std::string FormatError(HRESULT hr)
{
    char text[32];
    snprintf(text, sizeof text, "error 0x%08X", unsigned(hr));
    return text;
}

std::string DecimalOrError(HRESULT hr, const DECIMAL& d)
{
    return FAILED(hr) ? FormatError(hr) : FormatDecimal(d);
}

// Comparison routines return their order as an HRESULT; non-failing values are printed in decimal,
// failing ones as error text.
std::string Order(HRESULT hr)
{
    if (FAILED(hr))
        return FormatError(hr);
    return std::to_string(hr);
}

double ParseDouble(const std::string& s)
{
    // With the "r8:" prefix the 16 hex digits are the raw double bit pattern, copied bit for bit,
    // so NaN payloads and signed zeros come through exactly.
    if (s.rfind("r8:", 0) == 0) {
        const uint64_t bits = strtoull(s.c_str() + 3, nullptr, 16);
        double d;
        memcpy(&d, &bits, sizeof d);
        return d;
    }
    return strtod(s.c_str(), nullptr);  // hex floats and decimal literals
}

// Skips the first three characters whatever they are, then reads the hex digits as the raw float
// bit pattern.
float ParseFloat(const std::string& s)
{
    const uint32_t bits = uint32_t(strtoul(s.c_str() + 3, nullptr, 16));
    float f;
    memcpy(&f, &bits, sizeof f);
    return f;
}

// Decodes UTF-8 to UTF-16: the lead byte picks a length of 1 to 4, and each continuation byte adds
// 6 bits. Code points from 0x10000 up become a surrogate pair; U+1F600 minus 0x10000 is 0xF600,
// giving 0xD800+0x3D = 0xD83D and 0xDC00+0x200 = 0xDE00. The continuation loop stops at the end of
// the string.
std::u16string Utf16(const std::string& utf8)
{
    std::u16string out;
    for (size_t i = 0; i < utf8.size();) {
        const unsigned char c = utf8[i];
        uint32_t cp;
        int n;
        if (c < 0x80) {
            cp = c;
            n = 1;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            n = 2;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            n = 3;
        } else {
            cp = c & 0x07;
            n = 4;
        }
        for (int k = 1; k < n && i + k < utf8.size(); ++k)
            cp = (cp << 6) | (utf8[i + k] & 0x3F);
        i += n;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += char16_t(0xD800 + (cp >> 10));
            out += char16_t(0xDC00 + (cp & 0x3FF));
        } else {
            out += char16_t(cp);
        }
    }
    return out;
}

// Encodes each UTF-16 code unit on its own into one to three UTF-8 bytes.
std::string Utf8(const OLECHAR* s, unsigned length)
{
    std::string out;
    for (unsigned i = 0; i < length; ++i) {
        const uint32_t c = s[i];
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Turns each pair of hex digits into one byte, so "4142" gives "AB"; a trailing odd digit is
// dropped. The parsex and ui4x requests use it to carry texts that would not fit on one plain
// line.
std::string FromHex(const std::string& hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += char(strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
    return out;
}

// Splits at every single space and keeps empty fields, so "a  b" gives three parts; the result
// always has at least one part.
std::vector<std::string> Split(const std::string& s)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t sp = s.find(' ', start);
        parts.push_back(s.substr(start, sp - start));
        if (sp == std::string::npos)
            return parts;
        start = sp + 1;
    }
}

DECIMAL Dec(const std::vector<std::string>& a, size_t i)
{
    DECIMAL d;
    if (i >= a.size() || !ParseDecimal(a[i], &d))
        throw Fail{"bad decimal operand"};
    return d;
}

// A first non-blank '&' marks an &H/&O radix literal, which the text handlers skip.
bool IsRadixText(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t");
    return first != std::string::npos && text[first] == '&';
}

std::string ParseAnswer(const std::string& text)
{
    if (IsRadixText(text))
        return "skip &H/&O texts are not modelled by the oracle";
    // The u16string buffer is null-terminated, which the string conversion routines need to find
    // the end of the text.
    std::u16string wide = Utf16(text);
    DECIMAL d;
    return DecimalOrError(VarDecFromStr(wide.data(), kEnglish, 0, &d), d);
}

std::string Ui4Answer(const std::string& text)
{
    if (IsRadixText(text))
        return "skip &H/&O texts are not modelled by the oracle";
    std::u16string wide = Utf16(text);
    ULONG v = 0;
    const HRESULT hr = VarUI4FromStr(wide.data(), 0, 0, &v);
    return FAILED(hr) ? FormatError(hr) : "u4:" + std::to_string(v);
}

// Builds a source VARIANT from a type name and value text, then asks VariantChangeTypeEx for
// VT_DECIMAL. Pointer-bearing types carry null pointers. Integer values pass through atoll and a
// narrowing cast, so out-of-range text wraps to the target width.
std::string Convert(const std::string& rest)
{
    const size_t sp = rest.find(' ');
    const std::string type = rest.substr(0, sp);
    const std::string value = sp == std::string::npos ? "" : rest.substr(sp + 1);
    VARIANT src;
    VariantInit(&src);
    std::u16string text;
    if (type == "VT_EMPTY") {
        src.vt = VT_EMPTY;
    } else if (type == "VT_NULL") {
        src.vt = VT_NULL;
    } else if (type == "VT_ERROR") {
        src.vt = VT_ERROR;
        src.scode = 0;
    } else if (type == "VT_UNKNOWN") {
        src.vt = VT_UNKNOWN;
        src.punkVal = nullptr;
    } else if (type == "VT_ARRAY") {
        src.vt = VT_ARRAY | VT_I4;
        src.parray = nullptr;
    } else if (type == "VT_RECORD") {
        src.vt = VT_RECORD;
    } else if (type == "VT_VOID" || type == "VT_HRESULT" || type == "VT_PTR" || type == "VT_LPSTR" ||
               type == "VT_LPWSTR" || type == "VT_15") {
        // These names map to type numbers that carry no value here; only the vt field is set.
        static const std::pair<const char*, int> kInvalid[] = {{"VT_VOID", VT_VOID},     {"VT_HRESULT", VT_HRESULT},
                                                               {"VT_PTR", VT_PTR},       {"VT_LPSTR", VT_LPSTR},
                                                               {"VT_LPWSTR", VT_LPWSTR}, {"VT_15", 15}};
        for (const auto& [name, vt] : kInvalid)
            if (type == name)
                src.vt = VARTYPE(vt);
    } else if (type == "VT_I1") {
        src.vt = VT_I1;
        src.cVal = CHAR(atoll(value.c_str()));
    } else if (type == "VT_I2") {
        src.vt = VT_I2;
        src.iVal = SHORT(atoll(value.c_str()));
    } else if (type == "VT_I4" || type == "VT_INT") {
        src.vt = type == "VT_I4" ? VT_I4 : VT_INT;
        src.lVal = LONG(atoll(value.c_str()));
    } else if (type == "VT_I8") {
        src.vt = VT_I8;
        src.llVal = strtoll(value.c_str(), nullptr, 10);
    } else if (type == "VT_UI1") {
        src.vt = VT_UI1;
        src.bVal = BYTE(atoll(value.c_str()));
    } else if (type == "VT_UI2") {
        src.vt = VT_UI2;
        src.uiVal = USHORT(atoll(value.c_str()));
    } else if (type == "VT_UI4" || type == "VT_UINT") {
        src.vt = type == "VT_UI4" ? VT_UI4 : VT_UINT;
        src.ulVal = ULONG(strtoull(value.c_str(), nullptr, 10));
    } else if (type == "VT_UI8") {
        src.vt = VT_UI8;
        src.ullVal = strtoull(value.c_str(), nullptr, 10);
    } else if (type == "VT_BOOL") {
        src.vt = VT_BOOL;
        src.boolVal = VARIANT_BOOL(atoll(value.c_str()));
    } else if (type == "VT_CY") {
        src.vt = VT_CY;
        src.cyVal.int64 = strtoll(value.c_str(), nullptr, 10);
    } else if (type == "VT_R4") {
        src.vt = VT_R4;
        src.fltVal = ParseFloat(value);
    } else if (type == "VT_R8" || type == "VT_DATE") {
        src.vt = type == "VT_R8" ? VT_R8 : VT_DATE;
        src.dblVal = ParseDouble(value);
    } else if (type == "VT_BSTR") {
        // Returns before SysAllocStringLen, so nothing is allocated on the skip path.
        if (IsRadixText(value))
            return "skip &H/&O texts are not modelled by the oracle";
        text = Utf16(value);
        src.vt = VT_BSTR;
        src.bstrVal = SysAllocStringLen(text.data(), UINT(text.size()));
    } else if (type == "VT_DECIMAL") {
        DECIMAL d;
        if (!ParseDecimal(value, &d))
            throw Fail{"bad decimal operand"};
        src.decVal = d;
        src.vt = VT_DECIMAL;
    } else {
        throw Fail{"unknown source type"};
    }
    VARIANT dest;
    VariantInit(&dest);
    const HRESULT hr = VariantChangeTypeEx(&dest, &src, kEnglish, 0, VT_DECIMAL);
    std::string answer = FAILED(hr) ? FormatError(hr) : FormatDecimal(dest.decVal);
    // A success that still leaves a non-decimal destination is reported as its own answer instead
    // of printing an unset decVal.
    if (SUCCEEDED(hr) && dest.vt != VT_DECIMAL)
        answer = "wrong destination type";
    // VariantClear releases the destination. The source is never cleared, so its BSTR, the only
    // memory it owns, is freed by hand.
    VariantClear(&dest);
    if (src.vt == VT_BSTR)
        SysFreeString(src.bstrVal);
    return answer;
}

std::string Dispatch(const std::string& line)
{
    const size_t sp = line.find(' ');
    const std::string op = line.substr(0, sp);
    const std::string rest = sp == std::string::npos ? "" : line.substr(sp + 1);
    // Text operations are handled before Split because their operand can itself contain spaces.
    if (op == "parse")
        return ParseAnswer(rest);
    if (op == "parsex")
        return ParseAnswer(FromHex(rest));
    if (op == "ui4")
        return Ui4Answer(rest);
    if (op == "ui4x")
        return Ui4Answer(FromHex(rest));
    if (op == "cvt")
        return Convert(rest);
    const std::vector<std::string> a = Split(rest);
    DECIMAL r;
    if (op == "add" || op == "sub" || op == "mul" || op == "div") {
        DECIMAL x = Dec(a, 0), y = Dec(a, 1);
        const HRESULT hr = op == "add"   ? VarDecAdd(&x, &y, &r)
                           : op == "sub" ? VarDecSub(&x, &y, &r)
                           : op == "mul" ? VarDecMul(&x, &y, &r)
                                         : VarDecDiv(&x, &y, &r);
        return DecimalOrError(hr, r);
    }
    if (op == "round") {
        DECIMAL x = Dec(a, 0);
        // a.at throws std::out_of_range when the digit count is missing; Answer reports that as a
        // malformed request.
        return DecimalOrError(VarDecRound(&x, int(strtol(a.at(1).c_str(), nullptr, 10)), &r), r);
    }
    if (op == "floor" || op == "trunc" || op == "neg" || op == "abs") {
        DECIMAL x = Dec(a, 0);
        // The request names differ from the routines: floor calls VarDecInt and trunc calls
        // VarDecFix.
        const HRESULT hr = op == "floor"   ? VarDecInt(&x, &r)
                           : op == "trunc" ? VarDecFix(&x, &r)
                           : op == "neg"   ? VarDecNeg(&x, &r)
                                           : VarDecAbs(&x, &r);
        return DecimalOrError(hr, r);
    }
    if (op == "cmp") {
        DECIMAL x = Dec(a, 0), y = Dec(a, 1);
        return Order(VarDecCmp(&x, &y));
    }
    if (op == "cmpr8") {
        DECIMAL x = Dec(a, 0);
        return Order(VarDecCmpR8(&x, ParseDouble(a.at(1))));
    }
    if (op == "fromr8")
        return DecimalOrError(VarDecFromR8(ParseDouble(a.at(0)), &r), r);
    if (op == "fromr4")
        return DecimalOrError(VarDecFromR4(ParseFloat(a.at(0)), &r), r);
    if (op == "fromcy") {
        CY cy;
        cy.int64 = strtoll(a.at(0).c_str(), nullptr, 10);
        return DecimalOrError(VarDecFromCy(cy, &r), r);
    }
    if (op == "tor8") {
        DECIMAL x = Dec(a, 0);
        double d;
        const HRESULT hr = VarR8FromDec(&x, &d);
        if (FAILED(hr))
            return FormatError(hr);
        uint64_t bits;
        memcpy(&bits, &d, sizeof bits);
        char text[32];
        // "r8:" plus 16 hex digits, the same form ParseDouble reads, 19 characters in all.
        snprintf(text, sizeof text, "r8:%016" PRIX64, bits);
        return text;
    }
    if (op == "tostr") {
        DECIMAL x = Dec(a, 0);
        BSTR s = nullptr;
        const HRESULT hr = VarBstrFromDec(&x, kEnglish, 0, &s);
        if (FAILED(hr))
            return FormatError(hr);
        // SysStringLen bounds the copy, so embedded null characters reach the answer.
        std::string out = "str:" + Utf8(s, SysStringLen(s));
        SysFreeString(s);
        return out;
    }
    // Mode lines are echoed unchanged; Comparable already drops expected answers starting with
    // "mode".
    if (op == "mode")
        return line;
    return "skip unknown operation";
}

}  // namespace

// Never throws for Fail or any std::exception; both become answers starting with "skip", which the
// test does not count.
std::string Answer(const std::string& request)
{
    try {
        return Dispatch(request);
    } catch (const Fail& f) {
        return "skip " + f.why;
    } catch (const std::exception&) {
        return "skip malformed request";
    }
}

// Expected answers starting with "unsupported", "bad" or "mode" are not compared.
bool Comparable(const std::string& expected)
{
    return expected.rfind("unsupported", 0) != 0 && expected.rfind("bad", 0) != 0 && expected.rfind("mode", 0) != 0;
}

// For a double answer only the first 19 characters of the expected text count, and the actual text
// must be exactly 19 long, so anything after the bit pattern in the expected line is ignored.
bool SameAnswer(const std::string& expected, const std::string& actual)
{
    if (expected.rfind("r8:", 0) == 0)
        return expected.compare(0, 19, actual) == 0 && actual.size() == 19;
    return expected == actual;
}

}  // namespace decimal_test
