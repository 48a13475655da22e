// The Automation library for guest modules: BSTRs live in the guest heap with their length
// prefix; decimals are seen in place (the same 16 bytes on every layout); VARIANTs are copied to
// host values and back; type libraries cross as interfaces.
#include "emulation/guest_values.h"
#include "emulation/imports.h"
#include "emulation/interface_bridge.h"

#include <oleauto.h>

namespace platform::emulation {
namespace {

// Hands the HRESULT back as its 32-bit pattern, so failures such as `E_INVALIDARG` reach the guest
// unchanged.
void Return(TrapCall& call, HRESULT result)
{
    call.Return(uint32_t(result));
}

// A guest DECIMAL seen through an aligned host copy (a guest's may lie on a 4-byte boundary, where
// the host type may not); an output is written back when the routine is done with it.
class DecimalPlace {
public:
    // Outputs are read too, so a `DECIMAL` field the routine leaves alone keeps its guest value. A
    // null or unreadable address leaves `valid_` false, and `get()` then gives null, which every
    // trap turns into `E_INVALIDARG`.
    DecimalPlace(TrapCall& call, unsigned index, bool output = false)
        : machine_(call.Machine()), address_(call.Arg(index)), output_(output)
    {
        valid_ = address_ != 0 && machine_.Read(address_, &value_, 16);
    }
    // Only an output that was read is written back. This happens when the object leaves scope at
    // the end of the trap, after the routine has filled `value_`.
    ~DecimalPlace()
    {
        if (valid_ && output_)
            machine_.Write(address_, &value_, 16);
    }
    DecimalPlace(const DecimalPlace&) = delete;
    DecimalPlace& operator=(const DecimalPlace&) = delete;

