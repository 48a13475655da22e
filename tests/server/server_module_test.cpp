/*
 * These single-threaded tests cover the server module's lifecycle. InitModule records the class
 * table and instance without creating anything, and DllGetClassObject or GetClassObject creates a
 * row's class factory on first request and caches it. DllCanUnloadNow follows lockCount, which
 * instances and server locks raise. TermModule releases the cached class objects, runs the
 * per-class hooks and then the termination callbacks. TEST_F cases use the fixture's global
 * Module, while the TEST cases build their own ServerModule over local tables.
 */
#include "server_fixture.h"

#include <EntryPoints.h>
#include <NumbrelIds.h>

#include <numbrel_platform.h>

#include <string>

namespace {

using ServerModuleTest = ServerTest;

TEST_F(ServerModuleTest, InitialisationSetsUpTheModule)
{
    EXPECT_EQ(Module.classTable, ClassTable);
    EXPECT_EQ(Module.instance, reinterpret_cast<HINSTANCE>(this));
    // With no separate type library instance given, typeLibInstance takes the module instance.
    EXPECT_EQ(Module.typeLibInstance, reinterpret_cast<HINSTANCE>(this));
    EXPECT_EQ(Module.lockCount, 0);
    EXPECT_EQ(Module.termCallbacks, nullptr);
    EXPECT_EQ(ClassTable[0].classObject, nullptr) << "nothing is created at load";
}

TEST_F(ServerModuleTest, TheClassObjectIsMadeOnceAndServesIUnknownAndIClassFactory)
{
    ComPtr<IClassFactory> factory;
    EXPECT_EQ(DllGetClassObject(CLSID_Arithmetic, IID_IClassFactory, factory.Put()), S_OK);
    ASSERT_NE(factory.Get(), nullptr);
    IUnknown* cached = ClassTable[0].classObject;
    EXPECT_EQ(static_cast<void*>(cached), static_cast<void*>(factory.Get()));

    ComPtr<IClassFactory> again;
    ComPtr<IUnknown> unknown;
    EXPECT_EQ(DllGetClassObject(CLSID_Arithmetic, IID_IClassFactory, again.Put()), S_OK);
    EXPECT_EQ(DllGetClassObject(CLSID_Arithmetic, IID_IUnknown, unknown.Put()), S_OK);
    EXPECT_EQ(again.Get(), factory.Get());
    // Asking for IUnknown yields the same pointer as IClassFactory.
    EXPECT_EQ(static_cast<void*>(unknown.Get()), static_cast<void*>(factory.Get()));
    EXPECT_EQ(ClassTable[0].classObject, cached);
    EXPECT_EQ(CountOf(cached), 4u) << "the module's reference and three of the client";
}

TEST_F(ServerModuleTest, AnInterfaceTheFactoryLacksIsRefusedButTheFactoryStaysCached)
{
    // The out pointer starts as a non-null value so the test can see that a failure writes nullptr
    // rather than leaving it untouched.
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(DllGetClassObject(CLSID_Arithmetic, IID_IDispatch, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    ASSERT_NE(ClassTable[0].classObject, nullptr);
    // A count of 1 shows the refused query kept no reference; only the module's own remains.
    EXPECT_EQ(CountOf(ClassTable[0].classObject), 1u);
    EXPECT_EQ(Module.lockCount, 0);
}

TEST_F(ServerModuleTest, UnknownClassesAndMissingPlacesAreRefused)
{
    void* out = reinterpret_cast<void*>(0x1);
    // An interface id used as a class id matches no row.
    EXPECT_EQ(DllGetClassObject(IID_IArithmetic, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(ClassTable[0].classObject, nullptr) << "nothing is created for an unknown class";
    // A null out pointer is refused with E_POINTER.
    EXPECT_EQ(DllGetClassObject(CLSID_Arithmetic, IID_IClassFactory, nullptr), E_POINTER);
}

TEST_F(ServerModuleTest, AFailedCreationIsNotCachedAndIsTriedAgain)
{
    // With a count of 0 the allocations fail from the first one on; passing -1 afterwards turns
    // the failing off.
    PlatformFailAllocationsAfter(0);
    void* out = reinterpret_cast<void*>(0x1);
    HRESULT result = DllGetClassObject(CLSID_Arithmetic, IID_IClassFactory, &out);
    PlatformFailAllocationsAfter(-1);
    EXPECT_EQ(result, E_OUTOFMEMORY);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(ClassTable[0].classObject, nullptr);

    ComPtr<IClassFactory> factory;
    EXPECT_EQ(DllGetClassObject(CLSID_Arithmetic, IID_IClassFactory, factory.Put()), S_OK);
    EXPECT_NE(factory.Get(), nullptr);
}

TEST_F(ServerModuleTest, RowsWithoutAClassObjectCreatorArePassedOver)
{
    // Row 0 has the same CLSID but no class-object creator in its third field, so the lookup goes
    // on to row 1, and the all-null row ends the table.
    ClassEntry table[] = {
        {&CLSID_Arithmetic, nullptr, nullptr, CreateArithmeticInstance, nullptr, nullptr, nullptr, nullptr},
        {&CLSID_Arithmetic, nullptr, CreateClassFactory, CreateArithmeticInstance, nullptr, nullptr, nullptr, nullptr},
        {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    ServerModule module{};
    ASSERT_EQ(InitModule(&module, table, nullptr), S_OK);
    ComPtr<IClassFactory> factory;
    EXPECT_EQ(GetClassObject(&module, CLSID_Arithmetic, IID_IClassFactory, factory.Put()), S_OK);
    EXPECT_EQ(table[0].classObject, nullptr);
    EXPECT_EQ(static_cast<void*>(table[1].classObject), static_cast<void*>(factory.Get()));
    factory.Reset();
    EXPECT_EQ(TermModule(&module), S_OK);
    // Termination releases the row's cached factory and clears the row.
    EXPECT_EQ(table[1].classObject, nullptr);
}

TEST_F(ServerModuleTest, DllCanUnloadNowFollowsClientReferencesObjectsAndServerLocks)
{
    EXPECT_EQ(DllCanUnloadNow(), S_OK) << "right after loading";

    ComPtr<IClassFactory> factory;
    ASSERT_EQ(DllGetClassObject(CLSID_Arithmetic, IID_IClassFactory, factory.Put()), S_OK);
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE) << "while a client holds the factory";

    ComPtr<IArithmetic> object;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IArithmetic, object.Put()), S_OK);
    // Dropping the client's factory reference does not allow unloading while the instance it made
    // is still alive.
    factory.Reset();
    EXPECT_NE(ClassTable[0].classObject, nullptr) << "the factory stays cached";
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE) << "while an instance lives";
    object.Reset();
    EXPECT_EQ(DllCanUnloadNow(), S_OK) << "after the instance's last Release";

    ASSERT_EQ(DllGetClassObject(CLSID_Arithmetic, IID_IClassFactory, factory.Put()), S_OK);
    // The server lock holds its unit after the factory is released, and the unlock goes through a
    // newly fetched factory.
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    factory.Reset();
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE) << "while the server is locked";
    ASSERT_EQ(DllGetClassObject(CLSID_Arithmetic, IID_IClassFactory, factory.Put()), S_OK);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    factory.Reset();
    EXPECT_EQ(DllCanUnloadNow(), S_OK) << "after the matching unlock";
}

// The log is global, so each test that uses it clears it first; LogCallback appends its argument
// as one character.
std::string callbackLog;

void WINAPI LogCallback(DWORD_PTR argument)
{
    callbackLog += static_cast<char>(argument);
}

TEST(ServerModuleTermination, CallbacksRunMostRecentFirstAndTheListIsEmptied)
{
    ServerModule module{};
    // A table made only of the ending row gives a module with no classes.
    ClassEntry emptyTable[] = {{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}};
    ASSERT_EQ(InitModule(&module, emptyTable, nullptr), S_OK);
    callbackLog.clear();
    EXPECT_EQ(AddTermCallback(&module, LogCallback, 'A'), S_OK);
    EXPECT_EQ(AddTermCallback(&module, LogCallback, 'B'), S_OK);
    EXPECT_EQ(AddTermCallback(&module, LogCallback, 'C'), S_OK);
    EXPECT_EQ(callbackLog, "");

    EXPECT_EQ(TermModule(&module), S_OK);
    // The callbacks run in reverse order of adding, and only at termination.
    EXPECT_EQ(callbackLog, "CBA");
    EXPECT_EQ(module.termCallbacks, nullptr);
}

TEST(ServerModuleTermination, ACallbackThatCannotBeListedIsRefused)
{
    ServerModule module{};
    ClassEntry emptyTable[] = {{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}};
    ASSERT_EQ(InitModule(&module, emptyTable, nullptr), S_OK);
    callbackLog.clear();
    // When the list entry cannot be allocated, AddTermCallback fails with E_OUTOFMEMORY and leaves
    // the list empty.
    PlatformFailAllocationsAfter(0);
    HRESULT result = AddTermCallback(&module, LogCallback, 'A');
    PlatformFailAllocationsAfter(-1);
    EXPECT_EQ(result, E_OUTOFMEMORY);
    EXPECT_EQ(module.termCallbacks, nullptr);
    EXPECT_EQ(AddTermCallback(&module, nullptr, 'A'), E_INVALIDARG);
    EXPECT_EQ(TermModule(&module), S_OK);
    EXPECT_EQ(callbackLog, "");
}

// Index 1 counts calls made when starting and index 0 counts calls made when stopping.
int initTermCalls[2];

void WINAPI CountInitTerm(BOOL starting)
{
    ++initTermCalls[starting ? 1 : 0];
}

TEST(ServerModuleTermination, TermReleasesTheCachedClassObjectAndRunsTheClassHooks)
{
    ClassEntry table[] = {
        {&CLSID_Arithmetic, nullptr, CreateClassFactory, CreateArithmeticInstance, nullptr, nullptr, nullptr,
         CountInitTerm},
        {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    ServerModule module{};
    // The counters are global, so they are reset before InitModule runs the hook.
    initTermCalls[0] = initTermCalls[1] = 0;
    ASSERT_EQ(InitModule(&module, table, nullptr), S_OK);
    EXPECT_EQ(initTermCalls[1], 1);
    EXPECT_EQ(initTermCalls[0], 0);

    IClassFactory* factory = nullptr;
    ASSERT_EQ(GetClassObject(&module, CLSID_Arithmetic, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    // A client still holding the factory at termination: the module's reference is released and
    // the client's one is what is left.
    EXPECT_EQ(TermModule(&module), S_OK);
    EXPECT_EQ(table[0].classObject, nullptr);
    EXPECT_EQ(initTermCalls[0], 1);
    // A return of 0 proves termination dropped the module's reference, leaving only the client's.
    EXPECT_EQ(factory->Release(), 0u);
}

TEST(ServerModuleEntryPoint, DllMainSetsUpAndTearsDownTheModuleAndAnswersTrueForEveryReason)
{
    // The address of callbackLog serves as a distinct instance handle.
    HINSTANCE instance = reinterpret_cast<HINSTANCE>(&callbackLog);
    EXPECT_EQ(DllMain(instance, DLL_PROCESS_ATTACH, nullptr), TRUE);
    EXPECT_EQ(Module.instance, instance);
    EXPECT_EQ(Module.classTable, ClassTable);

    EXPECT_EQ(DllMain(instance, DLL_THREAD_ATTACH, nullptr), TRUE);
    EXPECT_EQ(DllMain(instance, DLL_THREAD_DETACH, nullptr), TRUE);
    // A reason value that DllMain does not recognise is still answered with TRUE.
    EXPECT_EQ(DllMain(instance, 77, nullptr), TRUE);

    ComPtr<IClassFactory> factory;
    ASSERT_EQ(DllGetClassObject(CLSID_Arithmetic, IID_IClassFactory, factory.Put()), S_OK);
    factory.Reset();
    EXPECT_NE(ClassTable[0].classObject, nullptr);
    // This test runs without the fixture, so process attach sets up the global Module and process
    // detach tears it down.
    EXPECT_EQ(DllMain(instance, DLL_PROCESS_DETACH, nullptr), TRUE);
    EXPECT_EQ(ClassTable[0].classObject, nullptr) << "termination released the cached factory";
}

TEST(ServerModuleArguments, AMissingModuleIsAnInvalidArgument)
{
    void* out = nullptr;
    // Every module entry point refuses a null module with E_INVALIDARG.
    EXPECT_EQ(InitModule(nullptr, ClassTable, nullptr), E_INVALIDARG);
    EXPECT_EQ(TermModule(nullptr), E_INVALIDARG);
    EXPECT_EQ(GetClassObject(nullptr, CLSID_Arithmetic, IID_IClassFactory, &out), E_INVALIDARG);
    EXPECT_EQ(AddTermCallback(nullptr, LogCallback, 0), E_INVALIDARG);
}

}  // namespace
