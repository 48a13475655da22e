/*
 * Tests in-process activation through the class registry: ProgID lookup, CoCreateInstance,
 * CoGetClassObject, and the unloading done by CoFreeUnusedLibraries and CoUninitialize. The test
 * module writes each load and unload to module_test_log, and Count tallies those entries to show
 * how many times it was loaded and unloaded. SetUp registers CLSID_TestValue with its server path
 * and ProgIDs. TearDown frees unused libraries and expects the module to be gone, so every test
 * must release all objects, factories and server locks it takes.
 */
#include "class_registry_fixture.h"
#include "module_test_log.h"
#include "module_test_server.h"

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The build supplies both paths: the test module, and a module that exports no class entry points.
const std::string testModule = NUMBREL_TEST_MODULE;
const std::string moduleWithoutClasses = NUMBREL_MODULE_WITHOUT_CLASSES;

using class_registry::ClassKey;
using class_registry::SetClassKey;

// {6E1D1B0A-2F4C-4B8E-9C3D-5A7B8C9D0E20}: served by the test module under a class id it does not know.
constexpr CLSID unknownToModule = {0x6E1D1B0A, 0x2F4C, 0x4B8E, {0x9C, 0x3D, 0x5A, 0x7B, 0x8C, 0x9D, 0x0E, 0x20}};

// An outer object that the test class refuses to be aggregated by; it is never called.
struct OuterObject final : public IUnknown {
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppvObject) override
    {
        *ppvObject = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
};

// The count covers only calls made since module_test_log::Clear in SetUp.
size_t Count(DWORD reason)
{
    size_t count = 0;
    for (const auto& call : module_test_log::Calls())
        count += call.reason == reason ? 1 : 0;
    return count;
}

class Activation : public class_registry::Test {
protected:
    void SetUp() override
    {
        // The base fixture's setup runs before any class key is written.
        class_registry::Test::SetUp();
        module_test_log::Clear();
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        SetClassKey(ClassKey(CLSID_TestValue), "Test value");
        SetClassKey(ClassKey(CLSID_TestValue, "InprocServer32"), testModule);
        // The versioned ProgID and the plain one both name the class id, and the plain one's
        // CurVer points to the versioned one.
        SetClassKey(ClassKey(CLSID_TestValue, "ProgID"), "Test.Value.1");
        SetClassKey("Test.Value.1\\CLSID", "{6E1D1B0A-2F4C-4B8E-9C3D-5A7B8C9D0E1F}");
        SetClassKey("Test.Value\\CLSID", "{6E1D1B0A-2F4C-4B8E-9C3D-5A7B8C9D0E1F}");
        SetClassKey("Test.Value\\CurVer", "Test.Value.1");
    }
    void TearDown() override
    {
        // Freeing unused libraries first lets a module with no live objects unload before the
        // check below.
        CoFreeUnusedLibraries();
        EXPECT_EQ(GetModuleHandleA(testModule.c_str()), nullptr) << "a test left the module loaded";
        // This matches the CoInitialize in SetUp. A test that uninitializes by itself must
        // initialize again so this pairing still holds.
        CoUninitialize();
    }

    static LONG ValueOf(ITestValue* object)
    {
        LONG value = 0;
        // EXPECT rather than ASSERT, so a failure is recorded and the caller still gets a value to
        // compare.
        EXPECT_EQ(object->GetValue(&value), S_OK);
        return value;
    }
};

TEST_F(Activation, CreatesTheObjectFromItsProgIDThroughTheRegistry)
{
    CLSID classId;
    ASSERT_EQ(CLSIDFromProgID(u"Test.Value", &classId), S_OK);
    ITestValue* object = nullptr;
    ASSERT_EQ(
        CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, IID_ITestValue, reinterpret_cast<void**>(&object)),
        S_OK);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(ValueOf(object), kTestValueAnswer);
    // The first log entry must name the path the registry gave, which shows the module was loaded
    // from InprocServer32.
    EXPECT_EQ(Count(DLL_PROCESS_ATTACH), 1u);
    EXPECT_EQ(module_test_log::Calls().at(0).fileName, testModule);

    // A second object comes from the module already loaded.
    IUnknown* second = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_TestValue, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&second)),
              S_OK);
    EXPECT_EQ(Count(DLL_PROCESS_ATTACH), 1u);
    second->Release();
    object->Release();
}

