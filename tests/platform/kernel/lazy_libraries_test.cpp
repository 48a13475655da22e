// ICU and the processor emulator are loaded when a text, a locale or a Windows module first needs
// them: work that stays in ASCII, English and Linux modules leaves them out of the process, and
// the first text or locale beyond that loads ICU and gets the same answers as before.
#include <temporary_registry.h>

#include <oleauto.h>
#include <unicode/uvernum.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

namespace {

#define NUMBREL_TEXT(value)    NUMBREL_TEXT_OF(value)
#define NUMBREL_TEXT_OF(value) #value

constexpr const char* kIcuCommon = "libicuuc.so." NUMBREL_TEXT(U_ICU_VERSION_MAJOR_NUM);
constexpr const char* kIcuNumbers = "libicui18n.so." NUMBREL_TEXT(U_ICU_VERSION_MAJOR_NUM);

bool Loaded(const char* library)
{
    void* handle = dlopen(library, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr)
        return false;
    dlclose(handle);
    return true;
}

std::string DecimalText(const char* text, LCID lcid)
{
    DECIMAL value{};
    std::u16string wide(text, text + std::char_traits<char>::length(text));
    if (FAILED(VarDecFromStr(wide.data(), 0x409, 0, &value)))
        return "bad operand";
    BSTR result = nullptr;
    if (FAILED(VarBstrFromDec(&value, lcid, 0, &result)))
        return "error";
    std::string narrow(reinterpret_cast<const char16_t*>(result),
                       reinterpret_cast<const char16_t*>(result) + SysStringLen(result));
    SysFreeString(result);
    return narrow;
}

class LazyLibraries : public test_support::TemporaryRegistryTest {};

TEST_F(LazyLibraries, AsciiEnglishAndLinuxModulesLeaveIcuAndTheEmulatorUnloaded)
{
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Numbrel", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    RegCloseKey(key);
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\numbrel", 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);
    WCHAR wide[16] = {};
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "Add 1.5", -1, wide, 16), 8);
    char narrow[16] = {};
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, wide, -1, narrow, 16, nullptr, nullptr), 8);
    EXPECT_EQ(DecimalText("2.5", 0x409), "2.5");
    EXPECT_EQ(DecimalText("2.5", LOCALE_INVARIANT), "2.5");
    HMODULE module = LoadLibraryA(NUMBREL_MODULE_PATH);
    ASSERT_NE(module, nullptr);
    FreeLibrary(module);

    EXPECT_FALSE(Loaded(kIcuCommon));
    EXPECT_FALSE(Loaded(kIcuNumbers));
    EXPECT_FALSE(Loaded(NUMBREL_UNICORN_LIBRARY));
}

TEST_F(LazyLibraries, TheFirstTextOrLocaleBeyondThemLoadsIcu)
{
    // A name beyond ASCII is compared by ICU's upper-case mapping.
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_CURRENT_USER, u"\u00e9t\u00e9", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    RegCloseKey(key);
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"\u00c9T\u00c9", 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_TRUE(Loaded(kIcuCommon));

    EXPECT_EQ(DecimalText("2.5", 0x407), "2,5");  // German (Germany)
    EXPECT_TRUE(Loaded(kIcuNumbers));
}

}  // namespace
