// Kernel and user services for guest modules. Guest code runs one call at a time under the
// emulation's lock, so critical sections have nothing left to exclude and are accepted as they
// are; everything else calls the platform's function of the same name with guest memory seen in
// place, and translates handles.
#include "emulation/guest_values.h"
#include "emulation/imports.h"
#include "emulation/pe_modules.h"

#include <strings.h>

#include <chrono>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

namespace platform::emulation {
namespace {

// PAGE_EXECUTE_READWRITE, the protection every guest page is reported to have.
constexpr uint32_t kPageExecuteReadWrite = 0x40;

// A resource or module name: an integer below 0x10000 stays one, else the guest's text.
bool ResourceName(TrapCall& call, unsigned index, LPCSTR& name)
{
    // Values below 0x10000 are integer resource ids in the MAKEINTRESOURCE style and are passed to
    // the host as pointer-sized integers. Anything else must be readable guest text.
    const uint64_t value = call.Arg(index);
    if (value < 0x10000) {
        name = reinterpret_cast<LPCSTR>(uintptr_t(value));
        return true;
    }
    name = GuestNarrowText(call.Machine(), value);
    return name != nullptr;
}

// A guest module handle as the host's: a PE module, a data file, or null (the executable).
bool HostModule(TrapCall& call, unsigned index, HMODULE& module)
{
    GuestMachine& machine = call.Machine();
    const uint64_t guest = call.Arg(index);
    // A zero guest handle stays null, which the host functions read as the executable itself.
    module = nullptr;
    if (guest == 0)
        return true;
    module = HostModuleOfGuest(machine, guest);
    // It is not a PE module of this machine, so it is tried as a handle the machine handed out,
    // such as a data file's.
    if (module == nullptr)
        module = static_cast<HMODULE>(const_cast<void*>(machine.HostHandle(guest)));
    return module != nullptr;
}

void Accept(TrapCall& call)
{
    call.Return(0);
}

void ReturnTrue(TrapCall& call)
{
    call.Return(TRUE);
}

void FindResourceATrap(TrapCall& call)
{
    HMODULE module = nullptr;
    LPCSTR name = nullptr, type = nullptr;
    if (!HostModule(call, 0, module) || !ResourceName(call, 1, name) || !ResourceName(call, 2, type)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        call.Return(0);
        return;
    }
    HRSRC found = FindResourceA(module, name, type);
    // The host resource handle goes back to the guest as a machine handle, which LoadResource and
    // SizeofResource turn back into the host one.
    call.Return(found == nullptr ? 0 : call.Machine().HandleFor(found));
}

// The guest copy of each resource's data, made once: a resource handle is its data's address.
GuestAddress GuestResourceCopy(GuestMachine& machine, const void* data, DWORD size)
{
    // The map is keyed by machine and host data address, and entries are never removed. Repeated
    // LoadResource calls on the same resource therefore return the same guest address.
    static std::map<std::pair<const GuestMachine*, const void*>, GuestAddress> copies;
    GuestAddress& copy = copies[{&machine, data}];
    // A failed allocation leaves the entry at zero, so a later call tries again instead of
    // returning a stale zero forever.
    if (copy == 0) {
        copy = machine.Allocate(size, true);
        if (copy != 0)
            machine.Write(copy, data, size);
    }
    return copy;
}

void LoadResourceTrap(TrapCall& call)
{
    GuestMachine& machine = call.Machine();
    HMODULE module = nullptr;
    const auto resource = static_cast<HRSRC>(const_cast<void*>(machine.HostHandle(call.Arg(1))));
    if (!HostModule(call, 0, module) || resource == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        call.Return(0);
        return;
    }
    const HGLOBAL loaded = LoadResource(module, resource);
    const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
    const DWORD size = SizeofResource(module, resource);
    // The guest receives the address of its own copy of the data, not a host handle. This is why
    // LockResource below just returns its argument.
    call.Return(data == nullptr ? 0 : GuestResourceCopy(machine, data, size));
}

void LockResourceTrap(TrapCall& call)
{
    // LoadResource already returned the guest address of the data, so locking it changes nothing.
    call.Return(call.Arg(0));
}

void SizeofResourceTrap(TrapCall& call)
{
    HMODULE module = nullptr;
    const auto resource = static_cast<HRSRC>(const_cast<void*>(call.Machine().HostHandle(call.Arg(1))));
    if (!HostModule(call, 0, module) || resource == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        call.Return(0);
        return;
    }
    call.Return(SizeofResource(module, resource));
}

void GetLastErrorTrap(TrapCall& call)
{
    call.Return(GetLastError());
}

void SetLastErrorTrap(TrapCall& call)
{
    SetLastError(call.Arg32(0));
}

void GetModuleFileNameATrap(TrapCall& call)
{
    HMODULE module = nullptr;
    const DWORD size = call.Arg32(2);
    char* buffer = HostPointer<char>(call, 1, size);
    // A null buffer is allowed only with a size of zero; any nonzero size must name guest memory
    // at least that long.
    if (!HostModule(call, 0, module) || (buffer == nullptr && size != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        call.Return(0);
        return;
    }
    call.Return(GetModuleFileNameA(module, buffer, size));
}

// A guest handle for a module the host loaded: a PE module of this machine by its base, a data
// file by a handle, a system library by the pseudo handle. A module of another machine or an
// ELF module cannot run here.
uint64_t GuestModuleHandle(GuestMachine& machine, HMODULE module, bool system)
{
    // System libraries share one pseudo handle, since their functions are served from the import
    // tables and not from a loaded image.
    if (system)
        return SystemModuleHandle(machine);
    if (module == nullptr)
        return 0;
    const GuestAddress guest = GuestModuleOfHost(machine, module);
    if (guest != 0)
        return guest;
    // The host knows a PE path for this module, yet it belongs to no guest of this machine. It is
    // refused with ERROR_BAD_EXE_FORMAT instead of being handed out as a plain handle.
    if (!PeModulePath(module).empty()) {
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return 0;
    }
    // Any other module, such as a data file, is returned as a machine handle that HostModule and
    // FreeLibrary look up again.
    return machine.HandleFor(module);
}

bool IsSystemName(const char* name)
{
    for (const ImportLibrary& library : SystemLibraries()) {
        const size_t length = std::strlen(library.name);
        // The match is a case-insensitive prefix followed by either the end of the name or exactly
        // ".dll". For a library named "abc", "ABC" and "abc.DLL" match, while "abcd.dll" and
        // "abc.exe" do not.
        if (strncasecmp(name, library.name, length) == 0 &&
            (name[length] == '\0' || strcasecmp(name + length, ".dll") == 0))
            return true;
    }
    return false;
}

void GetModuleHandleATrap(TrapCall& call)
{
    GuestMachine& machine = call.Machine();
    if (call.Arg(0) == 0) {
        call.Return(ProgramModuleHandle(machine));
        return;
    }
    const char* name = GuestNarrowText(machine, call.Arg(0));
    if (name == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        call.Return(0);
        return;
    }
    if (IsSystemName(name)) {
        call.Return(SystemModuleHandle(machine));
        return;
    }
    const HMODULE module = FindPeModule(name);
    // Only PE modules already mapped into this machine are found; a module the host has loaded but
    // that has no guest form counts as not found.
    const GuestAddress guest = module != nullptr ? GuestModuleOfHost(machine, module) : 0;
    if (guest == 0)
        SetLastError(ERROR_MOD_NOT_FOUND);
    call.Return(guest);
}

void LoadLibraryATrap(TrapCall& call)
{
    GuestMachine& machine = call.Machine();
    const char* name = GuestNarrowText(machine, call.Arg(0));
    if (name == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        call.Return(0);
        return;
    }
    if (IsSystemName(name)) {
        call.Return(SystemModuleHandle(machine));
        return;
    }
    const HMODULE module = LoadLibraryA(name);
    const uint64_t guest = GuestModuleHandle(machine, module, false);
    // A module the guest cannot use is unloaded again, so each failed guest load leaves no host
    // reference behind.
    if (guest == 0 && module != nullptr)
        FreeLibrary(module);
    call.Return(guest);
}

void LoadLibraryExATrap(TrapCall& call)
{
    GuestMachine& machine = call.Machine();
    const char* name = GuestNarrowText(machine, call.Arg(0));
    const DWORD flags = call.Arg32(2);
    // The second argument is the reserved file handle and must be zero.
    if (name == nullptr || call.Arg(1) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        call.Return(0);
        return;
    }
    // Only a plain load of a system name gets the pseudo handle. With flags, for example loading
    // as a data file, the host loads the real file.
    const bool system = flags == 0 && IsSystemName(name);
    const HMODULE module = system ? nullptr : LoadLibraryExA(name, nullptr, flags);
    const uint64_t guest = GuestModuleHandle(machine, module, system);
    if (guest == 0 && module != nullptr)
        FreeLibrary(module);
    call.Return(guest);
}

void FreeLibraryTrap(TrapCall& call)
{
    GuestMachine& machine = call.Machine();
    const uint64_t guest = call.Arg(0);
    // The system pseudo handle is never really loaded, so freeing it succeeds without doing
    // anything.
    if (guest == SystemModuleHandle(machine)) {
        call.Return(TRUE);
        return;
    }
    HMODULE module = HostModuleOfGuest(machine, guest);
    const bool handle = module == nullptr;
    if (handle)
        module = static_cast<HMODULE>(const_cast<void*>(machine.HostHandle(guest)));
    if (module == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        call.Return(FALSE);
        return;
    }
    const BOOL freed = FreeLibrary(module);
    // A data-file handle is dropped only once the host no longer has the module at all. This is
    // checked by the file-name query failing on it, so a module still referenced elsewhere keeps
    // its guest handle.
    if (freed && handle && GetModuleFileNameA(module, nullptr, 0) == 0)
        machine.ForgetHandle(guest);  // the data file is closed: its handle names nothing now
    call.Return(freed);
}

void GetProcAddressTrap(TrapCall& call)
{
    GuestMachine& machine = call.Machine();
    const uint64_t module = call.Arg(0);
    const uint64_t nameValue = call.Arg(1);
    // Values below 0x10000 are ordinals and have no name; larger values must be readable guest
    // text.
    const char* name = nameValue < 0x10000 ? nullptr : GuestNarrowText(machine, nameValue);
    if (nameValue >= 0x10000 && name == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        call.Return(0);
        return;
    }
    GuestAddress address = 0;
    if (module == SystemModuleHandle(machine)) {
        // Functions of the system pseudo module are looked up by name only, so an ordinal there
        // finds nothing and returns zero.
        const ImportEntry* entry = name != nullptr ? FindImportAnywhere(name) : nullptr;
        address = entry != nullptr ? ImportAddress(machine, *entry) : 0;
    } else {
        address = GuestExportAddress(machine, module, name, nameValue);
    }
    if (address == 0)
        SetLastError(ERROR_PROC_NOT_FOUND);
    call.Return(address);
}

void MultiByteToWideCharTrap(TrapCall& call)
{
    GuestMachine& machine = call.Machine();
    const int sourceLength = int(call.Arg32(3));
    const int size = int(call.Arg32(5));
    // A negative length means the source is NUL-terminated, so it is read as text. Otherwise
    // exactly sourceLength bytes must be readable.
    const char* source = sourceLength < 0 ? GuestNarrowText(machine, call.Arg(2))
                                          : HostPointer<const char>(call, 2, uint64_t(sourceLength));
    // A size of zero asks only for the needed length, so no target buffer is checked or passed.
    auto* target = size > 0 ? HostPointer<WCHAR>(call, 4, 2 * uint64_t(size)) : nullptr;
    // A source address of zero is passed on as null for the host to reject. A nonzero address that
    // cannot be read is refused here.
    if ((source == nullptr && call.Arg(2) != 0) || (size > 0 && target == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        call.Return(0);
        return;
    }
    call.Return(uint32_t(MultiByteToWideChar(call.Arg32(0), call.Arg32(1), source, sourceLength, target, size)));
}

void WideCharToMultiByteTrap(TrapCall& call)
{
    GuestMachine& machine = call.Machine();
    const int sourceLength = int(call.Arg32(3));
    const int size = int(call.Arg32(5));
    const WCHAR* source = sourceLength < 0 ? GuestWideText(machine, call.Arg(2))
                                           : HostPointer<const WCHAR>(call, 2, 2 * uint64_t(sourceLength));
    char* target = size > 0 ? HostPointer<char>(call, 4, uint64_t(size)) : nullptr;
    // The default character text and the used-default flag are optional; a zero address for either
    // reaches the host as null.
    const char* fallback = call.Arg(6) != 0 ? GuestNarrowText(machine, call.Arg(6)) : nullptr;
    BOOL* usedFallback = HostPointer<BOOL>(call, 7);
    if ((source == nullptr && call.Arg(2) != 0) || (size > 0 && target == nullptr) || BadPointer(call, 7, 4)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        call.Return(0);
        return;
    }
    call.Return(uint32_t(
        WideCharToMultiByte(call.Arg32(0), call.Arg32(1), source, sourceLength, target, size, fallback, usedFallback)));
}

void SleepTrap(TrapCall& call)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(call.Arg32(0)));
}

void TlsGetValueTrap(TrapCall& call)
{
    // No thread-local slots are handed out (TlsAlloc is not provided): every slot is empty.
    SetLastError(ERROR_SUCCESS);
    call.Return(0);
}

void VirtualProtectTrap(TrapCall& call)
{
    // Guest memory is all readable, writable and executable; the old protection says so.
    if (call.Arg(3) == 0 || !call.Machine().Write32(call.Arg(3), kPageExecuteReadWrite)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        call.Return(FALSE);
        return;
    }
    call.Return(TRUE);
}

void VirtualQueryTrap(TrapCall& call)
{
    GuestMachine& machine = call.Machine();
    GuestAddress base = 0;
    uint64_t size = 0;
    const uint64_t address = call.Arg(0);
    const GuestAddress pointer = machine.PointerSize();
    // MEMORY_BASIC_INFORMATION is 48 bytes on x64 and 28 bytes on 32-bit; a smaller buffer, an
    // address outside every region or an unwritable buffer all fail.
    const uint64_t structure = machine.Is64() ? 48 : 28;
    if (call.Arg32(2) < structure || !machine.RegionOf(address, base, size) ||
        machine.HostAddress(call.Arg(1), structure) == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        call.Return(0);
        return;
    }
    // BaseAddress, AllocationBase, AllocationProtect, RegionSize, State, Protect, Type.
    const GuestAddress out = call.Arg(1);
    // BaseAddress is the page holding the address, AllocationBase is the region start, and
    // RegionSize counts from that page to the region's end. For address 0x401234 in a region at
    // 0x400000 of size 0x10000: page is 0x401000 and RegionSize is 0xF000.
    const uint64_t page = address & ~uint64_t(0xFFF);
    machine.WritePointer(out, page);
    machine.WritePointer(out + pointer, base);
    machine.Write32(out + 2 * pointer, kPageExecuteReadWrite);
    // RegionSize sits at offset 24 on x64 and 12 on 32-bit. State, Protect and Type then follow it
    // at 4-byte steps.
    const uint64_t after = machine.Is64() ? 24 : 12;
    machine.WritePointer(out + after, base + size - page);
    machine.Write32(out + after + pointer, 0x1000);  // MEM_COMMIT
    machine.Write32(out + after + pointer + 4, kPageExecuteReadWrite);
    machine.Write32(out + after + pointer + 8, 0x1000000);  // MEM_IMAGE
    // The number of bytes written is the whole structure size, as VirtualQuery reports.
    call.Return(structure);
}

void lstrcmpiATrap(TrapCall& call)
{
    // Unreadable or zero arguments reach the host as null pointers; no check is made here.
    const char* left = GuestNarrowText(call.Machine(), call.Arg(0));
    const char* right = GuestNarrowText(call.Machine(), call.Arg(1));
    call.Return(uint32_t(lstrcmpiA(left, right)));
}

void lstrcpynATrap(TrapCall& call)
{
    const int size = int(call.Arg32(2));
    // A count of zero or below needs no target, so it is not looked up and null is passed.
    char* target = size > 0 ? HostPointer<char>(call, 0, uint64_t(size)) : nullptr;
    const char* source = GuestNarrowText(call.Machine(), call.Arg(1));
    if (size > 0 && (target == nullptr || source == nullptr)) {
        call.Return(0);
        return;
    }
    // The host returns a host pointer, so success is reported with the guest's own target address
    // instead.
    call.Return(lstrcpynA(target, source, size) != nullptr ? call.Arg(0) : 0);
}

void lstrlenATrap(TrapCall& call)
{
    const char* text = GuestNarrowText(call.Machine(), call.Arg(0));
    call.Return(uint32_t(lstrlenA(text)));
}

void CharNextATrap(TrapCall& call)
{
    const char* text = GuestNarrowText(call.Machine(), call.Arg(0));
    if (text == nullptr) {
        // Text that cannot be read is not stepped over; the same address comes back.
        call.Return(call.Arg(0));
        return;
    }
    // The guest address moves forward by the same number of bytes the host moved through its view
    // of the text, one for single-byte characters and more for a lead byte.
    call.Return(call.Arg(0) + uint64_t(CharNextA(text) - text));
}

void GetModuleHandleWTrap(TrapCall& call)
{
    // Programs ask for their own module (null) only.
    if (call.Arg(0) != 0) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        call.Return(0);
        return;
    }
    call.Return(ProgramModuleHandle(call.Machine()));
}

void GetStartupInfoATrap(TrapCall& call)
{
    // STARTUPINFOA: its size first, everything else empty (no window, standard handles).
    const uint32_t size = call.Machine().Is64() ? 104 : 68;
    std::vector<uint8_t> empty(size, 0);
    call.Machine().Write(call.Arg(0), empty.data(), size);
    call.Machine().Write32(call.Arg(0), size);
}

void IsDBCSLeadByteExTrap(TrapCall& call)
{
    call.Return(IsDBCSLeadByteEx(call.Arg32(0), BYTE(call.Arg32(1))));
}

void NoExceptionFilter(TrapCall& call)
{
    call.Return(0);  // no filter was set before; the guest's is never called, as no exception is raised
}

void ContinueSearch(TrapCall& call)
{
    call.Return(1);  // ExceptionContinueSearch: the guest's handlers see no exceptions here
}

const ImportEntry kernelImports[] = {
    {"DeleteCriticalSection", 1, Accept},
    {"DisableThreadLibraryCalls", 1, ReturnTrue},
    {"EnterCriticalSection", 1, Accept},
    {"FindResourceA", 3, FindResourceATrap},
    {"FreeLibrary", 1, FreeLibraryTrap},
    {"GetLastError", 0, GetLastErrorTrap},
    {"GetModuleFileNameA", 3, GetModuleFileNameATrap},
    {"GetModuleHandleA", 1, GetModuleHandleATrap},
    {"GetModuleHandleW", 1, GetModuleHandleWTrap},
    {"GetStartupInfoA", 1, GetStartupInfoATrap},
    {"IsDBCSLeadByteEx", 2, IsDBCSLeadByteExTrap},
    {"SetUnhandledExceptionFilter", 1, NoExceptionFilter},
    {"__C_specific_handler", 0, ContinueSearch},
    {"GetProcAddress", 2, GetProcAddressTrap},
    {"InitializeCriticalSection", 1, Accept},
    {"LeaveCriticalSection", 1, Accept},
    {"LoadLibraryA", 1, LoadLibraryATrap},
    {"LoadLibraryExA", 3, LoadLibraryExATrap},
    {"LoadResource", 2, LoadResourceTrap},
    {"LockResource", 1, LockResourceTrap},
    {"MultiByteToWideChar", 6, MultiByteToWideCharTrap},
    {"SetLastError", 1, SetLastErrorTrap},
    {"SizeofResource", 2, SizeofResourceTrap},
    {"Sleep", 1, SleepTrap},
    {"TlsGetValue", 1, TlsGetValueTrap},
    {"VirtualProtect", 4, VirtualProtectTrap},
    {"VirtualQuery", 3, VirtualQueryTrap},
    {"WideCharToMultiByte", 8, WideCharToMultiByteTrap},
    {"lstrcmpiA", 2, lstrcmpiATrap},
    {"lstrcpynA", 3, lstrcpynATrap},
    {"lstrlenA", 1, lstrlenATrap},
};

// The user-library functions are kept in their own table, separate from the kernel ones above.
const ImportEntry userImports[] = {
    {"CharNextA", 1, CharNextATrap},
};

}  // namespace

std::span<const ImportEntry> KernelImports()
{
    return kernelImports;
}

std::span<const ImportEntry> UserImports()
{
    return userImports;
}

}  // namespace platform::emulation