TEST_F(Activation, CoFreeUnusedLibrariesUnloadsOnlyModulesThatCanUnloadNow)
{
    ITestValue* object = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_TestValue, nullptr, CLSCTX_INPROC_SERVER, IID_ITestValue,
                               reinterpret_cast<void**>(&object)),
              S_OK);
    // With an object still alive the module cannot unload, so nothing is detached yet.
    CoFreeUnusedLibraries();
    EXPECT_EQ(Count(DLL_PROCESS_DETACH), 0u);
    EXPECT_EQ(ValueOf(object), kTestValueAnswer);  // the module is still there to answer
    object->Release();
    CoFreeUnusedLibraries();
    EXPECT_EQ(Count(DLL_PROCESS_DETACH), 1u);
    EXPECT_EQ(GetModuleHandleA(testModule.c_str()), nullptr);

    // A class factory held, or a server lock, keeps the module loaded as well.
    IClassFactory* factory = nullptr;
    ASSERT_EQ(CoGetClassObject(CLSID_TestValue, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    // The module was unloaded at the second CoFreeUnusedLibraries, so fetching the factory loads
    // it a second time.
    EXPECT_EQ(Count(DLL_PROCESS_ATTACH), 2u);
    // The server lock alone keeps the module loaded after the factory is released: the detach
    // count stays 1.
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    factory->Release();
    CoFreeUnusedLibraries();
    EXPECT_EQ(Count(DLL_PROCESS_DETACH), 1u);
    ASSERT_EQ(CoGetClassObject(CLSID_TestValue, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    // Unlocking through a new factory and releasing it lets the next free unload the module: 2
    // detaches.
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    factory->Release();
    CoFreeUnusedLibraries();
    EXPECT_EQ(Count(DLL_PROCESS_DETACH), 2u);
}

TEST_F(Activation, TheLastCoUninitializeUnloadsUnusedModules)
{
    IUnknown* object = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_TestValue, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&object)),
              S_OK);
    object->Release();
    // This CoUninitialize ends the thread's initialization and unloads the module whose object was
    // released. CoInitialize afterwards restores the state TearDown expects.
    CoUninitialize();
    EXPECT_EQ(Count(DLL_PROCESS_DETACH), 1u);
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
}

