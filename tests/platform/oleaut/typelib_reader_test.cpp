// The reader against the sample libraries built by widl: what it presents matches the reviewed
// views of typelib-samples/ line for line; a dual shows its two views; the name hashes agree with
// the ones widl stored; bad files are refused with clean codes.
#include "typelib_dump.h"
#include "typelib_test_support.h"

#include <numbrel_owners.h>
#include <numbrel_platform.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>

using namespace typelib_test;

namespace {

// The dual ISample of sample.tlb and the dual-derived interface of features.tlb.
const IID kISample = {0x6B1D2A10, 0x3C4E, 0x4F50, {0x8A, 0x61, 0x7B, 0x8C, 0x9D, 0xA0, 0xB1, 0xC2}};
const IID kIDualDerived = {0x1C2D3E4F, 0x5061, 0x4B72, {0x83, 0x84, 0x95, 0xA6, 0xB7, 0xC8, 0xD9, 0xEA}};

using LibHolder = numbrel::ComPtr<ITypeLib>;

// Copies the attribute and releases the original at once, so callers hold a plain value and never
// release it. The tests read only its counts, kinds and flags.
TYPEATTR AttrOf(ITypeInfo* info)
{
    TYPEATTR* attr = nullptr;
    EXPECT_EQ(info->GetTypeAttr(&attr), S_OK);
    TYPEATTR copy = *attr;
    info->ReleaseTypeAttr(attr);
    return copy;
}

bool NamesEqualIgnoringAsciiCase(const std::u16string& a, const std::u16string& b)
{
    // Folds ASCII letters to upper case by subtracting 32 ('a' 97 becomes 'A' 65). All other code
    // units must match exactly.
    auto fold = [](char16_t unit) { return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - 32) : unit; };
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (fold(a[i]) != fold(b[i]))
            return false;
    }
    return true;
}

// With MEMBERID_NIL this gives the type's own name; with a member's id it gives that member's
// name.
std::string NameOf(ITypeInfo* info, MEMBERID memid)
{
    BSTR name = nullptr;
    EXPECT_EQ(info->GetDocumentation(memid, &name, nullptr, nullptr, nullptr), S_OK);
    std::string result = Narrow(name);
    SysFreeString(name);
    return result;
}

class SampleDump : public ::testing::TestWithParam<const char*> {};

TEST_P(SampleDump, PresentsTheReviewedView)
{
    const std::string name = GetParam();
    LibHolder holder;
    ASSERT_EQ(Load(SamplePath((name + ".tlb").c_str()), holder.Put()), S_OK);
    const std::vector<std::string> ours = DumpTypeLib(holder.Get());
    // Left beside the library, for review when it differs.
    std::ofstream written(SamplePath((name + ".view").c_str()), std::ios::trunc);
    for (const std::string& line : ours)
        written << line << '\n';
    const std::vector<std::string> expected = Lines(ReadText(ViewPath(name)));
    // Requiring more than three lines catches a reviewed view that is missing or empty, before any
    // line is compared.
    ASSERT_GT(expected.size(), 3u);
    // Stopping at the shorter length reports the first line that differs by its index. The count
    // check afterwards catches extra or missing lines at the end.
    for (size_t i = 0; i < std::min(ours.size(), expected.size()); ++i)
        ASSERT_EQ(ours[i], expected[i]) << "line " << i;
    EXPECT_EQ(ours.size(), expected.size());
}

INSTANTIATE_TEST_SUITE_P(Samples, SampleDump, ::testing::Values("stdole2", "sample", "features", "typelib_invoke"),
                         [](const ::testing::TestParamInfo<const char*>& sample) { return std::string(sample.param); });