    DECIMAL* get() { return valid_ ? &value_ : nullptr; }

private:
    GuestMachine& machine_;
    GuestAddress address_;
    bool output_;
    bool valid_ = false;
    DECIMAL value_{};
};

void SysAllocStringTrap(TrapCall& call)
{
    const OLECHAR* text = GuestWideText(call.Machine(), call.Arg(0));
    if (text == nullptr) {
        call.Return(0);
        return;
    }
    // Counts UTF-16 units before the terminator: "abc" gives 3. The terminator itself is not
    // passed on as part of the length.
    uint32_t length = 0;
    while (text[length] != 0)
        ++length;
    call.Return(NewGuestBstr(call.Machine(), text, length));
}

void SysAllocStringLenTrap(TrapCall& call)
{
    // `length` counts 2-byte characters, and the byte size is formed in 64 bits so it cannot wrap.
    // Lengths above 0x3FFFFFFF are refused, which keeps 2 * length at or below 0x7FFFFFFE. A
    // non-null text that does not map all 2 * length bytes returns 0, while a null text is passed
    // on with its length.
    const uint32_t length = call.Arg32(1);
    const OLECHAR* text = HostPointer<const OLECHAR>(call, 0, 2 * uint64_t(length));
    if (length > 0x3FFFFFFF || (text == nullptr && call.Arg(0) != 0)) {
        call.Return(0);
        return;
    }
    call.Return(NewGuestBstr(call.Machine(), text, length));
}

void SysFreeStringTrap(TrapCall& call)
{
    FreeGuestBstr(call.Machine(), call.Arg(0));
}

void SysStringLenTrap(TrapCall& call)
{
    // The stored length is in bytes, so 6 bytes give 3 characters.
    call.Return(GuestBstrByteLength(call.Machine(), call.Arg(0)) / 2);
}

void VarBstrFromDecTrap(TrapCall& call)
{
    GuestMachine& machine = call.Machine();
    DecimalPlace valuePlace(call, 0);
    DECIMAL* value = valuePlace.get();
    // Argument 3 is the guest's BSTR out pointer; arguments 1 and 2 pass through unchanged.
    if (value == nullptr || call.Arg(3) == 0)
        return Return(call, E_INVALIDARG);
    BSTR text = nullptr;
    HRESULT result = VarBstrFromDec(value, call.Arg32(1), call.Arg32(2), &text);
    // The host string is copied into the guest heap and then freed on the host. If the copy fails,
    // `E_OUTOFMEMORY` is returned and the guest's out pointer is left untouched.
    if (SUCCEEDED(result)) {
        bool failed = false;
        const GuestAddress copy = GuestBstrFromHost(machine, text, failed);
        SysFreeString(text);
        if (failed)
            result = E_OUTOFMEMORY;
        else
            machine.WritePointer(call.Arg(3), copy);
    }
    Return(call, result);
}

template <HRESULT(WINAPI* Operation)(LPDECIMAL, LPDECIMAL)>
void UnaryDecimal(TrapCall& call)
{
    // Input and output each get their own aligned copy, so the routine sees separate buffers even
    // when the guest passes one address for both; only the output is written back.
    DecimalPlace inputPlace(call, 0);
    DECIMAL* input = inputPlace.get();
    DecimalPlace outputPlace(call, 1, true);
    DECIMAL* output = outputPlace.get();
    Return(call, input == nullptr || output == nullptr ? E_INVALIDARG : Operation(input, output));
}

template <HRESULT(WINAPI* Operation)(LPDECIMAL, LPDECIMAL, LPDECIMAL)>
void BinaryDecimal(TrapCall& call)
{
    // As in `UnaryDecimal`, only `outputPlace` writes back; `left` and `right` are read-only
    // copies.
    DecimalPlace leftPlace(call, 0);
    DECIMAL* left = leftPlace.get();
    DecimalPlace rightPlace(call, 1);
    DECIMAL* right = rightPlace.get();
    DecimalPlace outputPlace(call, 2, true);
    DECIMAL* output = outputPlace.get();
    Return(call,
           left == nullptr || right == nullptr || output == nullptr ? E_INVALIDARG : Operation(left, right, output));
}

void VarDecCmpTrap(TrapCall& call)
{
    DecimalPlace leftPlace(call, 0);
    DECIMAL* left = leftPlace.get();
    DecimalPlace rightPlace(call, 1);
    DECIMAL* right = rightPlace.get();
    // `VarDecCmp`'s comparison result travels to the guest in the HRESULT slot, just as the host
    // returns it.
    Return(call, left == nullptr || right == nullptr ? E_INVALIDARG : VarDecCmp(left, right));
}

void VarDecCmpR8Trap(TrapCall& call)
{
    DecimalPlace leftPlace(call, 0);
    DECIMAL* left = leftPlace.get();
    // The double is argument 1; on x86 it fills slots 1 and 2, which is why the table lists 3
    // slots.
    Return(call, left == nullptr ? E_INVALIDARG : VarDecCmpR8(left, call.ArgDouble(1)));
}

void VarDecFromR8Trap(TrapCall& call)
{
    // x86: the double fills slots 0 and 1; x64: it travels in XMM0 and the pointer in RDX.
    const unsigned place = call.Machine().Is64() ? 1 : 2;
    // The table's 3 slots are the double's two and the pointer's one.
    DecimalPlace outputPlace(call, place, true);
    DECIMAL* output = outputPlace.get();
    Return(call, output == nullptr ? E_INVALIDARG : VarDecFromR8(call.ArgDouble(0), output));
}

void VarDecRoundTrap(TrapCall& call)
{
    DecimalPlace inputPlace(call, 0);
    DECIMAL* input = inputPlace.get();
    DecimalPlace outputPlace(call, 2, true);
    DECIMAL* output = outputPlace.get();
    // Argument 1 is the number of decimal places, passed as a signed int; the output is argument
    // 2.
    Return(call, input == nullptr || output == nullptr ? E_INVALIDARG : VarDecRound(input, int(call.Arg32(1)), output));
}

void VarR8FromDecTrap(TrapCall& call)
{
    DecimalPlace inputPlace(call, 0);
    DECIMAL* input = inputPlace.get();
    double output = 0;
    // The destination is checked for 8 mapped bytes before converting, so an unmapped destination
    // gives `E_INVALIDARG` without calling the routine.
    if (input == nullptr || call.Machine().HostAddress(call.Arg(1), 8) == nullptr)
        return Return(call, E_INVALIDARG);
    const HRESULT result = VarR8FromDec(input, &output);
    call.Machine().Write(call.Arg(1), &output, 8);  // a guest double may be only 4-aligned
    Return(call, result);
}

void VarDecFromStrTrap(TrapCall& call)
{
    const OLECHAR* text = GuestWideText(call.Machine(), call.Arg(0));
    DecimalPlace outputPlace(call, 3, true);
    DECIMAL* output = outputPlace.get();
    Return(call, text == nullptr || output == nullptr
                     ? E_INVALIDARG
                     : VarDecFromStr(const_cast<OLECHAR*>(text), call.Arg32(1), call.Arg32(2), output));
}

void VarUI4FromStrTrap(TrapCall& call)
{
    const OLECHAR* text = GuestWideText(call.Machine(), call.Arg(0));
    // Unlike the double and decimal outputs, the `ULONG` is written straight through the mapped
    // host pointer.
    ULONG* output = HostPointer<ULONG>(call, 3);
    Return(call, text == nullptr || output == nullptr
                     ? E_INVALIDARG
                     : VarUI4FromStr(const_cast<OLECHAR*>(text), call.Arg32(1), call.Arg32(2), output));
}

void VariantChangeTypeExTrap(TrapCall& call)
{
    GuestMachine& machine = call.Machine();
    const GuestAddress target = call.Arg(0);
    const GuestAddress source = call.Arg(1);
    if (target == 0 || source == 0)
        return Return(call, E_INVALIDARG);
    // The source is read into host values before the target is cleared, so converting a VARIANT in
    // place still sees its original contents.
    GuestReferenceCopies references(machine);
    VARIANT from;
    VARIANT to;
    VariantInit(&to);
    HRESULT result = ReadGuestVariant(machine, source, from, &references);
    if (SUCCEEDED(result))
        result = VariantChangeTypeEx(&to, &from, call.Arg32(2), USHORT(call.Arg32(3)), VARTYPE(call.Arg32(4)));
    // The target is cleared and overwritten only after the conversion succeeded, so a failure
    // leaves it as it was.
    if (SUCCEEDED(result)) {
        ClearGuestVariant(machine, target);
        result = WriteGuestVariant(machine, to, target);
    }
    VariantClear(&from);
    VariantClear(&to);
    Return(call, result);
}

void VariantClearTrap(TrapCall& call)
{
    // The whole guest VARIANT must be mapped; its size depends on the machine's layout.
    if (call.Machine().HostAddress(call.Arg(0), GuestVariantSize(call.Machine())) == nullptr)
        return Return(call, E_INVALIDARG);
    ClearGuestVariant(call.Machine(), call.Arg(0));
    Return(call, S_OK);
}

void VariantInitTrap(TrapCall& call)
{
    // Sets only the 2-byte type field to `VT_EMPTY`; the other bytes keep what they held, and
    // nothing is returned.
    const uint16_t empty = VT_EMPTY;
    call.Machine().Write(call.Arg(0), &empty, 2);
}

// A type library handed to the guest in the place `index` names.
HRESULT ReturnTypeLib(TrapCall& call, HRESULT result, ITypeLib* library, unsigned index)
{
    // The out place is always written: the guest interface on success, 0 on any failure, including
    // a failed wrap that becomes `E_OUTOFMEMORY`.
    GuestAddress guest = 0;
    if (SUCCEEDED(result)) {
        guest = GuestFromHost(call.Machine(), library, IID_ITypeLib);
        if (guest == 0)
            result = E_OUTOFMEMORY;
    }
    call.Machine().WritePointer(call.Arg(index), guest);
    return result;
}

void LoadRegTypeLibTrap(TrapCall& call)
{
    // Arguments 1 and 2 are cut to `WORD` version numbers, 3 is the locale and 4 the out place,
    // which must be non-null.
    const GUID* library = HostPointer<const GUID>(call, 0, 16);
    if (library == nullptr || call.Arg(4) == 0)
        return Return(call, E_INVALIDARG);
    ITypeLib* loaded = nullptr;
    const HRESULT result = LoadRegTypeLib(*library, WORD(call.Arg32(1)), WORD(call.Arg32(2)), call.Arg32(3), &loaded);
    Return(call, ReturnTypeLib(call, result, loaded, 4));
}

void LoadTypeLibTrap(TrapCall& call)
{
    const OLECHAR* path = GuestWideText(call.Machine(), call.Arg(0));
    if (path == nullptr || call.Arg(1) == 0)
        return Return(call, E_INVALIDARG);
    ITypeLib* loaded = nullptr;
    const HRESULT result = LoadTypeLib(path, &loaded);
    Return(call, ReturnTypeLib(call, result, loaded, 1));
}

void RegisterTypeLibTrap(TrapCall& call)
{
    GuestMachine& machine = call.Machine();
    auto* path = const_cast<OLECHAR*>(GuestWideText(machine, call.Arg(1)));
    // The help folder is optional: a null argument passes null, but a non-null one that cannot be
    // read is refused.
    auto* helpFolder = call.Arg(2) == 0 ? nullptr : const_cast<OLECHAR*>(GuestWideText(machine, call.Arg(2)));
    if (path == nullptr || (helpFolder == nullptr && call.Arg(2) != 0))
        return Return(call, E_INVALIDARG);
    ITypeLib* library = nullptr;
    // A host interface obtained here is released exactly once, whether or not registration ran.
    HRESULT result = HostFromBorrowedGuest(machine, call.Arg(0), IID_ITypeLib, reinterpret_cast<void**>(&library));
    // A guest null interface converts without error but cannot be registered, so it becomes
    // `E_INVALIDARG`.
    if (SUCCEEDED(result) && library == nullptr)
        result = E_INVALIDARG;
    if (SUCCEEDED(result))
        result = RegisterTypeLib(library, path, helpFolder);
    if (library != nullptr)
        library->Release();
    Return(call, result);
}

void UnRegisterTypeLibTrap(TrapCall& call)
{
    const GUID* library = HostPointer<const GUID>(call, 0, 16);
    if (library == nullptr)
        return Return(call, E_INVALIDARG);
    // Argument 4 is the `SYSKIND`, taken from the low 32 bits.
    Return(call, UnRegisterTypeLib(*library, WORD(call.Arg32(1)), WORD(call.Arg32(2)), call.Arg32(3),
                                   SYSKIND(call.Arg32(4))));
}

// Slots are the 32-bit stdcall arguments each routine pops: `LoadRegTypeLib` has 5, so its trap
// pops 20 bytes. `VarDecCmpR8` has 3 because its double takes two slots.
const ImportEntry automationImports[] = {
    {"LoadRegTypeLib", 5, LoadRegTypeLibTrap},
    {"LoadTypeLib", 2, LoadTypeLibTrap},
    {"RegisterTypeLib", 3, RegisterTypeLibTrap},
    {"UnRegisterTypeLib", 5, UnRegisterTypeLibTrap},
    {"SysAllocString", 1, SysAllocStringTrap},
    {"SysAllocStringLen", 2, SysAllocStringLenTrap},
    {"SysFreeString", 1, SysFreeStringTrap},
    {"SysStringLen", 1, SysStringLenTrap},
    {"VarBstrFromDec", 4, VarBstrFromDecTrap},
    {"VarDecAbs", 2, UnaryDecimal<VarDecAbs>},
    {"VarDecAdd", 3, BinaryDecimal<VarDecAdd>},
    {"VarDecCmp", 2, VarDecCmpTrap},
    {"VarDecCmpR8", 3, VarDecCmpR8Trap},
    {"VarDecDiv", 3, BinaryDecimal<VarDecDiv>},
    {"VarDecFix", 2, UnaryDecimal<VarDecFix>},
    {"VarDecFromR8", 3, VarDecFromR8Trap},
    {"VarDecFromStr", 4, VarDecFromStrTrap},
    {"VarDecInt", 2, UnaryDecimal<VarDecInt>},
    {"VarDecMul", 3, BinaryDecimal<VarDecMul>},
    {"VarDecNeg", 2, UnaryDecimal<VarDecNeg>},
    {"VarDecRound", 3, VarDecRoundTrap},
    {"VarDecSub", 3, BinaryDecimal<VarDecSub>},
    {"VarR8FromDec", 2, VarR8FromDecTrap},
    {"VarUI4FromStr", 4, VarUI4FromStrTrap},
    {"VariantChangeTypeEx", 5, VariantChangeTypeExTrap},
    {"VariantClear", 1, VariantClearTrap},
    {"VariantInit", 1, VariantInitTrap},
};

// The numbers under which oleaut32 has exported these functions since its first release, so that
// a module linked against an import library that names them by number binds as well. The
// decimal and text conversions are bound by name only.
const ImportOrdinal automationOrdinals[] = {
    {2, "SysAllocString"},   {4, "SysAllocStringLen"}, {6, "SysFreeString"},         {7, "SysStringLen"},
    {8, "VariantInit"},      {9, "VariantClear"},      {147, "VariantChangeTypeEx"}, {161, "LoadTypeLib"},
    {162, "LoadRegTypeLib"}, {163, "RegisterTypeLib"}, {186, "UnRegisterTypeLib"},
};

}  // namespace

// The spans cover namespace-scope arrays, so their entry addresses stay valid for `ImportAddress`
// traps as long as the program runs.
std::span<const ImportEntry> AutomationImports()
{
    return automationImports;
}

std::span<const ImportOrdinal> AutomationOrdinals()
{
    return automationOrdinals;
}

}  // namespace platform::emulation
