// DllRegisterServer and DllUnregisterServer of the real module, loaded from copies of its file in
// folders of the test's own, into fresh registry stores.
#include "registration_fixture.h"

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using registration_test::Picture;
using registration_test::ReadDefault;
using registration_test::RegisteredLibraryPath;

// The signature shared by DllRegisterServer and DllUnregisterServer, which take no arguments and
// return an HRESULT.
typedef HRESULT(STDAPICALLTYPE* EntryPoint)();

// What the registration script writes, for a module at `path`.
std::vector<std::string> ScriptEntries(const std::string& path)
{
    // Each line is either a key path or "key|name=data", with @ for the default value, matching
    // the form of the lines that Picture returns.
    const std::string classKey = "CLSID\\{3F6A2C81-57D4-4E0B-9A1C-6B2E8D4F7A35}";
    std::vector<std::string> lines = {
        "CLSID",
        classKey,
        classKey + "|@=Arithmetic Class",
        classKey + "\\InprocServer32",
        classKey + "\\InprocServer32|@=" + path,
        classKey + "\\InprocServer32|ThreadingModel=Apartment",
        classKey + "\\ProgID",
        classKey + "\\ProgID|@=Numbrel.Arithmetic.1",
        classKey + "\\Programmable",
        classKey + "\\TypeLib",
        classKey + "\\TypeLib|@={C41E9B07-2D86-4F53-B7A9-0E5C3D18F264}",
        classKey + "\\VersionIndependentProgID",
        classKey + "\\VersionIndependentProgID|@=Numbrel.Arithmetic",
        "Numbrel.Arithmetic",
        "Numbrel.Arithmetic.1",
        "Numbrel.Arithmetic.1\\CLSID",
        "Numbrel.Arithmetic.1\\CLSID|@={3F6A2C81-57D4-4E0B-9A1C-6B2E8D4F7A35}",
        "Numbrel.Arithmetic.1|@=Arithmetic Class",
        "Numbrel.Arithmetic\\CLSID",
        "Numbrel.Arithmetic\\CLSID|@={3F6A2C81-57D4-4E0B-9A1C-6B2E8D4F7A35}",
        "Numbrel.Arithmetic\\CurVer",
        "Numbrel.Arithmetic\\CurVer|@=Numbrel.Arithmetic.1",
        "Numbrel.Arithmetic|@=Arithmetic Class",
    };
    // The comparison below expects Picture to list its lines in this same sorted order.
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The lines of a picture outside the type library's own entries (TypeLib, Interface).
std::vector<std::string> WithoutTypeLibraryEntries(const std::vector<std::string>& lines)
{
    std::vector<std::string> kept;
    for (const std::string& line : lines) {
        // rfind with position 0 is a prefix test, so only lines that begin with TypeLib or
        // Interface are dropped, and the CLSID\...\TypeLib lines stay.
        if (line.rfind("TypeLib", 0) != 0 && line.rfind("Interface", 0) != 0)
            kept.push_back(line);
    }
    return kept;
}

class NumbrelRegistration : public registration_test::Test {
protected:
    // A copy of Numbrel.so at `path` below a folder of this test, loaded. Without its resource
    // section the copy has neither a script nor a type library to find.
    void LoadModuleAt(const std::string& relativePath, bool withResources = true)
    {
        // The static counter gives every load in the process its own folder, numbrel-1, numbrel-2
        // and so on, so no copy is written over the file of an earlier load.
        static int count = 0;
        modulePath =
            registration_test::TemporaryRegistryFolder() / ("numbrel-" + std::to_string(++count)) / relativePath;
        fs::create_directories(modulePath.parent_path());
        fs::copy_file(NUMBREL_MODULE, modulePath, fs::copy_options::overwrite_existing);
        if (!withResources) {
            // objcopy runs through the shell with the path in single quotes, and the test fails if
            // it exits with a nonzero status.
            const std::string strip = "objcopy --remove-section=.rsrc_numbrel '" + modulePath.string() + "'";
            ASSERT_EQ(system(strip.c_str()), 0);
        }
        module = LoadLibraryA(modulePath.c_str());
        ASSERT_NE(module, nullptr) << GetLastError();
    }
    void TearDown() override
    {
        if (module != nullptr)
            FreeLibrary(module);
    }

    HRESULT Call(const char* name)
    {
        // GetProcAddress's result is cast through a plain function pointer to EntryPoint. A
        // missing export records a test failure and returns E_FAIL instead of calling a null
        // pointer.
        auto entry = reinterpret_cast<EntryPoint>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
        EXPECT_NE(entry, nullptr) << name;
        return entry != nullptr ? entry() : E_FAIL;
    }

    fs::path modulePath;
    HMODULE module = nullptr;
};

TEST_F(NumbrelRegistration, WritesExactlyTheScriptsEntriesAndTheTypeLibrary)
{
    LoadModuleAt("Numbrel.so");
    ASSERT_EQ(Call("DllRegisterServer"), S_OK);
    EXPECT_EQ(WithoutTypeLibraryEntries(Picture(HKEY_CLASSES_ROOT)), ScriptEntries(modulePath.string()));
    EXPECT_EQ(RegisteredLibraryPath(), modulePath.string());
    EXPECT_EQ(ReadDefault(HKEY_CLASSES_ROOT, "TypeLib\\{C41E9B07-2D86-4F53-B7A9-0E5C3D18F264}\\1.0\\HELPDIR"),
              modulePath.parent_path().string() + "/");
    EXPECT_EQ(ReadDefault(HKEY_CLASSES_ROOT, "Interface\\{8D2B5F46-A13C-4B79-8E02-F7C4196D3B5A}"), "IArithmetic");

    // Registering again gives the same registry.
    const std::vector<std::string> first = Picture(HKEY_CLASSES_ROOT);
    ASSERT_EQ(Call("DllRegisterServer"), S_OK);
    // A second registration must leave the whole picture unchanged, type library entries included.
    EXPECT_EQ(Picture(HKEY_CLASSES_ROOT), first);
}

TEST_F(NumbrelRegistration, APathWithAnApostropheReachesTheRegistryUnchanged)
{
    LoadModuleAt("O'Brien's tools/Numbrel.so");
    ASSERT_EQ(Call("DllRegisterServer"), S_OK);
    EXPECT_EQ(ReadDefault(HKEY_CLASSES_ROOT, "CLSID\\{3F6A2C81-57D4-4E0B-9A1C-6B2E8D4F7A35}\\InprocServer32"),
              modulePath.string());
    EXPECT_EQ(RegisteredLibraryPath(), modulePath.string());
}

TEST_F(NumbrelRegistration, UnregisteringLeavesOnlyTheClassesKey)
{
    LoadModuleAt("Numbrel.so");
    ASSERT_EQ(Call("DllRegisterServer"), S_OK);
    ASSERT_EQ(Call("DllUnregisterServer"), S_OK);
    // Only the top-level CLSID key survives, and both ProgID keys and the class key are removed.
    EXPECT_EQ(WithoutTypeLibraryEntries(Picture(HKEY_CLASSES_ROOT)), std::vector<std::string>{"CLSID"});
    EXPECT_EQ(RegisteredLibraryPath(), "<not registered>");
    EXPECT_EQ(ReadDefault(HKEY_CLASSES_ROOT, "Interface\\{8D2B5F46-A13C-4B79-8E02-F7C4196D3B5A}"), "<missing>");
    // A second unregistration finds nothing to remove and still succeeds.
    EXPECT_EQ(Call("DllUnregisterServer"), S_OK);
    EXPECT_EQ(WithoutTypeLibraryEntries(Picture(HKEY_CLASSES_ROOT)), std::vector<std::string>{"CLSID"});
}

TEST_F(NumbrelRegistration, WithoutResourcesRegistrationFailsAndUnregistrationSucceeds)
{
    LoadModuleAt("Numbrel.so", false);
    const HRESULT registered = Call("DllRegisterServer");
    // Masking keeps the upper 16 bits, so any Win32 error wrapped as a failure HRESULT passes,
    // whatever its code.
    EXPECT_EQ(registered & 0xFFFF0000, HRESULT(0x80070000)) << std::hex << registered;
    // A failed registration leaves the classes root completely empty, without even the CLSID key.
    EXPECT_EQ(Picture(HKEY_CLASSES_ROOT), std::vector<std::string>{});
    EXPECT_EQ(Call("DllUnregisterServer"), S_OK);
}

}  // namespace
