/*
 * Tests the IDispatch of an arithmetic instance against a fake type library. The type information
 * is loaded on first need, with the locale of the call that needed it, and kept in
 * ArithmeticTypeInfo (its ITypeInfo2 when offered) beside a table of member names. GetIDsOfNames
 * answers a lone member name from that table and hands any other request to the type information.
 * The fixture points fakeRegistration at a FakeTypeLib over a FakeTypeInfo and creates the object.
 * TearDown then checks that termination gave back every reference, attribute, function description
 * and cached name. Failed loads (unregistered, missing interface, no attributes, no memory) are
 * shown to cache nothing, or only what termination releases.
 */
#include "fake_type_library.h"
#include "server_fixture.h"

#include <NumbrelIds.h>
#include <TypeInfoCache.h>

#include <numbrel_platform.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace {

class TypeInfoCacheTest : public ServerTest {
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        // Registration answers with this library until a test sets it to null to act as if it were
        // unregistered.
        fakeRegistration.library = &library;
        fakeRegistration.loadCalls = 0;
        // A locale no test passes, so a later check shows which call's locale did the load.
        fakeRegistration.lastLocale = 0xFFFFFFFF;
        // Creating the object loads nothing: the count test still sees zero loads after it.
        ASSERT_EQ(CreateArithmeticInstance(nullptr, IID_IDispatch, object.Put()), S_OK);
    }

    void TearDown() override
    {
        // Released before the base TearDown, whose termination the checks below observe.
        object.Reset();
        ServerTest::TearDown();
        // Termination released the type information and every cached name.
        EXPECT_EQ(ArithmeticTypeInfo.typeInfo, nullptr);
        EXPECT_EQ(ArithmeticTypeInfo.nameTable, nullptr);
        EXPECT_EQ(ArithmeticTypeInfo.nameCount, 0);
        EXPECT_EQ(info.references, 1) << "only the test's own reference is left";
        EXPECT_EQ(library.references, 0);
        // These count attributes and function descriptions taken from the fake and not yet given
        // back; zero means the name table's load returned each one.
        EXPECT_EQ(info.typeAttrsOut, 0);
        EXPECT_EQ(info.funcDescsOut, 0);
        fakeRegistration.library = nullptr;
    }

    // Names are passed as they are, with the given locale. Every id starts at -99, so an id the
    // call never wrote stays visible in a comparison.
    HRESULT IdsOf(std::vector<const char16_t*> names, std::vector<DISPID>& ids, LCID locale = 0x409)
    {
        std::vector<LPOLESTR> pointers;
        for (const char16_t* name : names)
            pointers.push_back(const_cast<LPOLESTR>(name));
        ids.assign(names.size(), -99);
        return object->GetIDsOfNames(IID_NULL, pointers.data(), static_cast<UINT>(pointers.size()), locale, ids.data());
    }

    // The library offers this info, so reference counts on it show who holds the loaded type
    // information.
    FakeTypeInfo info{ArithmeticDispatchFunctions()};
    FakeTypeLib library{&info};
    ComPtr<IDispatch> object;
};

