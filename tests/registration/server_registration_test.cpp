// Whole-module registration over class tables of the tests' own: the rows' registration routines,
// component categories through the platform's categories manager, and the type library found
// beside a module (a copy of the runtime's test module, which carries no type library itself).
#include "registration_fixture.h"

#include <ServerModule.h>
#include <ServerRegistration.h>
#include <TypeLibraryRegistration.h>
#include <comcat.h>
#include <module_test_log.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using registration_test::kLibraryId;
using registration_test::ReadDefault;
using registration_test::RegisteredLibraryPath;

// Both rows of the fixture's table use this class id; the two category ids are the ones
// TwoCategories lists.
const CLSID kTestClass = {0x5B0C1D2E, 0x3F40, 0x4152, {0x86, 0x37, 0x48, 0x59, 0x6A, 0x7B, 0x8C, 0x9D}};
const CATID kCategoryA = {0x1A2B3C4D, 0x0001, 0x4000, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0A}};
const CATID kCategoryB = {0x1A2B3C4D, 0x0002, 0x4000, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0B}};

// RecordUpdate appends its argument to this list, so a test can see which rows were updated and
// with which flag; SetUp empties it before each test.
std::vector<BOOL> updateCalls;
// What RecordUpdate returns; a test sets a failure code to make every row fail, and SetUp puts
// S_OK back.
HRESULT updateResult = S_OK;

HRESULT WINAPI RecordUpdate(BOOL doRegister)
{
    updateCalls.push_back(doRegister);
    return updateResult;
}

// A non-null description routine on a row; the first test shows that RegisterServer then skips
// that row's update routine.
LPCOLESTR WINAPI Described()
{
    return OLESTR("a class registered by other means");
}

// Two entries ended by a zero entry with a null id; the tests expect kCategoryA under Implemented
// Categories and kCategoryB under Required Categories.
const CategoryEntry kCategories[] = {{1, &kCategoryA}, {2, &kCategoryB}, {0, nullptr}};
const CategoryEntry* WINAPI TwoCategories()
{
    return kCategories;
}

// A category routine that lists nothing; NoCategoryListAsksForNoManager shows that such a row
// leads to no request for the categories manager.
const CategoryEntry* WINAPI NoCategories()
{
    return nullptr;
}

std::string Text(REFGUID guid)
{
    // 38 characters of braced GUID text plus the NUL that StringFromGUID2 writes; the copy keeps
    // the 38 and narrows each character, which works because GUID text is plain ASCII.
    OLECHAR wide[39];
    StringFromGUID2(guid, wide, 39);
    return std::string(wide, wide + 38);
}

// A copy of the test module at `path`, loaded, so that its handle names that file.
HMODULE LoadCopy(const fs::path& path)
{
    // copy_file does not create folders, so they are made first; overwrite_existing lets the copy
    // succeed if the file is already there.
    fs::create_directories(path.parent_path());
    fs::copy_file(NUMBREL_TEST_MODULE, path, fs::copy_options::overwrite_existing);
    // The loaded handle names this copy, so anything found beside the module is sought in this
    // folder.
    return LoadLibraryA(path.c_str());
}

class ServerRegistration : public registration_test::Test {
protected:
    void SetUp() override
    {
        registration_test::Test::SetUp();
        // The shared call list, the update result and the module log are reset so each test sees
        // only its own calls.
        updateCalls.clear();
        updateResult = S_OK;
        module_test_log::Clear();
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        static int count = 0;
        // A counter shared by all tests of this fixture gives each test a folder of its own, for
        // example server-1, server-2.
        folder = registration_test::TemporaryRegistryFolder() / ("server-" + std::to_string(++count));
        instance = LoadCopy(folder / "Numbrel.so");
        ASSERT_NE(instance, nullptr);
        // The same loaded copy serves as the module and as the place the type library is sought,
        // and both use the fixture's own table.
        module.instance = instance;
        module.typeLibInstance = instance;
        module.classTable = table;
    }
    void TearDown() override
    {
        // The module is freed and COM is asked to unload in-process servers that report they can
        // go, such as the watched manager copy, before COM is shut down.
        FreeLibrary(instance);
        CoFreeUnusedLibraries();
        CoUninitialize();
    }

