#include <gtest/gtest.h>
#include <scoped_ansi_code_page.h>
#include <windows.h>

namespace {

TEST(CharNextA, StepsOneByteInWindows1252)
{
    const char text[] = "a\x81\\";
    EXPECT_EQ(CharNextA(text), text + 1);
    EXPECT_EQ(CharNextA(text + 1), text + 2);  // 0x81 is no lead byte in 1252
    EXPECT_EQ(CharNextA(text + 3), text + 3);  // stays on the terminator
}

TEST(CharNextA, StepsOverWholeDoubleByteCharacters)
{
    test_support::ScopedAnsiCodePage sjis(932);
    const char text[] = "A\x95\x5C\\";
    EXPECT_EQ(CharNextA(text), text + 1);
    EXPECT_EQ(CharNextA(text + 1), text + 3);  // the 0x5C trail byte is not a backslash
    EXPECT_EQ(CharNextA(text + 3), text + 4);
    EXPECT_EQ(CharPrevA(text, text + 3), text + 1);
    // A lead byte right before the terminator is a character of its own: never step past the end.
    const char cut[] = "\x95";
    EXPECT_EQ(CharNextA(cut), cut + 1);
}

// Under UTF-8 a character is a lead byte and the continuation bytes it announces; a byte that
// starts no whole sequence is a character of its own, and the terminator is never passed.
TEST(CharNextA, StepsOverWholeUtf8Sequences)
{
    const test_support::ScopedAnsiCodePage utf8(CP_UTF8);
    struct Case {
        const char* text;
        int step;
    } const cases[] = {
        {"a\xC3\xA9", 1},     {"\xC3\xA9/", 2},  // é
        {"\xE6\x95\xB0/", 3}, {"\xF0\x9F\x98\x80/", 4},
        {"\x80\x80", 1},      {"\xC3/", 1},     // a stray continuation byte; a cut sequence
        {"\xE6\x95", 1},      {"\xF8\x80", 1},  // cut by the terminator; no lead byte of UTF-8
        {"\xC0\xAF", 1},      {"", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CharNextA(c.text), c.text + c.step) << c.text;
    const char path[] = "caf\xC3\xA9/\xE6\x95\xB0";
    EXPECT_EQ(CharPrevA(path, path + 9), path + 6);
    EXPECT_EQ(CharPrevA(path, path + 5), path + 3);
}

TEST(LstrcmpiA, ComparesWithoutRegardToCase)
{
    struct {
        const char* a;
        const char* b;
        int sign;
    } const cases[] = {
        {"HKCR", "hkcr", 0},
        {"ForceRemove", "FORCEREMOVE", 0},
        {"Val", "val", 0},
        {"CLSID", "clsid", 0},
        {"\xC9t\xE9", "\xE9T\xC9", 0},
        {"a", "B", -1},
        {"HKCR2", "HKCR", 1},
        {"", "", 0},
        {"", "a", -1},
    };
    for (const auto& c : cases) {
        const int result = lstrcmpiA(c.a, c.b);
        EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.a << " vs " << c.b;
    }
    EXPECT_LT(lstrcmpiA(nullptr, "a"), 0);
    EXPECT_EQ(lstrcmpiA(nullptr, nullptr), 0);
    EXPECT_NE(lstrcmpA("Val", "val"), 0);
}

TEST(LstrcmpiA, ComparesDoubleByteTextByCharacter)
{
    test_support::ScopedAnsiCodePage sjis(932);
    EXPECT_EQ(lstrcmpiA("\x95\x5C"
                        "abc",
                        "\x95\x5C"
                        "ABC"),
              0);
    EXPECT_NE(lstrcmpiA("\x95\x5C", "\x95\x5D"), 0);
}

TEST(LstrcpynA, CopiesAtMostOneLessThanTheLimitAndTerminates)
{
    char buffer[8];
    memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(lstrcpynA(buffer, "Numbrel.Arithmetic", 8), buffer);
    EXPECT_STREQ(buffer, "Numbrel");
    EXPECT_STREQ(lstrcpynA(buffer, "ab", 8), "ab");
    EXPECT_EQ(lstrlenA("Numbrel"), 7);
    EXPECT_EQ(lstrlenA(nullptr), 0);
}

}  // namespace
