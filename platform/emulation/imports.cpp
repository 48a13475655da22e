// Finding imports by library and name, and making their guest addresses.
#include "emulation/imports.h"

#include <strings.h>

#include <cstring>
#include <map>

namespace platform::emulation {
namespace {

// Trap callback for every imported function: `context` is the `ImportEntry` address that
// `ImportAddress` registered with the trap, so each trap hands the guest call to its own entry's
// `run`.
void RunImport(TrapCall& call, const void* context)
{
    static_cast<const ImportEntry*>(context)->run(call);
}

// "KERNEL32.dll" and "kernel32" name the same library.
bool SameLibrary(const char* wanted, const char* name)
{
    // Compares `name` as a case-insensitive prefix of `wanted`, then accepts only the end of the
    // string or ".dll" after it. For example, "KERNEL32.dll" against "kernel32" has length 8, the
    // prefix matches and the rest ".dll" matches, so it is true; "kernel32x" leaves "x" and is
    // false. `wanted[length]` is read only after all `length` characters matched, so it lies
    // within `wanted`.
    const size_t length = std::strlen(name);
    if (strncasecmp(wanted, name, length) != 0)
        return false;
    return wanted[length] == '\0' || strcasecmp(wanted + length, ".dll") == 0;
}

}  // namespace

std::span<const ImportLibrary> SystemLibraries()
{
    // Built once, on the first call. Its order decides which library `FindImportAnywhere` finds
    // first when two export the same name.
    static const ImportLibrary libraries[] = {
        {"kernel32", KernelImports(), {}},   {"user32", UserImports(), {}},
        {"advapi32", RegistryImports(), {}}, {"oleaut32", AutomationImports(), AutomationOrdinals()},
        {"ole32", ComImports(), {}},         {"msvcrt", RuntimeImports(), {}}};
    return libraries;
}

const ImportEntry* FindImport(const char* dll, const char* function)
{
    // Library names match loosely through `SameLibrary`, but function names must match exactly and
    // case-sensitively.
    for (const ImportLibrary& library : SystemLibraries()) {
        if (!SameLibrary(dll, library.name))
            continue;
        for (const ImportEntry& entry : library.entries) {
            if (std::strcmp(entry.name, function) == 0)
                return &entry;
        }
    }
    return nullptr;
}

const ImportEntry* FindImportByOrdinal(const char* dll, uint16_t ordinal)
{
    for (const ImportLibrary& library : SystemLibraries()) {
        if (!SameLibrary(dll, library.name))
            continue;
        // The ordinal only maps to a name. The entry then comes from the same library's named
        // table, so an ordinal whose name has no entry gives null.
        for (const ImportOrdinal& numbered : library.ordinals) {
            if (numbered.ordinal == ordinal)
                return FindImport(library.name, numbered.name);
        }
    }
    return nullptr;
}

bool BindsOrdinalsOf(const char* dll)
{
    for (const ImportLibrary& library : SystemLibraries()) {
        if (SameLibrary(dll, library.name))
            return !library.ordinals.empty();
    }
    return false;
}

std::string LibrariesWithOrdinals()
{
    std::string names;
    for (const ImportLibrary& library : SystemLibraries()) {
        if (!library.ordinals.empty())
            names += (names.empty() ? "" : ", ") + std::string(library.name);
    }
    return names;
}

const ImportEntry* FindImportAnywhere(const char* function)
{
    // Returns the first match in `SystemLibraries` order, ignoring which library the module named.
    for (const ImportLibrary& library : SystemLibraries()) {
        for (const ImportEntry& entry : library.entries) {
            if (std::strcmp(entry.name, function) == 0)
                return &entry;
        }
    }
    return nullptr;
}

GuestAddress ImportAddress(GuestMachine& machine, const ImportEntry& entry)
{
    // Functions become traps that pop 4 bytes per stdcall slot: `VarDecAdd`, with 3 slots, pops 12
    // and a cdecl entry pops 0.
    if (entry.run != nullptr)
        return machine.Trap(RunImport, &entry, 4 * entry.stackSlots);
    // One block per machine and variable, so every module importing that variable on a machine
    // gets the same address. A 0 slot means not yet allocated, and a failed allocation is tried
    // again on the next import.
    static std::map<std::pair<const GuestMachine*, const ImportEntry*>, GuestAddress> variables;
    GuestAddress& block = variables[{&machine, &entry}];
    if (block == 0) {
        block = machine.Allocate(entry.dataSize, true);
        if (block != 0)
            machine.Write32(block, entry.dataValue);
    }
    return block;
}

bool BadPointer(TrapCall& call, unsigned index, uint64_t size)
{
    // A null pointer does not count as bad; only a non-null one that does not map `size` bytes
    // does.
    const uint64_t address = call.Arg(index);
    return address != 0 && call.Machine().HostAddress(address, size) == nullptr;
}

}  // namespace platform::emulation