    void PutTypeLibraryBesideTheModule()
    {
        // The file goes beside the module as Numbrel.tlb, the name derived from Numbrel.so.
        fs::copy_file(NUMBREL_TLB_WIN64, folder / "Numbrel.tlb", fs::copy_options::overwrite_existing);
    }

    // A categories manager of the test's own: the runtime's test module answers for the manager's
    // class id, so the file's DllMain shows whether the manager was asked for.
    fs::path RegisterWatchedCategoriesManager()
    {
        // The copy is registered under the manager's class id in the test's own HKEY_CLASSES_ROOT,
        // so creating the manager loads this file and logs a process attach with its path.
        const fs::path watched = folder / "manager" / "Manager.so";
        fs::create_directories(watched.parent_path());
        fs::copy_file(NUMBREL_TEST_MODULE, watched, fs::copy_options::overwrite_existing);
        const std::string key = "CLSID\\" + Text(CLSID_StdComponentCategoriesMgr) + "\\InprocServer32";
        HKEY opened = nullptr;
        EXPECT_EQ(
            RegCreateKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &opened, nullptr),
            ERROR_SUCCESS);
        // The size counts the terminating NUL along with the path's characters.
        EXPECT_EQ(RegSetValueExA(opened, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(watched.c_str()),
                                 DWORD(watched.string().size() + 1)),
                  ERROR_SUCCESS);
        RegCloseKey(opened);
        return watched;
    }

    static bool Loaded(const fs::path& file)
    {
        // A process-attach entry with exactly this file name means something loaded the file.
        for (const auto& call : module_test_log::Calls()) {
            if (call.reason == DLL_PROCESS_ATTACH && call.fileName == file.string())
                return true;
        }
        return false;
    }

    // Row 0 has a description routine, row 1 a category routine returning null, and the null row
    // ends the table; tests change row 1's category routine in place before registering.
    ClassEntry table[3] = {
        {&kTestClass, RecordUpdate, nullptr, nullptr, nullptr, Described, nullptr, nullptr},
        {&kTestClass, RecordUpdate, nullptr, nullptr, nullptr, nullptr, NoCategories, nullptr},
        {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    fs::path folder;
    HMODULE instance = nullptr;
    // Value-initialised, so each field that SetUp does not set is zero or null.
    ServerModule module{};
};

// Only row 1 is updated; unregistration calls the same routine with FALSE and removes the type
// library's registration.
TEST_F(ServerRegistration, RegistersEveryUndescribedRowThenTheTypeLibrary)
{
    PutTypeLibraryBesideTheModule();
    EXPECT_EQ(RegisterServer(&module), S_OK);
    EXPECT_EQ(updateCalls, std::vector<BOOL>{TRUE});  // the described row is skipped
    EXPECT_EQ(RegisteredLibraryPath(), (folder / "Numbrel.tlb").string());

    EXPECT_EQ(UnregisterServer(&module), S_OK);
    EXPECT_EQ(updateCalls, (std::vector<BOOL>{TRUE, FALSE}));
    EXPECT_EQ(RegisteredLibraryPath(), "<not registered>");
}

TEST_F(ServerRegistration, AFailingRowStopsBeforeTheTypeLibrary)
{
    PutTypeLibraryBesideTheModule();
    // Every row's update now fails, so RegisterServer returns that code and never gets to register
    // the type library.
    updateResult = DISP_E_EXCEPTION;
    EXPECT_EQ(RegisterServer(&module), DISP_E_EXCEPTION);
    EXPECT_EQ(RegisteredLibraryPath(), "<not registered>");
    // Unregistration tries everything and never fails.
    EXPECT_EQ(UnregisterServer(&module), S_OK);
}

TEST_F(ServerRegistration, AMissingTypeLibraryFailsTheRegistrationButKeepsTheEntries)
{
    // No type library file is put beside the module, so the library step fails after row 1 was
    // updated, and unregistration still returns S_OK.
    const HRESULT result = RegisterServer(&module);
    EXPECT_TRUE(FAILED(result)) << std::hex << result;
    EXPECT_EQ(updateCalls, std::vector<BOOL>{TRUE});
    EXPECT_EQ(UnregisterServer(&module), S_OK);
}

TEST_F(ServerRegistration, CategoriesAreRecordedAndRemovedThroughTheManager)
{
    PutTypeLibraryBesideTheModule();
    table[1].getCategories = TwoCategories;
    ASSERT_EQ(RegisterServer(&module), S_OK);
    const std::string classKey = "CLSID\\" + Text(kTestClass);
    // The manager writes each category as a subkey without a default value, so an existing key
    // answers "<no value>"; after unregistration the parent keys are gone and answer "<missing>".
    EXPECT_EQ(ReadDefault(HKEY_CLASSES_ROOT, classKey + "\\Implemented Categories\\" + Text(kCategoryA)), "<no value>");
    EXPECT_EQ(ReadDefault(HKEY_CLASSES_ROOT, classKey + "\\Required Categories\\" + Text(kCategoryB)), "<no value>");

    ASSERT_EQ(UnregisterServer(&module), S_OK);
    EXPECT_EQ(ReadDefault(HKEY_CLASSES_ROOT, classKey + "\\Implemented Categories"), "<missing>");
    EXPECT_EQ(ReadDefault(HKEY_CLASSES_ROOT, classKey + "\\Required Categories"), "<missing>");
}

TEST_F(ServerRegistration, AFailingSecondCategoryKeepsTheFirstAndStops)
{
    PutTypeLibraryBesideTheModule();
    table[1].getCategories = TwoCategories;
    const std::string classKey = "CLSID\\" + Text(kTestClass);
    HKEY required = nullptr;
    // Required Categories is created ahead and made read-only, so writing kCategoryB beneath it is
    // refused while kCategoryA has already been written under Implemented Categories.
    ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, (classKey + "\\Required Categories").c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &required, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(required);
    ASSERT_EQ(PlatformSetRegistryKeyReadOnly(HKEY_CLASSES_ROOT, (classKey + "\\Required Categories").c_str(), TRUE),
              ERROR_SUCCESS);

    // The access-denied Win32 error comes back as an HRESULT, and registration stops before the
    // type library.
    EXPECT_EQ(RegisterServer(&module), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    EXPECT_EQ(ReadDefault(HKEY_CLASSES_ROOT, classKey + "\\Implemented Categories\\" + Text(kCategoryA)), "<no value>");
    EXPECT_EQ(RegisteredLibraryPath(), "<not registered>");
}

TEST_F(ServerRegistration, NoCategoryListAsksForNoManager)
{
    PutTypeLibraryBesideTheModule();
    // With row 1's category routine returning null, neither registration nor unregistration
    // creates the manager, so its watched file is never loaded.
    const fs::path manager = RegisterWatchedCategoriesManager();
    ASSERT_EQ(RegisterServer(&module), S_OK);
    ASSERT_EQ(UnregisterServer(&module), S_OK);
    EXPECT_FALSE(Loaded(manager));

    // The same table with a list does ask for it (the test module serves no such class, which
    // registers nothing and fails nothing).
    table[1].getCategories = TwoCategories;
    EXPECT_EQ(RegisterServer(&module), S_OK);
    EXPECT_TRUE(Loaded(manager));
}

// One placement of module and type library relative to the case's folder; the name labels the
// instantiated test.
struct TlbCase {
    const char* name;
    const char* modulePath;  // below the test's folder
    const char* tlbPath;     // where the type library file is put, below the test's folder
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const TlbCase& row, std::ostream* out)
{
    *out << row.name;
}

class TypeLibraryLocation : public registration_test::Test, public testing::WithParamInterface<TlbCase> {};

TEST_P(TypeLibraryLocation, FindsTheFileBesideTheModuleByTheLastDot)
{
    // Each case gets a folder of its own, location-1, location-2 and so on, with no shared
    // fixture.
    static int count = 0;
    const fs::path folder = registration_test::TemporaryRegistryFolder() / ("location-" + std::to_string(++count));
    HMODULE instance = LoadCopy(folder / GetParam().modulePath);
    ASSERT_NE(instance, nullptr);
    fs::copy_file(NUMBREL_TLB_WIN64, folder / GetParam().tlbPath, fs::copy_options::overwrite_existing);

    ServerModule module{};
    module.typeLibInstance = instance;
    BSTR path = nullptr;
    ITypeLib* library = nullptr;
    // The caller owns the returned BSTR and the library reference, both released just below.
    ASSERT_EQ(LoadModuleTypeLibrary(module.typeLibInstance, &path, &library), S_OK);
    EXPECT_EQ(std::string(path, path + SysStringLen(path)), (folder / GetParam().tlbPath).string());
    library->Release();
    SysFreeString(path);

    ASSERT_EQ(RegisterModuleTypeLibrary(module.typeLibInstance), S_OK);
    EXPECT_EQ(RegisteredLibraryPath(), (folder / GetParam().tlbPath).string());
    // HELPDIR is the type library's folder with a trailing slash; for the extension case that is
    // the case's folder followed by lib/.
    const std::string helpFolder = (folder / GetParam().tlbPath).parent_path().string() + "/";
    EXPECT_EQ(ReadDefault(HKEY_CLASSES_ROOT, "TypeLib\\" + Text(kLibraryId) + "\\1.0\\HELPDIR"), helpFolder);

    EXPECT_EQ(UnregisterModuleTypeLibrary(module.typeLibInstance), S_OK);
    EXPECT_EQ(RegisteredLibraryPath(), "<not registered>");
    FreeLibrary(instance);
}

// The cut is at the last dot anywhere in the path, even inside a folder name: tools.old/Numbrel
// gives tools.tlb beside tools.old, Numbrel.test.so gives Numbrel.test.tlb, and a path without a
// dot gets .tlb appended.
INSTANTIATE_TEST_SUITE_P(DotRules, TypeLibraryLocation,
                         testing::Values(TlbCase{"extension", "lib/Numbrel.so", "lib/Numbrel.tlb"},
                                         TlbCase{"dot_in_folder_only", "tools.old/Numbrel", "tools.tlb"},
                                         TlbCase{"no_dot_at_all", "plain/Numbrel", "plain/Numbrel.tlb"},
                                         TlbCase{"last_of_several_dots", "lib/Numbrel.test.so",
                                                 "lib/Numbrel.test.tlb"}),
                         [](const testing::TestParamInfo<TlbCase>& row) { return std::string(row.param.name); });

TEST_F(ServerRegistration, NeitherModuleNorFileGivesTheSecondLoadsFailure)
{
    BSTR path = nullptr;
    ITypeLib* library = nullptr;
    // No type library is put beside the module and the copy carries none, so loading fails; both
    // out-parameters come back null, and register and unregister return that same failure.
    const HRESULT result = LoadModuleTypeLibrary(module.typeLibInstance, &path, &library);
    EXPECT_TRUE(FAILED(result));
    EXPECT_EQ(path, nullptr);
    EXPECT_EQ(library, nullptr);
    EXPECT_EQ(RegisterModuleTypeLibrary(module.typeLibInstance), result);
    EXPECT_EQ(UnregisterModuleTypeLibrary(module.typeLibInstance), result);
}

}  // namespace
