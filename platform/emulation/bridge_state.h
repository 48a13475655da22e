// The bookkeeping shared by the host proxies and the guest wrappers of one machine.
#pragma once

#include "emulation/guest_machine.h"

#include <oaidl.h>

#include <map>
#include <utility>

namespace platform::emulation {

// The host interfaces that can be handed to the guest.
enum class HostKind { unknown, typeLib, typeInfo, createErrorInfo, errorInfo, catRegister, count };
// The guest interfaces that can be handed to the host.
enum class GuestKind { unknown, classFactory, arithmetic };

class HostProxy;

struct WrapperRecord {
    IUnknown* host = nullptr;
    HostKind kind = HostKind::unknown;
    unsigned long guestReferences = 0;
    // An aggregating object's IUnknown: the inner object keeps it without a reference, so the
    // wrapper stays when the guest's references end (the outer object outlives the inner one).
    bool pinned = false;
};

struct Bridge {
    std::map<GuestAddress, WrapperRecord> wrappers;
    std::map<std::pair<IUnknown*, HostKind>, GuestAddress> wrapperOf;
    std::map<std::pair<GuestAddress, GuestKind>, HostProxy*> proxies;
    std::map<const void*, HostProxy*> proxyOfPointer;  // the interface pointers the host holds
    GuestAddress vtables[size_t(HostKind::count)] = {};
};

Bridge& BridgeOf(GuestMachine& machine);

// A host proxy's guest side: which guest pointer it stands for.
class HostProxy {
public:
    HostProxy(GuestMachine& machine, GuestAddress guest, GuestKind kind) : machine_(machine), guest_(guest), kind_(kind)
    {
    }
    virtual ~HostProxy() = default;
    virtual void* Interface() = 0;

    GuestMachine& Machine() const { return machine_; }
    GuestAddress Guest() const { return guest_; }
    GuestKind Kind() const { return kind_; }
    // One more reference that crossed from the guest.
    void Adopt() { ++hostReferences_; }

protected:
    ULONG ForwardAddRef();
    ULONG ForwardRelease();
    HRESULT ForwardQueryInterface(REFIID iid, void** object);

private:
    GuestMachine& machine_;
    GuestAddress guest_;
    GuestKind kind_;
    unsigned long hostReferences_ = 0;
};

HostProxy* MakeHostProxy(GuestMachine& machine, GuestAddress guest, GuestKind kind);
// The guest vtable of the wrappers of `kind`, made on first use.
GuestAddress WrapperVtable(GuestMachine& machine, HostKind kind);

// The guest layouts of DISPPARAMS and EXCEPINFO, and copies across.
struct GuestDispatchLayout {
    unsigned paramsSize, namedOffset, countOffset, namedCountOffset;
    unsigned excepSize, sourceOffset, descriptionOffset, helpFileOffset, contextOffset, scodeOffset;
};
const GuestDispatchLayout& DispatchLayout(const GuestMachine& machine);
void ExcepInfoToHost(GuestMachine& machine, GuestAddress guest, EXCEPINFO& host);
void ExcepInfoToGuest(GuestMachine& machine, const EXCEPINFO& host, GuestAddress guest);

}  // namespace platform::emulation
