/*
 * Checks the class factory made by CreateClassFactory around CreateArithmeticInstance. Its lock
 * count moves only when its reference count passes between 1 and 2, so the module's own reference
 * never keeps the server loaded. The tests also cover the ids it answers, creation that fails or
 * runs out of memory, CreateInstance's argument checks, and LockServer's units.
 */
#include "server_fixture.h"

#include <ClassFactory.h>
#include <NumbrelIds.h>

#include <numbrel_platform.h>

namespace {

using ClassFactoryTest = ServerTest;

// A factory as the module keeps it: made with IUnknown, count 1, no unit of the lock count.
ComPtr<IClassFactory> NewModuleHeldFactory()
{
    ComPtr<IClassFactory> factory;
    EXPECT_EQ(CreateClassFactory(CreateArithmeticInstance, IID_IUnknown, factory.Put()), S_OK);
    return factory;
}

TEST_F(ClassFactoryTest, OnlyTheStepsBetweenOneAndTwoMoveTheLockCount)
{
    ComPtr<IClassFactory> factory = NewModuleHeldFactory();
    ASSERT_NE(factory.Get(), nullptr);
    EXPECT_EQ(Module.lockCount, 0);

    struct Step {
        bool addRef;
        ULONG count;
        LONG lockCount;
    };
    // Going from 1 to 2 takes a unit and going from 2 to 1 gives it back. Counts 3 and 4 leave the
    // lock count at 1.
    const Step steps[] = {
        {true, 2, 1},  {true, 3, 1},  {true, 4, 1}, {false, 3, 1},
        {false, 2, 1}, {false, 1, 0}, {true, 2, 1}, {false, 1, 0},
    };
    for (const Step& step : steps) {
        ULONG count = step.addRef ? factory->AddRef() : factory->Release();
        EXPECT_EQ(count, step.count);
        EXPECT_EQ(Module.lockCount, step.lockCount) << (step.addRef ? "AddRef to " : "Release to ") << step.count;
    }
}

TEST_F(ClassFactoryTest, AnswersIUnknownAndIClassFactoryAsOnePointerAndNothingElse)
{
    ComPtr<IClassFactory> factory = NewModuleHeldFactory();
    ComPtr<IUnknown> unknown;
    ComPtr<IClassFactory> classFactory;
    EXPECT_EQ(factory->QueryInterface(IID_IUnknown, unknown.Put()), S_OK);
    EXPECT_EQ(factory->QueryInterface(IID_IClassFactory, classFactory.Put()), S_OK);
    EXPECT_EQ(static_cast<void*>(unknown.Get()), static_cast<void*>(factory.Get()));
    EXPECT_EQ(static_cast<void*>(classFactory.Get()), static_cast<void*>(factory.Get()));
    // Two extra references take the count to 3 but hold only one unit.
    EXPECT_EQ(Module.lockCount, 1);

    for (const IID* id : {&IID_IDispatch, &IID_IArithmetic}) {
        void* out = factory.Get();
        EXPECT_EQ(factory->QueryInterface(*id, &out), E_NOINTERFACE);
        EXPECT_EQ(out, nullptr);
    }
    unknown.Reset();
    classFactory.Reset();
    EXPECT_EQ(Module.lockCount, 0);
}

TEST_F(ClassFactoryTest, CreationFailuresLeaveNothingBehind)
{
    void* out = reinterpret_cast<void*>(0x1);
    // A refused id clears `out` and leaves no factory and no unit.
    EXPECT_EQ(CreateClassFactory(CreateArithmeticInstance, IID_IDispatch, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);

    PlatformFailAllocationsAfter(0);
    HRESULT result = CreateClassFactory(CreateArithmeticInstance, IID_IUnknown, &out);
    PlatformFailAllocationsAfter(-1);
    EXPECT_EQ(result, E_OUTOFMEMORY);
    EXPECT_EQ(Module.lockCount, 0);
}

TEST_F(ClassFactoryTest, CreateInstanceMakesPlainObjectsAndChecksItsArguments)
{
    ComPtr<IClassFactory> factory = NewModuleHeldFactory();
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IArithmetic, nullptr), E_POINTER);

    ComPtr<IArithmetic> object;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IArithmetic, object.Put()), S_OK);
    ASSERT_NE(object.Get(), nullptr);
    EXPECT_EQ(CountOf(object.Get()), 1u);
    EXPECT_EQ(Module.lockCount, 1);

    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_ISupportErrorInfo, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(Module.lockCount, 1);

    // An instance keeps its unit after the factory is gone.
    factory.Reset();
    EXPECT_EQ(Module.lockCount, 1);
    object.Reset();
    EXPECT_EQ(Module.lockCount, 0);
}

TEST_F(ClassFactoryTest, LockServerHoldsOneUnitPerLockUntilItsUnlock)
{
    ComPtr<IClassFactory> factory = NewModuleHeldFactory();
    const struct {
        BOOL lock;
        LONG lockCount;
    } calls[] = {{TRUE, 1}, {5, 2}, {FALSE, 1}, {FALSE, 0}};
    for (const auto& call : calls) {
        EXPECT_EQ(factory->LockServer(call.lock), S_OK);
        EXPECT_EQ(Module.lockCount, call.lockCount);
    }
}

}  // namespace
