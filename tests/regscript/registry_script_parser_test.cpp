/*
 * Tests the registry script parser piece by piece. ExpandVariables replaces %name% with values
 * from a ReplacementMap and returns the text through the COM task allocator; ReadToken splits text
 * into plain and quoted tokens within a buffer of fixed size; SkipValueText passes over a value;
 * and two lookups map root key names and value kind names. A parser is given its text with
 * SetCursor and moved by SkipBlanks and ReadToken, and the tests read the position back with
 * Cursor. PlatformFailAllocationsAfter forces allocations to fail, and ScopedAnsiCodePage runs
 * tests under the double-byte code page 932.
 */
#include "RegistryScriptParser.h"
#include "ReplacementMap.h"

#include <gtest/gtest.h>
#include <numbrel_platform.h>
#include <scoped_ansi_code_page.h>

#include <string>
#include <vector>

namespace {

struct Expansion {
    HRESULT hr;
    std::string text;
};

Expansion Expand(const ReplacementMap& map, const std::string& script)
{
    RegistryScriptParser parser(&map);
    // The output starts as a non-null dummy, so the check below can tell that a failed expansion
    // writes null into it rather than leaving it alone.
    LPSTR expanded = reinterpret_cast<LPSTR>(1);
    const HRESULT hr = parser.ExpandVariables(script.c_str(), &expanded);
    Expansion result{hr, ""};
    if (SUCCEEDED(hr)) {
        // On success the text was allocated with the COM task allocator and is freed here after
        // being copied.
        result.text = expanded;
        CoTaskMemFree(expanded);
    } else {
        EXPECT_EQ(expanded, nullptr) << "a failed expansion hands nothing over";
    }
    return result;
}

class ExpandVariablesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(map.AddVariable(u"Module", u"C:\\Program Files\\Numbrel.dll"), S_OK);
        ASSERT_EQ(map.AddVariable(u"Percent", u"100%% and %X%"), S_OK);
        // A name of 31 and one of 32 characters, an empty value and a 1000-character value, used
        // to test the name limit, empty substitution and buffer growth.
        ASSERT_EQ(map.AddVariable(std::u16string(31, u'N').c_str(), u"thirty-one"), S_OK);
        ASSERT_EQ(map.AddVariable(std::u16string(32, u'N').c_str(), u"thirty-two"), S_OK);
        ASSERT_EQ(map.AddVariable(u"Empty", u""), S_OK);
        ASSERT_EQ(map.AddVariable(u"Long", std::u16string(1000, u'x').c_str()), S_OK);
    }
    // Passing -1 ends any forced allocation failure, even when a test stops part way.
    void TearDown() override { PlatformFailAllocationsAfter(-1); }

    ReplacementMap map;
};

TEST_F(ExpandVariablesTest, ReplacesVariablesAndDoubledPercentSigns)
{
    const std::string module = "C:\\Program Files\\Numbrel.dll";
    // Names match without regard to case, and %% stands for one percent sign; a lone, unclosed,
    // unknown or space-led name fails with DISP_E_EXCEPTION and gives no text.
    const struct {
        const char* script;
        HRESULT hr;
        std::string expanded;
    } cases[] = {
        {"", S_OK, ""},
        {"HKCR { }", S_OK, "HKCR { }"},
        {"%MODULE%", S_OK, module},
        {"%module%", S_OK, module},
        {"%Module%", S_OK, module},
        {"InprocServer32 = s '%MODULE%'", S_OK, "InprocServer32 = s '" + module + "'"},
        {"%Module%%Module%", S_OK, module + module},
        {"100%%", S_OK, "100%"},
        {"%%%%", S_OK, "%%"},
        {"a%Empty%b", S_OK, "ab"},
        // A substituted value is not scanned again.
        {"%Percent%", S_OK, "100%% and %X%"},
        {"%NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN%", S_OK, "thirty-one"},
        // 32 bytes fail before any lookup, although the map knows the name.
        {"%NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN%", E_FAIL, ""},
        {"%", DISP_E_EXCEPTION, ""},
        {"100%", DISP_E_EXCEPTION, ""},
        {"%Module", DISP_E_EXCEPTION, ""},
        // A name without its closing sign fails as such, however long it is.
        {"%NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN", DISP_E_EXCEPTION, ""},
        {"%Unknown%", DISP_E_EXCEPTION, ""},
        {"% Module%", DISP_E_EXCEPTION, ""},
    };
    for (const auto& c : cases) {
        const Expansion result = Expand(map, c.script);
        EXPECT_EQ(result.hr, c.hr) << c.script;
        EXPECT_EQ(result.text, c.expanded) << c.script;
    }
}

