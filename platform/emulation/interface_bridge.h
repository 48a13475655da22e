// Interfaces across the guest boundary, both ways.
//
// A guest object that reaches the host (a class factory, an IUnknown, the IArithmetic dual
// interface) is seen through a host proxy, a native object whose methods copy their arguments
// into guest memory and run the guest's vtable slot. A host object that reaches the guest (type
// libraries and type information, error objects, the categories manager, an outer IUnknown) is
// seen through a guest wrapper: a small guest object whose vtable holds traps that call the host
// object. Each side keeps one proxy or wrapper per pointer and interface, and its count mirrors
// the references that crossed, so identity and lifetimes are those of the real object; a pointer
// that goes back to its own side is unwrapped, never wrapped twice.
#pragma once

#include "emulation/guest_machine.h"

#include <oaidl.h>

namespace platform::emulation {

// The host pointer for the guest interface pointer `guest` of interface `iid`, taking over the
// one reference the guest handed out (it is released on failure). E_NOINTERFACE for interfaces
// the bridge has no proxy for.
HRESULT HostFromGuest(GuestMachine& machine, GuestAddress guest, REFIID iid, void** host);
// As HostFromGuest for a pointer the guest lends for one call: the result has a reference of its
// own, which the caller releases.
HRESULT HostFromBorrowedGuest(GuestMachine& machine, GuestAddress guest, REFIID iid, void** host);

// The guest pointer for the host interface pointer `host` of interface `iid`, taking over the
// one reference the host handed out (released on failure, when the result is 0).
GuestAddress GuestFromHost(GuestMachine& machine, IUnknown* host, REFIID iid);

// Releases a guest reference held by the host side (a call of the guest's Release).
void ReleaseGuest(GuestMachine& machine, GuestAddress guest);
// Calls guest vtable slot `slot` of `self` with `args` after `self`; RPC_E_SERVERFAULT when the
// guest faults.
HRESULT CallGuestMethod(GuestMachine& machine, GuestAddress self, unsigned slot, std::span<const uint64_t> args);

}  // namespace platform::emulation