TEST(TypeLibDual, LookupByInterfaceIdGivesTheDispatchView)
{
    LibHolder holder;
    ASSERT_EQ(Load(SamplePath("sample.tlb"), holder.Put()), S_OK);
    ITypeInfo* dispatch = nullptr;
    ASSERT_EQ(holder.Get()->GetTypeInfoOfGuid(kISample, &dispatch), S_OK);
    const TYPEATTR attr = AttrOf(dispatch);
    EXPECT_EQ(attr.typekind, TKIND_DISPATCH);
    // cbSizeVft of 28 is the seven inherited slots times 4 bytes on Win32. The dispatch view's
    // table ends where IDispatch's ends.
    EXPECT_EQ(attr.cFuncs, 14);  // 7 inherited + 7 own
    EXPECT_EQ(attr.cbSizeVft, 28);
    EXPECT_EQ(attr.wTypeFlags, TYPEFLAG_FDUAL | TYPEFLAG_FDISPATCHABLE);
    EXPECT_EQ(attr.cImplTypes, 1);

    // The same object every time, by index or by GUID.
    ITypeInfo* byIndex = nullptr;
    // Index 1 must return the very object that the IID lookup returned, not an equal copy. Each
    // call adds a reference, so each pointer is released once.
    ASSERT_EQ(holder.Get()->GetTypeInfo(1, &byIndex), S_OK);
    EXPECT_EQ(byIndex, dispatch);
    byIndex->Release();

    FUNCDESC* add = nullptr;
    // Function 8 is the second own member. Its oVft of 32 is slot 8 times 4, and its FUNC_DISPATCH
    // kind shows it is read through the dispatch view.
    ASSERT_EQ(dispatch->GetFuncDesc(8, &add), S_OK);
    EXPECT_EQ(add->memid, 2);
    EXPECT_EQ(add->funckind, FUNC_DISPATCH);
    EXPECT_EQ(add->cParams, 2);
    EXPECT_EQ(add->elemdescFunc.tdesc.vt, VT_BSTR);
    EXPECT_EQ(add->oVft, 32);
    dispatch->ReleaseFuncDesc(add);
    FUNCDESC* release = nullptr;
    ASSERT_EQ(dispatch->GetFuncDesc(2, &release), S_OK);
    // Release, the third inherited function, keeps its restricted flag and its ULONG return in the
    // dispatch view.
    EXPECT_EQ(release->memid, 0x60000002);
    EXPECT_EQ(release->wFuncFlags, FUNCFLAG_FRESTRICTED);
    EXPECT_EQ(release->elemdescFunc.tdesc.vt, VT_UI4);
    dispatch->ReleaseFuncDesc(release);

    // Interface view through GetRefTypeOfImplType(-1), and back.
    HREFTYPE other = 0;
    ASSERT_EQ(dispatch->GetRefTypeOfImplType(static_cast<UINT>(-1), &other), S_OK);
    ITypeInfo* vtable = nullptr;
    ASSERT_EQ(dispatch->GetRefTypeInfo(other, &vtable), S_OK);
    const TYPEATTR vattr = AttrOf(vtable);
    EXPECT_EQ(vattr.typekind, TKIND_INTERFACE);
    EXPECT_EQ(vattr.cFuncs, 7);
    // The interface view's table is 56 bytes: seven inherited and seven own slots at 4 bytes each.
    EXPECT_EQ(vattr.cbSizeVft, 56);
    EXPECT_EQ(vattr.wTypeFlags, TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE);
    FUNCDESC* abs = nullptr;
    ASSERT_EQ(vtable->GetFuncDesc(0, &abs), S_OK);
    EXPECT_EQ(abs->funckind, FUNC_PUREVIRTUAL);
    EXPECT_EQ(abs->cParams, 2);
    EXPECT_EQ(abs->elemdescFunc.tdesc.vt, VT_HRESULT);
    // The second parameter is the [out, retval] that the dispatch view turns into the function's
    // result.
    EXPECT_EQ(abs->lprgelemdescParam[1].paramdesc.wParamFlags, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL);
    vtable->ReleaseFuncDesc(abs);
    HREFTYPE back = 0;
    // From the interface view, index -1 leads back to the same dispatch object.
    ASSERT_EQ(vtable->GetRefTypeOfImplType(static_cast<UINT>(-1), &back), S_OK);
    ITypeInfo* again = nullptr;
    ASSERT_EQ(vtable->GetRefTypeInfo(back, &again), S_OK);
    EXPECT_EQ(again, dispatch);
    again->Release();

    // Bases: IDispatch from the dispatch view, the declared base from the interface view.
    for (ITypeInfo* view : {dispatch, vtable}) {
        HREFTYPE base = 0;
        // Implemented type 0 is IDispatch in both views. A dual has only that one, so index 1
        // below is not found.
        ASSERT_EQ(view->GetRefTypeOfImplType(0, &base), S_OK);
        ITypeInfo* baseInfo = nullptr;
        ASSERT_EQ(view->GetRefTypeInfo(base, &baseInfo), S_OK);
        EXPECT_EQ(NameOf(baseInfo, MEMBERID_NIL), "IDispatch");
        EXPECT_EQ(AttrOf(baseInfo).typekind, TKIND_INTERFACE);
        baseInfo->Release();
    }
    HREFTYPE none = 0;
    EXPECT_EQ(dispatch->GetRefTypeOfImplType(1, &none), TYPE_E_ELEMENTNOTFOUND);

    // Names: the dispatch view leaves out the [retval].
    BSTR names[8] = {};
    UINT count = 0;
    // Member 2 has three names in the dispatch view (the function, Left, Right), because the
    // [retval] parameter is hidden there. The interface view below gives four.
    ASSERT_EQ(dispatch->GetNames(2, names, 8, &count), S_OK);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(Narrow(names[0]) + "," + Narrow(names[1]) + "," + Narrow(names[2]), "Add,Left,Right");
    for (UINT i = 0; i < count; ++i)
        SysFreeString(names[i]);
    ASSERT_EQ(vtable->GetNames(2, names, 8, &count), S_OK);
    EXPECT_EQ(count, 4u);
    for (UINT i = 0; i < count; ++i)
        SysFreeString(names[i]);

    ITypeInfo2* info2 = nullptr;
    ASSERT_EQ(dispatch->QueryInterface(IID_ITypeInfo2, reinterpret_cast<void**>(&info2)), S_OK);
    UINT index = 0;
    // Member 11 is a property with both a get and a put. The invoke kind decides which function
    // index is returned.
    EXPECT_EQ(info2->GetFuncIndexOfMemId(11, INVOKE_PROPERTYPUT, &index), S_OK);
    EXPECT_EQ(index, 12u);
    EXPECT_EQ(info2->GetFuncIndexOfMemId(11, INVOKE_PROPERTYGET, &index), S_OK);
    EXPECT_EQ(index, 11u);
    EXPECT_EQ(info2->GetFuncIndexOfMemId(99, INVOKE_FUNC, &index), TYPE_E_ELEMENTNOTFOUND);
    TYPEKIND kind{};
    EXPECT_EQ(info2->GetTypeKind(&kind), S_OK);
    EXPECT_EQ(kind, TKIND_DISPATCH);
    info2->Release();

    ITypeLib* container = nullptr;
    // Preset to 9 so the check sees a value that was actually written. The interface view reports
    // index 1, the same index as the dispatch view.
    UINT containerIndex = 9;
    ASSERT_EQ(vtable->GetContainingTypeLib(&container, &containerIndex), S_OK);
    EXPECT_EQ(container, holder.Get());
    EXPECT_EQ(containerIndex, 1u);
    container->Release();
    vtable->Release();
    dispatch->Release();
}

