// Decimal text: VarBstrFromDec, VarDecFromStr and VarUI4FromStr under the English locale, under
// the process's regional settings (German here) and under other locale ids.
#include "decimal_test_util.h"

#include <numbrel_decimal.h>
#include <numbrel_platform.h>

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using decimal_test::Dec;
using decimal_test::Narrow;
using decimal_test::Text;
using decimal_test::Wide;

constexpr LCID kEnglish = 0x10009;

// Every body of VarBstrFromDec that this processor can run, the bound one first.
const std::vector<PlatformDecimalTextWriter>& TextWriters()
{
    static const std::vector<PlatformDecimalTextWriter> writers = [] {
        std::vector<PlatformDecimalTextWriter> all(PlatformDecimalTextWriters(nullptr, 0));
        PlatformDecimalTextWriters(all.data(), UINT(all.size()));
        return all;
    }();
    return writers;
}

std::string FormattedBy(PlatformDecimalTextWriter writer, DECIMAL d, LCID lcid)
{
    BSTR s = nullptr;
    const HRESULT hr = writer(&d, lcid, 0, &s);
    if (FAILED(hr))
        return "error";
    std::string out = Narrow(s);
    EXPECT_EQ(SysStringLen(s), out.size());
    SysFreeString(s);
    return out;
}

// The text of the value, or "error". Every body of VarBstrFromDec that this processor can run
// writes it; when one of them writes otherwise than the one VarBstrFromDec is bound to, the
// answer names it and what it wrote, which matches no text.
std::string Format(const std::string& value, LCID lcid = kEnglish)
{
    const DECIMAL d = Dec(value);
    std::string answer = FormattedBy(VarBstrFromDec, d, lcid);
    const std::vector<PlatformDecimalTextWriter>& writers = TextWriters();
    for (size_t i = 0; i < writers.size(); ++i) {
        const std::string other = FormattedBy(writers[i], d, lcid);
        if (other != answer)
            answer += " but body " + std::to_string(i) + " of " + std::to_string(writers.size()) + " writes " + other;
    }
    return answer;
}

std::string ParsedBy(PlatformDecimalTextReader reader, OLECHAR* text, LCID lcid)
{
    DECIMAL d{};
    const HRESULT hr = reader(text, lcid, 0, &d);
    if (FAILED(hr)) {
        char code[16];
        snprintf(code, sizeof code, "%08X", unsigned(hr));
        return code;
    }
    return Text(d);
}

// The parsed value as exact text, or the failure code in hex. Every body of VarDecFromStr that
// this processor can run reads the text; when one of them reads it otherwise than the one
// VarDecFromStr is bound to, the answer names it and what it read, which matches no value.
std::string ParseAt(OLECHAR* text, LCID lcid = kEnglish)
{
    static const std::vector<PlatformDecimalTextReader> readers = [] {
        std::vector<PlatformDecimalTextReader> all(PlatformDecimalTextReaders(nullptr, 0));
        PlatformDecimalTextReaders(all.data(), UINT(all.size()));
        return all;
    }();
    std::string answer = ParsedBy(VarDecFromStr, text, lcid);
    for (size_t i = 0; i < readers.size(); ++i) {
        const std::string other = ParsedBy(readers[i], text, lcid);
        if (other != answer)
            answer += " but body " + std::to_string(i) + " of " + std::to_string(readers.size()) + " reads " + other;
    }
    return answer;
}

std::string Parse(const std::u16string& text, LCID lcid = kEnglish)
{
    std::u16string copy = text;
    return ParseAt(copy.data(), lcid);
}

std::string Parse(const std::string& text, LCID lcid = kEnglish)
{
    return Parse(Wide(text), lcid);
}

const std::string kMismatch = "80020005", kOverflow = "8002000A";

