/*
 * Exercises the registry's value calls on a key named Values under HKEY_CURRENT_USER, which
 * ValueTest creates before each test and closes after it, with SetA forwarding narrow writes to
 * that key. The tests cover stored types and sizes, the size-query protocol of RegQueryValueExA,
 * conversion between narrow and wide strings, the default value, enumeration order, the
 * name-length limit and deletion. Several tests read or delete a value under a different casing
 * from the one it was written with, which checks that value lookup ignores case.
 */
#include "registry_fixture.h"

#include <numbrel_platform.h>
#include <scoped_ansi_code_page.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

class ValueTest : public RegistryTest {
protected:
    void SetUp() override
    {
        RegistryTest::SetUp();
        key = Create(HKEY_CURRENT_USER, "Values");
    }
    void TearDown() override
    {
        // The handle is closed before the base class's TearDown runs, the reverse of the order in
        // SetUp.
        RegCloseKey(key);
        RegistryTest::TearDown();
    }

    // Passes the reserved argument as 0 and the size in bytes. Data may be null when size is 0, as
    // in the "empty" case, but null data with a nonzero size is refused with ERROR_NOACCESS.
    LSTATUS SetA(const char* name, DWORD type, const void* data, DWORD size)
    {
        return RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size);
    }

    HKEY key = nullptr;
};

TEST_F(ValueTest, TypesAreStoredAsGiven)
{
    const DWORD dword = 0xDEADBEEF;
    const BYTE binary[] = {0, 1, 2, 0xFF};
    const ULONGLONG qword = 0x0123456789ABCDEFull;
    const BYTE none[] = {7};
    struct Case {
        const char* name;
        DWORD type;
        const void* data;
        DWORD size;
    };
    // The case typed 0x1234 checks that a type outside the named constants is stored and returned
    // as given, and "empty" checks a zero-length value.
    const Case cases[] = {
        {"dword", REG_DWORD, &dword, sizeof dword}, {"binary", REG_BINARY, binary, sizeof binary},
        {"qword", REG_QWORD, &qword, sizeof qword}, {"odd", 0x1234, none, sizeof none},
        {"empty", REG_BINARY, nullptr, 0},
    };
    for (const Case& c : cases)
        ASSERT_EQ(SetA(c.name, c.type, c.data, c.size), ERROR_SUCCESS) << c.name;
    for (const Case& c : cases) {
        // Sixteen bytes hold the largest case, the 8-byte qword, and zeroing the buffer makes any
        // stray write visible.
        BYTE buffer[16] = {};
        DWORD size = sizeof buffer;
        DWORD type = 0;
        ASSERT_EQ(RegQueryValueExA(key, c.name, nullptr, &type, buffer, &size), ERROR_SUCCESS) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
        ASSERT_EQ(size, c.size) << c.name;
        // For "empty", c.data is null and size is 0, so the buffer is compared with itself over
        // zero bytes and only the type and size checks matter.
        EXPECT_EQ(std::memcmp(buffer, c.data == nullptr ? buffer : c.data, size), 0) << c.name;
    }
}

