// Crossing interface pointers: finding or making the proxy or wrapper of a pointer, unwrapping
// the pointers that return to their own side, and the reference counts that mirror each other.
#include "emulation/interface_bridge.h"

#include "emulation/bridge_state.h"
#include "emulation/guest_values.h"

#include <comcat.h>
#include <oleauto.h>

#include <cstdio>

namespace platform::emulation {
namespace {

// Numbrel's dual interface, the one guest interface besides IUnknown and IClassFactory that the
// bridge carries (its slots are those of its type library).
const IID IID_DualArithmetic = {0x8D2B5F46, 0xA13C, 0x4B79, {0x8E, 0x02, 0xF7, 0xC4, 0x19, 0x6D, 0x3B, 0x5A}};

// IDispatch and the dual interface share one proxy kind. Any other IID gives false, which makes
// HostFromGuest answer E_NOINTERFACE.
bool GuestKindOf(REFIID iid, GuestKind& kind)
{
    if (IsEqualIID(iid, IID_IUnknown))
        kind = GuestKind::unknown;
    else if (IsEqualIID(iid, IID_IClassFactory))
        kind = GuestKind::classFactory;
    else if (IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, IID_DualArithmetic))
        kind = GuestKind::arithmetic;
    else
        return false;
    return true;
}

// The host interfaces the guest may receive. Any other IID makes GuestFromHost release the pointer
// and return 0.
bool HostKindOf(REFIID iid, HostKind& kind)
{
    if (IsEqualIID(iid, IID_IUnknown))
        kind = HostKind::unknown;
    else if (IsEqualIID(iid, IID_ITypeLib))
        kind = HostKind::typeLib;
    else if (IsEqualIID(iid, IID_ITypeInfo))
        kind = HostKind::typeInfo;
    else if (IsEqualIID(iid, IID_ICreateErrorInfo))
        kind = HostKind::createErrorInfo;
    else if (IsEqualIID(iid, IID_IErrorInfo))
        kind = HostKind::errorInfo;
    else if (IsEqualIID(iid, IID_ICatRegister))
        kind = HostKind::catRegister;
    else
        return false;
    return true;
}

// Offsets and sizes for 32-bit and 64-bit guests, larger on x64 where pointers take 8 bytes.
const GuestDispatchLayout layout32{16, 4, 8, 12, 32, 4, 8, 12, 16, 28};
const GuestDispatchLayout layout64{24, 8, 16, 20, 64, 8, 16, 24, 32, 56};

}  // namespace

Bridge& BridgeOf(GuestMachine& machine)
{
    // One Bridge per guest width for the whole process, shared by every machine of that width.
    static Bridge bridges[2];
    return bridges[machine.Is64() ? 1 : 0];
}

const GuestDispatchLayout& DispatchLayout(const GuestMachine& machine)
{
    return machine.Is64() ? layout64 : layout32;
}

void ExcepInfoToHost(GuestMachine& machine, GuestAddress guest, EXCEPINFO& host)
{
    const GuestDispatchLayout& layout = DispatchLayout(machine);
    // Resets the host structure first, so fields not read here are zero.
    host = EXCEPINFO{};
    host.wCode = uint16_t(machine.Read32(guest) & 0xFFFF);
    bool failed = false;
    host.bstrSource = HostBstrFromGuest(machine, machine.ReadPointer(guest + layout.sourceOffset), failed);
    host.bstrDescription = HostBstrFromGuest(machine, machine.ReadPointer(guest + layout.descriptionOffset), failed);
    host.bstrHelpFile = HostBstrFromGuest(machine, machine.ReadPointer(guest + layout.helpFileOffset), failed);
    host.dwHelpContext = machine.Read32(guest + layout.contextOffset);
    host.scode = SCODE(machine.Read32(guest + layout.scodeOffset));
    // The guest strings are freed after being copied into host BSTRs, so the texts now belong only
    // to the host structure.
    for (unsigned offset : {layout.sourceOffset, layout.descriptionOffset, layout.helpFileOffset})
        FreeGuestBstr(machine, machine.ReadPointer(guest + offset));
}

