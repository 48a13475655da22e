/*
 * Checks the code-page conversion functions and the ANSI code page that drives them. Widen and
 * Narrow do the usual two calls, first asking for the size and then filling a buffer of that size,
 * so each case is one comparison. Most tests set the ANSI page for their own scope with
 * ScopedAnsiCodePage and then use CP_ACP. The cases cover the Windows-1252 table, Shift-JIS lead
 * and trail bytes, UTF-8, the -1 length, refused arguments and the set of pages
 * PlatformSetAnsiCodePage accepts.
 */
#include <gtest/gtest.h>
#include <scoped_ansi_code_page.h>
#include <windows.h>

#include <string>

namespace {

// The explicit length means no terminator is counted or written, so the string holds exactly the
// converted units.
std::u16string Widen(UINT codePage, const std::string& narrow)
{
    const int needed = MultiByteToWideChar(codePage, 0, narrow.data(), int(narrow.size()), nullptr, 0);
    std::u16string wide(size_t(needed), u'\0');
    const int written =
        MultiByteToWideChar(codePage, 0, narrow.data(), int(narrow.size()), wide.data(), int(wide.size()));
    // The filling call must write exactly as many units as the sizing call promised. A mismatch is
    // reported but does not stop the calling test.
    EXPECT_EQ(written, needed);
    return wide;
}

// usedDefault goes only to the filling call. It reports whether a character had no byte in the
// code page and was replaced by the default.
std::string Narrow(UINT codePage, const std::u16string& wide, BOOL* usedDefault = nullptr)
{
    const int needed = WideCharToMultiByte(codePage, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string narrow(size_t(needed), '\0');
    const int written = WideCharToMultiByte(codePage, 0, wide.data(), int(wide.size()), narrow.data(),
                                            int(narrow.size()), nullptr, usedDefault);
    EXPECT_EQ(written, needed);
    return narrow;
}

struct Windows1252Case {
    const char* narrow;
    const char16_t* wide;
};

// Each pair must convert exactly in both directions. This includes bytes 0x80 to 0x9F, whose
// characters lie outside Latin-1, and the five undefined bytes, which map to the C1 control of the
// same value.
TEST(Windows1252, ConvertsBothWaysByTable)
{
    const test_support::ScopedAnsiCodePage windows1252(1252);
    const Windows1252Case cases[] = {
        {"HKCR", u"HKCR"},
        {"\x80", u"\u20AC"},                                          // euro sign
        {"\x8A\x9A", u"\u0160\u0161"},                                // S and s with caron
        {"\x9F", u"\u0178"},                                          // Y with diaeresis
        {"\x81\x8D\x8F\x90\x9D", u"\u0081\u008D\u008F\u0090\u009D"},  // undefined bytes: C1 controls
        {"\xA0\xE9\xFF", u"\u00A0\u00E9\u00FF"},                      // Latin-1 range
        {"D:\\Apps\\O'Brien\\Numbrel.dll", u"D:\\Apps\\O'Brien\\Numbrel.dll"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Widen(CP_ACP, c.narrow), c.wide) << c.narrow;
        EXPECT_EQ(Narrow(CP_ACP, c.wide), c.narrow) << c.narrow;
    }
}

// The code page is given by number, so this does not depend on the current ANSI page. The loop
// starts at 1, so the NUL byte is not checked.
TEST(Windows1252, EveryByteRoundTrips)
{
    for (int byte = 1; byte < 256; ++byte) {
        const std::string narrow(1, char(byte));
        EXPECT_EQ(Narrow(1252, Widen(1252, narrow)), narrow) << byte;
    }
}

TEST(Windows1252, UnmappableCharacterBecomesDefaultAndIsReported)
{
    const test_support::ScopedAnsiCodePage windows1252(1252);
    BOOL usedDefault = FALSE;
    // U+4E00 has no byte in 1252. It becomes '?' and the flag is set.
    EXPECT_EQ(Narrow(CP_ACP, u"a\u4E00b", &usedDefault), "a?b");
    EXPECT_TRUE(usedDefault);
    // The same flag is reused after a conversion with nothing unmappable, which proves the call
    // resets it to FALSE.
    EXPECT_EQ(Narrow(CP_ACP, u"ab", &usedDefault), "ab");
    EXPECT_FALSE(usedDefault);
}

TEST(TextConversion, MinusOneLengthIncludesTheTerminator)
{
    OLECHAR wide[8] = {};
    // A length of -1 makes the call measure up to and including the NUL, so "abc" counts as 4 and
    // the terminator is written.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, wide, 8), 4);
    EXPECT_EQ(std::u16string(wide), u"abc");
    // The first bytes are filled with 'x', so STREQ passes only if the call itself wrote the
    // terminator after "abc".
    char narrow[8] = {'x', 'x', 'x', 'x', 'x'};
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"abc", -1, narrow, 8, nullptr, nullptr), 4);
    EXPECT_STREQ(narrow, "abc");
}

