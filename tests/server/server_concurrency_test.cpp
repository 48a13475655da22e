// Module-wide state reached from many threads at once: the lazily made class factory, the module
// lock count and the type information cache. Run under ThreadSanitizer in the tsan preset.
#include "fake_type_library.h"
#include "server_fixture.h"

#include <EntryPoints.h>
#include <NumbrelIds.h>
#include <TypeInfoCache.h>

#include <latch>
#include <thread>
#include <vector>

namespace {

// Sixteen threads run each concurrent test, and the per-thread result vectors are sized with the
// same count, so the factory test expects a reference count of 17.
constexpr int kThreadCount = 16;

// Runs body(index) on ThreadCount threads released together.
template <typename Body>
void RunTogether(Body body)
{
    // The latch reaches zero only when all sixteen threads have arrived, so no thread starts its
    // body until the last one exists, which makes the first calls overlap as much as possible.
    std::latch start(kThreadCount);
    std::vector<std::thread> threads;
    for (int index = 0; index < kThreadCount; ++index) {
        // The lambda captures body and start by reference and index by value; the references stay
        // valid because every thread is joined before RunTogether returns.
        threads.emplace_back([&, index] {
            start.arrive_and_wait();
            body(index);
        });
    }
    // Joining every thread before returning keeps the captured latch and body alive and makes each
    // thread's writes visible to the test that reads them afterwards.
    for (std::thread& thread : threads)
        thread.join();
}

using ServerConcurrencyTest = ServerTest;

TEST_F(ServerConcurrencyTest, FirstRequestsAtOnceMakeExactlyOneFactory)
{
    // Each thread writes only its own slot, so the vectors need no lock; the E_FAIL start value
    // reveals a thread whose call never stored a result.
    std::vector<IClassFactory*> factories(kThreadCount, nullptr);
    std::vector<HRESULT> results(kThreadCount, E_FAIL);
    RunTogether([&](int index) {
        results[index] =
            DllGetClassObject(CLSID_Arithmetic, IID_IClassFactory, reinterpret_cast<void**>(&factories[index]));
    });

    IUnknown* cached = ClassTable[0].classObject;
    ASSERT_NE(cached, nullptr);
    for (int index = 0; index < kThreadCount; ++index) {
        EXPECT_EQ(results[index], S_OK);
        EXPECT_EQ(static_cast<void*>(factories[index]), static_cast<void*>(cached));
    }
    // With 16 threads the count is 17.
    EXPECT_EQ(CountOf(cached), ULONG(kThreadCount + 1)) << "the module's reference and one per thread";
    EXPECT_EQ(Module.lockCount, 1) << "client references hold one unit together";
    for (IClassFactory* factory : factories)
        factory->Release();
    // After the sixteen releases only the module's own reference remains, so unloading is allowed
    // again.
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST_F(ServerConcurrencyTest, ObjectsMadeAndReleasedOnManyThreadsReturnEveryUnit)
{
    ComPtr<IClassFactory> shared;
    ASSERT_EQ(DllGetClassObject(CLSID_Arithmetic, IID_IClassFactory, shared.Put()), S_OK);
    RunTogether([&](int index) {
        for (int round = 0; round < 200; ++round) {
            // The factory is shared by every thread; each object stays on the thread that made it.
            IClassFactory* factory = nullptr;
            if (DllGetClassObject(CLSID_Arithmetic, IID_IClassFactory, reinterpret_cast<void**>(&factory)) != S_OK)
                continue;
            factory->LockServer(TRUE);
            IArithmetic* object = nullptr;
            if (factory->CreateInstance(nullptr, IID_IArithmetic, reinterpret_cast<void**>(&object)) == S_OK) {
                IDispatch* dispatch = nullptr;
                object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
                if (dispatch != nullptr)
                    dispatch->Release();
                // Even values of index plus round release the factory before the object and odd
                // ones after it, so both release orders run on different threads at once.
                if ((index + round) % 2 == 0)
                    factory->Release();  // the instance outlives its factory reference
                object->Release();
                if ((index + round) % 2 != 0)
                    factory->Release();
            } else {
                factory->Release();
            }
            // Calling through factory after its Release is valid here only because shared still
            // holds a reference on the same cached object.
            factory->LockServer(FALSE);
        }
    });
    shared.Reset();
    EXPECT_EQ(Module.lockCount, 0);
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
    // A count of 1 means every client reference taken during the 3,200 rounds was returned,
    // leaving only the module's.
    EXPECT_EQ(CountOf(ClassTable[0].classObject), 1u);
}

TEST_F(ServerConcurrencyTest, FirstLateBoundCallsAtOnceLoadTheTypeLibraryOnce)
{
    FakeTypeInfo info(ArithmeticDispatchFunctions());
    FakeTypeLib library(&info);
    fakeRegistration.library = &library;
    // Resetting loadCalls makes the later check count only the loads caused by this test.
    fakeRegistration.loadCalls = 0;

    std::vector<HRESULT> results(kThreadCount, E_FAIL);
    std::vector<DISPID> ids(kThreadCount, DISPID_UNKNOWN);
    std::vector<ITypeInfo*> seen(kThreadCount, nullptr);
    RunTogether([&](int index) {
        IDispatch* object = nullptr;
        if (CreateArithmeticInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&object)) != S_OK)
            return;
        // Even threads look up "Add" and odd threads "UseSystemSettings", which are expected to
        // resolve to 2 and 11.
        LPOLESTR name = const_cast<LPOLESTR>(index % 2 == 0 ? u"Add" : u"UseSystemSettings");
        results[index] = object->GetIDsOfNames(IID_NULL, &name, 1, 0x409, &ids[index]);
        object->GetTypeInfo(0, 0x409, &seen[index]);
        object->Release();
    });

    EXPECT_EQ(fakeRegistration.loadCalls, 1);
    for (int index = 0; index < kThreadCount; ++index) {
        EXPECT_EQ(results[index], S_OK);
        EXPECT_EQ(ids[index], index % 2 == 0 ? 2 : 11);
        EXPECT_EQ(seen[index], &info);
        if (seen[index] != nullptr)
            seen[index]->Release();
    }
    // The fake type info's GetIDsOfNames was never called, so the names were resolved without it.
    EXPECT_EQ(info.idsOfNamesCalls, 0);

    // Termination must give back every reference the cache took on the fake, and InitModule is run
    // again afterwards so the fixture's TearDown finds an initialised module.
    EXPECT_EQ(TermModule(&Module), S_OK);
    EXPECT_EQ(info.references, 1);
    EXPECT_EQ(ArithmeticTypeInfo.nameTable, nullptr);
    fakeRegistration.library = nullptr;
    ASSERT_EQ(InitModule(&Module, ClassTable, nullptr), S_OK);
}

}  // namespace