TEST(TypeLibDual, GetIDsOfNamesResolvesMembersAndParameters)
{
    LibHolder holder;
    ASSERT_EQ(Load(SamplePath("sample.tlb"), holder.Put()), S_OK);
    ITypeInfo* dispatch = nullptr;
    ASSERT_EQ(holder.Get()->GetTypeInfoOfGuid(kISample, &dispatch), S_OK);
    struct Case {
        std::vector<const char16_t*> names;
        HRESULT expected;
        std::vector<MEMBERID> ids;
    };
    // The first name is resolved as a member, case-insensitively, and the rest as that member's
    // parameters, by position (Left 0, Right 1). An unknown parameter gets DISPID_UNKNOWN while
    // the rest are still filled. An unknown member leaves every slot DISPID_UNKNOWN.
    const Case cases[] = {
        {{u"Add"}, S_OK, {2}},
        {{u"add", u"LEFT", u"right"}, S_OK, {2, 0, 1}},
        {{u"Round", u"Decimals"}, S_OK, {9, 1}},
        {{u"UseSystemSettings"}, S_OK, {11}},
        {{u"Invoke"}, S_OK, {0x60010003}},
        {{u"Add", u"Nope"}, DISP_E_UNKNOWNNAME, {2, DISPID_UNKNOWN}},
        {{u"Nothing", u"Left"}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN, DISPID_UNKNOWN}},
    };
    for (const Case& c : cases) {
        std::vector<LPOLESTR> names;
        for (const char16_t* n : c.names)
            names.push_back(const_cast<LPOLESTR>(n));
        // Every id is preset to 12345, so the comparison proves each slot was written.
        std::vector<MEMBERID> ids(names.size(), 12345);
        EXPECT_EQ(dispatch->GetIDsOfNames(names.data(), static_cast<UINT>(names.size()), ids.data()), c.expected)
            << Narrow(c.names[0]);
        EXPECT_EQ(ids, c.ids) << Narrow(c.names[0]);
    }
    dispatch->Release();
}

// Every member of every view, looked up by its name as stored, in lower and in upper case, gets
// the id of the first function or variable of that name, as a scan of the members finds it.
TEST(TypeLibNames, EverySpellingOfEveryMemberNameFindsTheFirstMemberOfThatName)
{
    for (const char* file : {"sample.tlb", "features.tlb", "typelib_invoke.tlb"}) {
        LibHolder holder;
        ASSERT_EQ(Load(SamplePath(file), holder.Put()), S_OK);
        for (UINT type = 0; type < holder.Get()->GetTypeInfoCount(); ++type) {
            ITypeInfo* info = nullptr;
            ASSERT_EQ(holder.Get()->GetTypeInfo(type, &info), S_OK);
            const TYPEATTR attr = AttrOf(info);
            std::vector<std::pair<std::u16string, MEMBERID>> members;
            for (UINT f = 0; f < attr.cFuncs; ++f) {
                FUNCDESC* desc = nullptr;
                ASSERT_EQ(info->GetFuncDesc(f, &desc), S_OK);
                const std::string name = NameOf(info, desc->memid);
                // Names are copied one byte per code unit, which widens ASCII text unchanged.
                members.push_back({std::u16string(name.begin(), name.end()), desc->memid});
                info->ReleaseFuncDesc(desc);
            }
            for (const auto& [name, memid] : members) {
                // The scan reaches the member's own entry at the latest, so first is always set.
                // An earlier member whose name differs only in ASCII case takes precedence.
                MEMBERID first = memid;
                for (const auto& [other, otherId] : members) {
                    if (NamesEqualIgnoringAsciiCase(other, name)) {
                        first = otherId;
                        break;
                    }
                }
                std::u16string lower = name;
                std::u16string upper = name;
                for (char16_t& unit : lower)
                    unit = unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + 32) : unit;
                for (char16_t& unit : upper)
                    unit = unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - 32) : unit;
                // Each spelling must resolve to the same id: the stored one, the all-lower one and
                // the all-upper one.
                for (const std::u16string& spelling : {name, lower, upper}) {
                    LPOLESTR text = const_cast<LPOLESTR>(spelling.c_str());
                    MEMBERID id = 12345;
                    EXPECT_EQ(info->GetIDsOfNames(&text, 1, &id), S_OK) << file << " " << Narrow(text);
                    EXPECT_EQ(id, first) << file << " " << Narrow(text);
                }
            }
            info->Release();
        }
    }
}

