// Decimal text under the fixed English locale (0x10009), the process's regional settings (locale
// 0, German here: "," for decimals and "." for thousands) and Estonian (0x425: "," for decimals
// and U+2212 for the minus sign, which no single byte holds). Each input is used twice:
//   - as UTF-16 text (pairs of bytes), and as Latin-1 text (a byte per character), parsed with
//     VarDecFromStr and VarUI4FromStr; a text that parses is formatted with VarBstrFromDec and
//     must parse back to the same value, in the same locale;
//   - as a DECIMAL (its first 16 bytes), formatted and parsed back to the same value.
// A refusal must be one of the documented codes; a crash, an overrun, a leak or a round trip that
// changes the value is a finding. So is any difference between the bodies of VarDecFromStr, or of
// VarBstrFromDec, that this processor can run (vector windows of several widths, unit by unit):
// each text is read, and each value written, by every one of them. Sanitizer builds keep only the
// unit-by-unit bodies; a build with UndefinedBehaviorSanitizer alone runs them all.
#include <numbrel_decimal.h>
#include <numbrel_owners.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using numbrel::UniqueBstr;

const LCID kLocales[] = {0x10009, 0, 0x425};

std::vector<PlatformDecimalTextReader> readers;
std::vector<PlatformDecimalTextWriter> writers;

[[noreturn]] void Fail(const char* what, HRESULT code)
{
    std::fprintf(stderr, "%s (0x%08X)\n", what, static_cast<unsigned>(code));
    std::abort();
}

bool IsTextRefusal(HRESULT code)
{
    return code == DISP_E_TYPEMISMATCH || code == DISP_E_OVERFLOW;
}

bool SameValue(DECIMAL left, DECIMAL right)
{
    return VarDecCmp(&left, &right) == VARCMP_EQ;
}

bool SameBits(const DECIMAL& left, const DECIMAL& right)
{
    return left.signscale == right.signscale && left.Hi32 == right.Hi32 && left.Lo64 == right.Lo64;
}

// Every body of VarBstrFromDec writes the text `expected` of `value`.
void CheckWritersAgree(const DECIMAL& value, LCID locale, const BSTR expected)
{
    for (PlatformDecimalTextWriter writer : writers) {
        DECIMAL input = value;
        UniqueBstr text;
        const HRESULT formatted = writer(&input, locale, 0, text.Put());
        const bool same = formatted == S_OK && SysStringLen(text.Get()) == SysStringLen(expected) &&
                          std::memcmp(text.Get(), expected, SysStringByteLen(expected)) == 0;
        if (!same)
            Fail("the bodies of VarBstrFromDec write different texts", formatted);
    }
}

// Every body of VarDecFromStr gives the answer `expected` (with `value` when it is S_OK).
void CheckReadersAgree(std::u16string& text, LCID locale, HRESULT expected, const DECIMAL& value)
{
    for (PlatformDecimalTextReader reader : readers) {
        DECIMAL other{};
        const HRESULT parsed = reader(text.data(), locale, 0, &other);
        if (parsed != expected || (parsed == S_OK && !SameBits(other, value)))
            Fail("the bodies of VarDecFromStr read a text differently", parsed);
    }
}

// Formats `value` under `locale`; the text must parse back to the same value.
void CheckFormatsBack(const DECIMAL& value, LCID locale)
{
    DECIMAL input = value;
    UniqueBstr text;
    const HRESULT formatted = VarBstrFromDec(&input, locale, 0, text.Put());
    if (formatted != S_OK)
        Fail("a valid decimal is not formatted", formatted);
    CheckWritersAgree(value, locale, text.Get());
    DECIMAL back{};
    const HRESULT parsed = VarDecFromStr(text.Get(), locale, 0, &back);
    if (parsed != S_OK)
        Fail("the formatted text of a decimal does not parse", parsed);
    if (!SameValue(value, back))
        Fail("a decimal changes value through its text", S_OK);
}

void CheckText(std::u16string text, LCID locale)
{
    DECIMAL value{};
    const HRESULT parsed = VarDecFromStr(text.data(), locale, 0, &value);
    CheckReadersAgree(text, locale, parsed, value);
    if (parsed == S_OK)
        CheckFormatsBack(value, locale);
    else if (!IsTextRefusal(parsed))
        Fail("VarDecFromStr refused a text with an unexpected code", parsed);

    ULONG number = 0;
    const HRESULT unsignedParsed = VarUI4FromStr(text.data(), locale, 0, &number);
    if (unsignedParsed != S_OK && !IsTextRefusal(unsignedParsed))
        Fail("VarUI4FromStr refused a text with an unexpected code", unsignedParsed);
}

// A DECIMAL made of raw bytes: a valid one (scale at most 28, sign 0 or 0x80) must round-trip,
// an invalid one must be refused with E_INVALIDARG.
void CheckRawDecimal(const uint8_t* data, size_t size)
{
    if (size < sizeof(DECIMAL))
        return;
    DECIMAL value;
    std::memcpy(&value, data, sizeof value);
    value.wReserved = 0;
    const bool valid = value.scale <= 28 && (value.sign == 0 || value.sign == DECIMAL_NEG);
    for (LCID locale : kLocales) {
        if (valid) {
            CheckFormatsBack(value, locale);
        } else {
            UniqueBstr text;
            DECIMAL input = value;
            const HRESULT formatted = VarBstrFromDec(&input, locale, 0, text.Put());
            if (formatted != E_INVALIDARG)
                Fail("an invalid decimal is not refused", formatted);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Locale 0 follows the process's settings; these differ from English in both separators.
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    readers.resize(PlatformDecimalTextReaders(nullptr, 0));
    PlatformDecimalTextReaders(readers.data(), UINT(readers.size()));
    writers.resize(PlatformDecimalTextWriters(nullptr, 0));
    PlatformDecimalTextWriters(writers.data(), UINT(writers.size()));
    std::fprintf(stderr, "decimal_text_fuzzer: %zu text readers, %zu text writers\n", readers.size(), writers.size());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    std::u16string wide(size / 2, u'\0');
    for (size_t i = 0; i < wide.size(); ++i)
        wide[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    std::u16string latin(size, u'\0');
    for (size_t i = 0; i < size; ++i)
        latin[i] = data[i];
    for (LCID locale : kLocales) {
        // The texts end at their first NUL, as a BSTR handed to these functions would.
        CheckText(wide.c_str(), locale);
        CheckText(latin.c_str(), locale);
    }
    CheckRawDecimal(data, size);
    return 0;
}
