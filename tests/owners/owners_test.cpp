/*
 * Tests the numbrel owner types: the generic UniqueResource, UniqueBstr, UniqueRegistryKey,
 * ComPtr, UniqueVariant and ScopeExit. CountedTraits writes each close into closed instead of
 * freeing anything, so a test can see exactly which handles an owner gave up and in what order.
 * CountedObject counts references but never deletes itself, so it can sit on the stack and its
 * count can still be read after every owner is gone.
 */
#include <numbrel_owners.h>

#include <temporary_registry.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>
#include <vector>

using numbrel::ComPtr;
using numbrel::ScopeExit;
using numbrel::UniqueBstr;
using numbrel::UniqueRegistryKey;
using numbrel::UniqueResource;
using numbrel::UniqueVariant;

namespace {

// Handles are small numbers, 0 holds nothing; every close is written down.
std::vector<int> closed;

// This is the traits shape UniqueResource is given: a handle type, the empty value that is never
// closed, and a close function.
struct CountedTraits {
    using Handle = int;
    static constexpr Handle Empty() noexcept { return 0; }
    static void Close(Handle handle) noexcept { closed.push_back(handle); }
};
using Counted = UniqueResource<CountedTraits>;

class UniqueResourceTest : public ::testing::Test {
protected:
    // closed is shared by every test, so it is emptied before each one.
    void SetUp() override { closed.clear(); }
};

// An object that counts its references and answers for IUnknown and IDispatch alike.
class CountedObject : public IDispatch {
public:
    // The count starts at 1 for the stack object itself. Release never frees, so a test expects 1
    // again once all owners are gone.
    ULONG references = 1;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        // Only IUnknown and IDispatch are answered. Any other iid gets a null out pointer and
        // E_NOINTERFACE.
        if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IDispatch)) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        *out = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override { return --references; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }
};

// Writes a new reference to `object` into `out`, as a call with an out parameter does.
HRESULT HandOut(CountedObject& object, IUnknown** out)
{
    // The reference is added before the pointer is written, so the receiver owns one reference, as
    // with a real out parameter.
    object.AddRef();
    *out = &object;
    return S_OK;
}

}  // namespace

TEST_F(UniqueResourceTest, ClosesWhatItHoldsOnceAndNeverTheEmptyValue)
{
    {
        Counted empty;
        // The owner of 7 closes it once at scope end. The empty owner holds 0, which is never
        // closed.
        Counted held(7);
        EXPECT_FALSE(empty);
        EXPECT_TRUE(held);
    }
    EXPECT_EQ(closed, std::vector<int>{7});
}

TEST_F(UniqueResourceTest, PutResetAndDetachCloseOnlyWhatIsGivenUp)
{
    // The history of closed after each step: Put closes 1, Reset(3) closes 2, Detach hands 3 out
    // without closing it, and Reset on the now empty owner closes nothing.
    Counted owner(1);
    *owner.Put() = 2;  // the old handle goes before the call writes the new one
    EXPECT_EQ(closed, std::vector<int>{1});
    owner.Reset(3);
    EXPECT_EQ(closed, (std::vector<int>{1, 2}));
    EXPECT_EQ(owner.Detach(), 3);
    EXPECT_FALSE(owner);
    owner.Reset();
    EXPECT_EQ(closed, (std::vector<int>{1, 2}));
}

TEST_F(UniqueResourceTest, MovesHandTheHandleOverAndCloseTheOneReplaced)
{
    Counted first(1);
    Counted second(std::move(first));
    EXPECT_FALSE(first);  // NOLINT(bugprone-use-after-move): the moved-from owner is what is checked
    EXPECT_EQ(second.Get(), 1);
    Counted third(3);
    // A move assignment closes the handle it replaces (3) and takes over 1 without closing it.
    third = std::move(second);
    EXPECT_EQ(closed, std::vector<int>{3});
    EXPECT_EQ(third.Get(), 1);
    auto& alias = third;
    third = std::move(alias);  // a move onto itself keeps the handle
    EXPECT_EQ(third.Get(), 1);
    EXPECT_EQ(closed, std::vector<int>{3});
}

TEST(UniqueBstr, OwnsTheTextItIsGivenAndPutReceivesANewOne)
{
    UniqueBstr text(SysAllocString(u"first"));
    ASSERT_TRUE(text);
    EXPECT_EQ(SysStringLen(text.Get()), 5u);
    *text.Put() = SysAllocString(u"second text");
    EXPECT_EQ(SysStringLen(text.Get()), 11u);
    BSTR detached = text.Detach();
    EXPECT_FALSE(text);
    // After Detach the caller owns the text, so it frees it itself.
    SysFreeString(detached);
}

// The fixture gives the test a registry store of its own.
class UniqueRegistryKeyTest : public test_support::TemporaryRegistryTest {};