TEST(TypeLibDual, DualDerivedFromDualListsTheWholeChain)
{
    LibHolder holder;
    ASSERT_EQ(Load(SamplePath("features.tlb"), holder.Put()), S_OK);
    ITypeInfo* derived = nullptr;
    ASSERT_EQ(holder.Get()->GetTypeInfoOfGuid(kIDualDerived, &derived), S_OK);
    // Nine functions are the seven of IDispatch plus one from the dual base and one declared by
    // the derived interface, at index 8.
    EXPECT_EQ(AttrOf(derived).cFuncs, 9);
    FUNCDESC* second = nullptr;
    ASSERT_EQ(derived->GetFuncDesc(8, &second), S_OK);
    EXPECT_EQ(second->cParams, 1);  // [lcid] and [retval] are not shown
    EXPECT_EQ(second->elemdescFunc.tdesc.vt, VT_I4);
    derived->ReleaseFuncDesc(second);
    derived->Release();
}

TEST(TypeLibDual, InheritedFunctionsComeFromThePlatformWhenStdole2IsMissing)
{
    // The sample alone in a folder: its stdole2.tlb is neither beside it nor registered.
    const std::string path = WriteTemp("lonely.tlb", ReadBytes(SamplePath("sample.tlb")));
    LibHolder holder;
    ASSERT_EQ(Load(path, holder.Put()), S_OK);
    ITypeInfo* dispatch = nullptr;
    ASSERT_EQ(holder.Get()->GetTypeInfoOfGuid(kISample, &dispatch), S_OK);
    EXPECT_EQ(AttrOf(dispatch).cFuncs, 14);
    const std::vector<std::string> expected = {"QueryInterface", "AddRef",        "Release", "GetTypeInfoCount",
                                               "GetTypeInfo",    "GetIDsOfNames", "Invoke"};
    for (UINT i = 0; i < 7; ++i) {
        FUNCDESC* f = nullptr;
        ASSERT_EQ(dispatch->GetFuncDesc(i, &f), S_OK);
        EXPECT_EQ(NameOf(dispatch, f->memid), expected[i]);
        // The inherited functions are supplied even so, at Win32 offsets of 4 bytes per slot,
        // restricted. Invoke, the seventh, has its eight parameters.
        EXPECT_EQ(f->oVft, static_cast<SHORT>(4 * i));
        EXPECT_EQ(f->wFuncFlags, FUNCFLAG_FRESTRICTED);
        if (i == 6) {
            EXPECT_EQ(f->cParams, 8);
        }
        dispatch->ReleaseFuncDesc(f);
    }
    EXPECT_EQ(WalkLibrary(holder.Get()), S_OK);
    dispatch->Release();
}