TEST_F(ExpandVariablesTest, GrowsForValuesLongerThanTwiceTheScript)
{
    // The script is 8 bytes, so a buffer of twice its size cannot hold the 1000-character value
    // and the expansion has to enlarge it.
    const Expansion result = Expand(map, "<%Long%>");
    ASSERT_EQ(result.hr, S_OK);
    EXPECT_EQ(result.text, "<" + std::string(1000, 'x') + ">");
}

TEST_F(ExpandVariablesTest, FailsWithoutMemoryAtEveryAllocationAndHandsNothingOver)
{
    // The buffer, the narrowed value and each doubling for the long value: every one of them
    // may fail, and each failure is reported as such (leaks show under AddressSanitizer).
    LONG allowed = 0;
    // Allowing 0, 1, 2 and more allocations before failing, each run must fail with E_OUTOFMEMORY
    // until enough are allowed, and then succeed with the whole text.
    for (; allowed < 100; ++allowed) {
        PlatformFailAllocationsAfter(allowed);
        const Expansion result = Expand(map, "<%Long%>");
        PlatformFailAllocationsAfter(-1);
        if (result.hr == S_OK) {
            EXPECT_EQ(result.text, "<" + std::string(1000, 'x') + ">");
            break;
        }
        EXPECT_EQ(result.hr, E_OUTOFMEMORY) << allowed;
    }
    EXPECT_GE(allowed, 3);
    EXPECT_LT(allowed, 100);
}

TEST_F(ExpandVariablesTest, CopiesDoubleByteCharactersWhole)
{
    // Under code page 932, 0x83 0x5C is one character whose trail byte has the value of a
    // backslash, and it must be copied as both bytes together.
    test_support::ScopedAnsiCodePage sjis(932);
    ReplacementMap japanese;
    ASSERT_EQ(japanese.AddVariable(u"Dir", u"C:\\\u8868"), S_OK);  // U+8868 is 0x95 0x5C in code page 932
    // A lead byte at the very end of the text is a character of one byte.
    const Expansion result = Expand(japanese, "\x83\x5C=%Dir%\x95");
    ASSERT_EQ(result.hr, S_OK);
    // The value is narrowed to the code page, so U+8868 comes out as the two bytes 0x95 0x5C.
    EXPECT_EQ(result.text, "\x83\x5C=C:\\\x95\x5C\x95");
}

struct Lexed {
    HRESULT hr;
    std::vector<std::string> tokens;
};

// Reads tokens until the text ends or a read fails, into a destination of exactly `size` bytes
// followed by guard bytes that must stay untouched.
Lexed ReadAll(const std::string& text, int size = RegistryScriptParser::TokenBufferSize)
{
    // Reading tokens needs no map.
    RegistryScriptParser parser(nullptr);
    parser.SetCursor(text.c_str());
    const int guard = 64;
    // The 0x7F fill lets any byte written past `size` show in the check below.
    std::vector<char> buffer(size_t(size + guard), '\x7F');
    Lexed lexed{S_OK, {}};
    for (;;) {
        parser.SkipBlanks();
        // Blanks are skipped before the end test, so trailing blanks end the read without a failed
        // token.
        if (*parser.Cursor() == '\0')
            break;
        lexed.hr = parser.ReadToken(buffer.data(), size);
        for (int i = size; i < size + guard; ++i)
            EXPECT_EQ(buffer[size_t(i)], '\x7F') << "overrun at byte " << i;
        if (FAILED(lexed.hr))
            break;
        lexed.tokens.emplace_back(buffer.data());
    }
    return lexed;
}

using Tokens = std::vector<std::string>;

TEST(ReadTokenTest, SplitsTextIntoPlainAndQuotedTokens)
{
    // Two apostrophes inside quotes stand for one; a closing apostrophe ends the token even with
    // text right after it, so 'abc'def gives two tokens; braces and equals signs stand alone only
    // when blanks part them, and apostrophes inside a plain token are kept.
    const struct {
        std::string text;
        HRESULT hr;
        Tokens tokens;
    } cases[] = {
        {"HKCR\r\n{\r\n\tKey = s 'Arithmetic Class'\r\n}",
         S_OK,
         {"HKCR", "{", "Key", "=", "s", "Arithmetic Class", "}"}},
        {"'it''s'", S_OK, {"it's"}},
        {"''''", S_OK, {"'"}},
        {"''", S_OK, {""}},
        {"'' x", S_OK, {"", "x"}},
        {"'abc'def", S_OK, {"abc", "def"}},
        {"'a''b'''", S_OK, {"a'b'"}},
        {"Key{", S_OK, {"Key{"}},
        {"Key = s 'x' {", S_OK, {"Key", "=", "s", "x", "{"}},
        {"a=b it's", S_OK, {"a=b", "it's"}},
        {"'{'  'Val'", S_OK, {"{", "Val"}},
        // Only tab, line feed, carriage return and space are blanks.
        {"a\vb\fc\xA0"
         "d",
         S_OK,
         {"a\vb\fc\xA0"
          "d"}},
        {"'unterminated", DISP_E_EXCEPTION, {}},
        {"x 'unterminated''", DISP_E_EXCEPTION, {"x"}},
        {"'", DISP_E_EXCEPTION, {}},
    };
    for (const auto& c : cases) {
        const Lexed lexed = ReadAll(c.text);
        EXPECT_EQ(lexed.hr, c.hr) << c.text;
        EXPECT_EQ(lexed.tokens, c.tokens) << c.text;
    }
}

