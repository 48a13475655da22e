// The project's own type library (built in resources/) read by the platform's reader: its
// dual IArithmetic presents 33 functions in the dispatch view, and each member's vtable offset
// is its slot in the C++ declaration that the system code implements.
#include "typelib_dump.h"
#include "typelib_test_support.h"

#include "arithmetic/IArithmetic.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace typelib_test;

namespace {

// The identities expected in the built library: the dual interface looked up below and the library
// GUID compared with TLIBATTR.
const IID kIArithmetic = {0x8D2B5F46, 0xA13C, 0x4B79, {0x8E, 0x02, 0xF7, 0xC4, 0x19, 0x6D, 0x3B, 0x5A}};
const GUID kLibrary = {0xC41E9B07, 0x2D86, 0x4F53, {0xB7, 0xA9, 0x0E, 0x5C, 0x3D, 0x18, 0xF2, 0x64}};

using Member = HRESULT (STDMETHODCALLTYPE IArithmetic::*)();

// The vtable slot of a virtual member function: the Itanium C++ ABI stores 1 + its byte offset.
template <class F>
long SlotOf(F member)
{
    // A pointer to a virtual member keeps its first pointer-sized word as 1 + the byte offset in
    // the vtable. Hence (word - 1) / sizeof(void*) is the slot index. On a 64-bit host, a word of
    // 57 gives (57 - 1) / 8 = 7. The result is an index, not bytes, so it can be scaled by either
    // library's pointer size.
    ptrdiff_t word;
    static_assert(sizeof member >= sizeof word);
    memcpy(&word, &member, sizeof word);
    return static_cast<long>((word - 1) / static_cast<ptrdiff_t>(sizeof(void*)));
}

// One member as the C++ declaration gives it: its name, its DISPID, its invoke kind and its vtable
// index.
struct Slot {
    const char* name;
    DISPID dispid;
    INVOKEKIND kind;
    long slot;
};

// The interface's one list of members, each with the slot its C++ declaration gives it.
#define DECLARED_SLOT(name, dispid, shape)                                                                             \
    {#name, dispid, INVOKEKIND(NUMBREL_ARITHMETIC_INVOKE_KIND(shape)),                                                 \
     SlotOf(&IArithmetic::NUMBREL_ARITHMETIC_FUNCTION(shape, name))},

// Expands the interface's member list macro once per member, in declaration order. The test pairs
// entry i with function i of the interface view, so the two orders must agree.
std::vector<Slot> DeclaredSlots()
{
    return {NUMBREL_ARITHMETIC_MEMBERS(DECLARED_SLOT)};
}

// One built library file, with the SYSKIND its header must carry.
struct TypeLibraryBuild {
    const char* name;
    const char* path;
    SYSKIND syskind;
};

// Lets gtest print a parameter as its name instead of as raw bytes.
void PrintTo(const TypeLibraryBuild& build, std::ostream* out)
{
    *out << build.name;
}

class NumbrelTypeLib : public ::testing::TestWithParam<TypeLibraryBuild> {};

TEST_P(NumbrelTypeLib, MatchesTheInterfaceDeclarationSlotForSlot)
{
    const char* path = GetParam().path;
    const SYSKIND syskind = GetParam().syskind;
    // The offsets in the file follow the library's own platform, not the test host's, so the
    // pointer size comes from the expected SYSKIND.
    const unsigned pointerSize = syskind == SYS_WIN64 ? 8 : 4;
    ITypeLib* lib = nullptr;
    ASSERT_EQ(Load(path, &lib), S_OK) << path;
    TLIBATTR* attr = nullptr;
    ASSERT_EQ(lib->GetLibAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, kLibrary);
    EXPECT_EQ(attr->syskind, syskind);
    EXPECT_EQ(attr->lcid, 0x409u);
    EXPECT_EQ(attr->wMajorVerNum, 1);
    EXPECT_EQ(attr->wMinorVerNum, 0);
    lib->ReleaseTLibAttr(attr);

    ITypeInfo* dispatch = nullptr;
    // Looking up a dual interface by its IID yields the dispatch view.
    ASSERT_EQ(lib->GetTypeInfoOfGuid(kIArithmetic, &dispatch), S_OK);
    TYPEATTR* dattr = nullptr;
    ASSERT_EQ(dispatch->GetTypeAttr(&dattr), S_OK);
    EXPECT_EQ(dattr->typekind, TKIND_DISPATCH);
    // 33 functions counts the seven inherited IUnknown and IDispatch members together with the
    // interface's own.
    EXPECT_EQ(dattr->cFuncs, 33);
    dispatch->ReleaseTypeAttr(dattr);

    HREFTYPE other = 0;
    // Index -1 on a dual's dispatch view leads to its other view, the vtable interface.
    ASSERT_EQ(dispatch->GetRefTypeOfImplType(static_cast<UINT>(-1), &other), S_OK);
    ITypeInfo* vtable = nullptr;
    ASSERT_EQ(dispatch->GetRefTypeInfo(other, &vtable), S_OK);
    TYPEATTR* vattr = nullptr;
    ASSERT_EQ(vtable->GetTypeAttr(&vattr), S_OK);
    const std::vector<Slot> slots = DeclaredSlots();
    ASSERT_EQ(vattr->cFuncs, slots.size());
    // cbSizeVft counts the seven inherited slots plus one slot per own member. For example, 26 own
    // members on Win64 give (7 + 26) * 8 = 264 bytes.
    EXPECT_EQ(vattr->cbSizeVft, (7 + slots.size()) * pointerSize);
    for (UINT i = 0; i < vattr->cFuncs; ++i) {
        FUNCDESC* f = nullptr;
        ASSERT_EQ(vtable->GetFuncDesc(i, &f), S_OK);
        BSTR name = nullptr;
        vtable->GetDocumentation(f->memid, &name, nullptr, nullptr, nullptr);
        EXPECT_EQ(Narrow(name), slots[i].name) << i;
        EXPECT_EQ(f->memid, slots[i].dispid) << slots[i].name;
        EXPECT_EQ(f->invkind, slots[i].kind) << slots[i].name;
        // oVft is a byte offset, so the declared slot index is scaled by the library's pointer
        // size.
        EXPECT_EQ(f->oVft, slots[i].slot * static_cast<long>(pointerSize)) << slots[i].name;
        SysFreeString(name);
        vtable->ReleaseFuncDesc(f);

        // The dispatch view lists the same member 7 places further on.
        FUNCDESC* d = nullptr;
        // The dispatch view lists the seven inherited IDispatch functions first, so own member i
        // sits at i + 7 there but keeps the same vtable offset.
        ASSERT_EQ(dispatch->GetFuncDesc(i + 7, &d), S_OK);
        EXPECT_EQ(d->oVft, slots[i].slot * static_cast<long>(pointerSize));
        dispatch->ReleaseFuncDesc(d);
    }
    vtable->ReleaseTypeAttr(vattr);
    vtable->Release();
    dispatch->Release();
    EXPECT_EQ(WalkLibrary(lib), S_OK);
    lib->Release();
}

// Both platform builds are run, and the test names are taken from the build names.
INSTANTIATE_TEST_SUITE_P(Builds, NumbrelTypeLib,
                         ::testing::Values(TypeLibraryBuild{"Win32", NUMBREL_TLB_WIN32, SYS_WIN32},
                                           TypeLibraryBuild{"Win64", NUMBREL_TLB_WIN64, SYS_WIN64}),
                         [](const ::testing::TestParamInfo<TypeLibraryBuild>& build) {
                             return std::string(build.param.name);
                         });

#ifdef NUMBREL_MODULE_FILE
// Loads the library embedded in the module and reads its SYSKIND to choose the matching .tlb file.
// It then requires both to dump identically, line for line.
TEST(NumbrelTypeLibResource, TheModuleCarriesTheSameLibrary)
{
    ITypeLib* fromModule = nullptr;
    ASSERT_EQ(Load(NUMBREL_MODULE_FILE, &fromModule), S_OK);
    TLIBATTR* attr = nullptr;
    ASSERT_EQ(fromModule->GetLibAttr(&attr), S_OK);
    const SYSKIND syskind = attr->syskind;
    fromModule->ReleaseTLibAttr(attr);
    ITypeLib* fromFile = nullptr;
    ASSERT_EQ(Load(syskind == SYS_WIN64 ? NUMBREL_TLB_WIN64 : NUMBREL_TLB_WIN32, &fromFile), S_OK);
    EXPECT_EQ(DumpTypeLib(fromModule), DumpTypeLib(fromFile));
    fromModule->Release();
    fromFile->Release();
}
#endif

}  // namespace