TEST(TypeLibLibrary, AttributesDocumentationAndNames)
{
    LibHolder holder;
    ASSERT_EQ(Load(SamplePath("features.tlb"), holder.Put()), S_OK);
    TLIBATTR* attr = nullptr;
    ASSERT_EQ(holder.Get()->GetLibAttr(&attr), S_OK);
    EXPECT_EQ(attr->lcid, 0x409u);
    EXPECT_EQ(attr->syskind, SYS_WIN32);
    EXPECT_EQ(attr->wMajorVerNum, 3);
    EXPECT_EQ(attr->wMinorVerNum, 1);
    holder.Get()->ReleaseTLibAttr(attr);
    BSTR name = nullptr;
    BSTR doc = nullptr;
    BSTR file = nullptr;
    DWORD context = 0;
    // Index -1 asks for the library's own documentation rather than a type's.
    ASSERT_EQ(holder.Get()->GetDocumentation(-1, &name, &doc, &context, &file), S_OK);
    EXPECT_EQ(Narrow(name), "FeatureLib");
    EXPECT_EQ(Narrow(doc), "Feature sampler");
    EXPECT_EQ(Narrow(file), "features.hlp");
    EXPECT_EQ(context, 101u);
    SysFreeString(name);
    SysFreeString(doc);
    SysFreeString(file);
    // Index 10 lies past the library's types, so it is refused.
    EXPECT_EQ(holder.Get()->GetDocumentation(10, &name, nullptr, nullptr, nullptr), TYPE_E_ELEMENTNOTFOUND);
    TYPEKIND kind{};
    EXPECT_EQ(holder.Get()->GetTypeInfoType(8, &kind), S_OK);
    EXPECT_EQ(kind, TKIND_MODULE);

    // IsName and FindName take the library's spelling.
    OLECHAR buffer[] = u"idualbase";
    BOOL found = FALSE;
    ASSERT_EQ(holder.Get()->IsName(buffer, 0, &found), S_OK);
    EXPECT_TRUE(found);
    EXPECT_EQ(Narrow(buffer), "IDualBase");
    OLECHAR missing[] = u"NoSuchName";
    ASSERT_EQ(holder.Get()->IsName(missing, 0, &found), S_OK);
    EXPECT_FALSE(found);
    OLECHAR member[] = u"PLAIN";
    ITypeInfo* infos[4] = {};
    MEMBERID ids[4] = {};
    // wanted is both an input and an output: the room in the arrays (4) going in, the number of
    // matches (1) coming out.
    USHORT wanted = 4;
    ASSERT_EQ(holder.Get()->FindName(member, 0, infos, ids, &wanted), S_OK);
    ASSERT_EQ(wanted, 1);
    EXPECT_EQ(ids[0], 0x60010000);
    EXPECT_EQ(NameOf(infos[0], MEMBERID_NIL), "IBase");
    infos[0]->Release();
}

uint32_t U32(const std::vector<uint8_t>& b, size_t at)
{
    uint32_t v;
    // Reads a 32-bit word at any offset: memcpy allows unaligned positions, and the host order is
    // taken to match the file's little-endian words.
    memcpy(&v, &b[at], 4);
    return v;
}

// Every entry of a library's name table, read straight from the file: the name and the low word
// of its hash as widl stored it.
std::vector<std::pair<std::string, uint16_t>> StoredNames(const std::vector<uint8_t>& file)
{
    // The header is 0x54 bytes, plus one more word when bit 0x100 of the flags at 0x14 is set.
    // Then comes one 4-byte typeinfo offset per type (the count is at 0x20), followed by the
    // segment directory of 16-byte entries. Entry 7 gives the offset and length of the name table.
    constexpr size_t kHeaderSize = 0x54, kDirectoryEntrySize = 16, kNameSegment = 7, kIntroSize = 12;
    const bool helpStringDll = (U32(file, 0x14) & 0x100) != 0;
    const size_t directory = kHeaderSize + (helpStringDll ? 4 : 0) + 4 * U32(file, 0x20);
    const size_t segment = U32(file, directory + kNameSegment * kDirectoryEntrySize);
    const size_t length = U32(file, directory + kNameSegment * kDirectoryEntrySize + 4);
    std::vector<std::pair<std::string, uint16_t>> names;
    for (size_t at = segment; at + kIntroSize <= segment + length;) {
        // Each entry has a 12-byte intro whose byte 8 holds the name length. The name follows,
        // padded to a multiple of 4: 5 characters take (5 + 3) & ~3 = 8 bytes. at() throws on a
        // bad length instead of reading past the file.
        const size_t chars = file.at(at + 8);
        const uint16_t hash = static_cast<uint16_t>(file.at(at + 10) | file.at(at + 11) << 8);
        names.emplace_back(std::string(file.begin() + at + kIntroSize, file.begin() + at + kIntroSize + chars), hash);
        at += kIntroSize + ((chars + 3) & ~size_t{3});
    }
    return names;
}

TEST(TypeLibHash, MatchesTheHashStoredWithEveryName)
{
    size_t checked = 0;
    for (const char* sample : {"sample.tlb", "features.tlb", "stdole2.tlb"}) {
        const std::vector<uint8_t> file = ReadBytes(SamplePath(sample));
        ASSERT_GT(file.size(), 0x54u) << sample;
        const auto names = StoredNames(file);
        // The header's name count at 0x30 confirms the walk found every entry and no more.
        EXPECT_EQ(names.size(), U32(file, 0x30)) << sample << ": entries against the header's count";
        for (const auto& [name, stored] : names) {
            const std::u16string wide = Wide(name);
            // Only the low 16 bits are kept in the file, so only those are compared with the hash
            // for SYS_WIN32 and locale 0x409.
            EXPECT_EQ(LHashValOfNameSys(SYS_WIN32, 0x409, wide.c_str()) & 0xFFFF, stored) << sample << ": " << name;
        }
        checked += names.size();
    }
    // Checking more than 50 names across the three files guards against a table read as nearly
    // empty.
    EXPECT_GT(checked, 50u);
}

