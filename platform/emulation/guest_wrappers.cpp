// Guest wrappers of host objects: each slot of a wrapper's vtable is a trap whose routine finds
// the host object behind `this` and calls it, copying guest arguments to host values and host
// results (texts, structures, interfaces) into guest memory.
#include "emulation/bridge_state.h"
#include "emulation/guest_values.h"
#include "emulation/interface_bridge.h"

#include <comcat.h>
#include <oleauto.h>

#include <cstring>
#include <utility>
#include <vector>

namespace platform::emulation {
namespace {

using Method = void (*)(TrapCall& call, GuestMachine& machine, IUnknown* self);

// One slot of a wrapper's vtable. WrapperVtable hands `slots` times 4 to machine.Trap as the
// routine's argument bytes, so Invoke's 8 slots become 32 bytes. `run` is what RunWrapperMethod
// calls once it has found the host object behind `this`.
struct WrapperMethod {
    unsigned slots;  // x86 stack slots of the arguments, `this` included
    Method run;
};

// This cast is only right when the wrapper's kind matches Interface. Each method table pairs its
// routines with the interface of its own kind.
template <typename Interface>
Interface* As(IUnknown* self)
{
    return reinterpret_cast<Interface*>(self);  // the pointer that was wrapped is of this interface
}

// Stands in the vtable slots that are not bridged. The entry's slot count still sets the trap's
// argument bytes, and the routine answers E_NOTIMPL as a 32-bit HRESULT.
void NotImplemented(TrapCall& call, GuestMachine&, IUnknown*)
{
    call.Return(uint32_t(E_NOTIMPL));
}

// Guest arguments: Arg(1) is the guest address of the IID and Arg(2) the out place. The host
// object is queried, and a pointer it finds is handed back to the guest wrapped under the IID that
// was asked for.
void QueryInterfaceMethod(TrapCall& call, GuestMachine& machine, IUnknown* self)
{
    IID iid{};
    const GuestAddress place = call.Arg(2);
    // Nothing is written when there is no out place or when the 16 IID bytes cannot be read from
    // guest memory.
    if (place == 0 || !machine.Read(call.Arg(1), &iid, 16)) {
        call.Return(uint32_t(E_POINTER));
        return;
    }
    void* found = nullptr;
    HRESULT result = self->QueryInterface(iid, &found);
    GuestAddress guest = 0;
    if (SUCCEEDED(result)) {
        // When the found pointer cannot be turned into a guest pointer, the call reports
        // E_NOINTERFACE even though the host query succeeded.
        guest = GuestFromHost(machine, static_cast<IUnknown*>(found), iid);
        if (guest == 0)
            result = E_NOINTERFACE;
    }
    // The out place is written on failure too, so the guest sees 0 there.
    machine.WritePointer(place, guest);
    call.Return(uint32_t(result));
}

// Guest references are counted per wrapper, keyed by the wrapper's guest address (Arg(0) is
// `this`). RunWrapperMethod has already found this record, so operator[] does not create one. The
// guest gets back the host object's own count.
void AddRefMethod(TrapCall& call, GuestMachine& machine, IUnknown* self)
{
    ++BridgeOf(machine).wrappers[call.Arg(0)].guestReferences;
    call.Return(self->AddRef());
}

// Drops one guest reference. When the count reaches zero and the wrapper is not pinned, the
// routine removes both map entries and frees the wrapper's guest memory. Only then is the host
// object released.
void ReleaseMethod(TrapCall& call, GuestMachine& machine, IUnknown* self)
{
    Bridge& bridge = BridgeOf(machine);
    const GuestAddress wrapper = call.Arg(0);
    const auto record = bridge.wrappers.find(wrapper);
    // Relies on the record that RunWrapperMethod found for the same `this`.
    const bool last = --record->second.guestReferences == 0;
    if (last && !record->second.pinned) {
        // Erasing the (host object, kind) entry means no later lookup hands out the guest address
        // that is freed next.
        bridge.wrapperOf.erase({self, record->second.kind});
        bridge.wrappers.erase(record);
        machine.Free(wrapper);
    }
    // The host Release comes last because it may destroy the object. Its returned count is what
    // the guest receives.
    call.Return(self->Release());
}

// Writes a host interface result into the guest place `place` as a guest pointer.
HRESULT ReturnInterface(GuestMachine& machine, HRESULT result, IUnknown* found, REFIID iid, GuestAddress place)
{
    // A successful call with a null `found` writes 0 and keeps the host result. A failed wrap
    // turns the result into E_OUTOFMEMORY.
    GuestAddress guest = 0;
    if (SUCCEEDED(result) && found != nullptr) {
        guest = GuestFromHost(machine, found, iid);
        if (guest == 0)
            result = E_OUTOFMEMORY;
    }
    // Written in every case, so a failure leaves 0 in the guest place.
    machine.WritePointer(place, guest);
    return result;
}

// ITypeLib

void GetTypeInfoOfGuid(TrapCall& call, GuestMachine& machine, IUnknown* self)
{
    // Arg(1) is the guest address of the GUID and Arg(2) the out place. A missing place or an
    // unreadable GUID gives E_INVALIDARG before the host is asked.
    GUID guid{};
    if (call.Arg(2) == 0 || !machine.Read(call.Arg(1), &guid, 16)) {
        call.Return(uint32_t(E_INVALIDARG));
        return;
    }
    ITypeInfo* info = nullptr;
    const HRESULT result = As<ITypeLib>(self)->GetTypeInfoOfGuid(guid, &info);
    // The ITypeInfo found is wrapped for the guest under IID_ITypeInfo.
    call.Return(uint32_t(ReturnInterface(machine, result, info, IID_ITypeInfo, call.Arg(2))));
}

// The host TLIBATTR is copied into a zeroed guest block and released on the host at once. The
// guest's later ReleaseTLibAttr (slot 12, ReleaseGuestCopy) then frees only that guest block.
void GetLibAttr(TrapCall& call, GuestMachine& machine, IUnknown* self)
{
    TLIBATTR* attributes = nullptr;
    HRESULT result = As<ITypeLib>(self)->GetLibAttr(&attributes);
    GuestAddress copy = 0;
    if (SUCCEEDED(result)) {
        // The same 32 bytes on x86 and x64: GUID, LCID, SYSKIND and three WORDs.
        copy = machine.Allocate(sizeof(TLIBATTR), true);
        if (copy == 0)
            result = E_OUTOFMEMORY;
        else
            machine.Write(copy, attributes, sizeof(TLIBATTR));
        // The host structure is released whether or not the guest copy could be made.
        As<ITypeLib>(self)->ReleaseTLibAttr(attributes);
    }
    // Arg(1) receives the copy's address, or 0 when the host call or the allocation failed.
    machine.WritePointer(call.Arg(1), copy);
    call.Return(uint32_t(result));
}

// Serves every Release...Attr/Desc slot. Arg(1) is the one guest block made by GetLibAttr,
// GetTypeAttr or GetFuncDesc, so one Free releases all of it, including a function description's
// parameters and texts.
void ReleaseGuestCopy(TrapCall& call, GuestMachine& machine, IUnknown*)
{
    machine.Free(call.Arg(1));
    call.Return(0);
}

// ITypeInfo

void GetTypeAttr(TrapCall& call, GuestMachine& machine, IUnknown* self)
{
    // Builds the guest TYPEATTR field by field, because after the schema pointer the x64 offsets
    // are four bytes further on. Fields that are not written here stay zero from the zeroed
    // allocation.
    TYPEATTR* attributes = nullptr;
    HRESULT result = As<ITypeInfo>(self)->GetTypeAttr(&attributes);
    GuestAddress copy = 0;
    if (SUCCEEDED(result)) {
        // Decides between the 96-byte x64 layout and the 76-byte x86 layout.
        const bool wide = machine.Is64();
        copy = machine.Allocate(wide ? 96 : 76, true);
        if (copy == 0) {
            result = E_OUTOFMEMORY;
        } else {
            // The fields up to the schema pointer lie alike; the rest move by four on x64.
            machine.Write(copy, attributes, 32);
            // The schema pointer is 8 bytes on x64 instead of 4, so every later field moves by
            // `shift`. For example, cbSizeInstance lands at 36 on x86 and at 40 on x64.
            const unsigned shift = wide ? 4 : 0;
            machine.Write32(copy + 36 + shift, attributes->cbSizeInstance);
            machine.Write32(copy + 40 + shift, uint32_t(attributes->typekind));
            // cbSizeVft is counted in 8-byte host slots and rescaled to guest pointers. A host
            // value of 56 (7 slots) becomes 28 on x86 and stays 56 on x64.
            const WORD words[8] = {attributes->cFuncs,       attributes->cVars,
                                   attributes->cImplTypes,   WORD(attributes->cbSizeVft / 8 * machine.PointerSize()),
                                   attributes->cbAlignment,  attributes->wTypeFlags,
                                   attributes->wMajorVerNum, attributes->wMinorVerNum};
            // The eight WORDs are 16 bytes: they fill 44..60 on x86 and 48..64 on x64.
            machine.Write(copy + 44 + shift, words, sizeof words);
            // Only the alias's VARTYPE is carried. It sits after the TYPEDESC's pointer-sized
            // union, which starts at 60 on x86 and 64 on x64, so it lands at 64 or 72. The union
            // itself stays zero.
            machine.Write(copy + (wide ? 64 + 8 : 60 + 4), &attributes->tdescAlias.vt, 2);
        }
        // The host TYPEATTR is released here; the guest keeps its own copy.
        As<ITypeInfo>(self)->ReleaseTypeAttr(attributes);
    }
    machine.WritePointer(call.Arg(1), copy);
    call.Return(uint32_t(result));
}

// Guest structures built on the host and copied into one heap block, so that the guest's
// Release...Desc frees them whole: places that hold a pointer get the block's offset, turned into
// a guest address when the block is placed.
class GuestBlock {
public:
    // The guest pointer size is fixed when the block is made and sets the width of every pointer
    // written in Place.
    explicit GuestBlock(GuestMachine& machine) : machine_(machine), pointer_(machine.PointerSize()) {}

