// Automation values between guest and host memory.
#include "emulation/guest_values.h"

#include <oleauto.h>

#include <algorithm>

namespace platform::emulation {
namespace {

// Kinds whose value lies wholly in the VARIANT's first 16 bytes, the same on every layout.
bool IsPlainValue(VARTYPE type)
{
    switch (type) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_ERROR:
    case VT_BOOL:
    case VT_DECIMAL:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    // VT_DECIMAL belongs here because its 16 bytes cover the whole start of the VARIANT, with its
    // reserved first field sharing the vt bytes.
    case VT_UINT: return true;
    default: return false;
    }
}

// The size of the value a VT_BYREF of `type` points to, or 0 for kinds that do not cross.
uint64_t ReferencedSize(VARTYPE type)
{
    switch (type) {
    case VT_I1:
    case VT_UI1: return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL: return 2;
    case VT_I4:
    case VT_UI4:
    case VT_R4:
    case VT_ERROR:
    case VT_INT:
    case VT_UINT: return 4;
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_I8:
    case VT_UI8: return 8;
    case VT_DECIMAL: return 16;
    default: return 0;
    }
}

}  // namespace

const char* GuestNarrowText(GuestMachine& machine, GuestAddress address)
{
    // TextLength counts units before the NUL, so asking HostAddress for length + 1 units covers
    // the terminator too. The returned pointer can then be read up to and including the NUL.
    const int64_t length = machine.TextLength(address, 1);
    return length < 0 ? nullptr : static_cast<const char*>(machine.HostAddress(address, uint64_t(length) + 1));
}

const OLECHAR* GuestWideText(GuestMachine& machine, GuestAddress address)
{
    const int64_t length = machine.TextLength(address, 2);
    // For wide text the range is in bytes: "ab" has length 2 and needs 2 * 3 = 6 bytes.
    return length < 0 ? nullptr : static_cast<const OLECHAR*>(machine.HostAddress(address, 2 * (uint64_t(length) + 1)));
}

GuestAddress NewGuestBstr(GuestMachine& machine, const OLECHAR* text, uint32_t length)
{
    // The guest layout is a 4-byte byte-count prefix, the text, then a 2-byte NUL, and the caller
    // gets the address just past the prefix. Example: length 3 gives bytes 6, a 12-byte block,
    // prefix 6, and a result of block + 4.
    const uint64_t bytes = uint64_t(length) * 2;
    const GuestAddress block = machine.Allocate(4 + bytes + 2);
    if (block == 0)
        return 0;
    auto* host = static_cast<uint8_t*>(machine.HostAddress(block, 4 + bytes + 2));
    const uint32_t prefix = uint32_t(bytes);
    std::memcpy(host, &prefix, 4);
    // A null text gives a string of `length` zero units.
    if (text != nullptr)
        std::memcpy(host + 4, text, bytes);
    else
        std::memset(host + 4, 0, bytes);
    host[4 + bytes] = 0;
    host[5 + bytes] = 0;
    return block + 4;
}

GuestAddress GuestBstrFromHost(GuestMachine& machine, BSTR text, bool& failed)
{
    if (text == nullptr)
        return 0;
    // A null host BSTR maps to guest 0 and leaves `failed` alone. `failed` only ever turns true,
    // so one flag can gather several conversions.
    const GuestAddress copy = NewGuestBstr(machine, text, SysStringLen(text));
    failed = failed || copy == 0;
    return copy;
}

uint32_t GuestBstrByteLength(GuestMachine& machine, GuestAddress text)
{
    // Addresses below 4 have no room for a prefix and read as empty.
    return text < 4 ? 0 : machine.Read32(text - 4);
}

BSTR HostBstrFromGuest(GuestMachine& machine, GuestAddress text, bool& failed)
{
    if (text == 0)
        return nullptr;
    // The length comes from the prefix, not from a scan for NUL, so embedded NULs survive; bytes /
    // 2 drops an odd trailing byte.
    const uint32_t bytes = GuestBstrByteLength(machine, text);
    const void* host = machine.HostAddress(text, bytes);
    if (host == nullptr) {
        failed = true;
        return nullptr;
    }
    BSTR copy = SysAllocStringLen(static_cast<const OLECHAR*>(host), bytes / 2);
    failed = failed || copy == nullptr;
    return copy;
}

void FreeGuestBstr(GuestMachine& machine, GuestAddress text)
{
    // The block that NewGuestBstr allocated starts 4 bytes before the text; null (0) is ignored.
    if (text >= 4)
        machine.Free(text - 4);
}

GuestReferenceCopies::~GuestReferenceCopies()
{
    // Each aligned copy, possibly changed by the host, goes back to the guest address it came
    // from, then its block is freed. When the read fails, the original is left as it was.
    for (const Copy& copy : copies_) {
        std::vector<uint8_t> bytes(copy.size);
        if (machine_.Read(copy.block, bytes.data(), copy.size))
            machine_.Write(copy.original, bytes.data(), copy.size);
        machine_.Free(copy.block);
    }
}