// --- malformed files

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    // Writes a 32-bit word in the same host order that U32 reads.
    memcpy(&b[at], &v, 4);
}

// Offsets inside sample.tlb found through its own header (it has no help string DLL word).
struct Layout {
    // Derives offsets from sample.tlb's own header, on the known fact that it has no help-string
    // DLL word. Offsets at 0x54 and 0x58 belong to types 0 (the coclass) and 1 (the interface) and
    // are relative to the typeinfo segment. Each initializer uses earlier members, which is sound
    // only because the members are declared below in the same order.
    explicit Layout(const std::vector<uint8_t>& b)
        : types(U32(b, 0x20)),
          directory(0x54 + 4 * types),
          typeinfoSegment(U32(b, directory)),
          interfaceRecord(typeinfoSegment + U32(b, 0x54 + 4)),
          coclassRecord(typeinfoSegment + U32(b, 0x54)),
          memberBlock(U32(b, interfaceRecord + 4)),
          firstFunction(memberBlock + 4)
    {
    }
    // The file offset of directory entry index, the first word of its 16-byte entry.
    uint32_t Segment(const std::vector<uint8_t>& b, int index) const { return U32(b, directory + 16 * index); }
    uint32_t types, directory, typeinfoSegment, interfaceRecord, coclassRecord, memberBlock, firstFunction;
};

struct Mutation {
    const char* what;
    // apply corrupts a copy of the file at offsets taken from the layout. expected is the HRESULT
    // that loading the result must give.
    void (*apply)(std::vector<uint8_t>& b, const Layout& l);
    HRESULT expected;
};

// The coclass claims two implemented interfaces, and the first one's record names itself as the
// next one.
void ListTwoInterfacesLoopingOnTheFirst(std::vector<uint8_t>& b, const Layout& l)
{
    // The coclass's interface list offset within segment 3. Bytes 0x4C and 0x4D form its 16-bit
    // interface count, set here to 2. The record's next link, at +12, is set to the record itself.
    const uint32_t first = U32(b, l.coclassRecord + 0x54);
    b[l.coclassRecord + 0x4C] = 2;
    b[l.coclassRecord + 0x4D] = 0;
    Put32(b, l.Segment(b, 3) + first + 12, first);
}

