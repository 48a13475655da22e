// The descriptions of a member that guest code reads from type information (ITypeInfo's
// GetFuncDesc through the guest's view of a host type library): in the guest's layout, with the
// parameters, what their pointers point to and their flags, as the host's own description says.
#include "emulation/guest_machine.h"
#include "emulation/interface_bridge.h"

#include <gtest/gtest.h>
#include <oleauto.h>

#include <string>

namespace {

using platform::emulation::GuestAddress;
using platform::emulation::GuestMachine;

// These are ITypeInfo vtable slots. GetFuncDesc comes after IUnknown's three entries, GetTypeAttr
// and GetTypeComp. ReleaseFuncDesc is the twenty-first entry, and Release is IUnknown's third.
constexpr unsigned kGetFuncDescSlot = 5;
constexpr unsigned kReleaseFuncDescSlot = 20;
constexpr unsigned kReleaseSlot = 2;

// The type description at `at` in the guest, spelled as "PTR(BSTR)", against the host's.
std::string GuestTypeText(GuestMachine& machine, GuestAddress at)
{
    // Reads the guest's TYPEDESC: its vt sits one pointer in, after the union at offset 0 that
    // holds either the referred type or the hreftype.
    const unsigned pointer = machine.PointerSize();
    uint16_t type = 0;
    machine.Read(at + pointer, &type, 2);
    // Pointer and safearray types recurse into the description they refer to, so a nested type
    // such as a pointer to a pointer is compared whole.
    if (type == VT_PTR || type == VT_SAFEARRAY) {
        const GuestAddress referred = machine.ReadPointer(at);
        return std::to_string(type) + "(" + (referred == 0 ? "null" : GuestTypeText(machine, referred)) + ")";
    }
    if (type == VT_USERDEFINED)
        return "USERDEFINED " + std::to_string(machine.Read32(at));
    return std::to_string(type);
}

std::string HostTypeText(const TYPEDESC& type)
{
    if (type.vt == VT_PTR || type.vt == VT_SAFEARRAY)
        return std::to_string(type.vt) + "(" + HostTypeText(*type.lptdesc) + ")";
    if (type.vt == VT_USERDEFINED)
        return "USERDEFINED " + std::to_string(type.hreftype);
    return std::to_string(type.vt);
}

struct Library {
    const char* bitness;
    const char* path;
    GuestMachine::Kind kind;
};

TEST(GuestDescriptions, EveryMemberCarriesItsParametersInTheGuestsLayout)
{
    const Library libraries[] = {{"win32", NUMBREL_TEST_TLB_WIN32, GuestMachine::Kind::x86},
                                 {"win64", NUMBREL_TEST_TLB_WIN64, GuestMachine::Kind::x64}};
    for (const Library& library : libraries) {
        SCOPED_TRACE(library.bitness);
        GuestMachine* machine = GuestMachine::For(library.kind);
        ASSERT_NE(machine, nullptr);
        const unsigned pointer = machine->PointerSize();
        std::u16string path(library.path, library.path + std::char_traits<char>::length(library.path));
        ITypeLib* typeLibrary = nullptr;
        ASSERT_EQ(LoadTypeLib(path.c_str(), &typeLibrary), S_OK);
        unsigned members = 0;
        for (UINT typeIndex = 0; typeIndex < typeLibrary->GetTypeInfoCount(); ++typeIndex) {
            ITypeInfo* info = nullptr;
            ASSERT_EQ(typeLibrary->GetTypeInfo(typeIndex, &info), S_OK);
            TYPEATTR* attributes = nullptr;
            ASSERT_EQ(info->GetTypeAttr(&attributes), S_OK);
            const WORD functionCount = attributes->cFuncs;
            info->ReleaseTypeAttr(attributes);
            info->AddRef();  // the reference the guest's view takes over
            const GuestAddress guest = GuestFromHost(*machine, info, IID_ITypeInfo);
            ASSERT_NE(guest, 0u);
            const GuestAddress vtable = machine->ReadPointer(guest);
            // A guest slot for the FUNCDESC pointer that GetFuncDesc writes. Its 8 bytes hold a
            // pointer on either machine, and the slot is reused for every member.
            const GuestAddress out = machine->Allocate(8, true);
            for (UINT index = 0; index < functionCount; ++index) {
                FUNCDESC* host = nullptr;
                ASSERT_EQ(info->GetFuncDesc(index, &host), S_OK);
                uint64_t result = 0;
                // The guest call takes the object first, as a COM method takes its this pointer,
                // then the index and the out address.
                const uint64_t args[3] = {guest, index, out};
                ASSERT_TRUE(machine->Call(machine->ReadPointer(vtable + kGetFuncDescSlot * pointer), args, result))
                    << machine->LastError();
                ASSERT_EQ(HRESULT(uint32_t(result)), S_OK);
                const GuestAddress description = machine->ReadPointer(out);
                ASSERT_NE(description, 0u);
                SCOPED_TRACE("member " + std::to_string(host->memid));
                EXPECT_EQ(int32_t(machine->Read32(description)), host->memid);
                int16_t counts[4] = {};
                // In FUNCDESC, memid, lprgscode and lprgelemdescParam each take one pointer's
                // width, then funckind, invkind and callconv take 4 bytes each. So cParams lies at
                // 3 pointers plus 12: 24 on x86, 36 on x64. The four shorts are cParams,
                // cParamsOpt, oVft and cScodes, and oVft is not compared.
                machine->Read(description + 3 * pointer + 12, counts, sizeof counts);
                EXPECT_EQ(counts[0], host->cParams);
                EXPECT_EQ(counts[1], host->cParamsOpt);
                EXPECT_EQ(counts[3], host->cScodes);
                // lprgelemdescParam is the third pointer-wide field, and it must be null exactly
                // when the member has no parameters.
                const GuestAddress parameters = machine->ReadPointer(description + 2 * pointer);
                EXPECT_EQ(parameters != 0, host->cParams > 0);
                for (SHORT parameter = 0; parameter < host->cParams && parameters != 0; ++parameter) {
                    // An ELEMDESC is a TYPEDESC followed by a PARAMDESC, each a pointer plus a
                    // short padded to two pointers. So elements are four pointers apart, and
                    // wParamFlags lies three pointers in.
                    const GuestAddress element = parameters + uint64_t(parameter) * 4 * pointer;
                    const ELEMDESC& expected = host->lprgelemdescParam[parameter];
                    EXPECT_EQ(GuestTypeText(*machine, element), HostTypeText(expected.tdesc));
                    uint16_t flags = 0;
                    machine->Read(element + 3 * pointer, &flags, 2);
                    EXPECT_EQ(flags, expected.paramdesc.wParamFlags) << "parameter " << parameter;
                }
                // elemdescFunc follows the four shorts: at 32 on x86, and at 48 on x64, where 44
                // is rounded up to its pointer's 8-byte alignment.
                EXPECT_EQ(GuestTypeText(*machine, description + (pointer == 8 ? 48 : 32)),
                          HostTypeText(host->elemdescFunc.tdesc));
                info->ReleaseFuncDesc(host);
                // The guest's description is released through the guest's own vtable entry, apart
                // from the host's copy released above.
                const uint64_t release[2] = {guest, description};
                EXPECT_TRUE(
                    machine->Call(machine->ReadPointer(vtable + kReleaseFuncDescSlot * pointer), release, result));
                ++members;
            }
            machine->Free(out);
            const uint64_t self[1] = {guest};
            uint64_t result = 0;
            // Releasing the guest's view gives up the reference added before the view was made.
            // The host's own reference is released after it.
            machine->Call(machine->ReadPointer(vtable + kReleaseSlot * pointer), self, result);
            info->Release();
        }
        typeLibrary->Release();
        EXPECT_GT(members, 20u) << "the arithmetic interface's members were seen";
    }
}

}  // namespace