    size_t PointerSize() const { return pointer_; }
    // `size` zeroed bytes at an 8-aligned offset.
    size_t Reserve(size_t size)
    {
        // Rounds the current end up to 8. For example, after 52 bytes the next reservation starts
        // at 56.
        const size_t at = (bytes_.size() + 7) & ~size_t(7);
        // Reserve zero-fills, so unwritten fields, terminators and padding are 0 in the guest.
        bytes_.resize(at + size, 0);
        return at;
    }
    // Works on offsets rather than host pointers, because resize may move bytes_. `at + size` must
    // lie inside reserved bytes.
    void Put(size_t at, const void* data, size_t size) { std::memcpy(bytes_.data() + at, data, size); }
    // Records that the pointer place at offset `at` is to hold the address of offset `target`. It
    // is resolved only in Place, once the block's guest address exists.
    void PutPointer(size_t at, size_t target) { pointers_.push_back({at, target}); }
    // The block in guest memory, or 0 when the heap is full.
    GuestAddress Place()
    {
        // The whole structure is one zeroed guest allocation.
        const GuestAddress block = machine_.Allocate(bytes_.size(), true);
        if (block == 0)
            return 0;
        // Each place receives block + target, cut to the guest pointer size. On the little-endian
        // host, the first four bytes are the address's low half.
        for (const auto& [at, target] : pointers_) {
            const uint64_t address = block + target;
            std::memcpy(bytes_.data() + at, &address, pointer_);
        }
        // Copies the finished bytes, with their pointers resolved, into guest memory in one write.
        machine_.Write(block, bytes_.data(), bytes_.size());
        return block;
    }

private:
    GuestMachine& machine_;
    size_t pointer_;
    std::vector<uint8_t> bytes_;
    // Pairs of (offset of a pointer place, offset it points to).
    std::vector<std::pair<size_t, size_t>> pointers_;
};

// A TYPEDESC in the guest's layout (the union, then the VARTYPE after a pointer): what a pointer
// or safe array refers to follows it, a user-defined type keeps its reference. Arrays of fixed
// size (VT_CARRAY) go without their bounds.
void PutTypeDesc(GuestBlock& block, size_t at, const TYPEDESC& type, unsigned depth = 0)
{
    // The VARTYPE follows the pointer-sized union: at + 4 on x86 and at + 8 on x64.
    block.Put(at + block.PointerSize(), &type.vt, 2);
    // Depth is capped at 16, so deeper nesting leaves the union zero instead of recursing further.
    if ((type.vt == VT_PTR || type.vt == VT_SAFEARRAY) && type.lptdesc != nullptr && depth < 16) {
        // Each referred TYPEDESC gets two guest pointers of room: its union, then its VARTYPE
        // padded out.
        const size_t referred = block.Reserve(2 * block.PointerSize());
        block.PutPointer(at, referred);
        PutTypeDesc(block, referred, *type.lptdesc, depth + 1);
    } else if (type.vt == VT_USERDEFINED) {
        // A user-defined type's 4-byte HREFTYPE is written into the union itself.
        block.Put(at, &type.hreftype, 4);
    }
}

// A parameter's default value (PARAMDESCEX: its size, then a VARIANT at offset 8): values that
// lie in the VARIANT's first 16 bytes as they are, a text as a BSTR in the block; others are left
// empty.
void PutDefault(GuestBlock& block, size_t at, const PARAMDESCEX& description)
{
    // Guest PARAMDESCEX: a ULONG size, padding to offset 8, then a VARIANT of 16 bytes on x86 or
    // 24 on x64. The recorded size is 24 or 32.
    const unsigned variantSize = block.PointerSize() == 8 ? 24 : 16;
    const size_t place = block.Reserve(8 + variantSize);
    // The PARAMDESC's pointer field at `at` is set to the new PARAMDESCEX.
    block.PutPointer(at, place);
    const ULONG size = 8 + variantSize;
    block.Put(place, &size, 4);
    const VARIANT& value = description.varDefaultValue;
    const VARTYPE kind = value.vt;
    if (kind == VT_BSTR) {
        // A null BSTR keeps VT_BSTR with a zero pointer in the guest.
        const uint32_t bytes = value.bstrVal == nullptr ? 0 : SysStringByteLen(value.bstrVal);
        block.Put(place + 8, &kind, 2);
        if (value.bstrVal != nullptr) {
            // Laid out as a BSTR: a 4-byte byte-length prefix, the characters, then a 2-byte
            // terminator left zero by Reserve. For example, "ab" takes 4 + 4 + 2 bytes.
            const size_t text = block.Reserve(4 + bytes + 2);
            block.Put(text, &bytes, 4);
            block.Put(text + 4, value.bstrVal, bytes);
            // The VARIANT's value starts at its offset 8, which is place + 16. It points past the
            // length prefix, as a BSTR pointer does.
            block.PutPointer(place + 16, text + 4);
        }
    } else if ((kind & (VT_BYREF | VT_ARRAY)) == 0 && kind != VT_DISPATCH && kind != VT_UNKNOWN && kind != VT_VARIANT &&
               kind != VT_RECORD) {
        // These kinds keep their whole value within the first 16 bytes, so the host bytes are
        // copied unchanged. Kinds that hold a host pointer are not copied and stay VT_EMPTY (vt
        // 0).
        block.Put(place + 8, &value, 16);
    }
}

// An ELEMDESC in the guest's layout: its TYPEDESC, then its PARAMDESC (the default's pointer,
// then the flags).
void PutElemDesc(GuestBlock& block, size_t at, const ELEMDESC& element)
{
    // A guest ELEMDESC is a TYPEDESC (two pointers) followed by a PARAMDESC (two pointers).
    PutTypeDesc(block, at, element.tdesc);
    // The PARAMDESC starts at at + 8 on x86 and at + 16 on x64. Its flags follow its pointer.
    const size_t parameter = at + 2 * block.PointerSize();
    block.Put(parameter + block.PointerSize(), &element.paramdesc.wParamFlags, 2);
    // Without the flag or a host default, the PARAMDESCEX pointer stays zero.
    if ((element.paramdesc.wParamFlags & PARAMFLAG_FHASDEFAULT) != 0 && element.paramdesc.pparamdescex != nullptr)
        PutDefault(block, parameter, *element.paramdesc.pparamdescex);
}

// Arg(1) is the function index and Arg(2) the out place. The whole FUNCDESC, with its result
// codes, parameter descriptions and defaults, is one GuestBlock, so the guest's ReleaseFuncDesc
// frees it with one Free.
void GetFuncDesc(TrapCall& call, GuestMachine& machine, IUnknown* self)
{
    FUNCDESC* function = nullptr;
    HRESULT result = As<ITypeInfo>(self)->GetFuncDesc(UINT(call.Arg32(1)), &function);
    GuestAddress copy = 0;
    if (SUCCEEDED(result)) {
        // The member's numbers and kinds, its slot offset in guest pointers, its result codes and
        // its parameters, in the guest's layout.
        GuestBlock block(machine);
        const size_t pointer = machine.PointerSize();
        const bool wide = machine.Is64();
        // An ELEMDESC is 16 bytes on x86 and 32 on x64.
        const size_t elementSize = 4 * pointer;
        // The guest FUNCDESC is 52 bytes on x86 and 88 on x64.
        const size_t description = block.Reserve(wide ? 88 : 52);
        // funckind follows memid and the two array pointers: offset 12 on x86 (4 + 4 + 4) and 24
        // on x64 (memid padded to 8, then two 8-byte pointers).
        const unsigned base = 3 * pointer;
        block.Put(description, &function->memid, 4);
        block.Put(description + base, &function->funckind, 4);
        block.Put(description + base + 4, &function->invkind, 4);
        block.Put(description + base + 8, &function->callconv, 4);
        // A null host array counts as zero entries, so it is never read.
        const SHORT parameterCount = function->lprgelemdescParam != nullptr ? function->cParams : SHORT{0};
        const SHORT codeCount = function->lprgscode != nullptr ? function->cScodes : SHORT{0};
        // oVft is rescaled like cbSizeVft: a host offset of 64 (slot 8) becomes 32 on x86.
        const SHORT counts[4] = {parameterCount, function->cParamsOpt, SHORT(function->oVft / 8 * SHORT(pointer)),
                                 codeCount};
        block.Put(description + base + 12, counts, sizeof counts);
        if (codeCount > 0) {
            const size_t codes = block.Reserve(4 * size_t(codeCount));
            block.Put(codes, function->lprgscode, 4 * size_t(codeCount));
            // lprgscode sits at one pointer past the start.
            block.PutPointer(description + pointer, codes);
        }
        if (parameterCount > 0) {
            const size_t parameters = block.Reserve(elementSize * size_t(parameterCount));
            // lprgelemdescParam sits at two pointers past the start.
            block.PutPointer(description + 2 * pointer, parameters);
            for (SHORT index = 0; index < parameterCount; ++index)
                PutElemDesc(block, parameters + elementSize * size_t(index), function->lprgelemdescParam[index]);
        }
        // elemdescFunc follows the four SHORTs: offset 32 on x86, and 44 padded to 48 on x64.
        PutElemDesc(block, description + (wide ? 48 : 32), function->elemdescFunc);
        // wFuncFlags follows elemdescFunc: offset 48 on x86 and 80 on x64.
        block.Put(description + (wide ? 80 : 48), &function->wFuncFlags, 2);
        copy = block.Place();
        if (copy == 0)
            result = E_OUTOFMEMORY;
        // The host FUNCDESC is released whether or not the guest block was placed.
        As<ITypeInfo>(self)->ReleaseFuncDesc(function);
    }
    machine.WritePointer(call.Arg(2), copy);
    call.Return(uint32_t(result));
}

// Arg(1) is a guest array of guest text pointers, Arg(2) its count and Arg(3) the guest MEMBERID
// array. The texts are used in place rather than copied.
void GetIDsOfNames(TrapCall& call, GuestMachine& machine, IUnknown* self)
{
    const UINT count = UINT(call.Arg32(2));
    // More than 64 names would overflow the fixed array below, so such a call is refused.
    if (count > 64) {
        call.Return(uint32_t(E_INVALIDARG));
        return;
    }
    LPOLESTR names[64] = {};
    const GuestAddress guestNames = call.Arg(1);
    for (UINT index = 0; index < count; ++index) {
        // Entries are read at the guest pointer stride, 4 or 8 bytes.
        const GuestAddress text = machine.ReadPointer(guestNames + uint64_t(index) * machine.PointerSize());
        names[index] = const_cast<LPOLESTR>(GuestWideText(machine, text));
        // A null entry, or text that does not end in mapped memory, refuses the whole call.
        if (names[index] == nullptr) {
            call.Return(uint32_t(E_INVALIDARG));
            return;
        }
    }
    // The host writes the IDs straight into guest memory through this host address, so nothing is
    // copied back.
    auto* ids = static_cast<MEMBERID*>(machine.HostAddress(call.Arg(3), uint64_t(count) * 4));
    call.Return(uint32_t(As<ITypeInfo>(self)->GetIDsOfNames(count == 0 ? nullptr : names, count, ids)));
}

// Arg(1) is the guest instance; Arg(2) to Arg(7) are memid, flags, DISPPARAMS, result, EXCEPINFO
// and argument-error place. The guest VARIANTs become host ones, the host type info invokes on a
// host pointer to the instance, and the result, exception and error index go back to guest memory.
void Invoke(TrapCall& call, GuestMachine& machine, IUnknown* self)
{
    const GuestDispatchLayout& layout = DispatchLayout(machine);
    ITypeInfo* info = As<ITypeInfo>(self);
    TYPEATTR* attributes = nullptr;
    // The interface GUID from the type attributes says which host interface the guest instance has
    // to be seen as.
    if (FAILED(info->GetTypeAttr(&attributes))) {
        call.Return(uint32_t(E_UNEXPECTED));
        return;
    }
    const IID interfaceId = attributes->guid;
    info->ReleaseTypeAttr(attributes);
    void* instance = nullptr;
    // From here on, every return path releases `instance`.
    HRESULT result = HostFromBorrowedGuest(machine, call.Arg(1), interfaceId, &instance);
    if (FAILED(result)) {
        call.Return(uint32_t(result));
        return;
    }
    const GuestAddress guestParams = call.Arg(4);
    DISPPARAMS params{};
    // The holder outlives the host Invoke. When it goes at the end of this routine, values that
    // byref arguments changed in aligned copies are copied back to their misaligned guest places.
    GuestReferenceCopies references(machine);
    std::vector<VARIANT> values;
    std::vector<DISPID> named;
    if (guestParams != 0) {
        params.cArgs = machine.Read32(guestParams + layout.countOffset);
        params.cNamedArgs = machine.Read32(guestParams + layout.namedCountOffset);
        // Caps the argument count at 64 and refuses more named arguments than arguments.
        if (params.cArgs > 64 || params.cNamedArgs > params.cArgs) {
            static_cast<IUnknown*>(instance)->Release();
            call.Return(uint32_t(E_INVALIDARG));
            return;
        }
        values.resize(params.cArgs);
        const GuestAddress guestValues = machine.ReadPointer(guestParams);
        // Reading stops at the first VARIANT that cannot cross. Its index goes to the guest's
        // argument-error place, and the call is not made.
        for (UINT index = 0; index < params.cArgs && SUCCEEDED(result); ++index) {
            result = ReadGuestVariant(machine, guestValues + uint64_t(index) * GuestVariantSize(machine), values[index],
                                      &references);
            if (FAILED(result) && call.Arg(7) != 0)
                machine.Write32(call.Arg(7), index);
        }
        named.resize(params.cNamedArgs);
        // Named DISPIDs are 4 bytes each and are read only when there are any.
        if (params.cNamedArgs != 0)
            machine.Read(machine.ReadPointer(guestParams + layout.namedOffset), named.data(), 4 * named.size());
        params.rgvarg = values.data();
        params.rgdispidNamedArgs = named.data();
    }
    if (SUCCEEDED(result)) {
        VARIANT value;
        VariantInit(&value);
        EXCEPINFO exception{};
        UINT argumentError = 0;
        const GuestAddress guestResult = call.Arg(5);
        result = info->Invoke(instance, MEMBERID(call.Arg32(2)), WORD(call.Arg32(3)), &params,
                              guestResult != 0 ? &value : nullptr, &exception, &argumentError);
        // The guest result VARIANT is cleared first, freeing what it owned. It is filled only when
        // the call succeeded.
        if (guestResult != 0) {
            ClearGuestVariant(machine, guestResult);
            if (SUCCEEDED(result))
                result = WriteGuestVariant(machine, value, guestResult);
        }
        // Exception details are copied only with DISP_E_EXCEPTION, the result that says the
        // structure was filled.
        if (result == DISP_E_EXCEPTION && call.Arg(6) != 0)
            ExcepInfoToGuest(machine, exception, call.Arg(6));
        if (call.Arg(7) != 0)
            machine.Write32(call.Arg(7), argumentError);
        // The host result and the exception texts are freed on every path after the call.
        VariantClear(&value);
        SysFreeString(exception.bstrSource);
        SysFreeString(exception.bstrDescription);
        SysFreeString(exception.bstrHelpFile);
    }
    // Frees the host copies made from the guest arguments, such as BSTRs copied to the host.
    for (VARIANT& value : values)
        VariantClear(&value);
    static_cast<IUnknown*>(instance)->Release();
    call.Return(uint32_t(result));
}

// Only the out places the guest supplied (Arg(2) to Arg(5)) are asked of the host. The three texts
// become guest BSTRs, and the host copies are freed afterwards.
void GetDocumentation(TrapCall& call, GuestMachine& machine, IUnknown* self)
{
    BSTR name = nullptr, text = nullptr, file = nullptr;
    DWORD context = 0;
    const HRESULT result = As<ITypeInfo>(self)->GetDocumentation(
        MEMBERID(call.Arg32(1)), call.Arg(2) != 0 ? &name : nullptr, call.Arg(3) != 0 ? &text : nullptr,
        call.Arg(4) != 0 ? &context : nullptr, call.Arg(5) != 0 ? &file : nullptr);
    // Shared by all three text copies. Any failed copy turns the whole call into E_OUTOFMEMORY,
    // while the places already written keep what they got.
    bool failed = false;
    if (SUCCEEDED(result)) {
        if (call.Arg(2) != 0)
            machine.WritePointer(call.Arg(2), GuestBstrFromHost(machine, name, failed));
        if (call.Arg(3) != 0)
            machine.WritePointer(call.Arg(3), GuestBstrFromHost(machine, text, failed));
        if (call.Arg(4) != 0)
            machine.Write32(call.Arg(4), context);
        if (call.Arg(5) != 0)
            machine.WritePointer(call.Arg(5), GuestBstrFromHost(machine, file, failed));
    }
    SysFreeString(name);
    SysFreeString(text);
    SysFreeString(file);
    call.Return(uint32_t(failed ? E_OUTOFMEMORY : result));
}

// ICreateErrorInfo

void SetGuid(TrapCall& call, GuestMachine& machine, IUnknown* self)
{
    // The GUID is read from the guest by value; an unreadable GUID gives E_INVALIDARG.
    GUID guid{};
    if (!machine.Read(call.Arg(1), &guid, 16)) {
        call.Return(uint32_t(E_INVALIDARG));
        return;
    }
    call.Return(uint32_t(As<ICreateErrorInfo>(self)->SetGUID(guid)));
}

// One routine serves SetSource, SetDescription and SetHelpFile, chosen by the member pointer in
// the method table.
template <HRESULT (STDMETHODCALLTYPE ICreateErrorInfo::*Setter)(LPOLESTR)>
void SetText(TrapCall& call, GuestMachine& machine, IUnknown* self)
{
    const OLECHAR* text = GuestWideText(machine, call.Arg(1));
    // A null guest pointer is passed on as null. A nonzero one that does not resolve to a
    // terminated text is refused.
    if (text == nullptr && call.Arg(1) != 0) {
        call.Return(uint32_t(E_INVALIDARG));
        return;
    }
    call.Return(uint32_t((As<ICreateErrorInfo>(self)->*Setter)(const_cast<LPOLESTR>(text))));
}

void SetHelpContext(TrapCall& call, GuestMachine&, IUnknown* self)
{
    call.Return(uint32_t(As<ICreateErrorInfo>(self)->SetHelpContext(call.Arg32(1))));
}

// IErrorInfo

template <HRESULT (STDMETHODCALLTYPE IErrorInfo::*Getter)(BSTR*)>
void GetText(TrapCall& call, GuestMachine& machine, IUnknown* self)
{
    // There must be a place for the BSTR, or the call is refused.
    if (call.Arg(1) == 0) {
        call.Return(uint32_t(E_INVALIDARG));
        return;
    }
    BSTR text = nullptr;
    HRESULT result = (As<IErrorInfo>(self)->*Getter)(&text);
    bool failed = false;
    // The guest gets a copy of the host text, or 0 when the host call failed.
    machine.WritePointer(call.Arg(1), SUCCEEDED(result) ? GuestBstrFromHost(machine, text, failed) : 0);
    SysFreeString(text);
    call.Return(uint32_t(failed ? E_OUTOFMEMORY : result));
}

void GetGuid(TrapCall& call, GuestMachine& machine, IUnknown* self)
{
    GUID guid{};
    const HRESULT result = As<IErrorInfo>(self)->GetGUID(&guid);
    // The host result stands unless the GUID cannot be written to the guest place, which gives
    // E_INVALIDARG.
    call.Return(uint32_t(machine.Write(call.Arg(1), &guid, 16) ? result : E_INVALIDARG));
}

void GetHelpContext(TrapCall& call, GuestMachine& machine, IUnknown* self)
{
    DWORD context = 0;
    const HRESULT result = As<IErrorInfo>(self)->GetHelpContext(&context);
    // As in GetGuid: a write that fails replaces the host result with E_INVALIDARG.
    call.Return(uint32_t(machine.Write32(call.Arg(1), context) ? result : E_INVALIDARG));
}

// ICatRegister: CATEGORYINFO (GUID, LCID, 128 characters) and CATID lie alike on x86 and x64.

void RegisterCategories(TrapCall& call, GuestMachine& machine, IUnknown* self)
{
    const ULONG count = call.Arg32(1);
    // The guest array is used in place as host structures, count times sizeof(CATEGORYINFO) bytes.
    auto* infos = static_cast<CATEGORYINFO*>(machine.HostAddress(call.Arg(2), uint64_t(count) * sizeof(CATEGORYINFO)));
    // An unresolvable array is refused unless the count is zero. In that case the null address is
    // passed on.
    call.Return(uint32_t(infos == nullptr && count != 0 ? E_INVALIDARG
                                                        : As<ICatRegister>(self)->RegisterCategories(count, infos)));
}

void UnRegisterCategories(TrapCall& call, GuestMachine& machine, IUnknown* self)
{
    const ULONG count = call.Arg32(1);
    // CATIDs are 16 bytes each and are used in place.
    auto* ids = static_cast<CATID*>(machine.HostAddress(call.Arg(2), uint64_t(count) * 16));
    call.Return(uint32_t(ids == nullptr && count != 0 ? E_INVALIDARG
                                                      : As<ICatRegister>(self)->UnRegisterCategories(count, ids)));
}

// One routine serves the four ICatRegister methods that take a class ID and a list of CATIDs.
template <HRESULT (STDMETHODCALLTYPE ICatRegister::*Change)(REFCLSID, ULONG, CATID*)>
void ChangeClassCategories(TrapCall& call, GuestMachine& machine, IUnknown* self)
{
    const ULONG count = call.Arg32(2);
    auto* classId = static_cast<const CLSID*>(machine.HostAddress(call.Arg(1), 16));
    auto* ids = static_cast<CATID*>(machine.HostAddress(call.Arg(3), uint64_t(count) * 16));
    if (classId == nullptr || (ids == nullptr && count != 0)) {
        call.Return(uint32_t(E_INVALIDARG));
        return;
    }
    call.Return(uint32_t((As<ICatRegister>(self)->*Change)(*classId, count, ids)));
}

// Entries follow each interface's vtable order, and their slot counts include `this`. This table
// covers the three IUnknown methods.
const WrapperMethod unknownMethods[] = {{3, QueryInterfaceMethod}, {1, AddRefMethod}, {1, ReleaseMethod}};

// The ITypeLib order: GetTypeInfoOfGuid is slot 6, GetLibAttr slot 7, and ReleaseTLibAttr the
// last, slot 12.
const WrapperMethod typeLibMethods[] = {
    {3, QueryInterfaceMethod}, {1, AddRefMethod},      {1, ReleaseMethod},   {1, NotImplemented}, {3, NotImplemented},
    {3, NotImplemented},       {3, GetTypeInfoOfGuid}, {2, GetLibAttr},      {2, NotImplemented}, {6, NotImplemented},
    {4, NotImplemented},       {6, NotImplemented},    {2, ReleaseGuestCopy}};

// The ITypeInfo order: GetTypeAttr 3, GetFuncDesc 5, GetIDsOfNames 10, Invoke 11 and
// GetDocumentation 12. The three Release... slots, 19 to 21, all free guest copies.
const WrapperMethod typeInfoMethods[] = {
    {3, QueryInterfaceMethod}, {1, AddRefMethod},    {1, ReleaseMethod},    {2, GetTypeAttr},    {2, NotImplemented},
    {3, GetFuncDesc},          {3, NotImplemented},  {5, NotImplemented},   {3, NotImplemented}, {3, NotImplemented},
    {4, GetIDsOfNames},        {8, Invoke},          {6, GetDocumentation}, {6, NotImplemented}, {3, NotImplemented},
    {4, NotImplemented},       {4, NotImplemented},  {3, NotImplemented},   {3, NotImplemented}, {2, ReleaseGuestCopy},
    {2, ReleaseGuestCopy},     {2, ReleaseGuestCopy}};

// ICreateErrorInfo order: SetGUID, SetSource, SetDescription, SetHelpFile, then SetHelpContext.
const WrapperMethod createErrorInfoMethods[] = {{3, QueryInterfaceMethod},
                                                {1, AddRefMethod},
                                                {1, ReleaseMethod},
                                                {2, SetGuid},
                                                {2, SetText<&ICreateErrorInfo::SetSource>},
                                                {2, SetText<&ICreateErrorInfo::SetDescription>},
                                                {2, SetText<&ICreateErrorInfo::SetHelpFile>},
                                                {2, SetHelpContext}};

// IErrorInfo order: GetGUID, GetSource, GetDescription, GetHelpFile, then GetHelpContext.
const WrapperMethod errorInfoMethods[] = {{3, QueryInterfaceMethod},
                                          {1, AddRefMethod},
                                          {1, ReleaseMethod},
                                          {2, GetGuid},
                                          {2, GetText<&IErrorInfo::GetSource>},
                                          {2, GetText<&IErrorInfo::GetDescription>},
                                          {2, GetText<&IErrorInfo::GetHelpFile>},
                                          {2, GetHelpContext}};

// ICatRegister order: the category lists first, then the four class-category methods.
const WrapperMethod catRegisterMethods[] = {{3, QueryInterfaceMethod},
                                            {1, AddRefMethod},
                                            {1, ReleaseMethod},
                                            {3, RegisterCategories},
                                            {3, UnRegisterCategories},
                                            {4, ChangeClassCategories<&ICatRegister::RegisterClassImplCategories>},
                                            {4, ChangeClassCategories<&ICatRegister::UnRegisterClassImplCategories>},
                                            {4, ChangeClassCategories<&ICatRegister::RegisterClassReqCategories>},
                                            {4, ChangeClassCategories<&ICatRegister::UnRegisterClassReqCategories>}};

// Indexed by HostKind, so its entries follow that enum's order, up to HostKind::count.
const std::span<const WrapperMethod> methodTables[size_t(HostKind::count)] = {
    unknownMethods, typeLibMethods, typeInfoMethods, createErrorInfoMethods, errorInfoMethods, catRegisterMethods};

// The single trap routine behind every wrapper slot. `context` is the WrapperMethod entry
// registered for that slot in WrapperVtable.
void RunWrapperMethod(TrapCall& call, const void* context)
{
    GuestMachine& machine = call.Machine();
    Bridge& bridge = BridgeOf(machine);
    // `this` is looked up among the live wrappers. An address that is not one fails the guest call
    // rather than being used.
    const auto record = bridge.wrappers.find(call.Arg(0));
    if (record == bridge.wrappers.end()) {
        call.Fail("a host object's method was called on a pointer that is no such object");
        return;
    }
    static_cast<const WrapperMethod*>(context)->run(call, machine, record->second.host);
}

}  // namespace

// Builds one vtable per kind on first use and caches it in the bridge. Every wrapper of that kind
// shares it.
GuestAddress WrapperVtable(GuestMachine& machine, HostKind kind)
{
    Bridge& bridge = BridgeOf(machine);
    GuestAddress& table = bridge.vtables[size_t(kind)];
    if (table != 0)
        return table;
    const std::span<const WrapperMethod> methods = methodTables[size_t(kind)];
    // One guest pointer per method, zeroed.
    table = machine.Allocate(methods.size() * machine.PointerSize(), true);
    // When the allocation fails, the loop does nothing and 0 is returned. Since 0 is what gets
    // cached, the next call tries again.
    for (size_t slot = 0; table != 0 && slot < methods.size(); ++slot)
        machine.WritePointer(table + slot * machine.PointerSize(),
                             machine.Trap(RunWrapperMethod, &methods[slot], 4 * methods[slot].slots));
    return table;
}

}  // namespace platform::emulation