TEST_F(TypeInfoCacheTest, GetTypeInfoCountStoresOne)
{
    UINT count = 0;
    // The count needs no load; a null out pointer is refused even then.
    EXPECT_EQ(object->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(object->GetTypeInfoCount(nullptr), E_POINTER);
    EXPECT_EQ(fakeRegistration.loadCalls, 0) << "nothing is loaded for the count";
}

TEST_F(TypeInfoCacheTest, GetTypeInfoIgnoresTheIndexAndCountsEachAnswer)
{
    ComPtr<ITypeInfo> first;
    ComPtr<ITypeInfo> fifth;
    // The index is ignored: 0 and 5 both give the same type information. Each answer adds a
    // caller's reference, taking the count from 3 to 4. Only the first call loads, so 0x0407, not
    // the later 0x409, reaches registration.
    EXPECT_EQ(object->GetTypeInfo(0, 0x0407, first.Put()), S_OK);
    EXPECT_EQ(first.Get(), &info);
    EXPECT_EQ(info.references, 3) << "the test's, the cache's and the caller's";
    EXPECT_EQ(object->GetTypeInfo(5, 0x409, fifth.Put()), S_OK);
    EXPECT_EQ(fifth.Get(), &info);
    EXPECT_EQ(info.references, 4);

    EXPECT_EQ(fakeRegistration.loadCalls, 1);
    EXPECT_EQ(fakeRegistration.lastLibraryId, LIBID_NUMBRELLib);
    EXPECT_EQ(fakeRegistration.lastMajor, 1);
    EXPECT_EQ(fakeRegistration.lastMinor, 0);
    EXPECT_EQ(fakeRegistration.lastLocale, 0x0407u) << "the first attempt's locale chooses the library";
    EXPECT_EQ(library.references, 0) << "the library is not kept";
    // Even once loaded, a null out pointer is refused.
    EXPECT_EQ(object->GetTypeInfo(0, 0, nullptr), E_POINTER);
}

TEST_F(TypeInfoCacheTest, MemberNamesAreAnsweredFromTheCache)
{
    std::vector<DISPID> ids;
    // The first lookup loads the type information; the repeat is answered without a second load.
    EXPECT_EQ(IdsOf({u"Add"}, ids), S_OK);
    EXPECT_EQ(ids[0], 2);
    EXPECT_EQ(fakeRegistration.loadCalls, 1);
    EXPECT_EQ(IdsOf({u"Add"}, ids), S_OK);
    EXPECT_EQ(ids[0], 2);

    const struct {
        const char16_t* name;
        DISPID id;
    } members[] = {{u"UseSystemSettings", 11}, {u"Abs", 1}, {u"Power", 25}, {u"LN10", 20}, {u"E", 17},
                   {u"Invoke", 0x60010003}};
    for (const auto& member : members) {
        EXPECT_EQ(IdsOf({member.name}, ids), S_OK);
        EXPECT_EQ(ids[0], member.id);
    }
    // A count of zero on the fake means every id above came from the name table, including
    // Invoke's.
    EXPECT_EQ(info.idsOfNamesCalls, 0) << "no lookup reached the type information";
    EXPECT_EQ(fakeRegistration.loadCalls, 1);
}

TEST_F(TypeInfoCacheTest, EveryMemberNameIsAnsweredFromTheCache)
{
    std::vector<DISPID> ids;
    for (const FakeFunction& function : ArithmeticDispatchFunctions()) {
        EXPECT_EQ(IdsOf({function.name}, ids), S_OK);
        EXPECT_EQ(ids[0], function.memberId);
    }
    EXPECT_EQ(info.idsOfNamesCalls, 0);
}

// Names after the first are parameter names: a member's name there is not taken from the cache.
TEST_F(TypeInfoCacheTest, AMemberNameInAParameterPlaceIsUnknown)
{
    // Add comes from the cache as 2; Sqrt is looked up as a parameter by the type information,
    // which does not know it, so one call is made and DISPID_UNKNOWN stands.
    std::vector<DISPID> ids;
    EXPECT_EQ(IdsOf({u"Add", u"Sqrt"}, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids, (std::vector<DISPID>{2, DISPID_UNKNOWN}));
    EXPECT_EQ(info.idsOfNamesCalls, 1);
}

// Every spelling in other ASCII letter case gives what the type information would give, without
// asking it; a name that only starts or ends like a member, or differs in a letter beyond ASCII,
// goes to the type information, whose answer stands.
TEST_F(TypeInfoCacheTest, EverySpellingOfAMemberIsAnsweredFromTheCache)
{
    std::vector<DISPID> ids;
    // Changes only ASCII letters by 0x20: all lower, all upper, or alternating from upper at index
    // 0. For example, "Sqrt" alternates to "SqRt".
    auto spell = [](std::u16string name, bool upper, bool alternate) {
        for (size_t i = 0; i < name.size(); ++i) {
            const bool toUpper = alternate ? i % 2 == 0 : upper;
            if (toUpper && name[i] >= u'a' && name[i] <= u'z')
                name[i] = static_cast<char16_t>(name[i] - 0x20);
            else if (!toUpper && name[i] >= u'A' && name[i] <= u'Z')
                name[i] = static_cast<char16_t>(name[i] + 0x20);
        }
        return name;
    };
    for (const FakeFunction& function : ArithmeticDispatchFunctions()) {
        for (const std::u16string& spelling : {spell(function.name, false, false), spell(function.name, true, false),
                                               spell(function.name, false, true)}) {
            EXPECT_EQ(IdsOf({spelling.c_str()}, ids), S_OK);
            EXPECT_EQ(ids[0], function.memberId);
        }
    }
    EXPECT_EQ(info.idsOfNamesCalls, 0);

    // Prefixes, extensions, a trailing space, the empty name, and names with a letter beyond
    // ASCII. Each makes exactly one call to the type information and comes back unknown.
    const char16_t* const strangers[] = {u"Ad", u"Addd", u"Add ", u"", u"A\u00c4dd", u"\u00c1dd", u"Sqr", u"Sqrtt"};
    for (const char16_t* stranger : strangers) {
        const int callsBefore = info.idsOfNamesCalls;
        EXPECT_EQ(IdsOf({stranger}, ids), DISP_E_UNKNOWNNAME);
        EXPECT_EQ(ids[0], DISPID_UNKNOWN);
        EXPECT_EQ(info.idsOfNamesCalls, callsBefore + 1);
    }
}

// A name is read four units at a time only where that cannot reach an unmapped page: names that
// end at the last unit of a page before one that cannot be read, at every offset, are answered.
TEST_F(TypeInfoCacheTest, ANameAtTheEndOfAPageIsReadWithoutLeavingIt)
{
    // Two pages are mapped and the second made unreadable. Each name is copied so that its
    // terminating zero is the last unit before that page. For example, "E" starts two units before
    // pageEnd.
    const long page = sysconf(_SC_PAGESIZE);
    void* mapping = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapping, MAP_FAILED);
    ASSERT_EQ(mprotect(static_cast<char*>(mapping) + page, page, PROT_NONE), 0);
    char16_t* pageEnd = reinterpret_cast<char16_t*>(static_cast<char*>(mapping) + page);

    std::vector<DISPID> ids;
    for (const std::u16string& name : {std::u16string(u"useSystemSettings"), std::u16string(u"E"),
                                       std::u16string(u"LOG10"), std::u16string(u"Sqrtx")}) {
        char16_t* start = pageEnd - (name.size() + 1);
        std::copy(name.begin(), name.end(), start);
        start[name.size()] = 0;
        // Sqrtx is no member, so it reaches the type information and fails; the others are members
        // in some letter case.
        const HRESULT expected = name == u"Sqrtx" ? DISP_E_UNKNOWNNAME : S_OK;
        EXPECT_EQ(IdsOf({start}, ids), expected);
        EXPECT_EQ(ids[0] != DISPID_UNKNOWN, expected == S_OK);
    }
    // Every name is checked before the mapping goes.
    munmap(mapping, 2 * page);
}

TEST_F(TypeInfoCacheTest, EachParameterNamePassesTheWholeRequestToTheTypeInformation)
{
    std::vector<DISPID> ids;
    // Add is cached as 2; Left and Right each send all three names to the type information, which
    // gives 0 and 1.
    EXPECT_EQ(IdsOf({u"Add", u"Left", u"Right"}, ids), S_OK);
    EXPECT_EQ(ids, (std::vector<DISPID>{2, 0, 1}));
    EXPECT_EQ(info.idsOfNamesCalls, 2) << "once for Left, once for Right";
    EXPECT_EQ(info.lastNames, (std::vector<std::u16string>{u"Add", u"Left", u"Right"}));
}

TEST_F(TypeInfoCacheTest, AnUnknownNameEndsTheRequestWithTheTypeInformationsFailure)
{
    std::vector<DISPID> ids;
    // An unknown first name ends the request after one call. In "Add Nope", only Nope reaches the
    // type information, which makes the total 2.
    EXPECT_EQ(IdsOf({u"Frobnicate", u"Left"}, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(info.idsOfNamesCalls, 1) << "later names are not examined";
    EXPECT_EQ(IdsOf({u"Add", u"Nope"}, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(info.idsOfNamesCalls, 2);

    std::vector<LPOLESTR> names = {const_cast<LPOLESTR>(u"Add")};
    // A null id array is refused.
    EXPECT_EQ(object->GetIDsOfNames(IID_NULL, names.data(), 1, 0, nullptr), E_POINTER);
}

TEST_F(TypeInfoCacheTest, InvokeLoadsWithItsLocaleAndCallsThroughTheObject)
{
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    VARIANT result;
    VariantInit(&result);
    // Invoke loads with its own locale. It passes the object, the member id and the flags to the
    // type information's Invoke, and the fake's VT_BOOL false comes back.
    EXPECT_EQ(object->Invoke(11, IID_NULL, 0x0C0A, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), S_OK);
    EXPECT_EQ(fakeRegistration.loadCalls, 1);
    EXPECT_EQ(fakeRegistration.lastLocale, 0x0C0Au);
    EXPECT_EQ(info.lastInstance, static_cast<void*>(object.Get()));
    EXPECT_EQ(info.lastMemberId, 11);
    EXPECT_EQ(info.lastFlags, DISPATCH_PROPERTYGET);
    EXPECT_EQ(result.vt, VT_BOOL);
    EXPECT_EQ(result.boolVal, VARIANT_FALSE);

    // The type information's answer comes back unchanged.
    EXPECT_EQ(object->Invoke(2, IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(fakeRegistration.loadCalls, 1);
}

TEST_F(TypeInfoCacheTest, WhileUnregisteredEveryCallFailsAndALaterCallAfterRegistrationSucceeds)
{
    // Each of the three calls below tries to load and fails. The count of 3 shows that a failed
    // load is retried on the next call.
    fakeRegistration.library = nullptr;
    ITypeInfo* typeInfo = &info;
    std::vector<DISPID> ids;
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    EXPECT_EQ(object->GetTypeInfo(0, 0, &typeInfo), TYPE_E_LIBNOTREGISTERED);
    // The out pointer was set beforehand so that its reset to null on failure is visible.
    EXPECT_EQ(typeInfo, nullptr);
    EXPECT_EQ(IdsOf({u"Add"}, ids), TYPE_E_LIBNOTREGISTERED);
    EXPECT_EQ(object->Invoke(2, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
              TYPE_E_LIBNOTREGISTERED);
    EXPECT_EQ(fakeRegistration.loadCalls, 3) << "nothing is cached after a failure";

    // Once registered, the fourth attempt loads and answers from the cache.
    fakeRegistration.library = &library;
    EXPECT_EQ(IdsOf({u"Add"}, ids), S_OK);
    EXPECT_EQ(ids[0], 2);
    EXPECT_EQ(fakeRegistration.loadCalls, 4);
    // Termination (in TearDown) runs ClearTypeInfo once per attempt; the first run releases all.
}

TEST_F(TypeInfoCacheTest, ALibraryWithoutTheInterfaceFailsWithItsCode)
{
    // GetTypeInfoOfGuid's failure code is returned, the library is still released, and no type
    // information is kept.
    library.typeInfoResult = TYPE_E_ELEMENTNOTFOUND;
    std::vector<DISPID> ids;
    EXPECT_EQ(IdsOf({u"Add"}, ids), TYPE_E_ELEMENTNOTFOUND);
    EXPECT_EQ(library.references, 0) << "the library is released after the failure";
    EXPECT_EQ(ArithmeticTypeInfo.typeInfo, nullptr);
}

TEST_F(TypeInfoCacheTest, TheITypeInfo2OfTheTypeInformationIsTheOneKept)
{
    FakeTypeInfo info2(ArithmeticDispatchFunctions());
    // The fake offers info2 as its ITypeInfo2. The cache keeps info2, dropping its hold on info,
    // so info2 counts the test, the cache and the caller.
    info.offeredTypeInfo2 = &info2;
    ComPtr<ITypeInfo> kept;
    EXPECT_EQ(object->GetTypeInfo(0, 0, kept.Put()), S_OK);
    EXPECT_EQ(kept.Get(), static_cast<ITypeInfo*>(&info2));
    EXPECT_EQ(info.references, 1) << "the ITypeInfo it came from is not kept";
    EXPECT_EQ(info2.references, 3);
    EXPECT_EQ(info2.typeAttrsOut + info2.funcDescsOut, 0);
    kept.Reset();
    // What termination runs (it runs again, on the empty cache, in TearDown).
    TypeInfoCache::ClearTypeInfo(reinterpret_cast<DWORD_PTR>(&ArithmeticTypeInfo));
    EXPECT_EQ(info2.references, 1);
}

TEST_F(TypeInfoCacheTest, NamesThatCannotBeReadAreLeftToTheTypeInformation)
{
    // Names whose function description or name cannot be read are left out of the table. The table
    // keeps the other 33 names, so only Add and Sub reach the type information.
    info.failFuncDescAt = 8;  // Add
    info.failNameOf = 10;     // Sub
    std::vector<DISPID> ids;
    EXPECT_EQ(IdsOf({u"Mul"}, ids), S_OK);
    EXPECT_EQ(ids[0], 7);
    EXPECT_EQ(info.idsOfNamesCalls, 0);
    EXPECT_EQ(IdsOf({u"Add"}, ids), S_OK);
    EXPECT_EQ(ids[0], 2);
    EXPECT_EQ(IdsOf({u"Sub"}, ids), S_OK);
    EXPECT_EQ(ids[0], 10);
    EXPECT_EQ(info.idsOfNamesCalls, 2);
    EXPECT_EQ(ArithmeticTypeInfo.nameCount, 33);
}

TEST_F(TypeInfoCacheTest, WithoutAttributesNoNameIsCachedButTheLoadSucceeds)
{
    // Without type attributes the load still succeeds with an empty table, so the lookup falls
    // through to the type information.
    info.failTypeAttr = true;
    std::vector<DISPID> ids;
    EXPECT_EQ(IdsOf({u"Add"}, ids), S_OK);
    EXPECT_EQ(ids[0], 2);
    EXPECT_EQ(info.idsOfNamesCalls, 1);
    EXPECT_EQ(ArithmeticTypeInfo.nameCount, 0);
    EXPECT_EQ(ArithmeticTypeInfo.nameTable, nullptr);
}

TEST_F(TypeInfoCacheTest, OutOfMemoryLoadsNothingThatTerminationWouldNotRelease)
{
    // No termination callback can be listed: nothing is loaded.
    PlatformFailAllocationsAfter(0);
    std::vector<DISPID> ids;
    HRESULT result = IdsOf({u"Add"}, ids);
    // Allocations are allowed again before any assertion, which may itself allocate.
    PlatformFailAllocationsAfter(-1);
    EXPECT_EQ(result, E_OUTOFMEMORY);
    EXPECT_EQ(fakeRegistration.loadCalls, 0);

    // The callback is listed but the name table cannot be made: loaded without names.
    PlatformFailAllocationsAfter(1);
    result = IdsOf({u"Add"}, ids);
    PlatformFailAllocationsAfter(-1);
    EXPECT_EQ(result, S_OK);
    EXPECT_EQ(ids[0], 2);
    EXPECT_EQ(ArithmeticTypeInfo.nameCount, 0);
    EXPECT_EQ(ArithmeticTypeInfo.nameTable, nullptr);
    EXPECT_EQ(info.idsOfNamesCalls, 1);
}

TEST_F(TypeInfoCacheTest, TheContainedPartOfAnAggregateIsTheInstanceOfItsCalls)
{
    // The outer object forwards only IDispatch to the inner one. It lives on the stack, so AddRef
    // and Release return fixed numbers and free nothing.
    class Outer : public IUnknown {
    public:
        IUnknown* inner = nullptr;
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override
        {
            if (IsEqualIID(id, IID_IDispatch))
                return inner->QueryInterface(id, out);
            *out = nullptr;
            return E_NOINTERFACE;
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
        ULONG STDMETHODCALLTYPE Release() override { return 1; }
    } outer;
    ASSERT_EQ(CreateArithmeticInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)), S_OK);
    IDispatch* contained = nullptr;
    ASSERT_EQ(outer.QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&contained)), S_OK);

    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(contained->Invoke(11, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), S_OK);
    // The instance given to the type information's Invoke is the contained IDispatch, not the
    // inner IUnknown it was obtained through.
    EXPECT_EQ(info.lastInstance, static_cast<void*>(contained));
    EXPECT_NE(static_cast<void*>(contained), static_cast<void*>(outer.inner));
    // The inner IUnknown's reference is the last one, so its release returns zero.
    EXPECT_EQ(outer.inner->Release(), 0u);
}

}  // namespace
