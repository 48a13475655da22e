// Automation values in guest memory: texts, BSTRs (their length prefix in the guest heap) and
// VARIANTs in the guest's layout (16 bytes on x86, 24 on x64, a DECIMAL over the first 16), and
// their copies on the host side.
#pragma once

#include "emulation/guest_machine.h"

#include <oaidl.h>

#include <vector>

namespace platform::emulation {

// The NUL-terminated text at `address` seen in place, or null when `address` is 0 or the text
// does not end in mapped memory.
const char* GuestNarrowText(GuestMachine& machine, GuestAddress address);
const OLECHAR* GuestWideText(GuestMachine& machine, GuestAddress address);

// A new guest BSTR holding `length` characters of `text` (null: zeroed), or 0 when the heap is full.
GuestAddress NewGuestBstr(GuestMachine& machine, const OLECHAR* text, uint32_t length);
// A guest copy of a host BSTR (null stays 0).
GuestAddress GuestBstrFromHost(GuestMachine& machine, BSTR text, bool& failed);
// A host copy of a guest BSTR (0 stays null).
BSTR HostBstrFromGuest(GuestMachine& machine, GuestAddress text, bool& failed);
uint32_t GuestBstrByteLength(GuestMachine& machine, GuestAddress text);
void FreeGuestBstr(GuestMachine& machine, GuestAddress text);

inline unsigned GuestVariantSize(const GuestMachine& machine)
{
    return machine.Is64() ? 24 : 16;
}

// The values that guest VARIANTs refer to (VT_BYREF) at addresses misaligned for the host's type
// (a double or a DECIMAL on a 4-byte boundary, as x86 code may place them): each is copied to an
// aligned block of the guest heap, which the host VARIANT and any guest call it is passed on to
// use, and copied back to its own place, the block freed, when the holder goes.
class GuestReferenceCopies {
public:
    explicit GuestReferenceCopies(GuestMachine& machine) : machine_(machine) {}
    ~GuestReferenceCopies();
    GuestReferenceCopies(const GuestReferenceCopies&) = delete;
    GuestReferenceCopies& operator=(const GuestReferenceCopies&) = delete;

    // The host address of `size` bytes at `address`: in place when aligned for a value of that
    // size, else an aligned copy. Null when the range is not mapped or the heap is full.
    void* Place(GuestAddress address, uint64_t size);

private:
    struct Copy {
        GuestAddress original;
        GuestAddress block;
        uint64_t size;
    };
    GuestMachine& machine_;
    std::vector<Copy> copies_;
};

// A host copy of the guest VARIANT at `address`: values copied, a BSTR copied to the host, a
// reference to a value kept as a host pointer into guest memory (through `references`, which
// makes an aligned copy of a misaligned value; without it such a reference is refused with
// E_POINTER). DISP_E_BADVARTYPE for the kinds that do not cross (interfaces, arrays, records).
HRESULT ReadGuestVariant(GuestMachine& machine, GuestAddress address, VARIANT& value, GuestReferenceCopies* references);
// Writes a guest copy of `value` at `address` (a BSTR copied into the guest heap).
HRESULT WriteGuestVariant(GuestMachine& machine, const VARIANT& value, GuestAddress address);
// Frees what a guest VARIANT owns (its BSTR) and empties it.
void ClearGuestVariant(GuestMachine& machine, GuestAddress address);

}  // namespace platform::emulation
