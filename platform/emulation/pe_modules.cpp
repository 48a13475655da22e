// Loading PE modules into the emulated machines: the image mapped and relocated, every import
// bound to a trap (or the module refused, naming the import), thread-local storage and its
// callbacks, the entry point run with DLL_PROCESS_ATTACH and, at the last FreeLibrary,
// DLL_PROCESS_DETACH. The host calls the module's component exports through host functions of
// the exports' own types, one set per module slot.
#include "emulation/pe_modules.h"

#include "emulation/imports.h"
#include "emulation/interface_bridge.h"
#include "emulation/pe_image.h"
#include "emulation/unicorn_library.h"
#include "kernel/data_file.h"

#include <numbrel_platform.h>
#include <objbase.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <utility>

namespace platform::emulation {
namespace {

// PE modules loaded at once. The host reaches a module's exports through host functions that know
// their module by their slot alone (a function pointer carries nothing else), four per slot; a
// process loads each file once, and the component runtime, the tools and the tests load a few.
constexpr size_t kModuleSlots = 32;
// Files larger than this 64 MiB cap are refused by ReadFile before any buffer is allocated, and
// are reported as ERROR_BAD_EXE_FORMAT.
constexpr uint64_t kMaximumFileSize = 64u << 20;
// Returned by SystemModuleHandle in every case, and by ProgramModuleHandle when the machine holds
// no program module.
constexpr GuestAddress kSystemPseudoHandle = 0x7FFE0000;

// One loaded module, keyed in ModuleList by its host handle. ModuleHolding checks base and size as
// a guest range. Map starts loadCount at 1, LoadPeModule adds one for each repeat load of the same
// path, and FreePeModule unmaps the module when the count reaches zero.
struct PeModule {
    std::string path;
    GuestMachine* machine = nullptr;
    GuestAddress base = 0;
    uint64_t size = 0;
    // The host pointer that MapImage returns for the mapped image doubles as the HMODULE given to
    // callers and as the key in ModuleList.
    HMODULE host = nullptr;
    GuestAddress entry = 0;
    std::vector<PeExport> exports;
    std::vector<GuestAddress> tlsCallbacks;
    std::vector<GuestAddress> exitHandlers;  // in the order registered
    unsigned loadCount = 0;
    size_t slot = 0;
    // Map copies this from the image. When it is false, Notify does nothing, because a program's
    // entry point is run only by RunPeProgram.
    bool isDll = true;
};

// A slot holds the handle of the module that uses it, or null when the slot is free. Exports<Slot>
// can find its module only through this array.
struct ModuleList {
    std::map<HMODULE, PeModule> modules;
    std::array<HMODULE, kModuleSlots> slots{};
};

ModuleList& Modules()
{
    // Because the list is never deleted, static destruction never destroys it, so host calls made
    // late during exit still find it.
    static ModuleList& list = *new ModuleList;  // modules still loaded at exit are left mapped
    return list;
}

// Null when the handle is not a loaded PE module. FreePeModule and PeProcAddress then return
// false, so the caller knows the handle is not theirs.
PeModule* FindModule(HMODULE host)
{
    const auto found = Modules().modules.find(host);
    return found == Modules().modules.end() ? nullptr : &found->second;
}

void Refuse(const std::string& path, const std::string& reason)
{
    std::fprintf(stderr, "numbrel: cannot load %s: %s\n", path.c_str(), reason.c_str());
}

// Opened once without waiting and read from that descriptor: a FIFO or a device put in the
// file's place after it was found to be a PE file is refused, and never blocks the load.
bool ReadFile(const std::string& path, std::vector<uint8_t>& bytes, DWORD& error)
{
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (file < 0) {
        // Only a failed open is reported as ERROR_MOD_NOT_FOUND; every later failure is reported
        // as ERROR_BAD_EXE_FORMAT.
        error = ERROR_MOD_NOT_FOUND;
        return false;
    }
    struct stat status {};
    // Only a regular file of 1 byte up to kMaximumFileSize is read, so an empty file fails here
    // too.
    bool read = fstat(file, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0 &&
                uint64_t(status.st_size) <= kMaximumFileSize;
    if (read) {
        bytes.resize(size_t(status.st_size));
        // A short read, as from a file that shrank after fstat, fails the load rather than leaving
        // zeroed bytes at the end of the buffer.
        read = pread(file, bytes.data(), bytes.size(), 0) == ssize_t(bytes.size());
    }
    close(file);
    error = read ? ERROR_SUCCESS : ERROR_BAD_EXE_FORMAT;
    return read;
}

// A linear search. With a name, only names are compared and the ordinal is ignored; with a null
// name, only ordinals are compared. It returns 0 when nothing matches, which every caller treats
// as absent.
GuestAddress ExportOf(const PeModule& module, const char* name, uint64_t ordinal)
{
    for (const PeExport& exported : module.exports) {
        if (name != nullptr ? exported.name == name : exported.ordinal == ordinal)
            return module.base + exported.rva;
    }
    return 0;
}

// On a fault, the machine's last error is printed together with the module's path, so callers only
// need to handle the false result.
bool CallGuest(PeModule& module, GuestAddress function, std::span<const uint64_t> args, uint64_t& result)
{
    if (module.machine->Call(function, args, result))
        return true;
    std::fprintf(stderr, "numbrel: %s: %s\n", module.path.c_str(), module.machine->LastError().c_str());
    return false;
}

// Runs the TLS callbacks and the entry point with `reason`; false when one faults or, on
// attach, when the entry point refuses.
bool Notify(PeModule& module, DWORD reason)
{
    if (!module.isDll)
        return true;  // a program's entry point is its start, run by RunPeProgram
    uint64_t result = 0;
    // These are the three DllMain arguments: the module's guest base as its instance handle, the
    // reason, and a zero reserved pointer.
    const uint64_t args[3] = {module.base, reason, 0};
    for (const GuestAddress callback : module.tlsCallbacks) {
        if (!CallGuest(module, callback, args, result))
            return false;
    }
    if (module.entry == 0)
        return true;
    if (!CallGuest(module, module.entry, args, result))
        return false;
    // The result counts only on attach, where a zero in its low 32 bits refuses the load. On
    // detach, a completed call is always success.
    return reason != DLL_PROCESS_ATTACH || uint32_t(result) != 0;
}

PeModule* ModuleHolding(GuestMachine& machine, GuestAddress address)
{
    for (auto& [handle, module] : Modules().modules) {
        // Unsigned wrap lets one comparison test base <= address < base + size. For example, with
        // base 0x10000000 and size 0x5000, address 0x10004FFF gives 0x4FFF, which is a hit, while
        // 0x0FFFFFFF wraps to a huge value and misses.
        if (module.machine == &machine && address - module.base < module.size)
            return &module;
    }
    return nullptr;
}

// Last registered, first run; each leaves the list before it runs, so that one that ends the
// program or registers another is not run twice. Run by the host (an unload), a handler that
// fails is reported and the rest run; run from guest code, the failure stops that code's call.
void RunExitHandlersOf(PeModule& module, bool byHost)
{
    while (!module.exitHandlers.empty()) {
        const GuestAddress handler = module.exitHandlers.back();
        module.exitHandlers.pop_back();
        uint64_t result = 0;
        // On behalf of the host, CallGuest prints a failure and the loop goes on to the next
        // handler.
        if (byHost)
            CallGuest(module, handler, {}, result);
        else if (!module.machine->Call(handler, {}, result))
            return;
    }
}

// Stops at the first import that cannot be bound, so error names exactly one import. The trap
// address is written into that import's address table slot at base + slotRva.
bool BindImports(GuestMachine& machine, const PeImage& image, GuestAddress base, std::string& error)
{
    for (const PeImport& import : image.imports) {
        const bool byOrdinal = import.name.empty();
        const ImportEntry* entry = byOrdinal ? FindImportByOrdinal(import.dll.c_str(), import.ordinal)
                                             : FindImport(import.dll.c_str(), import.name.c_str());
        if (entry == nullptr) {
            // An import by ordinal reads, for example, "it imports foo.dll!#5"; an import by name
            // reads "it imports foo.dll!Name".
            error = "it imports " + import.dll + "!" + (byOrdinal ? "#" + std::to_string(import.ordinal) : import.name);
            if (byOrdinal && !BindsOrdinalsOf(import.dll.c_str()))
                error += ", an import by ordinal, which the emulation binds only from " + LibrariesWithOrdinals();
            else
                error += ", which the emulation does not provide";
            return false;
        }
        const GuestAddress address = ImportAddress(machine, *entry);
        // ImportAddress returns 0 when it has no trap in guest memory for the entry.
        if (address == 0 || !machine.WritePointer(base + import.slotRva, address)) {
            error = "no guest memory for its imports";
            return false;
        }
    }
    return true;
}

// The module's thread-local storage: its block, its index and its callbacks.
bool SetUpThreadLocalStorage(GuestMachine& machine, const PeImage& image, PeModule& module, std::string& error)
{
    if (image.tlsRva == 0)
        return true;
    const GuestAddress directory = module.base + image.tlsRva;
    // The directory holds four pointer-sized fields (start, end, index address, callbacks address)
    // followed by a 32-bit zero-fill size. That puts the zero-fill size at offset 16 on x86 and at
    // offset 32 on x64.
    const GuestAddress pointer = machine.PointerSize();
    const GuestAddress start = machine.ReadPointer(directory);
    const GuestAddress end = machine.ReadPointer(directory + pointer);
    const GuestAddress indexPlace = machine.ReadPointer(directory + 2 * pointer);
    GuestAddress callbacks = machine.ReadPointer(directory + 3 * pointer);
    const uint32_t zeroFill = machine.Read32(directory + 4 * pointer);
    // When end is below start, initial stays null, and the end != start test below then refuses
    // the directory. The same happens when HostAddress cannot give the range.
    const void* initial = end >= start ? machine.HostAddress(start, end - start) : nullptr;
    uint32_t index = 0;
    // The zero fill is capped at 1 MiB (1u << 20).
    if ((initial == nullptr && end != start) || zeroFill > (1u << 20) ||
        !machine.AddThreadLocalBlock({static_cast<const uint8_t*>(initial), size_t(end - start)}, zeroFill, index) ||
        (indexPlace != 0 && !machine.Write32(indexPlace, index))) {
        error = "its thread-local storage directory names memory outside the image";
        return false;
    }
    // The callback array ends at a null pointer. At most 64 entries are taken, and any past that
    // are ignored.
    for (unsigned count = 0; callbacks != 0 && count < 64; ++count, callbacks += pointer) {
        const GuestAddress callback = machine.ReadPointer(callbacks);
        if (callback == 0)
            break;
        module.tlsCallbacks.push_back(callback);
    }
    return true;
}

// The host functions behind GetProcAddress for the component exports of the module in slot N.
template <size_t Slot>
struct Exports {
    // Slot is fixed at compile time, so each instantiation reads only its own entry. It returns
    // null once the slot has been freed.
    static PeModule* Module()
    {
        const HMODULE host = Modules().slots[Slot];
        return host == nullptr ? nullptr : FindModule(host);
    }

    static HRESULT CallWithoutArguments(const char* name)
    {
        // The lock is recursive, so guest code that calls back into host functions taking the same
        // lock on this thread does not deadlock.
        const std::lock_guard<std::recursive_mutex> guard(GuestMachine::Lock());
        PeModule* module = Module();
        const GuestAddress function = module != nullptr ? ExportOf(*module, name, 0) : 0;
        uint64_t result = 0;
        if (function == 0)
            return E_UNEXPECTED;
        // The guest's return value is truncated to 32 bits and read as the HRESULT. A missing
        // module or export gives E_UNEXPECTED, and a fault gives RPC_E_SERVERFAULT.
        return CallGuest(*module, function, {}, result) ? HRESULT(uint32_t(result)) : RPC_E_SERVERFAULT;
    }

    static HRESULT STDAPICALLTYPE GetClassObject(REFCLSID classId, REFIID iid, LPVOID* object)
    {
        const std::lock_guard<std::recursive_mutex> guard(GuestMachine::Lock());
        PeModule* module = Module();
        const GuestAddress function = module != nullptr ? ExportOf(*module, "DllGetClassObject", 0) : 0;
        if (function == 0)
            return E_UNEXPECTED;
        GuestMachine& machine = *module->machine;
        // The block is laid out as the CLSID at offset 0, the IID at 16, and the out pointer slot
        // at 32, with room for a 64-bit pointer.
        const GuestAddress block = machine.Allocate(48, true);
        if (block == 0)
            return E_OUTOFMEMORY;
        machine.Write(block, &classId, 16);
        machine.Write(block + 16, &iid, 16);
        // When the caller passed no out pointer, the guest also gets null as its third argument.
        const uint64_t args[3] = {block, block + 16, object != nullptr ? block + 32 : 0};
        uint64_t result = 0;
        HRESULT outcome = CallGuest(*module, function, args, result) ? HRESULT(uint32_t(result)) : RPC_E_SERVERFAULT;
        // This is read before the block is freed. It is used only when the call succeeded, and
        // HostFromGuest then wraps it as a host interface for iid.
        const GuestAddress created = machine.ReadPointer(block + 32);
        machine.Free(block);
        if (object != nullptr) {
            *object = nullptr;
            if (SUCCEEDED(outcome))
                outcome = HostFromGuest(machine, created, iid, object);
        }
        return outcome;
    }
    static HRESULT STDAPICALLTYPE CanUnloadNow() { return CallWithoutArguments("DllCanUnloadNow"); }
    static HRESULT STDAPICALLTYPE RegisterServer() { return CallWithoutArguments("DllRegisterServer"); }
    static HRESULT STDAPICALLTYPE UnregisterServer() { return CallWithoutArguments("DllUnregisterServer"); }
};

// One entry per slot, each holding that slot's four host functions converted to FARPROC.
struct ExportFunctions {
    FARPROC getClassObject, canUnloadNow, registerServer, unregisterServer;
};

// Through void (*)(void), the type that every function pointer may be converted through.
template <typename Function>
FARPROC AsProcedure(Function* function)
{
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(function));
}

template <size_t Slot>
ExportFunctions FunctionsOf()
{
    return {AsProcedure(&Exports<Slot>::GetClassObject), AsProcedure(&Exports<Slot>::CanUnloadNow),
            AsProcedure(&Exports<Slot>::RegisterServer), AsProcedure(&Exports<Slot>::UnregisterServer)};
}

// Expands 0 to kModuleSlots - 1 into one Exports<Slot> instantiation each. This gives 32 distinct
// host functions of every export type.
template <size_t... Slot>
std::array<ExportFunctions, sizeof...(Slot)> FunctionsOfSlots(std::index_sequence<Slot...>)
{
    return {FunctionsOf<Slot>()...};
}

// Built during static initialization and indexed by PeModule::slot.
const std::array<ExportFunctions, kModuleSlots> exportFunctions =
    FunctionsOfSlots(std::make_index_sequence<kModuleSlots>());

// The steps run in this order: read and parse the file, map the image at its preferred base if
// possible, relocate a local copy to the base actually given, copy it into guest memory, then bind
// imports, set up TLS, register the module and send attach. Each failure undoes the mapping.
HMODULE Map(const std::string& path, DWORD& error)
{
    std::vector<uint8_t> file;
    if (!ReadFile(path, file, error)) {
        Refuse(path, "the file cannot be read as a module");
        return nullptr;
    }
    PeImage image;
    std::string reason;
    // Set before the parse, so a refused file reports ERROR_BAD_EXE_FORMAT.
    error = ERROR_BAD_EXE_FORMAT;
    if (!ReadPeImage(file, image, reason)) {
        Refuse(path, reason);
        return nullptr;
    }
    if (Unicorn() == nullptr) {
        error = ERROR_MOD_NOT_FOUND;
        Refuse(path, std::string("the processor emulator ") + UnicornLibraryName() + " cannot be loaded");
        return nullptr;
    }
    GuestMachine* machine = GuestMachine::For(image.pe32Plus ? GuestMachine::Kind::x64 : GuestMachine::Kind::x86);
    ModuleList& list = Modules();
    size_t slot = 0;
    // Takes the first free slot, so slots released by FreePeModule are reused.
    while (slot < kModuleSlots && list.slots[slot] != nullptr)
        ++slot;
    if (machine == nullptr || slot == kModuleSlots) {
        error = ERROR_NOT_ENOUGH_MEMORY;
        Refuse(path, machine == nullptr ? "the processor emulator cannot start" : "too many emulated modules");
        return nullptr;
    }
    void* host = nullptr;
    const GuestAddress base = machine->MapImage(image.preferredBase, image.bytes.size(), host);
    if (base == 0) {
        error = ERROR_NOT_ENOUGH_MEMORY;
        Refuse(path, "no room for the image in guest memory");
        return nullptr;
    }
    // The fields are initialized in declaration order: path, machine, base, size, host, entry 0,
    // exports, no TLS callbacks, no exit handlers, loadCount 1, slot.
    PeModule module{path, machine, base, image.bytes.size(), static_cast<HMODULE>(host), 0, image.exports, {},
                    {},   1,       slot};
    module.entry = image.entryRva != 0 ? base + image.entryRva : 0;
    module.isDll = image.isDll;
    // Relocation rewrites image.bytes before the copy into guest memory. Until the module is
    // registered, failures only need to unmap.
    if (!RelocatePeImage(image, base, reason)) {
        machine->UnmapImage(base);
        Refuse(path, reason);
        return nullptr;
    }
    std::memcpy(host, image.bytes.data(), image.bytes.size());
    machine->CodeChanged(base, image.bytes.size());
    if (!BindImports(*machine, image, base, reason) || !SetUpThreadLocalStorage(*machine, image, module, reason)) {
        // The code is chosen by the reason text. Both BindImports messages contain "imports" and
        // give ERROR_PROC_NOT_FOUND, including the one about guest memory; the TLS message gives
        // ERROR_BAD_EXE_FORMAT.
        error = reason.find("imports") != std::string::npos ? ERROR_PROC_NOT_FOUND : ERROR_BAD_EXE_FORMAT;
        machine->UnmapImage(base);
        Refuse(path, reason);
        return nullptr;
    }
    // In the list before its entry point runs, so that it can name its own file.
    const HMODULE handle = module.host;
    list.slots[slot] = handle;
    PeModule& added = list.modules.emplace(handle, std::move(module)).first->second;
    if (Notify(added, DLL_PROCESS_ATTACH))
        return handle;
    // A refused attach is still followed by a detach to the TLS callbacks and entry point. After
    // that, the slot, the list entry and the mapping are all released.
    Notify(added, DLL_PROCESS_DETACH);
    list.slots[slot] = nullptr;
    list.modules.erase(handle);
    machine->UnmapImage(base);
    error = ERROR_DLL_INIT_FAILED;
    return nullptr;
}

}  // namespace

// Only the two-byte 'MZ' signature is checked here; Map's ReadPeImage applies the full checks.
bool IsPeFile(const std::string& path)
{
    // Without waiting: a FIFO or a device is no PE file, and must not block the open.
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (file < 0)
        return false;
    char magic[2] = {};
    const bool pe = pread(file, magic, 2, 0) == 2 && magic[0] == 'M' && magic[1] == 'Z';
    close(file);
    return pe;
}

HMODULE LoadPeModule(const std::string& path)
{
    const std::lock_guard<std::recursive_mutex> guard(GuestMachine::Lock());
    // Paths are compared as exact strings, so the same file named by two different spellings is
    // mapped twice. RunPeProgram passes a realpath to avoid this.
    for (auto& [handle, module] : Modules().modules) {
        if (module.path == path) {
            ++module.loadCount;
            return handle;
        }
    }
    DWORD error = ERROR_SUCCESS;
    const HMODULE handle = Map(path, error);
    if (handle == nullptr)
        SetLastError(error);
    return handle;
}

// Returns false only when the handle is not a PE module. Otherwise result is TRUE, even when only
// the count dropped.
bool FreePeModule(HMODULE host, BOOL& result)
{
    const std::lock_guard<std::recursive_mutex> guard(GuestMachine::Lock());
    PeModule* module = FindModule(host);
    if (module == nullptr)
        return false;
    result = TRUE;
    if (--module->loadCount != 0)
        return true;
    // Detach runs before the exit handlers, and both run while the module is still mapped and
    // listed.
    Notify(*module, DLL_PROCESS_DETACH);
    RunExitHandlersOf(*module, true);
    // Copied out first, because erasing the list entry leaves module dangling.
    GuestMachine& machine = *module->machine;
    const GuestAddress base = module->base;
    Modules().slots[module->slot] = nullptr;
    Modules().modules.erase(host);
    machine.UnmapImage(base);
    platform::ForgetModuleResources(host);
    return true;
}

bool PeProcAddress(HMODULE host, LPCSTR name, FARPROC& address)
{
    const std::lock_guard<std::recursive_mutex> guard(GuestMachine::Lock());
    PeModule* module = FindModule(host);
    if (module == nullptr)
        return false;
    address = nullptr;
    // Under the GetProcAddress convention, values below 0x10000 are ordinals. No ordinal, and no
    // name other than the four component exports, ever yields an address, so they end in
    // ERROR_PROC_NOT_FOUND.
    const bool byName = reinterpret_cast<uintptr_t>(name) >= 0x10000;
    if (byName && ExportOf(*module, name, 0) != 0) {
        const ExportFunctions& functions = exportFunctions[module->slot];
        // The host reaches a guest function only through a host function of the same type: the
        // four component exports have one each.
        if (std::strcmp(name, "DllGetClassObject") == 0)
            address = functions.getClassObject;
        else if (std::strcmp(name, "DllCanUnloadNow") == 0)
            address = functions.canUnloadNow;
        else if (std::strcmp(name, "DllRegisterServer") == 0)
            address = functions.registerServer;
        else if (std::strcmp(name, "DllUnregisterServer") == 0)
            address = functions.unregisterServer;
    }
    if (address == nullptr)
        SetLastError(ERROR_PROC_NOT_FOUND);
    // True means the handle was ours. A null address with last error set means the export is not
    // reachable from the host.
    return true;
}

std::string PeModulePath(HMODULE host)
{
    const std::lock_guard<std::recursive_mutex> guard(GuestMachine::Lock());
    const PeModule* module = FindModule(host);
    return module == nullptr ? std::string() : module->path;
}

HMODULE FindPeModule(const char* name)
{
    const std::lock_guard<std::recursive_mutex> guard(GuestMachine::Lock());
    // A name containing '/' is compared with the full path; any other name is compared with the
    // text after the path's last '/'. For example, "a.dll" matches "/opt/x/a.dll", and the
    // comparison is case-sensitive.
    const bool byPath = std::strchr(name, '/') != nullptr;
    for (const auto& [handle, module] : Modules().modules) {
        const size_t slash = module.path.rfind('/');
        const std::string fileName = slash == std::string::npos ? module.path : module.path.substr(slash + 1);
        if (byPath ? module.path == name : fileName == name)
            return handle;
    }
    return nullptr;
}

int RunPeProgram(const std::string& path)
{
    const std::lock_guard<std::recursive_mutex> guard(GuestMachine::Lock());
    char full[4096];
    if (realpath(path.c_str(), full) == nullptr) {
        Refuse(path, "no such file");
        return -1;
    }
    // The canonical path makes repeat runs, or loads of the same file under other relative names,
    // share one module.
    const HMODULE handle = LoadPeModule(full);
    PeModule* module = handle != nullptr ? FindModule(handle) : nullptr;
    if (module == nullptr)
        return -1;
    int code = -1;
    // A DLL, or a file without an entry point, is refused here but still released by the
    // FreePeModule below.
    if (module->isDll || module->entry == 0) {
        Refuse(path, "it is no program");
    } else {
        // Clears any exit recorded earlier, so only this run's exit can set code. An exit recorded
        // by the guest wins over the entry's return value, whose low 32 bits otherwise become the
        // code.
        ForgetProgramExit();
        uint64_t result = 0;
        const bool returned = module->machine->Call(module->entry, {}, result);
        if (ProgramExited(code))
            ForgetProgramExit();
        else if (returned)
            code = int(uint32_t(result));
        else
            std::fprintf(stderr, "numbrel: %s: %s\n", path.c_str(), module->machine->LastError().c_str());
    }
    std::fflush(stdout);
    BOOL freed = FALSE;
    // A program's Notify does nothing, so freeing it runs only its registered exit handlers before
    // the unmap.
    FreePeModule(handle, freed);
    return code;
}

// Returns the first program module on this machine in handle order, not necessarily the one that
// called.
GuestAddress ProgramModuleHandle(GuestMachine& machine)
{
    for (const auto& [handle, module] : Modules().modules) {
        if (module.machine == &machine && !module.isDll)
            return module.base;
    }
    return kSystemPseudoHandle;
}

GuestAddress SystemModuleHandle(GuestMachine&)
{
    return kSystemPseudoHandle;
}

// Matches only a module's exact base, not an address inside its image.
HMODULE HostModuleOfGuest(GuestMachine& machine, GuestAddress guest)
{
    for (const auto& [handle, module] : Modules().modules) {
        if (module.machine == &machine && module.base == guest)
            return handle;
    }
    return nullptr;
}

GuestAddress GuestModuleOfHost(GuestMachine& machine, HMODULE host)
{
    const PeModule* module = FindModule(host);
    return module != nullptr && module->machine == &machine ? module->base : 0;
}

// The handler belongs to the module whose image contains the calling address. A caller outside
// every module, or a null handler, is refused.
bool AddExitHandler(GuestMachine& machine, GuestAddress caller, GuestAddress handler)
{
    PeModule* module = ModuleHolding(machine, caller);
    if (module == nullptr || handler == 0)
        return false;
    module->exitHandlers.push_back(handler);
    return true;
}

void RunExitHandlers(GuestMachine& machine, GuestAddress caller)
{
    if (PeModule* module = ModuleHolding(machine, caller))
        RunExitHandlersOf(*module, false);
}

// guest must be a module base. A null name looks the export up by ordinal.
GuestAddress GuestExportAddress(GuestMachine& machine, GuestAddress guest, const char* name, uint64_t ordinal)
{
    const PeModule* module = FindModule(HostModuleOfGuest(machine, guest));
    return module == nullptr ? 0 : ExportOf(*module, name, ordinal);
}

}  // namespace platform::emulation

int WINAPI PlatformRunProgram(LPCSTR path)
{
    // A null path fails with -1 without touching the emulation.
    return path == nullptr ? -1 : platform::emulation::RunPeProgram(path);
}

// Zero only queries the limit. The previous limit is returned in milliseconds, truncated to a
// DWORD.
DWORD WINAPI PlatformSetGuestTimeLimit(DWORD milliseconds)
{
    const auto previous = platform::emulation::GuestMachine::TimeLimit();
    if (milliseconds != 0)
        platform::emulation::GuestMachine::SetTimeLimit(std::chrono::milliseconds(milliseconds));
    return DWORD(previous.count());
}
