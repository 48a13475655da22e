// The registry editor's text of each kind of value and key, read from a registry file of the
// test's own.
#include "registry_export.h"

#include <temporary_folder.h>

#include <numbrel_registry.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace numbrel {
namespace {

// Each test gets its own registry database file in a fresh temporary folder, opened by
// PlatformOpenRegistry before it and closed after it, so the Reg* calls act on that file.
class RegistryExport : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An empty path means the temporary folder could not be made.
        ASSERT_FALSE(folder_.empty());
        ASSERT_EQ(PlatformOpenRegistry((folder_ / "registry.db").c_str()), ERROR_SUCCESS);
    }
    void TearDown() override { PlatformCloseRegistry(); }

    static void Set(HKEY key, const char16_t* name, DWORD type, const void* data, DWORD size)
    {
        ASSERT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    }

    // Must stay declared before folder_: members are built in declaration order, and folder_
    // copies this folder's path.
    const test_support::TemporaryFolder temporary_{"numbrel-export"};
    const std::filesystem::path folder_ = temporary_.Path();
};

TEST_F(RegistryExport, EachValueKindInTheEditorsText)
{
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Test", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    // sizeof includes the terminating null, so the stored text ends in 0. The é appears in the
    // export as UTF-8 bytes C3 A9.
    const char16_t text[] = u"C:\\Program Files\\\"x\" \u00E9";
    Set(key, u"", REG_SZ, text, sizeof text);
    // Size 2 stores only the terminator, an empty text; the quote in the name is escaped in the
    // export.
    Set(key, u"quote\"d", REG_SZ, u"", 2);
    const DWORD number = 42;
    Set(key, u"Number", REG_DWORD, &number, sizeof number);
    const BYTE bytes[] = {0x00, 0x01, 0xAB, 0xFF};
    Set(key, u"Binary", REG_BINARY, bytes, sizeof bytes);
    // REG_EXPAND_SZ is exported as hex(2) bytes: "%PATH%" and its terminator give seven bytes.
    const char16_t expand[] = u"%PATH%";
    Set(key, u"Expand", REG_EXPAND_SZ, expand, sizeof expand);
    // An inner null makes the export use hex(1) bytes instead of quoted text; as the expected text
    // shows, a,0,b,0 becomes 61,00,62,00.
    const char16_t inner[] = {u'a', 0, u'b', 0};
    Set(key, u"Inner", REG_SZ, inner, sizeof inner);
    // A line break in a text would start a line of its own, read back as a key or a value.
    const char16_t lines[] = u"a\r\nb";
    Set(key, u"Lines", REG_SZ, lines, sizeof lines);
    const char16_t header[] = u"\n[X]";
    Set(key, u"Header", REG_SZ, header, sizeof header);
    const char16_t carriageReturn[] = u"a\rb";
    Set(key, u"Return", REG_SZ, carriageReturn, sizeof carriageReturn);
    // A REG_QWORD is listed in memory order, low byte first: 0x0102030405060708 gives
    // 08,07,...,01.
    const unsigned long long big = 0x0102030405060708ULL;
    Set(key, u"Quad", REG_QWORD, &big, sizeof big);
    // Forty bytes run past one line: the first line holds 22 bytes (00 to 15) and ends in a
    // backslash, and the rest follows after two spaces.
    std::vector<BYTE> lots(40);
    for (size_t i = 0; i < lots.size(); ++i)
        lots[i] = static_cast<BYTE>(i);
    Set(key, u"Long", REG_BINARY, lots.data(), static_cast<DWORD>(lots.size()));
    HKEY child = nullptr;
    ASSERT_EQ(RegCreateKeyExW(key, u"Child", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr), ERROR_SUCCESS);
    RegCloseKey(child);
    RegCloseKey(key);

    std::string out;
    CallFailure failure;
    // The lowercase short root "hkcu" is accepted and written out as HKEY_CURRENT_USER.
    ASSERT_EQ(ExportRegistry("hkcu\\Software\\Test", out, failure), S_OK) << failure.description;
    EXPECT_EQ(out, "REGEDIT4\n\n"
                   "[HKEY_CURRENT_USER\\Software\\Test]\n"
                   "@=\"C:\\\\Program Files\\\\\\\"x\\\" \xC3\xA9\"\n"
                   "\"quote\\\"d\"=\"\"\n"
                   "\"Number\"=dword:0000002a\n"
                   "\"Binary\"=hex:00,01,ab,ff\n"
                   "\"Expand\"=hex(2):25,50,41,54,48,25,00\n"
                   "\"Inner\"=hex(1):61,00,62,00\n"
                   "\"Lines\"=hex(1):61,0d,0a,62,00\n"
                   "\"Header\"=hex(1):0a,5b,58,5d,00\n"
                   "\"Return\"=hex(1):61,0d,62,00\n"
                   "\"Quad\"=hex(b):08,07,06,05,04,03,02,01\n"
                   "\"Long\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,\\\n"
                   "  16,17,18,19,1a,1b,1c,1d,1e,1f,20,21,22,23,24,25,26,27\n"
                   "\n"
                   "[HKEY_CURRENT_USER\\Software\\Test\\Child]\n"
                   "\n");
}

TEST_F(RegistryExport, WholeRegistryHasEveryRootThatHoldsAnything)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"A", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    std::string out;
    CallFailure failure;
    ASSERT_EQ(ExportRegistry("", out, failure), S_OK);
    // An empty path exports every root that holds anything; here only HKEY_LOCAL_MACHINE has a
    // key.
    EXPECT_EQ(out, "REGEDIT4\n\n[HKEY_LOCAL_MACHINE]\n\n[HKEY_LOCAL_MACHINE\\A]\n\n");

    out.clear();
    EXPECT_EQ(ExportRegistry("HKLM\\Missing", out, failure), HRESULT(0x80070002));
    EXPECT_EQ(failure.source, "RegOpenKeyEx");
    // Unknown root names and roots with extra characters are rejected, and full root names are
    // accepted in lowercase.
    EXPECT_FALSE(IsRegistryPath("HKXX\\A"));
    EXPECT_FALSE(IsRegistryPath("HKCRX"));
    EXPECT_TRUE(IsRegistryPath("hkey_classes_root"));
}

}  // namespace
}  // namespace numbrel