// Bad magic means the file is not a type library at all. Another format, version or directory
// marker is unsupported. Every other corrupted field must give TYPE_E_INVDATAREAD.
const Mutation kMutations[] = {
    {"magic", [](auto& b, auto&) { b[3] = 'X'; }, TYPE_E_CANTLOADLIBRARY},
    {"other format", [](auto& b, auto&) { memcpy(&b[0], "SLTG", 4); }, TYPE_E_UNSUPFORMAT},
    {"format version", [](auto& b, auto&) { Put32(b, 4, 0x00010003); }, TYPE_E_UNSUPFORMAT},
    {"directory marker", [](auto& b, auto& l) { Put32(b, l.directory + 12, 0); }, TYPE_E_UNSUPFORMAT},
    {"typeinfo count", [](auto& b, auto&) { Put32(b, 0x20, 0x7FFFFFFF); }, TYPE_E_INVDATAREAD},
    {"typeinfo offset", [](auto& b, auto&) { Put32(b, 0x54, 0x10000); }, TYPE_E_INVDATAREAD},
    {"unaligned typeinfo offset", [](auto& b, auto&) { Put32(b, 0x58, 0x62); }, TYPE_E_INVDATAREAD},
    {"segment beyond the file", [](auto& b, auto& l) { Put32(b, l.directory + 16 * 7, b.size() - 8); },
     TYPE_E_INVDATAREAD},
    {"negative segment length", [](auto& b, auto& l) { Put32(b, l.directory + 16 * 8 + 4, 0x80000000); },
     TYPE_E_INVDATAREAD},
    {"library name offset", [](auto& b, auto&) { Put32(b, 0x38, 0x7FFF0000); }, TYPE_E_INVDATAREAD},
    {"library GUID offset", [](auto& b, auto&) { Put32(b, 0x08, 0xFFFFFFF8); }, TYPE_E_INVDATAREAD},
    {"help string offset", [](auto& b, auto&) { Put32(b, 0x24, 0x1000); }, TYPE_E_INVDATAREAD},
    {"dispatch reference", [](auto& b, auto&) { Put32(b, 0x4C, 0x8); }, TYPE_E_INVDATAREAD},
    {"typeinfo kind", [](auto& b, auto& l) { b[l.interfaceRecord] = 0x09; }, TYPE_E_INVDATAREAD},
    {"member block offset", [](auto& b, auto& l) { Put32(b, l.interfaceRecord + 4, b.size() + 100); },
     TYPE_E_INVDATAREAD},
    {"function count", [](auto& b, auto& l) { Put32(b, l.interfaceRecord + 0x18, 0xFFFF); }, TYPE_E_INVDATAREAD},
    {"base reference", [](auto& b, auto& l) { Put32(b, l.interfaceRecord + 0x54, 0x55); }, TYPE_E_INVDATAREAD},
    {"implemented interface", [](auto& b, auto& l) { Put32(b, l.Segment(b, 3), 0x64 * 7); }, TYPE_E_INVDATAREAD},
    {"interface list offset", [](auto& b, auto& l) { Put32(b, l.coclassRecord + 0x54, 0x400); }, TYPE_E_INVDATAREAD},
    // Two interfaces, the first record's next one being itself: in the one-record segment, and in
    // a segment made long enough for two records.
    {"more interfaces than their segment holds", [](auto& b, auto& l) { ListTwoInterfacesLoopingOnTheFirst(b, l); },
     TYPE_E_INVDATAREAD},
    {"interface list that loops",
     [](auto& b, auto& l) {
         ListTwoInterfacesLoopingOnTheFirst(b, l);
         // With segment 3 lengthened to 32 bytes the count of two fits, so only the self-link can
         // be what causes the refusal.
         Put32(b, l.directory + 16 * 3 + 4, 32);
     },
     TYPE_E_INVDATAREAD},
    {"function record length", [](auto& b, auto& l) { Put32(b, l.firstFunction, 0xFFFF); }, TYPE_E_INVDATAREAD},
    {"short function record", [](auto& b, auto& l) { Put32(b, l.firstFunction, 8); }, TYPE_E_INVDATAREAD},
    {"parameter count", [](auto& b, auto& l) { Put32(b, l.firstFunction + 0x14, 0x7FFF); }, TYPE_E_INVDATAREAD},
    {"invoke kind", [](auto& b, auto& l) { Put32(b, l.firstFunction + 0x10, 0x3F01); }, TYPE_E_INVDATAREAD},
    {"return type", [](auto& b, auto& l) { Put32(b, l.firstFunction + 4, 0x7000); }, TYPE_E_INVDATAREAD},
    {"plain type number", [](auto& b, auto& l) { Put32(b, l.firstFunction + 4, 0x8000000F); }, TYPE_E_INVDATAREAD},
    {"parameter name", [](auto& b, auto& l) { Put32(b, l.firstFunction + 0x38 - 20, 0x123456); }, TYPE_E_INVDATAREAD},
    {"pointer to itself", [](auto& b, auto& l) { Put32(b, l.Segment(b, 9) + 4, 0); }, TYPE_E_INVDATAREAD},
    {"import file", [](auto& b, auto& l) { Put32(b, l.Segment(b, 1) + 4, 0x40); }, TYPE_E_INVDATAREAD},
    {"import name length",
     [](auto& b, auto& l) {
         b[l.Segment(b, 2) + 12] = 0xFD;
         b[l.Segment(b, 2) + 13] = 0xFF;
     },
     TYPE_E_INVDATAREAD},
};

TEST(TypeLibRefuses, CorruptedFiles)
{
    const std::vector<uint8_t> original = ReadBytes(SamplePath("sample.tlb"));
    const Layout layout(original);
    for (const Mutation& m : kMutations) {
        // Each mutation starts from an unchanged copy, so the corruptions never add up.
        std::vector<uint8_t> bytes = original;
        m.apply(bytes, layout);
        // A mutation that changes nothing would test the sample's own contents, so it counts as a
        // failure.
        ASSERT_NE(bytes, original) << m.what;
        // The out pointer starts non-null, so the check below proves a failed load sets it to
        // null.
        ITypeLib* lib = reinterpret_cast<ITypeLib*>(1);
        EXPECT_EQ(Load(WriteTemp("mutated.tlb", bytes), &lib), m.expected) << m.what;
        EXPECT_EQ(lib, nullptr) << m.what;
    }
}

TEST(TypeLibRefuses, EveryTruncation)
{
    const std::vector<uint8_t> original = ReadBytes(SamplePath("sample.tlb"));
    for (size_t length = 0; length < original.size(); ++length) {
        const std::vector<uint8_t> bytes(original.begin(), original.begin() + static_cast<ptrdiff_t>(length));
        ITypeLib* lib = nullptr;
        // Below 4 bytes there is no complete magic; below 0x54 the header is cut short; any longer
        // prefix loses data the header points to. A 100-byte prefix, for instance, must give
        // TYPE_E_INVDATAREAD.
        const HRESULT expected = length < 4      ? TYPE_E_CANTLOADLIBRARY
                                 : length < 0x54 ? TYPE_E_UNSUPFORMAT
                                                 : TYPE_E_INVDATAREAD;
        ASSERT_EQ(Load(WriteTemp("truncated.tlb", bytes), &lib), expected) << length;
        ASSERT_EQ(lib, nullptr);
    }
}