TEST_F(ValueTest, SizeProtocol)
{
    // Eight bytes are the seven letters plus the NUL, so every size the store reports below must
    // be 8.
    ASSERT_EQ(SetA("text", REG_SZ, "Numbrel", 8), ERROR_SUCCESS);

    DWORD type = 0;
    DWORD size = 0;
    // No buffer: the size needed.
    ASSERT_EQ(RegQueryValueExA(key, "text", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, DWORD(REG_SZ));
    EXPECT_EQ(size, 8u);
    // Only the type: the value exists.
    EXPECT_EQ(RegQueryValueExA(key, "TEXT", nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
    // A short buffer: ERROR_MORE_DATA with the size needed, nothing written.
    char buffer[16];
    std::memset(buffer, 'x', sizeof buffer);
    // One byte short of the 8 needed, so the call must fail, report 8, and leave the 'x' fill
    // untouched.
    size = 7;
    EXPECT_EQ(RegQueryValueExA(key, "text", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(buffer[0], 'x');
    // Exactly enough.
    size = 8;
    ASSERT_EQ(RegQueryValueExA(key, "text", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size), ERROR_SUCCESS);
    EXPECT_STREQ(buffer, "Numbrel");
    // A buffer without a size, a reserved word: refused.
    EXPECT_EQ(RegQueryValueExA(key, "text", nullptr, &type, reinterpret_cast<BYTE*>(buffer), nullptr),
              ERROR_INVALID_PARAMETER);
    DWORD reserved = 0;
    // A non-null reserved pointer is refused even though it points at zero.
    EXPECT_EQ(RegQueryValueExA(key, "text", &reserved, &type, nullptr, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegQueryValueExA(key, "missing", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
    // Data pointer missing with a size: ERROR_NOACCESS, as Windows answers.
    EXPECT_EQ(SetA("bad", REG_BINARY, nullptr, 4), ERROR_NOACCESS);
}

TEST_F(ValueTest, StringsAreKeptWideAndConvertedForNarrowCallers)
{
    const test_support::ScopedAnsiCodePage windows1252(1252);
    // "café" with its NUL in Windows-1252.
    ASSERT_EQ(SetA("Name", REG_SZ, "caf\xE9", 5), ERROR_SUCCESS);
    BYTE wide[32];
    DWORD size = sizeof wide;
    DWORD type = 0;
    // Reading wide under another casing: the five narrow bytes, NUL included, come back as five
    // UTF-16 units, that is 10 bytes.
    ASSERT_EQ(RegQueryValueExW(key, u"NAME", nullptr, &type, wide, &size), ERROR_SUCCESS);
    ASSERT_EQ(size, 10u);
    EXPECT_EQ(std::memcmp(wide, u"caf\u00E9", 10), 0);

    const char16_t japanese[] = u"\u65E5\u672C";  // two characters and a NUL, 6 bytes wide
    ASSERT_EQ(RegSetValueExW(key, u"Wide", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(japanese), sizeof japanese),
              ERROR_SUCCESS);
    {
        // The code page is switched by hand inside the block and set back to 1252 at its end, so
        // the later narrow calls convert as before.
        PlatformSetAnsiCodePage(932);
        char narrow[8] = {};
        size = 0;
        EXPECT_EQ(RegQueryValueExA(key, "Wide", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
        // The narrow size follows the active code page, not the 6 wide bytes that were stored.
        EXPECT_EQ(size, 5u);  // two double-byte characters and a NUL
        EXPECT_EQ(type, DWORD(REG_EXPAND_SZ));
        size = sizeof narrow;
        EXPECT_EQ(RegQueryValueExA(key, "Wide", nullptr, &type, reinterpret_cast<BYTE*>(narrow), &size), ERROR_SUCCESS);
        EXPECT_STREQ(narrow, "\x93\xFA\x96\x7B");
        PlatformSetAnsiCodePage(1252);
    }

    // A string written without its NUL is kept without one; a multi-string keeps its inner NULs.
    ASSERT_EQ(SetA("NoNul", REG_SZ, "abc", 3), ERROR_SUCCESS);
    ASSERT_EQ(SetA("Multi", REG_MULTI_SZ, "a\0bc\0\0", 6), ERROR_SUCCESS);
    size = sizeof wide;
    // Three narrow bytes become three UTF-16 units, 6 bytes, with no NUL added.
    ASSERT_EQ(RegQueryValueExW(key, u"NoNul", nullptr, &type, wide, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 6u);
    char narrow[8];
    size = sizeof narrow;
    // The six bytes, inner NULs included, convert back to exactly six narrow bytes.
    ASSERT_EQ(RegQueryValueExA(key, "Multi", nullptr, &type, reinterpret_cast<BYTE*>(narrow), &size), ERROR_SUCCESS);
    ASSERT_EQ(size, 6u);
    EXPECT_EQ(std::memcmp(narrow, "a\0bc\0\0", 6), 0);
}

TEST_F(ValueTest, DefaultValueHasAnEmptyName)
{
    DWORD type = 0;
    // The default value does not exist until it is set, so a null name finds nothing.
    EXPECT_EQ(RegQueryValueExA(key, nullptr, nullptr, &type, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(SetA(nullptr, REG_SZ, "one", 4), ERROR_SUCCESS);
    // A null name and an empty name address one value, so "two" replaces "one".
    ASSERT_EQ(SetA("", REG_SZ, "two", 4), ERROR_SUCCESS);  // the same value
    char buffer[8];
    DWORD size = sizeof buffer;
    ASSERT_EQ(RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size), ERROR_SUCCESS);
    EXPECT_STREQ(buffer, "two");

    char name[8] = "junk";
    DWORD length = sizeof name;
    // Enumeration reports the default value at index 0 with a zero-length name and overwrites the
    // "junk" placeholder with an empty string.
    ASSERT_EQ(RegEnumValueA(key, 0, name, &length, nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(length, 0u);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(RegDeleteValueA(key, ""), ERROR_SUCCESS);
    // Deleting through "" removed the value that a null name addresses.
    EXPECT_EQ(RegDeleteValueA(key, nullptr), ERROR_FILE_NOT_FOUND);
}

TEST_F(ValueTest, EnumerationKeepsWritingOrder)
{
    const DWORD values[] = {3, 1, 2};
    const char* names[] = {"Zulu", "alpha", "Mike"};
    for (size_t i = 0; i < 3; ++i)
        ASSERT_EQ(SetA(names[i], REG_DWORD, &values[i], sizeof(DWORD)), ERROR_SUCCESS);
    const DWORD rewritten = 9;
    // The write under a different casing replaces the data of "alpha" but keeps its index 1 and
    // its lower-case spelling, so enumeration yields data 3, 9, 2.
    ASSERT_EQ(SetA("ALPHA", REG_DWORD, &rewritten, sizeof rewritten), ERROR_SUCCESS);  // keeps place and spelling

    const char* expectedNames[] = {"Zulu", "alpha", "Mike"};
    const DWORD expectedData[] = {3, 9, 2};
    for (DWORD index = 0; index < 3; ++index) {
        char name[16];
        DWORD length = sizeof name;
        DWORD type = 0;
        DWORD data = 0;
        DWORD size = sizeof data;
        ASSERT_EQ(RegEnumValueA(key, index, name, &length, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size),
                  ERROR_SUCCESS);
        EXPECT_STREQ(name, expectedNames[index]);
        // The returned length counts characters without the NUL.
        EXPECT_EQ(length, strlen(expectedNames[index]));
        EXPECT_EQ(data, expectedData[index]);
    }
    char name[16];
    DWORD length = sizeof name;
    // Index 3 is one past the last of the three values.
    EXPECT_EQ(RegEnumValueA(key, 3, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

    // A short name buffer, then a short data buffer.
    length = 4;
    // "Zulu" needs five characters with its NUL, so a length of 4 is too short.
    EXPECT_EQ(RegEnumValueA(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    length = sizeof name;
    BYTE small[2];
    DWORD size = sizeof small;
    // A 2-byte buffer cannot hold the DWORD, and size reports the 4 bytes needed.
    EXPECT_EQ(RegEnumValueA(key, 0, name, &length, nullptr, nullptr, small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 4u);

    // Wide enumeration gives the same names.
    char16_t wide[16];
    // For the wide call the length counts char16_t units, not bytes.
    length = 16;
    ASSERT_EQ(RegEnumValueW(key, 1, wide, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(wide, length), u"alpha");
}

TEST_F(ValueTest, ValueNamesMayHoldBackslashesUpToTheLimit)
{
    const DWORD one = 1;
    // A backslash in a value name is a plain character, not a path separator, and the lookup under
    // "A\\B" also ignores case.
    ASSERT_EQ(SetA("a\\b", REG_DWORD, &one, sizeof one), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExA(key, "A\\B", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    // 16383 characters is the longest accepted name, and one more is refused with
    // ERROR_INVALID_PARAMETER.
    const std::string longest(16383, 'v');
    EXPECT_EQ(SetA(longest.c_str(), REG_DWORD, &one, sizeof one), ERROR_SUCCESS);
    const std::string tooLong(16384, 'v');
    EXPECT_EQ(SetA(tooLong.c_str(), REG_DWORD, &one, sizeof one), ERROR_INVALID_PARAMETER);
    DWORD maxName = 0;
    ASSERT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &maxName, nullptr,
                               nullptr, nullptr),
              ERROR_SUCCESS);
    // The longest name in the key is the 16383-character one, which outweighs "a\\b".
    EXPECT_EQ(maxName, 16383u);
}

TEST_F(ValueTest, DeleteValue)
{
    const DWORD one = 1;
    ASSERT_EQ(SetA("gone", REG_DWORD, &one, sizeof one), ERROR_SUCCESS);
    // Deletion matches the name without regard to case, and a second deletion finds nothing.
    EXPECT_EQ(RegDeleteValueA(key, "GONE"), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExA(key, "gone", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteValueA(key, "gone"), ERROR_FILE_NOT_FOUND);
}

}  // namespace
