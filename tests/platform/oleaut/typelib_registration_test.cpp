// RegisterTypeLib, QueryPathOfRegTypeLib, LoadRegTypeLib and UnRegisterTypeLib against the
// test program's own registry store.
#include "typelib_dump.h"
#include "typelib_test_support.h"

#include <gtest/gtest.h>
#include <numbrel_registry.h>
#include <registry_walk.h>
#include <unicode/uloc.h>

#include <map>
#include <vector>

using namespace typelib_test;

namespace {

// The library's GUID in binary form, passed to the registry APIs; kSampleLibText must stay its
// braced text form, because the tests build HKCR key paths from it and compare the
// Interface\...\TypeLib default value against it.
const GUID kSampleLib = {0x0F1E2D3C, 0x4B5A, 0x4968, {0x87, 0x76, 0x65, 0x54, 0x43, 0x32, 0x21, 0x10}};
const char kSampleLibText[] = "{0F1E2D3C-4B5A-4968-8776-655443322110}";
// The interface key the registration is expected to create for the sample library; kMarshaller is
// the value expected under both its ProxyStubClsid and ProxyStubClsid32 keys.
const char kISampleText[] = "{6B1D2A10-3C4E-4F50-8A61-7B8C9DA0B1C2}";
const char kMarshaller[] = "{00020424-0000-0000-C000-000000000046}";

// The default value (or `value`) of HKCR\<path>, or "<missing>".
std::string Read(const std::string& path, const char* value = nullptr)
{
    // A key that won't open, a failed query and a value that isn't REG_SZ all give "<missing>", so
    // callers can tell an absent value from an empty string "".
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return "<missing>";
    char buffer[1024] = {};
    // One byte short of the buffer, so the zeroed last byte stays a terminator even when the
    // stored string fills the buffer without one.
    DWORD size = sizeof buffer - 1;
    DWORD type = 0;
    const LSTATUS status = RegQueryValueExA(key, value, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS && type == REG_SZ ? std::string(buffer) : "<missing>";
}

// Only checks that the key opens read-only; its values are not looked at.
bool Exists(const std::string& path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// RegCreateKeyExA creates every missing key along the path, so deep paths need no parents written
// first; an ASSERT here returns only from this helper, not from the calling test.
void WriteDefault(const std::string& path, const std::string& value)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The size counts the terminating NUL, so the stored REG_SZ reads back as the same string.
    ASSERT_EQ(RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>(value.size() + 1)),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// Deletes depth-first and quietly does nothing when the path does not open.
void RemoveTree(HKEY parent, const std::string& path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(parent, path.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return;
    for (;;) {
        char name[256];
        DWORD length = sizeof name;
        // Always enumerates index 0, because the recursive call deletes that child and the next
        // one moves into its place; enumeration fails once no children remain.
        if (RegEnumKeyExA(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        RemoveTree(key, name);
    }
    // The key is closed before it is deleted from its parent.
    RegCloseKey(key);
    RegDeleteKeyA(parent, path.c_str());
}

// Every key beneath HKCR\<path>, with its values (name, type and bytes), as one line per key.
void Collect(HKEY parent, const std::string& path, std::map<std::string, std::string>& out)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(parent, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    // Inserts an entry for the root even if it holds no values, so an empty key still shows up in
    // the snapshot.
    out[path];
    test_support::WalkRegistryTree(
        key, path,
        [&](const std::string& keyPath, const std::string& name, DWORD type, const BYTE* data, DWORD size) {
            // Value name, numeric type and raw bytes all go into the line, so two snapshots
            // compare equal only when every one of these matches.
            out[keyPath] += "[" + name + "]" + std::to_string(type) + ":" +
                            std::string(reinterpret_cast<const char*>(data), size) + ";";
        },
        [&](const std::string& keyPath, bool opened) {
            // Keys without values get an entry too, so a leftover empty key makes two snapshots
            // differ.
            if (opened)
                out[keyPath];
        });
    RegCloseKey(key);
}

// A snapshot of both trees; with the roots erased, an empty map means nothing is left beneath
// TypeLib or Interface.
std::map<std::string, std::string> TypeLibraryEntries()
{
    std::map<std::string, std::string> entries;
    Collect(HKEY_CLASSES_ROOT, "TypeLib", entries);
    Collect(HKEY_CLASSES_ROOT, "Interface", entries);
    // The two roots stay once made, as on Windows.
    entries.erase("TypeLib");
    entries.erase("Interface");
    return entries;
}

class Registration : public ::testing::Test {
protected:
    // Both trees are cleared before each test so no registration from an earlier test leaks in; if
    // Load fails the ASSERT ends SetUp with lib still null, which is why TearDown checks it.
    void SetUp() override
    {
        RemoveTree(HKEY_CLASSES_ROOT, "TypeLib");
        RemoveTree(HKEY_CLASSES_ROOT, "Interface");
        path = SamplePath("sample.tlb");
        ASSERT_EQ(Load(path, &lib), S_OK);
    }
    void TearDown() override
    {
        if (lib != nullptr)
            lib->Release();
    }
    // Registers the fixture's lib under whatever file path is given; the u16string buffers outlive
    // the call.
    HRESULT Register(const std::string& file, const std::string& helpDir)
    {
        std::u16string widePath = Wide(file);
        std::u16string wideHelp = Wide(helpDir);
        return RegisterTypeLib(lib, widePath.data(), wideHelp.data());
    }

    ITypeLib* lib = nullptr;
    std::string path;
};

TEST_F(Registration, WritesTheEntriesWindowsWrites)
{
    // Entries go under version 1.0, locale 0 and platform win32, with FLAGS "0" and the help
    // directory exactly as passed.
    ASSERT_EQ(Register(path, SamplesDir() + "/"), S_OK);
    const std::string version = std::string("TypeLib\\") + kSampleLibText + "\\1.0";
    const std::map<std::string, std::string> expected = {
        {version, "Sample 1.0 Type Library"},
        {version + "\\0\\win32", path},
        {version + "\\FLAGS", "0"},
        {version + "\\HELPDIR", SamplesDir() + "/"},
        {std::string("Interface\\") + kISampleText, "ISample"},
        {std::string("Interface\\") + kISampleText + "\\ProxyStubClsid", kMarshaller},
        {std::string("Interface\\") + kISampleText + "\\ProxyStubClsid32", kMarshaller},
        {std::string("Interface\\") + kISampleText + "\\TypeLib", kSampleLibText},
    };
    for (const auto& [key, value] : expected)
        EXPECT_EQ(Read(key), value) << key;
    // Version is a named value, not the default, so it is read separately from the map above.
    EXPECT_EQ(Read(std::string("Interface\\") + kISampleText + "\\TypeLib", "Version"), "1.0");
    // The coclass gets no interface entry.
    EXPECT_FALSE(Exists("Interface\\{1A2B3C4D-5E6F-4071-8293-A4B5C6D7E8F9}"));

    BSTR found = nullptr;
    ASSERT_EQ(QueryPathOfRegTypeLib(kSampleLib, 1, 0, 0, &found), S_OK);
    EXPECT_EQ(Narrow(found), path);
    SysFreeString(found);
    ITypeLib* loaded = nullptr;
    // Requesting 0x409 still finds the entry registered only under locale 0, through the fallback
    // to the neutral locale; equal dumps show the file loaded from the registered path matches the
    // fixture's library.
    ASSERT_EQ(LoadRegTypeLib(kSampleLib, 1, 0, 0x409, &loaded), S_OK);
    EXPECT_EQ(DumpTypeLib(loaded), DumpTypeLib(lib));
    loaded->Release();
}

TEST_F(Registration, UnregistrationRemovesItsEntriesAndOnlyThem)
{
    // An unrelated interface and a 2.0 registration of the same library are written first, so the
    // checks below show that removing 1.0 leaves them untouched.
    WriteDefault("Interface\\{11111111-2222-3333-4444-555555555555}", "Unrelated");
    WriteDefault(std::string("TypeLib\\") + kSampleLibText + "\\2.0\\0\\win32", "/elsewhere/other.tlb");
    ASSERT_EQ(Register(path, ""), S_OK);
    // An empty help directory is stored as an empty string, which Read reports as "" rather than
    // "<missing>".
    EXPECT_EQ(Read(std::string("TypeLib\\") + kSampleLibText + "\\1.0\\HELPDIR"), "");  // empty, not missing

    ASSERT_EQ(UnRegisterTypeLib(kSampleLib, 1, 0, 0, SYS_WIN32), S_OK);
    EXPECT_FALSE(Exists(std::string("TypeLib\\") + kSampleLibText + "\\1.0"));
    EXPECT_FALSE(Exists(std::string("Interface\\") + kISampleText));
    EXPECT_EQ(Read(std::string("TypeLib\\") + kSampleLibText + "\\2.0\\0\\win32"), "/elsewhere/other.tlb");
    EXPECT_EQ(Read("Interface\\{11111111-2222-3333-4444-555555555555}"), "Unrelated");
    ITypeLib* loaded = nullptr;
    EXPECT_EQ(LoadRegTypeLib(kSampleLib, 1, 0, 0, &loaded), TYPE_E_LIBNOTREGISTERED);
    // With nothing left to remove, a second unregistration reports TYPE_E_REGISTRYACCESS rather
    // than S_OK.
    EXPECT_EQ(UnRegisterTypeLib(kSampleLib, 1, 0, 0, SYS_WIN32), TYPE_E_REGISTRYACCESS);
}

// UnRegisterTypeLib with the registry refusing writes from the n-th on, for every n until it gets
// through, alone and beside other registrations of the library: whatever it leaves, the next
// UnRegisterTypeLib removes, so that the entries are exactly those a clean unregistration leaves.
TEST_F(Registration, AnInterruptedUnregistrationIsFinishedByTheNext)
{
    const std::string libKey = std::string("TypeLib\\") + kSampleLibText;
    const std::string platformKey = libKey + "\\1.0\\0\\win32";
    for (const bool besideOthers : {false, true}) {
        RemoveTree(HKEY_CLASSES_ROOT, "TypeLib");
        RemoveTree(HKEY_CLASSES_ROOT, "Interface");
        if (besideOthers) {
            WriteDefault("Interface\\{11111111-2222-3333-4444-555555555555}", "Unrelated");
            WriteDefault(libKey + "\\2.0\\0\\win32", "/elsewhere/other.tlb");
            WriteDefault(libKey + "\\1.0\\409\\win32", "/elsewhere/english.tlb");
            WriteDefault(libKey + "\\1.0\\0\\win64", "/elsewhere/64.tlb");
        }
        // One clean register/unregister pass fixes the baseline: empty when alone, the pre-written
        // entries when beside others.
        ASSERT_EQ(Register(path, SamplesDir() + "/"), S_OK);
        ASSERT_EQ(UnRegisterTypeLib(kSampleLib, 1, 0, 0, SYS_WIN32), S_OK);
        const auto unregistered = TypeLibraryEntries();
        if (!besideOthers) {
            EXPECT_TRUE(unregistered.empty());
        }
        bool complete = false;
        // n counts the writes allowed before refusal; the loop ends at the first n that leaves
        // exactly the baseline, with 100 as a cap.
        for (LONG n = 0; n < 100 && !complete; ++n) {
            const std::string context =
                (besideOthers ? "beside others" : "alone") + std::string(", writes refused after ") + std::to_string(n);
            ASSERT_EQ(Register(path, SamplesDir() + "/"), S_OK) << context;
            PlatformFailRegistryWritesAfter(n);
            const HRESULT first = UnRegisterTypeLib(kSampleLib, 1, 0, 0, SYS_WIN32);
            // -1 stops refusing writes before any check, so the second UnRegisterTypeLib below
            // runs with the registry writable.
            PlatformFailRegistryWritesAfter(-1);
            // Even an interrupted unregistration is expected to return S_OK.
            EXPECT_EQ(first, S_OK) << context;
            complete = TypeLibraryEntries() == unregistered;
            // The second call finds the registration only if the first stopped before its platform key.
            const HRESULT expected = Exists(platformKey) ? S_OK : TYPE_E_REGISTRYACCESS;
            EXPECT_EQ(UnRegisterTypeLib(kSampleLib, 1, 0, 0, SYS_WIN32), expected) << context;
            // Whatever point the first call stopped at, the second must leave exactly the
            // baseline.
            EXPECT_EQ(TypeLibraryEntries(), unregistered) << context << ", unregistered a second time";
        }
        EXPECT_TRUE(complete) << "unregistration never got through";
    }
}

TEST_F(Registration, AnInterfaceTakenOverByAnotherLibraryIsLeftAlone)
{
    ASSERT_EQ(Register(path, ""), S_OK);
    // Pointing the interface's TypeLib value at another library GUID makes the interface no longer
    // this library's, so unregistration must keep its key.
    WriteDefault(std::string("Interface\\") + kISampleText + "\\TypeLib", "{99999999-9999-9999-9999-999999999999}");
    ASSERT_EQ(UnRegisterTypeLib(kSampleLib, 1, 0, 0, SYS_WIN32), S_OK);
    EXPECT_EQ(Read(std::string("Interface\\") + kISampleText), "ISample");
}

TEST_F(Registration, LoadRegTypeLibPicksVersionAndLocale)
{
    const std::string base = std::string("TypeLib\\") + kSampleLibText;
    // Minor versions are hex text: "1.a" is minor 10, "1.b" is 11 and "1.2" is 2, so a request for
    // 1.11 can only be met by 1.b and one for 1.12 by none.
    const std::map<std::string, std::string> registered = {
        {"\\1.0\\0\\win32", "/v1.0-neutral"}, {"\\1.0\\409\\win32", "/v1.0-409"}, {"\\1.a\\9\\win32", "/v1.a-9"},
        {"\\1.a\\0\\win32", "/v1.a-neutral"}, {"\\1.2\\407\\win32", "/v1.2-407"}, {"\\2.0\\0\\win32", "/v2.0"},
        {"\\1.b\\40c\\win32", "/v1.b-40c"},
    };
    for (const auto& [key, value] : registered)
        WriteDefault(base + key, value);
    struct Case {
        WORD major, minor;
        LCID lcid;
        const char* expected;
    };
    // The requested minor is a minimum and the major must match exactly, so {3, 0} finds nothing
    // even though 2.0 is registered; {1, 2, 0x809} falls back to language 9 under 1.a.
    const Case cases[] = {
        {1, 0, 0x409, "/v1.a-9"},    // highest minor of the major wins; primary language before neutral
        {1, 0, 0x10009, "/v1.a-9"},  // a sort order does not change the language
        {1, 0, 0, "/v1.a-neutral"},     {1, 0, 0x40c, "/v1.b-40c"},  // exact locale of the highest version
        {1, 0, 0x407, "/v1.a-neutral"},                              // 1.a has no German: its neutral entry
        {1, 11, 0x407, "/v1.b-40c"},  // 1.b has neither German, neutral nor English: any locale
        {1, 2, 0x809, "/v1.a-9"},       {2, 0, 0x409, "/v2.0"},     {1, 12, 0, ""}, {3, 0, 0, ""},
    };
    for (const Case& c : cases) {
        BSTR found = nullptr;
        const HRESULT hr = QueryPathOfRegTypeLib(kSampleLib, c.major, c.minor, c.lcid, &found);
        // An empty expected path stands for "not registered"; SysFreeString accepts null, so found
        // is freed in both branches.
        if (c.expected[0] == 0) {
            EXPECT_EQ(hr, TYPE_E_LIBNOTREGISTERED) << c.major << "." << c.minor << " " << c.lcid;
        } else {
            EXPECT_EQ(hr, S_OK);
            EXPECT_EQ(Narrow(found), c.expected) << c.major << "." << c.minor << " " << std::hex << c.lcid;
        }
        SysFreeString(found);
    }
}

// A request falls back from its locale to its language with the neutral sublanguage, the neutral
// locale, English (United States), and last to any registered locale, the lowest first; the
// default locales stand for the process's.
TEST_F(Registration, LoadRegTypeLibFallsBackToTheLocalesClientsRelyOn)
{
    // Each case writes one key per listed locale, with the locale text as its path, so the
    // returned path names the locale key that was chosen.
    const std::string base = std::string("TypeLib\\") + kSampleLibText + "\\1.0\\";
    struct Case {
        std::vector<const char*> registered;
        LCID requested;
        const char* processLocale;
        const char* expected;  // the locale key found, empty when none is
    };
    // Worked traces: for {"409", "7", "0"} and 0x807, 807 is absent and language 7 with the
    // neutral sublanguage is "7"; for {"407", "409"} and 0x807, neither 807, 7 nor 0 exists, so
    // English 409 wins over 407; for {"411", "40c"} and 0x407, nothing matches up to English, so
    // the lowest key, 40c, is taken.
    const Case cases[] = {
        {{"409"}, 0, "en_US", "409"},
        {{"409"}, 0x407, "en_US", "409"},
        {{"409"}, 0x411, "en_US", "409"},
        {{"409"}, LOCALE_USER_DEFAULT, "de_DE", "409"},
        {{"409"}, LOCALE_SYSTEM_DEFAULT, "de_DE", "409"},
        {{"409", "411"}, LOCALE_SYSTEM_DEFAULT, "ja_JP", "411"},
        {{"409", "407"}, 0x407, "en_US", "407"},
        {{"409", "407"}, 0x10407, "en_US", "407"},  // a sort order does not change the locale
        {{"409", "7", "0"}, 0x807, "en_US", "7"},
        {{"409", "0"}, 0x807, "en_US", "0"},
        {{"407", "409"}, 0x807, "en_US", "409"},  // another German locale only after English
        {{"411", "40c"}, 0x407, "en_US", "40c"},
        {{"809"}, 0, "en_US", "809"},
        {{}, 0x409, "en_US", ""},
    };
    // The process's ICU default is saved and restored after the loop; the loop uses only EXPECT,
    // so the restore always runs.
    const std::string saved = uloc_getDefault();
    for (const Case& c : cases) {
        // Only TypeLib is cleared between cases; every case writes under the same 1.0 key.
        RemoveTree(HKEY_CLASSES_ROOT, "TypeLib");
        for (const char* locale : c.registered)
            WriteDefault(base + locale + "\\win32", locale);
        UErrorCode status = U_ZERO_ERROR;
        // LOCALE_USER_DEFAULT and LOCALE_SYSTEM_DEFAULT are resolved from this ICU default locale.
        uloc_setDefault(c.processLocale, &status);
        BSTR found = nullptr;
        const HRESULT hr = QueryPathOfRegTypeLib(kSampleLib, 1, 0, c.requested, &found);
        if (c.expected[0] == 0) {
            EXPECT_EQ(hr, TYPE_E_LIBNOTREGISTERED) << std::hex << c.requested;
        } else {
            EXPECT_EQ(hr, S_OK) << std::hex << c.requested << " " << c.processLocale;
            EXPECT_EQ(Narrow(found), c.expected) << std::hex << c.requested << " " << c.processLocale;
        }
        SysFreeString(found);
    }
    UErrorCode status = U_ZERO_ERROR;
    uloc_setDefault(saved.c_str(), &status);
}

TEST_F(Registration, DefaultLocalesStandForTheProcessLocale)
{
    const std::string base = std::string("TypeLib\\") + kSampleLibText;
    WriteDefault(base + "\\1.0\\409\\win32", "/english");
    WriteDefault(base + "\\1.0\\407\\win32", "/german");
    struct Case {
        const char* processLocale;
        LCID requested;
        const char* expected;
    };
    // An explicit LCID such as 0x409 ignores the process locale; only the two default constants
    // follow it.
    const Case cases[] = {
        {"en_US_POSIX", LOCALE_USER_DEFAULT, "/english"},  // the C locale counts as English
        {"en_GB", LOCALE_SYSTEM_DEFAULT, "/english"},
        {"de_DE", LOCALE_USER_DEFAULT, "/german"},
        {"de_DE", 0x409, "/english"},
    };
    const std::string saved = uloc_getDefault();
    for (const Case& c : cases) {
        UErrorCode status = U_ZERO_ERROR;
        uloc_setDefault(c.processLocale, &status);
        BSTR found = nullptr;
        EXPECT_EQ(QueryPathOfRegTypeLib(kSampleLib, 1, 0, c.requested, &found), S_OK) << c.processLocale;
        EXPECT_EQ(Narrow(found), c.expected) << c.processLocale << " " << std::hex << c.requested;
        SysFreeString(found);
    }
    UErrorCode status = U_ZERO_ERROR;
    uloc_setDefault(saved.c_str(), &status);
}

TEST_F(Registration, LoadTypeLibExRegistersOnRequest)
{
    ITypeLib* again = nullptr;
    const std::u16string wide = Wide(path);
    // REGKIND_NONE loads the file without writing any TypeLib entry.
    ASSERT_EQ(LoadTypeLibEx(wide.c_str(), REGKIND_NONE, &again), S_OK);
    again->Release();
    EXPECT_FALSE(Exists(std::string("TypeLib\\") + kSampleLibText));
    // REGKIND_REGISTER writes the file's path under 1.0\0\win32 and, as HELPDIR, the samples
    // directory with a trailing slash.
    ASSERT_EQ(LoadTypeLibEx(wide.c_str(), REGKIND_REGISTER, &again), S_OK);
    again->Release();
    EXPECT_EQ(Read(std::string("TypeLib\\") + kSampleLibText + "\\1.0\\0\\win32"), path);
    EXPECT_EQ(Read(std::string("TypeLib\\") + kSampleLibText + "\\1.0\\HELPDIR"), SamplesDir() + "/");
}

}  // namespace