TEST(TypeLibRefuses, MissingFilesAndFilesOfAnotherKind)
{
    ITypeLib* lib = nullptr;
    EXPECT_EQ(Load(TempDir() + "/no-such.tlb", &lib), TYPE_E_CANTLOADLIBRARY);
    EXPECT_EQ(Load(WriteTemp("text.tlb", {'h', 'e', 'l', 'l', 'o', '\n'}), &lib), TYPE_E_CANTLOADLIBRARY);
    // A null path or a null out pointer is rejected before any file is read.
    EXPECT_EQ(LoadTypeLib(nullptr, &lib), E_INVALIDARG);
    EXPECT_EQ(LoadTypeLib(u"x.tlb", nullptr), E_INVALIDARG);
}

TEST(TypeLibRefuses, NoFlippedByteIsReadOutOfBounds)
{
    // Every byte flipped in turn: whatever loads must also be walkable without harm.
    const std::vector<uint8_t> original = ReadBytes(SamplePath("features.tlb"));
    int loaded = 0;
    for (size_t at = 0; at < original.size(); ++at) {
        std::vector<uint8_t> bytes = original;
        // XOR with 0xA5 changes four bits of the byte at each position, one position per run.
        bytes[at] ^= 0xA5;
        ITypeLib* lib = nullptr;
        const HRESULT hr = Load(WriteTemp("flipped.tlb", bytes), &lib);
        if (FAILED(hr)) {
            EXPECT_TRUE(hr == TYPE_E_INVDATAREAD || hr == TYPE_E_UNSUPFORMAT || hr == TYPE_E_CANTLOADLIBRARY)
                << at << " " << std::hex << hr;
            continue;
        }
        ++loaded;
        // A load that still succeeds must survive a full walk of every type and member.
        WalkLibrary(lib);
        lib->Release();
    }
    // At least one flipped file must load; otherwise the walk above would never run.
    EXPECT_GT(loaded, 0);
}

// GetNames writes the caller's array only when every name is made: a failure part way leaves
// each slot as the caller had it (here a text the caller does not hand over), freed or not.
TEST(TypeLibMemory, GetNamesLeavesTheCallersArrayAloneWhenANameCannotBeMade)
{
    LibHolder holder;
    ASSERT_EQ(Load(SamplePath("sample.tlb"), holder.Put()), S_OK);
    ITypeInfo* dispatch = nullptr;
    ASSERT_EQ(holder.Get()->GetTypeInfoOfGuid(kISample, &dispatch), S_OK);
    // A writable text that only stands in for a name pointer, never a BSTR, so every slot that
    // still holds it after a failure shows that GetNames left the slot alone.
    OLECHAR callersText[] = u"the caller's";
    const BSTR callers = callersText;
    bool done = false;
    // Allocation failures are moved one step later on each pass, until GetNames gets through. The
    // bound of 100 ends the loop if it never does.
    for (LONG allowed = 0; !done && allowed < 100; ++allowed) {
        BSTR names[8];
        std::fill(std::begin(names), std::end(names), callers);
        UINT count = 99;
        PlatformFailAllocationsAfter(allowed);
        const HRESULT hr = dispatch->GetNames(2, names, 8, &count);
        // Allocation failures are switched off again before any check, so a returning ASSERT
        // cannot leave them on.
        PlatformFailAllocationsAfter(-1);
        if (hr == E_OUTOFMEMORY) {
            EXPECT_EQ(count, 0u) << allowed;
            for (BSTR name : names)
                EXPECT_EQ(name, callers) << allowed;
            continue;
        }
        ASSERT_EQ(hr, S_OK) << allowed;
        ASSERT_EQ(count, 3u);
        EXPECT_EQ(Narrow(names[0]) + "," + Narrow(names[1]) + "," + Narrow(names[2]), "Add,Left,Right");
        // Only the three names written are the callee's, and the caller frees them. The fourth
        // slot is still the caller's untouched text.
        EXPECT_EQ(names[3], callers);
        for (UINT i = 0; i < count; ++i)
            SysFreeString(names[i]);
        done = true;
    }
    EXPECT_TRUE(done);
    dispatch->Release();
}

TEST(TypeLibMemory, EveryAllocationFailureIsReportedAndNothingLeaks)
{
    const std::string path = SamplePath("features.tlb");
    bool done = false;
    // Each pass allows one more allocation before failures start, until both the load and a full
    // walk succeed. Every pass in between must end in success or E_OUTOFMEMORY.
    for (LONG allowed = 0; !done && allowed < 100000; ++allowed) {
        PlatformFailAllocationsAfter(allowed);
        ITypeLib* lib = nullptr;
        HRESULT hr = Load(path, &lib);
        if (SUCCEEDED(hr)) {
            hr = WalkLibrary(lib);
            lib->Release();
            done = SUCCEEDED(hr);
        }
        // Switched off before the ASSERT, so a returning assertion cannot leave allocations
        // failing for later tests.
        PlatformFailAllocationsAfter(-1);
        ASSERT_TRUE(SUCCEEDED(hr) || hr == E_OUTOFMEMORY) << allowed << " " << std::hex << hr;
    }
    EXPECT_TRUE(done);
}

}  // namespace