TEST_F(UniqueRegistryKeyTest, ClosesTheKeyItHolds)
{
    HKEY opened = nullptr;
    {
        UniqueRegistryKey key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Owners", 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_ALL_ACCESS, nullptr, key.Put(), nullptr),
                  ERROR_SUCCESS);
        opened = key.Get();
    }
    // Once the owner's scope ends, closing the same handle again must fail. That shows the owner
    // closed the key.
    EXPECT_EQ(RegCloseKey(opened), ERROR_INVALID_HANDLE) << "the owner left the key open";
}

// The predefined roots, which an owner may hold beside opened keys, are the ones it never closes.
TEST(UniqueRegistryKey, LeavesExactlyThePredefinedRootsOpen)
{
    const auto handle = [](ULONG_PTR value) { return reinterpret_cast<HKEY>(value); };
    const auto first = reinterpret_cast<ULONG_PTR>(HKEY_CLASSES_ROOT);
    const auto last = reinterpret_cast<ULONG_PTR>(HKEY_DYN_DATA);
    const struct {
        HKEY key;
        bool predefined;
    } cases[] = {
        {HKEY_CLASSES_ROOT, true}, {HKEY_CURRENT_USER, true},  {HKEY_LOCAL_MACHINE, true}, {HKEY_USERS, true},
        {HKEY_DYN_DATA, true},     {handle(first - 1), false}, {handle(last + 1), false},  {handle(0x1000), false},
    };
    for (const auto& one : cases)
        EXPECT_EQ(numbrel::RegistryKeyTraits::IsPredefined(one.key), one.predefined) << one.key;
}

TEST(ComPtr, HoldsOneReferenceFromPutUntilItGoes)
{
    CountedObject object;
    {
        ComPtr<IUnknown> unknown;
        ASSERT_EQ(HandOut(object, unknown.Put()), S_OK);
        // The counts go 1, 2 after HandOut, 3 after the first QueryInterface, and stay 3 after the
        // second, because Put releases the old reference first. A move and Detach change nothing.
        EXPECT_EQ(object.references, 2u);
        ComPtr<IDispatch> dispatch;
        ASSERT_EQ(unknown->QueryInterface(IID_IDispatch, dispatch.Put()), S_OK);  // the void** form
        EXPECT_EQ(object.references, 3u);
        ASSERT_EQ(unknown->QueryInterface(IID_IDispatch, dispatch.Put()), S_OK);  // the old reference goes first
        EXPECT_EQ(object.references, 3u);
        ComPtr<IDispatch> moved(std::move(dispatch));
        EXPECT_FALSE(dispatch);  // NOLINT(bugprone-use-after-move): the moved-from owner is what is checked
        EXPECT_EQ(object.references, 3u);
        IDispatch* detached = moved.Detach();
        EXPECT_EQ(object.references, 3u);
        detached->Release();
    }
    // detached->Release brought the count to 2, and unknown's release at scope end brings it back
    // to 1. dispatch and moved were already empty.
    EXPECT_EQ(object.references, 1u);
}

TEST(UniqueVariant, ClearsItsValueWhenPutMovedOrGone)
{
    CountedObject object;
    {
        UniqueVariant value;
        EXPECT_EQ(value->vt, VT_EMPTY);
        value->vt = VT_UNKNOWN;
        object.AddRef();
        value->punkVal = &object;
        UniqueVariant moved(std::move(value));
        EXPECT_EQ(value->vt, VT_EMPTY);  // NOLINT(bugprone-use-after-move): the moved-from owner is what is checked
        EXPECT_EQ(object.references, 2u);
        VARIANT* place = moved.Put();
        // Put clears the held VARIANT first, which releases its IUnknown: 2 becomes 1.
        EXPECT_EQ(object.references, 1u);
        EXPECT_EQ(place->vt, VT_EMPTY);
        place->vt = VT_UNKNOWN;
        object.AddRef();
        place->punkVal = &object;
        VARIANT detached = moved.Detach();
        EXPECT_EQ(moved->vt, VT_EMPTY);
        EXPECT_EQ(object.references, 2u);
        // After Detach the caller owns the VARIANT, and VariantClear drops its reference to 1. The
        // value written through Get then raises the count to 2 again, and the destructor must
        // bring it back to 1.
        VariantClear(&detached);
        moved.Get()->vt = VT_UNKNOWN;
        object.AddRef();
        moved.Get()->punkVal = &object;
    }
    EXPECT_EQ(object.references, 1u);
}

TEST(ScopeExit, RunsOnReturnAndOnAnException)
{
    int runs = 0;
    {
        // The callback runs once when the scope ends normally, and once more during the unwinding
        // caused by the exception.
        const ScopeExit count([&] { ++runs; });
    }
    EXPECT_EQ(runs, 1);
    EXPECT_THROW(
        {
            const ScopeExit count([&] { ++runs; });
            throw std::runtime_error("out of the scope");
        },
        std::runtime_error);
    EXPECT_EQ(runs, 2);
}