void ExcepInfoToGuest(GuestMachine& machine, const EXCEPINFO& host, GuestAddress guest)
{
    const GuestDispatchLayout& layout = DispatchLayout(machine);
    bool failed = false;
    // Zeroes the whole guest structure first, so fields not written here are zero or null.
    std::vector<uint8_t> zero(layout.excepSize, 0);
    machine.Write(guest, zero.data(), zero.size());
    const uint32_t code = host.wCode;
    machine.Write32(guest, code);
    machine.WritePointer(guest + layout.sourceOffset, GuestBstrFromHost(machine, host.bstrSource, failed));
    machine.WritePointer(guest + layout.descriptionOffset, GuestBstrFromHost(machine, host.bstrDescription, failed));
    machine.WritePointer(guest + layout.helpFileOffset, GuestBstrFromHost(machine, host.bstrHelpFile, failed));
    machine.Write32(guest + layout.contextOffset, host.dwHelpContext);
    machine.Write32(guest + layout.scodeOffset, uint32_t(host.scode));
}

HRESULT CallGuestMethod(GuestMachine& machine, GuestAddress self, unsigned slot, std::span<const uint64_t> args)
{
    // Held for the whole guest call. It is recursive, so a guest callback into the bridge on the
    // same thread can take it again.
    const std::lock_guard<std::recursive_mutex> guard(machine.Lock());
    std::vector<uint64_t> all;
    all.reserve(args.size() + 1);
    all.push_back(self);
    all.insert(all.end(), args.begin(), args.end());
    const GuestAddress table = machine.ReadPointer(self);
    // The vtable pointer is the object's first word, and slots are scaled by pointer size: slot 2
    // on x64 is at table + 16.
    const GuestAddress function = table == 0 ? 0 : machine.ReadPointer(table + uint64_t(slot) * machine.PointerSize());
    uint64_t result = 0;
    // A missing vtable or function, or a guest fault, is reported on stderr and returned as
    // RPC_E_SERVERFAULT. Otherwise the low 32 bits of the result are the HRESULT.
    if (function == 0 || !machine.Call(function, all, result)) {
        std::fprintf(stderr, "numbrel: emulated %s module: %s\n", machine.Is64() ? "x64" : "x86",
                     function == 0 ? "a call through a guest object's vtable found no function"
                                   : machine.LastError().c_str());
        return RPC_E_SERVERFAULT;
    }
    return HRESULT(uint32_t(result));
}

void ReleaseGuest(GuestMachine& machine, GuestAddress guest)
{
    // Slot 2 is IUnknown's Release; a null pointer is ignored.
    if (guest != 0)
        CallGuestMethod(machine, guest, 2, {});
}

HRESULT HostFromGuest(GuestMachine& machine, GuestAddress guest, REFIID iid, void** host)
{
    *host = nullptr;
    if (guest == 0)
        return S_OK;
    const std::lock_guard<std::recursive_mutex> guard(machine.Lock());
    Bridge& bridge = BridgeOf(machine);
    // Wrappers are keyed by the guest wrapper's address, so a host object's own wrapper is
    // recognised on its way back.
    const auto wrapper = bridge.wrappers.find(guest);
    if (wrapper != bridge.wrappers.end()) {
        // A host object coming home: its own pointer, with the guest's reference given back.
        IUnknown* object = wrapper->second.host;
        const HRESULT found = object->QueryInterface(iid, host);
        ReleaseGuest(machine, guest);
        return found;
    }
    GuestKind kind{};
    if (!GuestKindOf(iid, kind)) {
        // The reference the guest handed over is released here, since no proxy will own it.
        ReleaseGuest(machine, guest);
        return E_NOINTERFACE;
    }
    HostProxy* proxy = nullptr;
    // One proxy per guest object and kind. proxyOfPointer lets GuestFromHost find the guest object
    // behind a proxy's host pointer.
    const auto known = bridge.proxies.find({guest, kind});
    if (known != bridge.proxies.end()) {
        proxy = known->second;
    } else {
        proxy = MakeHostProxy(machine, guest, kind);
        if (proxy == nullptr) {
            ReleaseGuest(machine, guest);
            return E_OUTOFMEMORY;
        }
        bridge.proxies[{guest, kind}] = proxy;
        bridge.proxyOfPointer[proxy->Interface()] = proxy;
    }
    proxy->Adopt();
    *host = proxy->Interface();
    return S_OK;
}

