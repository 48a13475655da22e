// Automation values in guest memory: texts, BSTRs (their length prefix in the guest heap) and
// VARIANTs in the guest's layout (16 bytes on x86, 24 on x64, a DECIMAL over the first 16), and
// their copies on the host side.
#pragma once

#include "emulation/guest_machine.h"

#include <oaidl.h>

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

// A host copy of the guest VARIANT at `address`: values copied, a BSTR copied to the host, a
// reference to a value kept as a host pointer into guest memory. DISP_E_BADVARTYPE for the kinds
// that do not cross (interfaces, arrays, records).
HRESULT ReadGuestVariant(GuestMachine& machine, GuestAddress address, VARIANT& value);
// Writes a guest copy of `value` at `address` (a BSTR copied into the guest heap).
HRESULT WriteGuestVariant(GuestMachine& machine, const VARIANT& value, GuestAddress address);
// Frees what a guest VARIANT owns (its BSTR) and empties it.
void ClearGuestVariant(GuestMachine& machine, GuestAddress address);

}  // namespace platform::emulation