TEST_F(Activation, FailuresOfTheRegistrationAndOfTheModule)
{
    // The test module is registered under a class id it does not serve, so the refusal comes from
    // the module itself.
    SetClassKey(ClassKey(unknownToModule, "InprocServer32"), testModule);
    const CLSID noValue = {1, 0, 0, {1}};
    // A server key created with no value.
    class_registry::CreateClassKey(ClassKey(noValue, "InprocServer32"));
    const CLSID emptyValue = {2, 0, 0, {2}};
    SetClassKey(ClassKey(emptyValue, "InprocServer32"), "");
    const CLSID missingFile = {3, 0, 0, {3}};
    SetClassKey(ClassKey(missingFile, "InprocServer32"),
                class_registry::TemporaryRegistryFolder().string() + "/missing.so");
    const CLSID notAModule = {4, 0, 0, {4}};
    const std::string textFile = (class_registry::TemporaryRegistryFolder() / "text.so").string();
    // A text file with a module's file name, which cannot be loaded.
    std::ofstream(textFile) << "not a module\n";
    SetClassKey(ClassKey(notAModule, "InprocServer32"), textFile);
    const CLSID noEntryPoints = {5, 0, 0, {5}};
    SetClassKey(ClassKey(noEntryPoints, "InprocServer32"), moduleWithoutClasses);
    const CLSID unregistered = {6, 0, 0, {6}};
    // This class has a key and a ProgID but no InprocServer32.
    SetClassKey(ClassKey(unregistered, "ProgID"), "Test.Unregistered");  // a class key without a server

    const struct {
        const CLSID* classId;
        DWORD context;
        HRESULT result;
    } cases[] = {
        {&unregistered, CLSCTX_INPROC_SERVER, REGDB_E_CLASSNOTREG},
        {&CLSID_NULL, CLSCTX_INPROC_SERVER, REGDB_E_CLASSNOTREG},
        {&CLSID_TestValue, CLSCTX_LOCAL_SERVER, REGDB_E_CLASSNOTREG},
        {&noValue, CLSCTX_INPROC_SERVER, CO_E_DLLNOTFOUND},
        {&emptyValue, CLSCTX_INPROC_SERVER, CO_E_DLLNOTFOUND},
        {&missingFile, CLSCTX_INPROC_SERVER, HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)},
        {&notAModule, CLSCTX_INPROC_SERVER, HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT)},
        {&noEntryPoints, CLSCTX_INPROC_SERVER, CO_E_ERRORINDLL},
        {&unknownToModule, CLSCTX_INPROC_SERVER, CLASS_E_CLASSNOTAVAILABLE},  // the module's own answer
    };
    for (const auto& test : cases) {
        // The out pointer starts as its own address, a non-null value, so the check shows the call
        // really wrote null on failure.
        void* object = &object;
        EXPECT_EQ(CoCreateInstance(*test.classId, nullptr, test.context, IID_IUnknown, &object), test.result)
            << std::hex << test.classId->Data1;
        EXPECT_EQ(object, nullptr);
        object = &object;
        EXPECT_EQ(CoGetClassObject(*test.classId, test.context, nullptr, IID_IClassFactory, &object), test.result);
        EXPECT_EQ(object, nullptr);
    }
    // The module that had no DllGetClassObject was not kept.
    EXPECT_EQ(GetModuleHandleA(moduleWithoutClasses.c_str()), nullptr);

    // The object's own refusals come back unchanged.
    void* object = &object;
    // The class refuses aggregation before it could call the outer object.
    OuterObject outer;
    EXPECT_EQ(CoCreateInstance(CLSID_TestValue, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(object, nullptr);
    // The object does not answer for IClassFactory, and its E_NOINTERFACE comes back as is.
    EXPECT_EQ(CoCreateInstance(CLSID_TestValue, nullptr, CLSCTX_INPROC_SERVER, IID_IClassFactory, &object),
              E_NOINTERFACE);
    // A null out pointer is refused with E_INVALIDARG.
    EXPECT_EQ(CoCreateInstance(CLSID_TestValue, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr), E_INVALIDARG);
    EXPECT_EQ(CoGetClassObject(CLSID_TestValue, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, nullptr),
              E_INVALIDARG);
}

TEST_F(Activation, AnExpandableServerPathTakesItsVariablesFromTheEnvironment)
{
    const std::string module(testModule);
    // The module path is split at its last slash. For "/a/b/mod.so" the variable holds "/a/b", and
    // the key holds "%NUMBREL_TEST_MODULE_FOLDER%/mod.so" as a REG_EXPAND_SZ.
    const size_t slash = module.rfind('/');
    setenv("NUMBREL_TEST_MODULE_FOLDER", module.substr(0, slash).c_str(), 1);
    SetClassKey(ClassKey(CLSID_TestValue, "InprocServer32"), "%NUMBREL_TEST_MODULE_FOLDER%" + module.substr(slash),
                REG_EXPAND_SZ);
    IUnknown* object = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_TestValue, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&object)),
              S_OK);
    object->Release();
    unsetenv("NUMBREL_TEST_MODULE_FOLDER");
}

TEST_F(Activation, ThreadsCreateAndReleaseWhileUnusedModulesAreFreed)
{
    // Six threads make 40 objects each, 240 in all, while another thread keeps calling
    // CoFreeUnusedLibraries, so an unload can race a creation.
    constexpr int threads = 6;
    constexpr int rounds = 40;
    std::atomic<int> failures{0};
    std::atomic<bool> creating{true};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            // Each worker joins the multithreaded apartment itself. If that fails, the failure is
            // counted and the worker makes no objects.
            if (CoInitializeEx(nullptr, COINIT_MULTITHREADED) != S_OK) {
                ++failures;
                return;
            }
            for (int i = 0; i < rounds; ++i) {
                ITestValue* object = nullptr;
                if (CoCreateInstance(CLSID_TestValue, nullptr, CLSCTX_INPROC_SERVER, IID_ITestValue,
                                     reinterpret_cast<void**>(&object)) != S_OK) {
                    ++failures;
                    continue;
                }
                LONG value = 0;
                if (object->GetValue(&value) != S_OK || value != kTestValueAnswer)
                    ++failures;
                object->Release();
            }
            CoUninitialize();
        });
    }
    std::thread freeing([&] {
        // creating is cleared only after every worker has joined, so the freeing loop covers all
        // creations.
        while (creating)
            CoFreeUnusedLibraries();
    });
    for (auto& worker : workers)
        worker.join();
    creating = false;
    freeing.join();
    EXPECT_EQ(failures.load(), 0);
    CoFreeUnusedLibraries();
    // After the final free, every load must be matched by an unload, and there must have been at
    // least one load.
    EXPECT_EQ(Count(DLL_PROCESS_ATTACH), Count(DLL_PROCESS_DETACH));
    EXPECT_GE(Count(DLL_PROCESS_ATTACH), 1u);
}

}  // namespace