TEST(ReadTokenTest, BlanksOnlyAskForAToken)
{
    for (const char* text : {"", " ", "\t\r\n "}) {
        RegistryScriptParser parser(nullptr);
        parser.SetCursor(text);
        char token[RegistryScriptParser::TokenBufferSize];
        // With no token at the cursor the read fails; the call without a size is given a buffer of
        // TokenBufferSize bytes.
        EXPECT_EQ(parser.ReadToken(token), DISP_E_EXCEPTION) << '"' << text << '"';
    }
}

TEST(ReadTokenTest, LeavesTheCursorRightAfterTheToken)
{
    const char text[] = "  abc'x' 'q'=";
    RegistryScriptParser parser(nullptr);
    parser.SetCursor(text);
    char token[RegistryScriptParser::TokenBufferSize];
    ASSERT_EQ(parser.ReadToken(token), S_OK);
    EXPECT_STREQ(token, "abc'x'");
    // A plain token runs up to the first blank and takes in its quoted part: in "  abc'x' 'q'=" it
    // ends at offset 8, before the space, and the quoted 'q' ends at offset 12, right after its
    // closing apostrophe, leaving = unread.
    EXPECT_EQ(parser.Cursor(), text + 8);
    ASSERT_EQ(parser.ReadToken(token), S_OK);
    EXPECT_STREQ(token, "q");
    EXPECT_EQ(parser.Cursor(), text + 12);
}

TEST(ReadTokenTest, EnforcesTheLengthOfEveryBufferWithoutOverrunningIt)
{
    const int tokenSize = RegistryScriptParser::TokenBufferSize;
    const int nameSize = RegistryScriptParser::NameBufferSize;
    const auto quoted = [](size_t length) { return "'" + std::string(length, 'q') + "'"; };
    const struct {
        std::string text;
        int size;
        bool accepted;
    } cases[] = {
        // Quoted text: at most 4094 single-byte characters.
        {quoted(4094), tokenSize, true},
        {quoted(4095), tokenSize, false},
        {quoted(5000), tokenSize, false},
        // Plain text: whatever fits with its NUL.
        {std::string(4095, 'p'), tokenSize, true},
        {std::string(4096, 'p'), tokenSize, false},
        {std::string(100000, 'p'), tokenSize, false},
        // A value name: at most 259 bytes, quoted or not.
        {std::string(259, 'v'), nameSize, true},
        {std::string(260, 'v'), nameSize, false},
        {quoted(259), nameSize, true},
        {quoted(260), nameSize, false},
        {quoted(4094), nameSize, false},
    };
    for (const auto& c : cases) {
        const Lexed lexed = ReadAll(c.text, c.size);
        EXPECT_EQ(lexed.hr, c.accepted ? S_OK : DISP_E_EXCEPTION) << c.text.size() << " bytes into " << c.size;
        if (c.accepted) {
            ASSERT_EQ(lexed.tokens.size(), 1u);
            // A quoted token loses its two apostrophes, so its length is the text's length minus
            // 2.
            EXPECT_EQ(lexed.tokens[0].size(), c.text[0] == '\'' ? c.text.size() - 2 : c.text.size());
        }
    }
}