HRESULT HostFromBorrowedGuest(GuestMachine& machine, GuestAddress guest, REFIID iid, void** host)
{
    *host = nullptr;
    if (guest == 0)
        return S_OK;
    // Slot 1 is AddRef. It gives the host a reference of its own for HostFromGuest to take over,
    // while the lent reference stays with the guest.
    const HRESULT added = CallGuestMethod(machine, guest, 1, {});
    if (added == RPC_E_SERVERFAULT)
        return added;
    return HostFromGuest(machine, guest, iid, host);
}

GuestAddress GuestFromHost(GuestMachine& machine, IUnknown* host, REFIID iid)
{
    if (host == nullptr)
        return 0;
    const std::lock_guard<std::recursive_mutex> guard(machine.Lock());
    Bridge& bridge = BridgeOf(machine);
    const auto proxy = bridge.proxyOfPointer.find(host);
    if (proxy != bridge.proxyOfPointer.end()) {
        // A guest object coming home: the guest takes a reference of its own, the host's goes.
        const GuestAddress guest = proxy->second->Guest();
        // The guest gains a reference through AddRef and the host's reference is released, so the
        // net count is unchanged.
        CallGuestMethod(machine, guest, 1, {});
        host->Release();
        return guest;
    }
    HostKind kind{};
    if (!HostKindOf(iid, kind)) {
        host->Release();
        return 0;
    }
    const auto known = bridge.wrapperOf.find({host, kind});
    if (known != bridge.wrapperOf.end()) {
        // Reusing the wrapper keeps one guest address per host object and interface, with its
        // count raised.
        ++bridge.wrappers[known->second].guestReferences;
        return known->second;
    }
    const GuestAddress table = WrapperVtable(machine, kind);
    // A wrapper is two zeroed pointers, the first holding the vtable of traps. No allocation is
    // made when the kind has no vtable.
    const GuestAddress wrapper = table == 0 ? 0 : machine.Allocate(2 * machine.PointerSize(), true);
    if (wrapper == 0) {
        host->Release();
        return 0;
    }
    machine.WritePointer(wrapper, table);
    bridge.wrappers[wrapper] = WrapperRecord{host, kind, 1};
    bridge.wrapperOf[{host, kind}] = wrapper;
    return wrapper;
}

ULONG HostProxy::ForwardAddRef()
{
    const std::lock_guard<std::recursive_mutex> guard(machine_.Lock());
    // hostReferences_ counts the references held through this proxy. The value returned is the
    // count from the guest's AddRef.
    ++hostReferences_;
    return ULONG(CallGuestMethod(machine_, guest_, 1, {}));
}

ULONG HostProxy::ForwardRelease()
{
    std::unique_lock<std::recursive_mutex> guard(machine_.Lock());
    const ULONG count = ULONG(CallGuestMethod(machine_, guest_, 2, {}));
    // When the last host reference goes, both maps drop the proxy while the lock is held. The lock
    // is released before the proxy deletes itself.
    if (--hostReferences_ == 0) {
        Bridge& bridge = BridgeOf(machine_);
        bridge.proxies.erase({guest_, kind_});
        bridge.proxyOfPointer.erase(Interface());
        guard.unlock();
        delete this;
    }
    return count;
}

HRESULT HostProxy::ForwardQueryInterface(REFIID iid, void** object)
{
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    const std::lock_guard<std::recursive_mutex> guard(machine_.Lock());
    // A 24-byte guest block: 16 bytes hold the IID and 8 the out-pointer, which is enough for
    // either width. Both addresses are passed to QueryInterface, and HostFromGuest then takes over
    // the reference it returned.
    const GuestAddress block = machine_.Allocate(16 + 8, true);
    if (block == 0)
        return E_OUTOFMEMORY;
    machine_.Write(block, &iid, 16);
    const uint64_t args[2] = {block, block + 16};
    HRESULT result = CallGuestMethod(machine_, guest_, 0, args);
    const GuestAddress found = machine_.ReadPointer(block + 16);
    machine_.Free(block);
    if (SUCCEEDED(result))
        result = HostFromGuest(machine_, found, iid, object);
    return result;
}

}  // namespace platform::emulation
