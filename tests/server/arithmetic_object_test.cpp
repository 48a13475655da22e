/*
 * Checks the Arithmetic object, both made plainly through CreateArithmeticInstance and aggregated
 * through a class factory, against the counts COM expects. CountOf reads an object's reference
 * count, and Module.lockCount shows that each live object holds one unit until its last Release.
 * PlatformFailAllocationsAfter makes creation run out of memory, so the tests can check that
 * failed creations leave no unit and no object behind. OuterObject plays the client that
 * aggregates: it keeps the inner unknown and forwards chosen interfaces to it, and the aggregation
 * tests trace whose count each reference lands on.
 */
#include "server_fixture.h"

#include <ClassFactory.h>
#include <NumbrelIds.h>

#include <numbrel_platform.h>

namespace {

using ArithmeticObjectTest = ServerTest;

// EXPECT, not ASSERT, so a failed creation returns an empty pointer and each caller decides
// whether to stop.
ComPtr<IArithmetic> NewPlainObject()
{
    ComPtr<IArithmetic> object;
    EXPECT_EQ(CreateArithmeticInstance(nullptr, IID_IArithmetic, object.Put()), S_OK);
    return object;
}

TEST_F(ArithmeticObjectTest, IUnknownIArithmeticAndIDispatchAreOnePointerEachCounted)
{
    ComPtr<IArithmetic> object = NewPlainObject();
    ASSERT_NE(object.Get(), nullptr);
    EXPECT_EQ(Module.lockCount, 1);
    EXPECT_EQ(CountOf(object.Get()), 1u);

    ComPtr<IUnknown> unknown;
    ComPtr<IArithmetic> arithmetic;
    ComPtr<IDispatch> dispatch;
    // Each successful QueryInterface adds one reference to the same object, taking the count from
    // 1 up to 4.
    EXPECT_EQ(object->QueryInterface(IID_IUnknown, unknown.Put()), S_OK);
    EXPECT_EQ(CountOf(object.Get()), 2u);
    EXPECT_EQ(object->QueryInterface(IID_IArithmetic, arithmetic.Put()), S_OK);
    EXPECT_EQ(CountOf(object.Get()), 3u);
    EXPECT_EQ(object->QueryInterface(IID_IDispatch, dispatch.Put()), S_OK);
    EXPECT_EQ(CountOf(object.Get()), 4u);

    EXPECT_EQ(static_cast<void*>(unknown.Get()), static_cast<void*>(object.Get()));
    EXPECT_EQ(static_cast<void*>(arithmetic.Get()), static_cast<void*>(object.Get()));
    EXPECT_EQ(static_cast<void*>(dispatch.Get()), static_cast<void*>(object.Get()));
    EXPECT_EQ(Module.lockCount, 1) << "one object holds one unit however many references it has";
}

TEST_F(ArithmeticObjectTest, OtherIdsAreRefusedWithOutEmptiedAndCountUnchanged)
{
    ComPtr<IArithmetic> object = NewPlainObject();
    for (const IID* id : {&IID_ISupportErrorInfo, &IID_IClassFactory, &IID_ITypeInfo, &IID_NULL}) {
        // `out` starts non-null so the test can see that a refused id clears it. IID_NULL is
        // refused like any other id.
        void* out = object.Get();
        EXPECT_EQ(object->QueryInterface(*id, &out), E_NOINTERFACE);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(CountOf(object.Get()), 1u);
    }
    EXPECT_EQ(object->QueryInterface(IID_IDispatch, nullptr), E_POINTER);
    EXPECT_EQ(CountOf(object.Get()), 1u);
}

TEST_F(ArithmeticObjectTest, AddRefAndReleaseReturnTheNewCountAndTheLastReleaseFreesTheObject)
{
    // A raw pointer is used so that every value returned by AddRef and Release can be checked; a
    // ComPtr would release on its own.
    IArithmetic* object = nullptr;
    ASSERT_EQ(CreateArithmeticInstance(nullptr, IID_IArithmetic, reinterpret_cast<void**>(&object)), S_OK);
    EXPECT_EQ(object->AddRef(), 2u);
    EXPECT_EQ(object->AddRef(), 3u);
    EXPECT_EQ(object->Release(), 2u);
    EXPECT_EQ(object->Release(), 1u);
    EXPECT_EQ(Module.lockCount, 1);
    EXPECT_EQ(object->Release(), 0u);
    // The last Release returns 0 and gives back the object's unit. The pointer must not be used
    // after this.
    EXPECT_EQ(Module.lockCount, 0);
}

TEST_F(ArithmeticObjectTest, NewObjectsStartWithTheFixedLocale)
{
    ComPtr<IArithmetic> object = NewPlainObject();
    // Starts as TRUE so the check proves the getter wrote FALSE.
    VARIANT_BOOL useSystemSettings = VARIANT_TRUE;
    EXPECT_EQ(object->get_UseSystemSettings(&useSystemSettings), S_OK);
    EXPECT_EQ(useSystemSettings, VARIANT_FALSE);
}

TEST_F(ArithmeticObjectTest, PlainCreationThatFailsLeavesNothingBehind)
{
    void* out = reinterpret_cast<void*>(0x1);
    // The object is made before the id is refused, so the lock count being back at 0 shows it was
    // freed again.
    EXPECT_EQ(CreateArithmeticInstance(nullptr, IID_ISupportErrorInfo, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(Module.lockCount, 0);

    PlatformFailAllocationsAfter(0);
    out = reinterpret_cast<void*>(0x1);
    HRESULT result = CreateArithmeticInstance(nullptr, IID_IArithmetic, &out);
    // Allocations are restored before the result is checked, so a failed expectation cannot leave
    // later tests running out of memory.
    PlatformFailAllocationsAfter(-1);
    EXPECT_EQ(result, E_OUTOFMEMORY);
    EXPECT_EQ(Module.lockCount, 0);
}

// An object that aggregates the Arithmetic class, as a client component would: it keeps the inner
// unknown for its lifetime, answers its own interface and IUnknown itself and hands the
// Arithmetic interfaces it chooses to pass on to the inner unknown.
const IID IID_IOuterMarker = {0x0BADF00D, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};

class OuterObject : public IUnknown {
public:
    // When passesDispatch is false, QueryInterface refuses IDispatch itself, so the contained part
    // must answer it from its own table.
    explicit OuterObject(bool passesDispatch) : passesDispatch_(passesDispatch) {}

    HRESULT Aggregate(IClassFactory* factory)
    {
        // Passes itself as the outer unknown and asks for IUnknown, the only id aggregation
        // accepts. The returned inner unknown carries one reference, which Release gives back.
        return factory->CreateInstance(this, IID_IUnknown, reinterpret_cast<void**>(&inner_));
    }
    IUnknown* inner() const { return inner_; }
    LONG count() const { return count_; }
    bool destroyed() const { return destroyed_; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override
    {
        if (out == nullptr)
            return E_POINTER;
        *out = nullptr;
        if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, IID_IOuterMarker)) {
            *out = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        // Forwarded to the inner unknown. The contained interface it returns counts on this
        // object, so count_ rises by one.
        if (IsEqualIID(id, IID_IArithmetic) || (passesDispatch_ && IsEqualIID(id, IID_IDispatch)))
            return inner_->QueryInterface(id, out);
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++count_); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // Reaching 0 releases the inner unknown once and clears it, so later calls never touch it.
        // The object itself is not deleted, because the tests keep it on the stack and read
        // destroyed_.
        LONG count = --count_;
        if (count == 0) {
            destroyed_ = true;
            if (inner_ != nullptr)
                inner_->Release();
            inner_ = nullptr;
        }
        return static_cast<ULONG>(count);
    }

private:
    bool passesDispatch_;
    LONG count_ = 1;  // the creator's reference
    IUnknown* inner_ = nullptr;
    bool destroyed_ = false;
};

class AggregationTest : public ServerTest {
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        ASSERT_EQ(CreateClassFactory(CreateArithmeticInstance, IID_IClassFactory, factory.Put()), S_OK);
    }
    void TearDown() override
    {
        // The factory's reference is dropped before the base teardown runs, so the factory does
        // not outlive the fixture.
        factory.Reset();
        ServerTest::TearDown();
    }

    ComPtr<IClassFactory> factory;
};

TEST_F(AggregationTest, CreationHandsTheInnerUnknownToTheOuterObjectWithoutCountingIt)
{
    OuterObject outer(true);
    ASSERT_EQ(outer.Aggregate(factory.Get()), S_OK);
    ASSERT_NE(outer.inner(), nullptr);
    EXPECT_EQ(outer.count(), 1) << "the outer unknown is stored without AddRef";
    EXPECT_EQ(CountOf(outer.inner()), 1u);
    EXPECT_EQ(Module.lockCount, 1);

    EXPECT_EQ(outer.Release(), 0u);
    EXPECT_TRUE(outer.destroyed());
    // Nothing else held the inner unknown, so the outer object's last Release drops it to 0.
    EXPECT_EQ(Module.lockCount, 0) << "releasing the inner unknown to 0 frees the aggregate";
}

TEST_F(AggregationTest, TheInnerUnknownAnswersItselfAndTheContainedPartCountedOnTheOuterObject)
{
    OuterObject outer(true);
    ASSERT_EQ(outer.Aggregate(factory.Get()), S_OK);
    IUnknown* inner = outer.inner();

    ComPtr<IUnknown> innerAgain;
    // Asked for IUnknown, the inner unknown returns itself and counts the reference on itself,
    // unlike the contained interfaces.
    EXPECT_EQ(inner->QueryInterface(IID_IUnknown, innerAgain.Put()), S_OK);
    EXPECT_EQ(innerAgain.Get(), inner);
    EXPECT_EQ(CountOf(inner), 2u);
    innerAgain.Reset();
    EXPECT_EQ(inner->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

    ComPtr<IArithmetic> arithmetic;
    EXPECT_EQ(inner->QueryInterface(IID_IArithmetic, arithmetic.Put()), S_OK);
    EXPECT_NE(static_cast<void*>(arithmetic.Get()), static_cast<void*>(inner));
    EXPECT_EQ(outer.count(), 2) << "the contained part is counted on the outer object";
    EXPECT_EQ(CountOf(inner), 1u) << "not on the inner unknown";

    void* out = inner;
    EXPECT_EQ(inner->QueryInterface(IID_ISupportErrorInfo, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);

    arithmetic.Reset();
    EXPECT_EQ(outer.count(), 1);
    outer.Release();
    EXPECT_EQ(Module.lockCount, 0);
}

TEST_F(AggregationTest, TheContainedPartDelegatesItsIUnknownToTheOuterObject)
{
    OuterObject outer(true);
    ASSERT_EQ(outer.Aggregate(factory.Get()), S_OK);

    ComPtr<IArithmetic> arithmetic;
    // The request goes through the outer object's forwarding, so the outer count goes from 1 to 2.
    ASSERT_EQ(outer.QueryInterface(IID_IArithmetic, arithmetic.Put()), S_OK);
    EXPECT_EQ(outer.count(), 2);

    // AddRef and Release return the outer object's results.
    EXPECT_EQ(arithmetic->AddRef(), 3u);
    EXPECT_EQ(outer.count(), 3);
    EXPECT_EQ(arithmetic->Release(), 2u);

    // Identity and the outer object's own interfaces come from the outer object.
    ComPtr<IUnknown> identity;
    EXPECT_EQ(arithmetic->QueryInterface(IID_IUnknown, identity.Put()), S_OK);
    EXPECT_EQ(identity.Get(), static_cast<IUnknown*>(&outer));
    ComPtr<IUnknown> marker;
    EXPECT_EQ(arithmetic->QueryInterface(IID_IOuterMarker, marker.Put()), S_OK);
    EXPECT_EQ(marker.Get(), static_cast<IUnknown*>(&outer));

    // IDispatch, passed on by this outer object, is the contained part's one dual interface.
    ComPtr<IDispatch> dispatch;
    EXPECT_EQ(arithmetic->QueryInterface(IID_IDispatch, dispatch.Put()), S_OK);
    EXPECT_EQ(static_cast<void*>(dispatch.Get()), static_cast<void*>(arithmetic.Get()));
    // The outer count goes from 2 to 3 for identity, to 4 for marker and to 5 for dispatch.
    EXPECT_EQ(outer.count(), 5);

    // Members work through the aggregate on its own localeId.
    VARIANT_BOOL useSystemSettings = VARIANT_TRUE;
    EXPECT_EQ(arithmetic->get_UseSystemSettings(&useSystemSettings), S_OK);
    EXPECT_EQ(useSystemSettings, VARIANT_FALSE);

    // With every reference gone the outer count is back to its creator's 1, and the final Release
    // frees the aggregate.
    dispatch.Reset();
    marker.Reset();
    identity.Reset();
    arithmetic.Reset();
    EXPECT_EQ(outer.count(), 1);
    outer.Release();
    EXPECT_EQ(Module.lockCount, 0);
}

TEST_F(AggregationTest, TheContainedPartAnswersWhatTheOuterObjectRefusesFromItsOwnTable)
{
    OuterObject outer(false);  // does not pass IDispatch on
    ASSERT_EQ(outer.Aggregate(factory.Get()), S_OK);
    ComPtr<IArithmetic> arithmetic;
    ASSERT_EQ(outer.QueryInterface(IID_IArithmetic, arithmetic.Put()), S_OK);

    ComPtr<IDispatch> dispatch;
    // The outer object refuses IDispatch, yet the contained part answers it and still counts it
    // through the outer unknown, taking the count from 2 to 3.
    EXPECT_EQ(arithmetic->QueryInterface(IID_IDispatch, dispatch.Put()), S_OK);
    EXPECT_EQ(static_cast<void*>(dispatch.Get()), static_cast<void*>(arithmetic.Get()));
    EXPECT_EQ(outer.count(), 3) << "counted through the outer unknown";

    void* out = arithmetic.Get();
    // A refused id clears `out` and leaves the outer count at 3.
    EXPECT_EQ(arithmetic->QueryInterface(IID_ISupportErrorInfo, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(outer.count(), 3);

    dispatch.Reset();
    arithmetic.Reset();
    outer.Release();
    EXPECT_EQ(Module.lockCount, 0);
}

TEST_F(AggregationTest, AggregationAsksForIUnknownOnly)
{
    OuterObject outer(true);
    // Any id but IUnknown with an outer object is refused before an object is made. That leaves
    // the outer count at 1 and the lock count at 0.
    for (const IID* id : {&IID_IDispatch, &IID_IArithmetic}) {
        void* out = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(factory->CreateInstance(&outer, *id, &out), CLASS_E_NOAGGREGATION);
        EXPECT_EQ(out, nullptr);
        // Called directly, the creator refuses the same way rather than make an aggregate that
        // nothing could free.
        out = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(CreateAggregatedInstance(&outer, *id, &out), CLASS_E_NOAGGREGATION);
        EXPECT_EQ(out, nullptr);
    }
    EXPECT_EQ(outer.count(), 1);
    EXPECT_EQ(Module.lockCount, 0);

    PlatformFailAllocationsAfter(0);
    void* out = nullptr;
    // Aggregated creation that runs out of memory clears `out` and takes no unit. The outer
    // object's own reference is then released, with no inner unknown to release.
    HRESULT result = factory->CreateInstance(&outer, IID_IUnknown, &out);
    PlatformFailAllocationsAfter(-1);
    EXPECT_EQ(result, E_OUTOFMEMORY);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(Module.lockCount, 0);
    outer.Release();
}

}  // namespace
