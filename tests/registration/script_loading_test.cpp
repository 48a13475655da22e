/*
 * Tests two path-text helpers on 16-bit strings: EscapeApostrophes writes the text into a caller's
 * buffer with each apostrophe doubled, and DirectoryPartLength counts the characters up to and
 * including the last backslash, slash or colon.
 */
#include <ScriptLoading.h>
#include <TypeLibraryRegistration.h>
#include <gtest/gtest.h>

#include <string>

namespace {

TEST(EscapeApostrophes, DoublesEveryApostropheAndNothingElse)
{
    struct {
        const char16_t* text;
        const char16_t* escaped;
    } const cases[] = {
        {u"", u""},
        {u"/opt/numbrel/Numbrel.so", u"/opt/numbrel/Numbrel.so"},
        {u"/home/O'Brien/Numbrel.so", u"/home/O''Brien/Numbrel.so"},
        {u"''", u"''''"},
        {u"'a'b'", u"''a''b''"},
    };
    for (const auto& c : cases) {
        std::u16string text(c.text);
        // The buffer holds twice the text plus a NUL, the most an all-apostrophe text can need;
        // filling it with 'x' makes a missing terminator show as trailing x's in the comparison.
        std::u16string out(2 * text.size() + 1, u'x');
        EscapeApostrophes(text.c_str(), out.data());
        EXPECT_EQ(std::u16string(out.c_str()), std::u16string(c.escaped));
    }
}

TEST(DirectoryPartLength, EndsAfterTheLastBackslashSlashOrColon)
{
    struct {
        const char16_t* path;
        int length;
    } const cases[] = {
        {u"D:\\Apps\\Numbrel.dll", 8},
        {u"/opt/numbrel/Numbrel.so", 13},
        {u"D:Numbrel.dll", 2},
        {u"Numbrel.dll", 0},
        {u"", 0},
        {u"a/b\\c:d", 6},
        {u"trailing/", 9},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DirectoryPartLength(c.path), c.length) << c.length;
}

}  // namespace