TEST(DecimalText, FormatWritesTheFewestDigits)
{
    const std::pair<std::string, std::string> cases[] = {
        {"1.10", "1.1"},
        {"10.00000", "10"},
        {"3.10", "3.1"},
        {"0.5", "0.5"},
        {"-0.0000000000000000000000000001", "-0.0000000000000000000000000001"},
        {"-0.00", "0"},
        {"-0", "0"},
        {"0.0000000000000000000000000000", "0"},
        {"123", "123"},
        {"-1234567.5", "-1234567.5"},
        {"79228162514264337593543950335", "79228162514264337593543950335"},
        {"7.9228162514264337593543950335", "7.9228162514264337593543950335"},
        {"18446744073709551616", "18446744073709551616"},
        // Around the limits of the short values' way (below 10^15, scale up to 14).
        {"999999999999999", "999999999999999"},
        {"-99999999999999.9", "-99999999999999.9"},
        {"1000000000000000", "1000000000000000"},
        {"0.00000000000001", "0.00000000000001"},
        {"-0.000000000000001", "-0.000000000000001"},
        {"0.10000000000000", "0.1"},
        {"100000000000000.0000", "100000000000000"},
        {"0.00000000000000", "0"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(Format(value), text) << value;
}

// The ways the text is laid out change with the number of digits (up to 16 from one 64-bit
// word, up to 29 from two halves), where the separator falls, and how many zeros end it.
TEST(DecimalText, FormatAtTheDigitCountAndScaleBoundaries)
{
    const std::pair<std::string, std::string> cases[] = {
        {"7", "7"},
        {"-0.7", "-0.7"},
        {"12345678", "12345678"},
        {"-1234567.8", "-1234567.8"},
        {"123456789", "123456789"},
        {"0.00000001", "0.00000001"},
        {"0.000000010", "0.00000001"},
        {"1234567890123456", "1234567890123456"},
        {"-1.234567890123456", "-1.234567890123456"},  // 16 digits and a separator: 18 units
        {"-0.123456789012345", "-0.123456789012345"},
        {"0.999999999999999", "0.999999999999999"},
        {"9999999999999999", "9999999999999999"},
        {"999999999999999.9", "999999999999999.9"},  // 16 digits, scale 1
        {"12345678901234567", "12345678901234567"},
        {"0.1234567890123456", "0.1234567890123456"},  // scale 16: 17 digits with the 0
        {"-1234567890123456.7", "-1234567890123456.7"},
        {"1000000000000000.0", "1000000000000000"},
        {"1234567890123456789012345678", "1234567890123456789012345678"},
        {"0.1234567890123456789012345678", "0.1234567890123456789012345678"},
        {"-1.2345678901234567890123456780", "-1.234567890123456789012345678"},
        {"12345678901234567890123456789", "12345678901234567890123456789"},
        {"1.2345678901234567890123456789", "1.2345678901234567890123456789"},
        {"-79228162514264337593543950335", "-79228162514264337593543950335"},
        {"-7922816251426433759354395033.5", "-7922816251426433759354395033.5"},
        {"0.0000000000000000000000000010", "0.000000000000000000000000001"},
        {"-0.0000000000000000000000000000", "0"},
        {"-0.000000000000000", "0"},
        {"-0.0000000000000000", "0"},
        {"10000000000000000000000000000", "10000000000000000000000000000"},
        {"1000000000000000000000000000.0", "1000000000000000000000000000"},
        {"1.0000000000000000000000000000", "1"},
        {"18446744073709551615", "18446744073709551615"},  // 2^64 - 1
        {"1844674407370955.1615", "1844674407370955.1615"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(Format(value), text) << value;
}

// Every digit count from 1 to 29 at every scale, for the smallest and largest mantissas of that
// many digits and for one with zeros inside and at its end, both signs, against the digits
// written out the long way; and every value below 10^4, each four-digit group being made apart.
TEST(DecimalText, FormatEveryDigitCountAtEveryScale)
{
    const auto expected = [](const std::string& digits, int scale, bool negative) {
        std::string padded =
            std::string(size_t(scale + 1 > int(digits.size()) ? scale + 1 - int(digits.size()) : 0), '0') + digits;
        std::string text = padded.substr(0, padded.size() - size_t(scale));
        std::string fraction = padded.substr(padded.size() - size_t(scale));
        fraction.erase(fraction.find_last_not_of('0') + 1);
        if (!fraction.empty())
            text += "." + fraction;
        return (negative && padded.find_first_not_of('0') != std::string::npos ? "-" : "") + text;
    };
    const auto literal = [](const std::string& digits, int scale, bool negative) {
        std::string padded =
            std::string(size_t(scale + 1 > int(digits.size()) ? scale + 1 - int(digits.size()) : 0), '0') + digits;
        return (negative ? "-" : "") + padded.substr(0, padded.size() - size_t(scale)) +
               (scale > 0 ? "." + padded.substr(padded.size() - size_t(scale)) : "");
    };
    for (int count = 1; count <= 29; ++count) {
        const std::string mantissas[] = {
            "1" + std::string(size_t(count - 1), '0'),
            count < 29 ? std::string(size_t(count), '9') : std::string(decimal_test::kMax),
            std::string("30504000607080900001020304050").substr(0, size_t(count - 1)) + "0",
            std::string("78765432109876543210987654321").substr(0, size_t(count)),
        };
        for (int scale = 0; scale <= 28; ++scale) {
            for (const std::string& digits : mantissas) {
                for (const bool negative : {false, true}) {
                    const std::string value = literal(digits, scale, negative);
                    ASSERT_EQ(Format(value), expected(digits, scale, negative)) << value;
                }
            }
        }
    }
    for (int v = 0; v < 10000; ++v)
        ASSERT_EQ(Format(std::to_string(v)), std::to_string(v));
}

// Symbols of more than one unit, and separators beyond Latin-1, as ICU gives them for Hebrew
// (Israel): U+200E U+002D before a "." separator, and Arabic (Saudi Arabia): U+061C U+002D, and
// U+066B.
TEST(DecimalText, FormatUnderSymbolsOfSeveralUnits)
{
    for (const PlatformDecimalTextWriter writer : TextWriters()) {
        const auto format = [writer](const std::string& value, LCID lcid) {
            DECIMAL d = Dec(value);
            BSTR s = nullptr;
            EXPECT_EQ(writer(&d, lcid, 0, &s), S_OK) << value;
            std::u16string text(s, SysStringLen(s));
            EXPECT_EQ(s[text.size()], 0);
            SysFreeString(s);
            return text;
        };
        EXPECT_EQ(format("-1.50", 0x40D), u"\u200E-1.5");
        EXPECT_EQ(format("-0.00", 0x40D), u"0");
        EXPECT_EQ(format("-12345678901234567890.123", 0x40D), u"\u200E-12345678901234567890.123");
        EXPECT_EQ(format("-1.5", 0x401), u"\u061C-1\u066B5");
        EXPECT_EQ(format("0.25", 0x401), u"0\u066B25");
        EXPECT_EQ(format("2000", 0x401), u"2000");
        EXPECT_EQ(format("-0.0000000000000000000000000001", 0x401), u"\u061C-0\u066B0000000000000000000000000001");
    }
}

// A text that cannot get its string fails with E_OUTOFMEMORY and leaves the result alone, at
// every allocation the conversion makes (two under symbols of several units), in every body.
TEST(DecimalText, FormatWithoutMemory)
{
    struct Case {
        const char* value;
        LCID lcid;
        int allocations;
    } const cases[] = {
        {"-1.5", kEnglish, 1}, {"0.3333333333333333333333333333", kEnglish, 1}, {"-1.5", 0x407, 1}, {"-1.5", 0x40D, 2}};
    for (const PlatformDecimalTextWriter writer : TextWriters()) {
        for (const Case& c : cases) {
            for (int succeeding = 0; succeeding < c.allocations; ++succeeding) {
                DECIMAL d = Dec(c.value);
                BSTR s = reinterpret_cast<BSTR>(&d);
                PlatformFailAllocationsAfter(succeeding);
                const HRESULT hr = writer(&d, c.lcid, 0, &s);
                PlatformFailAllocationsAfter(-1);
                EXPECT_EQ(hr, E_OUTOFMEMORY) << c.value << " " << succeeding;
                EXPECT_EQ(s, reinterpret_cast<BSTR>(&d)) << c.value;
            }
        }
    }
}

// The tables of this file reach the body for AVX-512 wherever the processor can run it, beside
// the portable one.
TEST(DecimalText, FormatTablesReachEveryBodyTheProcessorCanRun)
{
    __builtin_cpu_init();
    const bool lanes = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                       __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512ifma") &&
                       __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi") &&
                       __builtin_cpu_supports("bmi2");
    EXPECT_EQ(TextWriters().size(), lanes ? 2u : 1u);
}

// Random values of every size and scale against their digits written out the long way.
TEST(DecimalText, FormatAgreesWithTheValuesDigits)
{
    std::mt19937_64 random(20261214);
    for (int i = 0; i < 20000; ++i) {
        unsigned __int128 m = random() % 4 == 0 ? random() % 1000000 : random() % 1000000000000000000ull;
        if (random() % 4 == 0)
            m = ((unsigned __int128)(random() >> 32) << 64 | random()) >> (random() % 64);
        const int scale = int(random() % 29);
        const bool negative = random() % 2 != 0;
        std::string digits;
        for (unsigned __int128 rest = m; rest != 0; rest /= 10)
            digits.insert(digits.begin(), char('0' + int(rest % 10)));
        digits.insert(0, size_t(scale + 1 > int(digits.size()) ? scale + 1 - int(digits.size()) : 0), '0');
        std::string expected = digits.substr(0, digits.size() - size_t(scale));
        std::string fraction = digits.substr(digits.size() - size_t(scale));
        fraction.erase(fraction.find_last_not_of('0') + 1);
        if (!fraction.empty())
            expected += "." + fraction;
        if (negative && m != 0)
            expected.insert(0, "-");
        const std::string value = (negative ? "-" : "") + digits.substr(0, digits.size() - size_t(scale)) +
                                  (scale > 0 ? "." + digits.substr(digits.size() - size_t(scale)) : "");
        ASSERT_EQ(Format(value), expected) << value;
    }
}

// The plain texts that the parser reads on its own quick way ("-", digits, one separator) give
// exactly what the whole grammar gives for the same text after a blank.
TEST(DecimalText, PlainTextsReadLikeTheWholeGrammar)
{
    std::mt19937_64 random(1214);
    for (int i = 0; i < 50000; ++i) {
        std::string text = random() % 4 == 0 ? "-" : "";
        text.append(random() % 3 == 0 ? random() % 5 : 0, '0');
        for (int n = int(random() % 32); n > 0; --n)
            text += char('0' + random() % 10);
        if (random() % 2 != 0)
            text.insert(text.size() - random() % (text.size() + 1), ".");
        text.append(random() % 3 == 0 ? random() % 6 : 0, '0');
        if (random() % 50 == 0)
            text += ".";
        ASSERT_EQ(Parse(text), Parse(" " + text)) << text;
    }
}

// Locales whose separator and minus are one unit each, as plain texts are read under them: the
// English symbols, German (",", "-") and Estonian ("," and U+2212 for the minus).
struct OneUnitSymbols {
    LCID lcid;
    char16_t separator, minus;
};
const OneUnitSymbols kOneUnitLocales[] = {{kEnglish, u'.', u'-'}, {0x407, u',', u'-'}, {0x425, u',', u'\u2212'}};

// `text` with "." and "-" written as the locale's separator and minus.
std::u16string Localised(const std::string& text, const OneUnitSymbols& locale)
{
    std::u16string out = Wide(text);
    std::replace(out.begin(), out.end(), u'.', locale.separator);
    std::replace(out.begin(), out.end(), u'-', locale.minus);
    return out;
}

// Plain texts of every length up to 34 units, with the separator at every place, with and
// without a minus, and digits that carry, end in zeros or start with them: read as the whole
// grammar reads them, under each locale above. Plain texts are read in classes of length (up to
// 15 units, 16 to 31) and in groups of eight digits, so every length and separator place is a
// boundary somewhere.
TEST(DecimalText, PlainTextsOfEveryShapeReadLikeTheWholeGrammar)
{
    const std::string fills[] = {
        "9876543210987654321098765432109876", "1000000000000000000000000000000000",
        "0000000000000000000000000000000001", "9999999999999999999999999999999999",
        "1234567890000000000000000000000000", "7922816251426433759354395033599999",
    };
    for (const OneUnitSymbols& locale : kOneUnitLocales)
        for (size_t digits = 0; digits <= 34; ++digits)
            for (const std::string& fill : fills)
                for (int point = -1; point <= int(digits); ++point)
                    for (const char* sign : {"", "-"}) {
                        std::string text = sign + fill.substr(0, digits);
                        if (point >= 0)
                            text.insert(text.size() - digits + size_t(point), ".");
                        const std::u16string local = Localised(text, locale);
                        ASSERT_EQ(Parse(local, locale.lcid), Parse(u" " + local, locale.lcid))
                            << "'" << text << "' under " << std::hex << locale.lcid;
                    }
}

// Plain texts and their neighbours under other symbols (the values read under 0x425 also show
// that its minus is U+2212, as the test above assumes); "." and "-" are no separator or minus
// there, whichever body reads them.
TEST(DecimalText, PlainTextsUnderOtherSymbols)
{
    const struct {
        LCID lcid;
        std::u16string text;
        std::string value;
    } cases[] = {
        {0x407, u"-1,5", "-1.5"},
        {0x407, u"-0,0", "-0"},
        {0x407, u"-0", "0"},
        {0x407, u"1.5", "15"},
        {0x407, u"1.234,5", "1234.5"},
        {0x407, u"1,2,3", kMismatch},
        {0x407, u"-12345678901234,5", "-12345678901234.5"},
        {0x407, u"7922816251426433759354395033,5", "7922816251426433759354395033.5"},
        {0x407, u"-0,33333333333333333333333333333", "-0.3333333333333333333333333333"},
        {0x425, u"\u22121,5", "-1.5"},
        {0x425, u"\u22120,0", "-0"},
        {0x425, u"-1,5", kMismatch},
        {0x425, u"1.5", kMismatch},
        {0x425, u"\u2212,5", "-0.5"},
        {0x425, u"1,\u2212", "-1"},
        {0x425, u"1,5\u2212", "-1.5"},
        {0x425, u"\u2212123456789012345678901234,5", "-123456789012345678901234.5"},
        {kEnglish, u"1,5", "15"},
        {kEnglish, u"\u22121.5", kMismatch},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Parse(c.text, c.lcid), c.value) << Narrow(c.text.c_str()) << " under " << std::hex << c.lcid;
}

TEST(DecimalText, PlainTextsAroundTheirLengthClasses)
{
    const std::pair<std::string, std::string> cases[] = {
        {"7", "7"},
        {"-7", "-7"},
        {"12345678", "12345678"},
        {"-12345678", "-12345678"},
        {"123456789", "123456789"},
        {"12345678.", "12345678"},
        {".12345678", "0.12345678"},
        {"123456789012345", "123456789012345"},      // 15 units, the longest of one window
        {"-12345678901234.5", "-12345678901234.5"},  // 17 units
        {"-123456789012345", "-123456789012345"},    // 16 units
        {"1234567890123456", "1234567890123456"},
        {"12345678.9012345", "12345678.9012345"},
        {"-1234567.8901234", "-1234567.8901234"},
        {"123456789012345.0", "123456789012345"},
        {"9999999999999999999", "9999999999999999999"},
        {"99999999999999999999", "99999999999999999999"},
        {"18446744073709551616", "18446744073709551616"},
        {"79228162514264337593543950335", "79228162514264337593543950335"},
        {"-79228162514264337593543950335", "-79228162514264337593543950335"},
        {"7922816251426433759354395033.5", "7922816251426433759354395033.5"},
        {"-7.9228162514264337593543950335", "-7.9228162514264337593543950335"},  // 31 units
        {"0.3333333333333333333333333333", "0.3333333333333333333333333333"},
        {"-0.3333333333333333333333333333", "-0.3333333333333333333333333333"},
        {"0.33333333333333333333333333333", "0.3333333333333333333333333333"},  // 32 units, rounded
        {"0.0000000000000000000000000001", "0.0000000000000000000000000001"},
        {"-0.0000000000000000000000000001", "-0.0000000000000000000000000001"},
        {"0.00000000000000000000000000010", "0.0000000000000000000000000001"},
        {"1.0000000000000000000000000000", "1"},
        {"-1000000000000000.000000000000", "-1000000000000000"},
        {"10000000000000000000000000000", "10000000000000000000000000000"},
        {"0000000000000000000000000001", "1"},
        {"1.50", "1.5"},
        {"1000.000", "1000"},
        {"100", "100"},
        {"-.5", "-0.5"},
        {"-5.", "-5"},
        {"-0.", "-0"},
        {"-.0", "-0"},
        {"0.", "0"},
        {"-0", "0"},
        {"-000000000000000", "0"},
        {"1234567812345678.", "1234567812345678"},  // 17 units, the last one the separator
        {"-123456781234567.8", "-123456781234567.8"},
        {"1234567812345678901", "1234567812345678901"},  // 19 digits
        {"12345678123456789012", "12345678123456789012"},
        // Blanks, exponents and groups around plain texts go the long way.
        {"12345678 ", "12345678"},
        {" -1234567812345678", "-1234567812345678"},
        {"1234567812345678\t", "1234567812345678"},
        {"-0.5 ", "-0.5"},
        {"12345678e1", "123456780"},
        {"1,234.5", "1234.5"},
        {"12345678 9", kMismatch},
        {"-0.00000000000000000000000000", "-0"},
        {"79228162514264337593543950336", kOverflow},
        {"-79228162514264337593543950336", kOverflow},
        {"123456789012345678901234567890123", kOverflow},
        {"-", kMismatch},
        {".", kMismatch},
        {"-.", kMismatch},
        {"1.2.3", kMismatch},
        {"12-3", kMismatch},
        {"--1", kMismatch},
        {"1234567.89012345.", kMismatch},
        {"12345678901234567890123456789.0.", kMismatch},
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(Parse(text), value) << "'" << text << "'";
    // Units that only look like digits or separators after a narrowing.
    for (const char16_t* text : {u"1\u8030", u"\u8031", u"\uff11", u"1.\u0660", u"1\u0130", u"12\uffff", u"-\u802e5"})
        EXPECT_EQ(Parse(std::u16string(text)), kMismatch);
}

// Texts that end where readable memory ends, or start where it starts, next to pages that cannot
// be read at all: the reader touches nothing outside the text, whatever the rest of the page
// holds.
TEST(DecimalText, TextsAtTheEdgesOfReadableMemory)
{
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    char* const block =
        static_cast<char*>(mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(block, MAP_FAILED);
    ASSERT_EQ(mprotect(block, page, PROT_NONE), 0);
    ASSERT_EQ(mprotect(block + 2 * page, page, PROT_NONE), 0);
    OLECHAR* const begin = reinterpret_cast<OLECHAR*>(block + page);
    OLECHAR* const end = reinterpret_cast<OLECHAR*>(block + 2 * page);
    const std::string texts[] = {
        "7",
        "-0.5",
        "1234.5678",
        "-123456789012345",
        "1234567890123456",
        "0.3333333333333333333333333333",
        "-7922816251426433759354395033.5",
        "-0.33333333333333333333333333333",
        " 12 ",
        "1e3",
        "1.10",
        "",
        "-",
    };
    for (const OneUnitSymbols& locale : kOneUnitLocales)
        for (const OLECHAR fill : {u'0', locale.separator, locale.minus, OLECHAR(0xFFFF)}) {
            std::fill(begin, end, fill);
            for (const std::string& text : texts) {
                const std::u16string wide = Localised(text, locale);
                const std::string expected = Parse(wide, locale.lcid);
                for (size_t gap = 0; gap <= 40; ++gap) {
                    OLECHAR* at = end - (wide.size() + 1) - gap;
                    std::copy(wide.begin(), wide.end(), at);
                    at[wide.size()] = 0;
                    EXPECT_EQ(ParseAt(at, locale.lcid), expected)
                        << "'" << text << "' under " << std::hex << locale.lcid << std::dec << " ending " << gap
                        << " units before a page's end";
                    std::fill(at, at + wide.size() + 1, fill);
                    at = begin + gap;
                    std::copy(wide.begin(), wide.end(), at);
                    at[wide.size()] = 0;
                    EXPECT_EQ(ParseAt(at, locale.lcid), expected)
                        << "'" << text << "' under " << std::hex << locale.lcid << std::dec << " starting " << gap
                        << " units into a page";
                    std::fill(at, at + wide.size() + 1, fill);
                }
            }
        }
    munmap(block, 3 * page);
}

TEST(DecimalText, ParseAcceptsTheLibrarysForms)
{
    const std::pair<std::string, std::string> cases[] = {
        {"1.10", "1.1"},
        {"2.50", "2.5"},
        {"1.000", "1"},
        {"0.00", "0"},
        {"100", "100"},
        {"1e3", "1000"},
        {"1.5E+3", "1500"},
        {"1.500e1", "15"},
        {"15e-1", "1.5"},
        {"1e-28", "0.0000000000000000000000000001"},
        {"  12  ", "12"},
        {"+12", "12"},
        {"12-", "-12"},
        {"12+", "12"},
        {"(12)", "-12"},
        {"1,234,567.5", "1234567.5"},
        {"1,2,3", "123"},
        {"1,,2", "12"},
        {"1,", "1"},
        {"$12.5", "12.5"},
        {"-$12.5", "-12.5"},
        {"$-12.5", "-12.5"},
        {"($12.5)", "-12.5"},
        {"12.5$", "12.5"},
        {" $ - 5 ", "-5"},
        {".5", "0.5"},
        {"5.", "5"},
        {"79228162514264337593543950335.4", "79228162514264337593543950335"},
        {"1e-29", "0"},
        {"0.000000000000000000000000000049999", "0"},
        {"0e100", "0"},
        {"-0", "0"},
        {"-0.000", "-0"},
        {"-0e5", "0"},
        {"-1e-29", "-0"},
        // Beyond 29 digits: half to even, a 5 on an even digit rounding up only when a non-zero
        // digit follows within 20 digits.
        {"0.00000000000000000000000000025", "0.0000000000000000000000000002"},
        {"0.000000000000000000000000000250000001", "0.0000000000000000000000000003"},
        {"1.00000000000000000000000000005", "1"},
        {"1.00000000000000000000000000015", "1.0000000000000000000000000002"},
        {"12345678901234567890123456788.5", "12345678901234567890123456788"},
        {"1.00000000000000000000000000005" + std::string(19, '0') + "1", "1.0000000000000000000000000001"},
        {"1.00000000000000000000000000005" + std::string(20, '0') + "1", "1"},
        {"7922816251426433759354395033.55", "7922816251426433759354395034"},
        {"0.99999999999999999999999999995", "1"},
        {"15e-29", "0.0000000000000000000000000002"},
        {"5e-29", "0"},
        {"&H10", "16"},
        {"&o17", "15"},
        {" &HFFFFFFFF ", "4294967295"},
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(Parse(text), value) << "'" << text << "'";
}

TEST(DecimalText, ParseRefusesWhatTheLibraryRefuses)
{
    const std::pair<std::string, std::string> cases[] = {
        {"", kMismatch},
        {" ", kMismatch},
        {"abc", kMismatch},
        {"1..2", kMismatch},
        {"1e", kMismatch},
        {"--1", kMismatch},
        {"+-1", kMismatch},
        {"1 2", kMismatch},
        {"0x10", kMismatch},
        {"1d2", kMismatch},
        {"1_000", kMismatch},
        {"(-12)", kMismatch},
        {"-(12)", kMismatch},
        {",1", kMismatch},
        {"1.000,5", kMismatch},
        {"- 1", kMismatch},
        {"( 5 )", kMismatch},
        {"(5", kMismatch},
        {"5)", kMismatch},
        {"$5$", kMismatch},
        {".", kMismatch},
        {"1e1.5", kMismatch},
        {"&H", kMismatch},
        {"&HG", kMismatch},
        {"&X10", kMismatch},
        {"1e29", kOverflow},
        {"1e100", kOverflow},
        {"9e28", kOverflow},
        {"79228162514264337593543950336", kOverflow},
        {"79228162514264337593543950335.5", kOverflow},
        {"&H100000000", kOverflow},
    };
    for (const auto& [text, code] : cases)
        EXPECT_EQ(Parse(text), code) << "'" << text << "'";
    EXPECT_EQ(Parse(u"\t12\r\n"), "12");
    EXPECT_EQ(Parse(u"\u00a012"), kMismatch);  // a no-break space is not a blank
    DECIMAL d;
    EXPECT_EQ(VarDecFromStr(nullptr, kEnglish, 0, &d), DISP_E_TYPEMISMATCH);
    OLECHAR one[] = u"1";
    EXPECT_EQ(VarDecFromStr(one, kEnglish, 0, nullptr), E_INVALIDARG);
}

TEST(DecimalText, UnsignedIntegerFromText)
{
    const struct {
        std::string text;
        HRESULT code;
        ULONG value;
    } cases[] = {
        {"0", S_OK, 0},
        {"4294967295", S_OK, 4294967295u},
        {"4294967296", DISP_E_OVERFLOW, 0},
        {"-1", DISP_E_OVERFLOW, 0},
        {"-0.4", S_OK, 0},
        {"1.5", S_OK, 2},
        {"2.5", S_OK, 2},
        {"4294967294.5", S_OK, 4294967294u},
        {"4294967295.5", DISP_E_OVERFLOW, 0},
        {" 42 ", S_OK, 42},
        {"1,024", S_OK, 1024},
        {"&HFFFFFFFF", S_OK, 4294967295u},
        {"abc", DISP_E_TYPEMISMATCH, 0},
    };
    for (const auto& c : cases) {
        std::u16string text = Wide(c.text);
        ULONG v = 12345;
        EXPECT_EQ(VarUI4FromStr(text.data(), 0, 0, &v), c.code) << c.text;
        if (SUCCEEDED(c.code)) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

// Sets LC_ALL for the life of one test.
class RegionalSettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* old = std::getenv("LC_ALL");
        saved_ = old != nullptr;
        if (saved_)
            old_ = old;
    }
    void TearDown() override
    {
        if (saved_)
            setenv("LC_ALL", old_.c_str(), 1);
        else
            unsetenv("LC_ALL");
    }

private:
    bool saved_ = false;
    std::string old_;
};

TEST_F(RegionalSettings, GermanSettingsReadAndWriteADecimalComma)
{
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    EXPECT_EQ(Parse("1,5", 0), "1.5");
    EXPECT_EQ(Parse("1.234,5", 0), "1234.5");
    EXPECT_EQ(Parse("-0,25", LOCALE_USER_DEFAULT), "-0.25");
    EXPECT_EQ(Parse("1.5", 0), "15");  // the dot separates thousands there
    EXPECT_EQ(Format("1.5", 0), "1,5");
    EXPECT_EQ(Format("-1234.50", LOCALE_USER_DEFAULT), "-1234,5");
    // The fixed English locale does not follow the settings.
    EXPECT_EQ(Parse("1.5"), "1.5");
    EXPECT_EQ(Format("1.5"), "1.5");
    ULONG v = 0;
    OLECHAR text[] = u"2,5";
    ASSERT_EQ(VarUI4FromStr(text, 0, 0, &v), S_OK);
    EXPECT_EQ(v, 2u);
}

TEST_F(RegionalSettings, EnglishAndPosixSettingsUseTheDecimalPoint)
{
    for (const char* setting : {"C", "POSIX", "en_US.UTF-8", ""}) {
        setenv("LC_ALL", setting, 1);
        EXPECT_EQ(Parse("1,234.5", 0), "1234.5") << setting;
        EXPECT_EQ(Format("0.25", 0), "0.25") << setting;
    }
}

// The regional settings follow every way a process changes its environment, each change seen
// at the next conversion under locale 0.
TEST(RegionalSettingsChanges, EveryChangeOfTheEnvironmentIsSeenAtTheNextConversion)
{
    const char* const variables[] = {"LC_ALL", "LC_NUMERIC", "LANG"};
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    for (const char* variable : variables) {
        const char* value = std::getenv(variable);
        saved.push_back({variable, value != nullptr ? std::optional<std::string>(value) : std::nullopt});
        unsetenv(variable);
    }
    static char numeric[] = "LC_NUMERIC=en_US.UTF-8";
    const struct {
        const char* change;
        std::function<void()> apply;
        const char* text;
    } steps[] = {
        {"nothing set", [] {}, "2.5"},
        {"LC_ALL added", [] { setenv("LC_ALL", "de_DE.UTF-8", 1); }, "2,5"},
        {"LC_ALL replaced", [] { setenv("LC_ALL", "en_US.UTF-8", 1); }, "2.5"},
        {"LC_ALL removed, LANG added",
         [] {
             unsetenv("LC_ALL");
             setenv("LANG", "de_DE.UTF-8", 1);
         },
         "2,5"},
        {"LC_NUMERIC put", [] { putenv(numeric); }, "2.5"},
        // Five characters written inside the put text, whose terminator stays.
        // NOLINTBEGIN(bugprone-not-null-terminated-result)
        {"the put text written", [] { memcpy(numeric + 11, "de_DE", 5); }, "2,5"},
        {"the put text written back", [] { memcpy(numeric + 11, "en_US", 5); }, "2.5"},
        // NOLINTEND(bugprone-not-null-terminated-result)
        {"LC_NUMERIC removed", [] { unsetenv("LC_NUMERIC"); }, "2,5"},
        {"unchanged", [] {}, "2,5"},
    };
    for (const auto& step : steps) {
        step.apply();
        EXPECT_EQ(Format("2.5", 0), step.text) << step.change;
    }
    for (const auto& [variable, value] : saved) {
        if (value)
            setenv(variable.c_str(), value->c_str(), 1);
        else
            unsetenv(variable.c_str());
    }
}

TEST(DecimalText, OtherLocaleIds)
{
    EXPECT_EQ(Format("2.5", 0x407), "2,5");  // German (Germany)
    EXPECT_EQ(Parse("2,5", 0x407), "2.5");
    EXPECT_EQ(Format("2.5", 0x409), "2.5");  // English (United States)
    EXPECT_EQ(Format("2.5", 0x809), "2.5");  // English (United Kingdom)
    EXPECT_EQ(Format("2.5", 0x0FFF), "error");
    EXPECT_EQ(Parse("2.5", 0x0FFF), "80070057");
}

}  // namespace
