// The COM runtime for guest modules: task memory is guest heap memory; activation and error
// objects cross as interfaces.
#include "emulation/guest_values.h"
#include "emulation/imports.h"
#include "emulation/interface_bridge.h"

#include <objbase.h>
#include <oleauto.h>

namespace platform::emulation {
namespace {

// HRESULTs go back to the guest as their 32-bit pattern, so failure codes keep their high bit.
void Return(TrapCall& call, HRESULT result)
{
    call.Return(uint32_t(result));
}

// Arguments are the class id, the outer object, the context, the interface id and the out pointer.
// A failure after the argument check still stores a zero pointer through the out argument, so the
// guest never reads a stale value.
void CoCreateInstanceTrap(TrapCall& call)
{
    GuestMachine& machine = call.Machine();
    const CLSID* classId = HostPointer<const CLSID>(call, 0, 16);
    const IID* iid = HostPointer<const IID>(call, 3, 16);
    if (classId == nullptr || iid == nullptr || call.Arg(4) == 0)
        return Return(call, E_INVALIDARG);
    IUnknown* outer = nullptr;
    // The host view of the guest's outer object is released below once creation has finished,
    // whether or not it succeeded.
    HRESULT result = HostFromBorrowedGuest(machine, call.Arg(1), IID_IUnknown, reinterpret_cast<void**>(&outer));
    void* created = nullptr;
    if (SUCCEEDED(result))
        result = CoCreateInstance(*classId, outer, call.Arg32(2), *iid, &created);
    if (outer != nullptr)
        outer->Release();
    GuestAddress guest = 0;
    if (SUCCEEDED(result)) {
        guest = GuestFromHost(machine, static_cast<IUnknown*>(created), *iid);
        // The host object exists but has no guest form for this interface, so the guest is told
        // the interface is unavailable.
        if (guest == 0)
            result = E_NOINTERFACE;
    }
    machine.WritePointer(call.Arg(4), guest);
    Return(call, result);
}

// Task memory comes from the guest heap, so blocks from here, from CoTaskMemRealloc and from
// ProgIDFromCLSID can all be freed by CoTaskMemFree.
void CoTaskMemAllocTrap(TrapCall& call)
{
    call.Return(call.Machine().Allocate(call.Arg(0)));
}

void CoTaskMemFreeTrap(TrapCall& call)
{
    call.Machine().Free(call.Arg(0));
}

void CoTaskMemReallocTrap(TrapCall& call)
{
    GuestMachine& machine = call.Machine();
    // A zero size frees the block and returns null, as CoTaskMemRealloc does; only nonzero sizes
    // go to Reallocate.
    if (call.Arg(1) == 0) {
        machine.Free(call.Arg(0));
        call.Return(0);
        return;
    }
    call.Return(machine.Reallocate(call.Arg(0), call.Arg(1)));
}

void CreateErrorInfoTrap(TrapCall& call)
{
    if (call.Arg(0) == 0)
        return Return(call, E_INVALIDARG);
    ICreateErrorInfo* created = nullptr;
    HRESULT result = CreateErrorInfo(&created);
    GuestAddress guest = 0;
    if (SUCCEEDED(result)) {
        guest = GuestFromHost(call.Machine(), created, IID_ICreateErrorInfo);
        // A wrapping failure is reported as a lack of memory, because the error object itself was
        // created.
        if (guest == 0)
            result = E_OUTOFMEMORY;
    }
    call.Machine().WritePointer(call.Arg(0), guest);
    Return(call, result);
}

void ProgIDFromCLSIDTrap(TrapCall& call)
{
    GuestMachine& machine = call.Machine();
    const CLSID* classId = HostPointer<const CLSID>(call, 0, 16);
    if (classId == nullptr || call.Arg(1) == 0)
        return Return(call, E_INVALIDARG);
    LPOLESTR name = nullptr;
    HRESULT result = ProgIDFromCLSID(*classId, &name);
    GuestAddress copy = 0;
    if (SUCCEEDED(result)) {
        size_t length = 0;
        // This counts UTF-16 units up to the terminator. For "Ab", length is 2 and 2 * (2 + 1) = 6
        // bytes are allocated and copied, terminator included.
        while (name[length] != 0)
            ++length;
        copy = machine.Allocate(2 * (length + 1));
        if (copy == 0)
            result = E_OUTOFMEMORY;
        else
            machine.Write(copy, name, 2 * (length + 1));
        // The host string is freed whether or not the guest copy was made; the guest owns only its
        // copy on its own heap.
        CoTaskMemFree(name);
    }
    machine.WritePointer(call.Arg(1), copy);
    Return(call, result);
}

void SetErrorInfoTrap(TrapCall& call)
{
    IErrorInfo* error = nullptr;
    HRESULT result =
        HostFromBorrowedGuest(call.Machine(), call.Arg(1), IID_IErrorInfo, reinterpret_cast<void**>(&error));
    if (SUCCEEDED(result))
        result = SetErrorInfo(call.Arg32(0), error);
    if (error != nullptr)
        error->Release();
    Return(call, result);
}

void CoInitializeExTrap(TrapCall& call)
{
    // The guest's reserved first argument is ignored and null is passed in its place.
    Return(call, CoInitializeEx(nullptr, call.Arg32(1)));
}

void CoUninitializeTrap(TrapCall&)
{
    CoUninitialize();
}

void GetErrorInfoTrap(TrapCall& call)
{
    if (call.Arg(1) == 0)
        return Return(call, E_INVALIDARG);
    IErrorInfo* error = nullptr;
    HRESULT result = GetErrorInfo(call.Arg32(0), &error);
    GuestAddress guest = 0;
    // Only S_OK carries an object: S_FALSE means there is no error object, so the out pointer is
    // set to zero and S_FALSE is returned unchanged.
    if (result == S_OK) {
        guest = GuestFromHost(call.Machine(), error, IID_IErrorInfo);
        if (guest == 0)
            result = E_OUTOFMEMORY;
    }
    call.Machine().WritePointer(call.Arg(1), guest);
    Return(call, result);
}

const ImportEntry comImports[] = {
    {"GetErrorInfo", 2, GetErrorInfoTrap},         {"CoInitializeEx", 2, CoInitializeExTrap},
    {"CoUninitialize", 0, CoUninitializeTrap},     {"CoCreateInstance", 5, CoCreateInstanceTrap},
    {"CoTaskMemAlloc", 1, CoTaskMemAllocTrap},     {"CoTaskMemFree", 1, CoTaskMemFreeTrap},
    {"CoTaskMemRealloc", 2, CoTaskMemReallocTrap}, {"CreateErrorInfo", 1, CreateErrorInfoTrap},
    {"ProgIDFromCLSID", 2, ProgIDFromCLSIDTrap},   {"SetErrorInfo", 2, SetErrorInfoTrap},
};

}  // namespace

// The span views the static table, so it stays valid for the program's lifetime.
std::span<const ImportEntry> ComImports()
{
    return comImports;
}

}  // namespace platform::emulation