void* GuestReferenceCopies::Place(GuestAddress address, uint64_t size)
{
    void* host = machine_.HostAddress(address, size);
    // The needed alignment is the value's natural one, capped at 8: a VT_BOOL needs 2, a DECIMAL
    // needs 8. An aligned or unmapped address is returned without a copy.
    const uint64_t alignment = std::min<uint64_t>(size, 8);
    if (host == nullptr || reinterpret_cast<uintptr_t>(host) % alignment == 0)
        return host;
    // Heap blocks are 16-aligned in guest and host memory alike.
    const GuestAddress block = machine_.Allocate(size);
    if (block == 0)
        return nullptr;
    copies_.push_back(Copy{address, block, size});
    void* copy = machine_.HostAddress(block, size);
    std::memcpy(copy, host, size);
    return copy;
}

HRESULT ReadGuestVariant(GuestMachine& machine, GuestAddress address, VARIANT& value, GuestReferenceCopies* references)
{
    VariantInit(&value);
    uint8_t guest[24] = {};
    // Only a guest VARIANT's size for this machine is read, so the rest of the buffer stays zero.
    if (!machine.Read(address, guest, GuestVariantSize(machine)))
        return E_POINTER;
    VARTYPE type = 0;
    std::memcpy(&type, guest, 2);
    if (IsPlainValue(type)) {
        std::memcpy(&value, guest, 16);
        return S_OK;
    }
    if (type == VT_BSTR) {
        uint64_t text = 0;
        // The value field starts at byte 8 in both layouts. On x86 only 4 pointer bytes fill the
        // zeroed 64-bit value.
        std::memcpy(&text, guest + 8, machine.PointerSize());
        bool failed = false;
        value.bstrVal = HostBstrFromGuest(machine, text, failed);
        if (failed)
            return E_OUTOFMEMORY;
        value.vt = VT_BSTR;
        return S_OK;
    }
    const VARTYPE referenced = type & ~VT_BYREF;
    // A by-reference value becomes a host pointer into guest memory. Without `references`, a
    // misaligned target fails with E_POINTER; with it, Place substitutes a copy that is written
    // back later.
    if ((type & VT_BYREF) != 0 && ReferencedSize(referenced) != 0) {
        uint64_t pointer = 0;
        std::memcpy(&pointer, guest + 8, machine.PointerSize());
        const uint64_t size = ReferencedSize(referenced);
        void* host = references != nullptr ? references->Place(pointer, size) : machine.HostAddress(pointer, size);
        if (host == nullptr || reinterpret_cast<uintptr_t>(host) % std::min<uint64_t>(size, 8) != 0)
            return E_POINTER;
        value.vt = type;
        value.byref = host;
        return S_OK;
    }
    // Any other kind, such as objects, arrays or BSTRs by reference, does not cross.
    return DISP_E_BADVARTYPE;
}

HRESULT WriteGuestVariant(GuestMachine& machine, const VARIANT& value, GuestAddress address)
{
    uint8_t guest[24] = {};
    if (IsPlainValue(value.vt)) {
        std::memcpy(guest, &value, 16);
    } else if (value.vt == VT_BSTR) {
        bool failed = false;
        // ClearGuestVariant is the matching release for this new guest string.
        const GuestAddress text = GuestBstrFromHost(machine, value.bstrVal, failed);
        if (failed)
            return E_OUTOFMEMORY;
        std::memcpy(guest, &value.vt, 2);
        std::memcpy(guest + 8, &text, machine.PointerSize());
    } else if ((value.vt & VT_BYREF) != 0 && ReferencedSize(value.vt & ~VT_BYREF) != 0 &&
               machine.GuestAddressOf(value.byref) != 0) {
        const GuestAddress pointer = machine.GuestAddressOf(value.byref);
        std::memcpy(guest, &value.vt, 2);
        std::memcpy(guest + 8, &pointer, machine.PointerSize());
    } else {
        return DISP_E_BADVARTYPE;
    }
    // The whole guest VARIANT is written, so bytes past the value are overwritten with the zeros
    // in `guest`.
    return machine.Write(address, guest, GuestVariantSize(machine)) ? S_OK : E_POINTER;
}

void ClearGuestVariant(GuestMachine& machine, GuestAddress address)
{
    VARTYPE type = 0;
    if (!machine.Read(address, &type, 2))
        return;
    // Of the kinds that cross, only a BSTR owns guest memory. Every other kind is just zeroed,
    // which leaves vt as VT_EMPTY.
    if (type == VT_BSTR)
        FreeGuestBstr(machine, machine.ReadPointer(address + 8));
    uint8_t empty[24] = {};
    machine.Write(address, empty, GuestVariantSize(machine));
}

}  // namespace platform::emulation