TEST(ReadTokenTest, NeverSplitsADoubleByteCharacter)
{
    test_support::ScopedAnsiCodePage sjis(932);
    // 0x95 0x5C is one character; its trail byte is no backslash, and a trail byte 0x27 or 0x20
    // does not occur in this code page, so only whole characters are tested against blanks.
    EXPECT_EQ(ReadAll("\x95\x5C\x83\x5C x").tokens, (Tokens{"\x95\x5C\x83\x5C", "x"}));
    // The double-byte character stays whole, and the doubled apostrophe after it becomes one.
    EXPECT_EQ(ReadAll("'\x95\x5C''s'").tokens, (Tokens{"\x95\x5C's"}));

    // A double-byte character that begins at the 4094th byte of a quoted text still fits.
    const std::string fits = "'" + std::string(4093, 'q') + "\x95\x5C'";
    // 4093 q's plus the two-byte character make 4095 bytes inside the quotes, one more than
    // single-byte quoted text may hold, and they are accepted.
    const Lexed lexed = ReadAll(fits);
    ASSERT_EQ(lexed.hr, S_OK);
    EXPECT_EQ(lexed.tokens[0].size(), 4095u);
    // With 4094 q's first, the character would begin at byte 4095, and the text is refused.
    EXPECT_EQ(ReadAll("'" + std::string(4094, 'q') + "\x95\x5C'").hr, DISP_E_EXCEPTION);

    // In a plain token a double-byte character is copied whole or not at all.
    EXPECT_EQ(ReadAll(std::string(4093, 'p') + "\x95\x5C").hr, S_OK);
    EXPECT_EQ(ReadAll(std::string(4094, 'p') + "\x95\x5C").hr, DISP_E_EXCEPTION);
    EXPECT_EQ(ReadAll(std::string(257, 'v') + "\x95\x5C", RegistryScriptParser::NameBufferSize).hr, S_OK);
    EXPECT_EQ(ReadAll(std::string(258, 'v') + "\x95\x5C", RegistryScriptParser::NameBufferSize).hr, DISP_E_EXCEPTION);
}

TEST(SkipValueTextTest, PassesOverAValueOnlyWhenTheTokenBeginsWithEquals)
{
    // A token beginning with = makes the parser pass over the kind token and the value text after
    // it, unchecked, and read the next token into the buffer; any other token is left as it is,
    // and a value with nothing after it or an unterminated one fails.
    const struct {
        const char* token;
        const char* rest;
        HRESULT hr;
        const char* after;
    } cases[] = {
        {"=", " s 'Arithmetic Class' next", S_OK, "next"},
        {"=", " whatever 'unchecked kind' next", S_OK, "next"},
        {"=x", " b 123 }", S_OK, "}"},
        {"{", " s 'x' next", S_OK, "{"},
        {"=", " s 'x'", DISP_E_EXCEPTION, nullptr},
        {"=", " s", DISP_E_EXCEPTION, nullptr},
        {"=", " s 'unterminated", DISP_E_EXCEPTION, nullptr},
    };
    for (const auto& c : cases) {
        RegistryScriptParser parser(nullptr);
        parser.SetCursor(c.rest);
        char token[RegistryScriptParser::TokenBufferSize];
        lstrcpynA(token, c.token, sizeof token);
        EXPECT_EQ(parser.SkipValueText(token), c.hr) << c.token << c.rest;
        if (c.after != nullptr) {
            EXPECT_STREQ(token, c.after) << c.token << c.rest;
        }
    }
}

TEST(RootKeyFromNameTest, KnowsTheFourteenNamesWithoutRegardToCase)
{
    // The short and the long form of each of the seven roots map to its handle; a near name, empty
    // text or a brace gives null.
    const struct {
        const char* name;
        HKEY key;
    } cases[] = {
        {"HKCR", HKEY_CLASSES_ROOT},
        {"hkcr", HKEY_CLASSES_ROOT},
        {"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
        {"hkey_classes_root", HKEY_CLASSES_ROOT},
        {"HKCU", HKEY_CURRENT_USER},
        {"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
        {"HKLM", HKEY_LOCAL_MACHINE},
        {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
        {"HKU", HKEY_USERS},
        {"HKEY_USERS", HKEY_USERS},
        {"HKPD", HKEY_PERFORMANCE_DATA},
        {"HKEY_PERFORMANCE_DATA", HKEY_PERFORMANCE_DATA},
        {"HKDD", HKEY_DYN_DATA},
        {"HKEY_DYN_DATA", HKEY_DYN_DATA},
        {"HKCC", HKEY_CURRENT_CONFIG},
        {"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
        {"HKCR2", nullptr},
        {"HKC", nullptr},
        {"", nullptr},
        {"{", nullptr},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RegistryScriptParser::RootKeyFromName(c.name), c.key) << c.name;
}

TEST(ValueKindFromNameTest, KnowsTheThreeKindsWithoutRegardToCase)
{
    const struct {
        const char* name;
        VARTYPE type;
    } cases[] = {
        {"S", VT_BSTR}, {"s", VT_BSTR}, {"D", VT_UI4},    {"d", VT_UI4},   {"B", VT_UI1},
        {"b", VT_UI1},  {"", VT_EMPTY}, {"SZ", VT_EMPTY}, {"x", VT_EMPTY}, {"=", VT_EMPTY},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RegistryScriptParser::ValueKindFromName(c.name), c.type) << c.name;
}

}  // namespace
