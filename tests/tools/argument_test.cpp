// The operand forms of the host: text by default, null and empty, and TYPE:VALUE.
#include "argument.h"

#include <gtest/gtest.h>
#include <numbrel_owners.h>

#include <cmath>

namespace numbrel {
namespace {

// The result code, the parsed VARIANT owned by UniqueVariant, and the message on failure.
struct Parsed {
    HRESULT hr;
    UniqueVariant value;
    std::string error;
};

Parsed Parse(std::string_view text)
{
    Parsed parsed;
    // The owned VARIANT is passed as the out value, so each test can read it without clearing it.
    parsed.hr = ParseArgument(text, parsed.value.Get(), parsed.error);
    return parsed;
}

TEST(HostArgument, PlainTextIsABstrOfItsUtf16Form)
{
    for (const auto& [text, wide] : {std::pair<const char*, std::u16string>{"1.10", u"1.10"},
                                     {"", u""},
                                     {"f\xC3\xBC\xC3\xBC:1", u"f\u00FC\u00FC:1"},  // no TYPE prefix: text
                                     {"\xF0\x9F\x98\x80", u"\U0001F600"},
                                     {"a\xFF"
                                      "b",
                                      u"a\uFFFDb"},
                                     {"str:null", u"null"},
                                     {"str:", u""},
                                     {"I4:1", u"I4:1"}}) {
        SCOPED_TRACE(text);
        Parsed parsed = Parse(text);
        ASSERT_EQ(parsed.hr, S_OK);
        ASSERT_EQ(parsed.value->vt, VT_BSTR);
        EXPECT_EQ(std::u16string(parsed.value->bstrVal, SysStringLen(parsed.value->bstrVal)), wide);
    }
}

TEST(HostArgument, NullAndEmpty)
{
    // Only the exact lowercase words are special; "NULL" is text.
    EXPECT_EQ(Parse("null").value->vt, VT_NULL);
    EXPECT_EQ(Parse("empty").value->vt, VT_EMPTY);
    EXPECT_EQ(Parse("NULL").value->vt, VT_BSTR);
}

TEST(HostArgument, IntegersOfEachWidthWithTheirLimits)
{
    struct Case {
        const char* text;
        VARTYPE vt;
        long long value;
    };
    // Each width accepts its own limits, and a leading plus sign is allowed.
    for (const Case& row :
         {Case{"i1:-128", VT_I1, -128}, Case{"i2:32767", VT_I2, 32767}, Case{"i2:+5", VT_I2, 5},
          Case{"i4:-2147483648", VT_I4, -2147483648LL}, Case{"i8:-9223372036854775807", VT_I8, -9223372036854775807LL},
          Case{"ui1:255", VT_UI1, 255}, Case{"ui2:65535", VT_UI2, 65535},
          Case{"ui4:4294967295", VT_UI4, 4294967295LL}}) {
        SCOPED_TRACE(row.text);
        Parsed parsed = Parse(row.text);
        ASSERT_EQ(parsed.hr, S_OK);
        EXPECT_EQ(parsed.value->vt, row.vt);
        long long value = 0;
        switch (row.vt) {
        case VT_I1: value = parsed.value->cVal; break;  // NOLINT(bugprone-signed-char-misuse): VT_I1 is signed
        case VT_I2: value = parsed.value->iVal; break;
        case VT_I4: value = parsed.value->lVal; break;
        case VT_I8: value = parsed.value->llVal; break;
        case VT_UI1: value = parsed.value->bVal; break;
        case VT_UI2: value = parsed.value->uiVal; break;
        case VT_UI4: value = parsed.value->ulVal; break;
        }
        EXPECT_EQ(value, row.value);
    }
    // Tested apart because its maximum does not fit the long long used above.
    Parsed big = Parse("ui8:18446744073709551615");
    ASSERT_EQ(big.hr, S_OK);
    EXPECT_EQ(big.value->ullVal, 18446744073709551615ULL);
}

TEST(HostArgument, MalformedValuesAreRefusedWithTheirText)
{
    // Out-of-range, empty, fractional, hexadecimal, doubly signed or spaced integers are refused.
    // So are an r4 overflow, bad booleans, bad decimals and currency, and impossible dates or
    // times. A refused value stays VT_EMPTY, and the message begins with the argument's text.
    for (const char* text : {"i1:128",
                             "i2:32768",
                             "ui1:-1",
                             "ui4:4294967296",
                             "i4:",
                             "i4:1.5",
                             "i4:0x10",
                             "i4:++1",
                             "i4:+-1",
                             "r8:+-1.5",
                             "i4: 1",
                             "r4:1e39",
                             "r8:abc",
                             "bool:maybe",
                             "bool:40000",
                             "dec:1.5.5",
                             "dec:",
                             "cy:abc",
                             "date:2023-13-01",
                             "date:2024-02-30",
                             "date:2024-01-01T24:00",
                             "date:yesterday"}) {
        SCOPED_TRACE(text);
        Parsed parsed = Parse(text);
        EXPECT_EQ(parsed.hr, E_INVALIDARG);
        EXPECT_EQ(parsed.value->vt, VT_EMPTY);
        EXPECT_EQ(parsed.error.rfind(std::string("bad argument '") + text + "': ", 0), 0u) << parsed.error;
    }
}

TEST(HostArgument, FloatingCurrencyDecimalAndBool)
{
    Parsed r4 = Parse("r4:0.5");
    ASSERT_EQ(r4.value->vt, VT_R4);
    EXPECT_EQ(r4.value->fltVal, 0.5f);
    Parsed r8 = Parse("r8:-1.25e3");
    ASSERT_EQ(r8.value->vt, VT_R8);
    EXPECT_EQ(r8.value->dblVal, -1250.0);

    Parsed cy = Parse("cy:-2.25");
    ASSERT_EQ(cy.value->vt, VT_CY);
    // Currency is scaled by 10000: -2.25 is stored as -22500.
    EXPECT_EQ(cy.value->cyVal.int64, -22500);

    Parsed dec = Parse("dec:-1.25");
    ASSERT_EQ(dec.value->vt, VT_DECIMAL);
    // -1.25 is held as 125 with scale 2 and the negative sign.
    EXPECT_EQ(dec.value->decVal.Lo64, 125u);
    EXPECT_EQ(dec.value->decVal.scale, 2);
    EXPECT_EQ(dec.value->decVal.sign, DECIMAL_NEG);

    // Boolean words match in any case. A number is stored as given, so "bool:1" gives 1 rather
    // than VARIANT_TRUE.
    for (const auto& [text, value] : {std::pair<const char*, VARIANT_BOOL>{"bool:true", VARIANT_TRUE},
                                      {"bool:False", VARIANT_FALSE},
                                      {"bool:1", 1},
                                      {"bool:-1", VARIANT_TRUE}}) {
        SCOPED_TRACE(text);
        Parsed parsed = Parse(text);
        ASSERT_EQ(parsed.value->vt, VT_BOOL);
        EXPECT_EQ(parsed.value->boolVal, value);
    }
}

TEST(HostArgument, DatesCountDaysFromTheAutomationEpoch)
{
    struct Case {
        const char* text;
        double value;
    };
    // Days count from 1899-12-30, with the time as a fraction: 12:00 adds .5 and 06:00 adds .25. A
    // day before the epoch with 06:00 gives -1.25, and a plain number is taken as the date itself.
    for (const Case& row :
         {Case{"date:1899-12-30", 0.0}, Case{"date:1900-01-01", 2.0}, Case{"date:2000-02-29", 36585.0},
          Case{"date:2024-03-01T12:00", 45352.5}, Case{"date:2024-03-01 06:00:00", 45352.25},
          Case{"date:1899-12-29T06:00", -1.25}, Case{"date:45352.5", 45352.5}}) {
        SCOPED_TRACE(row.text);
        Parsed parsed = Parse(row.text);
        ASSERT_EQ(parsed.hr, S_OK);
        ASSERT_EQ(parsed.value->vt, VT_DATE);
        EXPECT_DOUBLE_EQ(parsed.value->date, row.value);
    }
}

}  // namespace
}  // namespace numbrel