TEST(TextConversion, RefusesBadArgumentsAndShortBuffers)
{
    // Each refusal returns 0 and sets the last error. The cases are three units into a buffer of
    // two, a null source, a zero length, and code page 437, which is not converted.
    OLECHAR wide[2];
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", 3, wide, 2), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, nullptr, 3, wide, 2), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", 0, wide, 2), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(MultiByteToWideChar(437, 0, "abc", 3, wide, 2), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    char narrow[2];
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"abc", 3, narrow, 2, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
}

// The rows probe the edges of the two 932 lead-byte ranges, 0x81-0x9F and 0xE0-0xFC. The bytes
// 0x80, 0xA0, 0xDF and 0xFD lie just outside them.
TEST(ShiftJis, LeadBytesFollowCodePage932)
{
    test_support::ScopedAnsiCodePage sjis(932);
    EXPECT_EQ(GetACP(), 932u);
    struct {
        BYTE byte;
        bool lead;
    } const cases[] = {{0x41, false}, {0x5C, false}, {0x80, false}, {0x81, true}, {0x9F, true},
                       {0xA0, false}, {0xDF, false}, {0xE0, true},  {0xFC, true}, {0xFD, false}};
    for (const auto& c : cases)
        EXPECT_EQ(IsDBCSLeadByte(c.byte) != FALSE, c.lead) << int(c.byte);
    // The Ex form takes its code page as an argument, so it answers for 1252 even while 932 is
    // current.
    EXPECT_FALSE(IsDBCSLeadByteEx(1252, 0x81));
}

TEST(ShiftJis, TrailByte5CIsPartOfTheCharacter)
{
    test_support::ScopedAnsiCodePage sjis(932);
    // 0x95 0x5C is one kanji; its second byte is the code of a backslash in ASCII.
    EXPECT_EQ(Widen(CP_ACP, "\x95\x5C"), u"\u8868");
    EXPECT_EQ(Widen(CP_ACP, "A\x95\x5C\\B"), u"A\u8868\\B");
    // Narrowing gives back the same bytes, so the trail 0x5C is neither split off nor taken for a
    // backslash.
    EXPECT_EQ(Narrow(CP_ACP, u"A\u8868\\B"), "A\x95\x5C\\B");
    EXPECT_EQ(Widen(CP_ACP, "\x81\x5C"), u"\u2015");
}

TEST(ShiftJis, InvalidSequenceIsRefusedOnRequest)
{
    test_support::ScopedAnsiCodePage sjis(932);
    OLECHAR wide[8];
    SetLastError(0);
    // A lead byte with no trail is invalid. MB_ERR_INVALID_CHARS makes the call fail with
    // ERROR_NO_UNICODE_TRANSLATION, while without the flag some output is still produced.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, "\x81", 1, wide, 8), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_UNICODE_TRANSLATION));
    EXPECT_GT(MultiByteToWideChar(CP_ACP, 0, "\x81", 1, wide, 8), 0);
}

// Only 932, 65001 and 1252 are tried as accepted. A refused 437 leaves whichever of them is
// current.
TEST(CodePages, OnlySupportedPagesCanBeSet)
{
    const test_support::ScopedAnsiCodePage windows1252(1252);
    EXPECT_FALSE(PlatformSetAnsiCodePage(437));
    EXPECT_EQ(GetACP(), 1252u);
    for (const UINT supported : {932u, 65001u, 1252u}) {
        EXPECT_TRUE(PlatformSetAnsiCodePage(supported)) << supported;
        EXPECT_EQ(GetACP(), supported);
        EXPECT_FALSE(PlatformSetAnsiCodePage(437));
        EXPECT_EQ(GetACP(), supported);
    }
}

// CP_UTF8 is named explicitly, so the result does not depend on the ANSI page. The euro sign takes
// three bytes.
TEST(Utf8, ConvertsBothWays)
{
    EXPECT_EQ(Widen(CP_UTF8, "1,5 \xE2\x82\xAC"), u"1,5 \u20AC");
    EXPECT_EQ(Narrow(CP_UTF8, u"1,5 \u20AC"), "1,5 \xE2\x82\xAC");
}

}  // namespace
