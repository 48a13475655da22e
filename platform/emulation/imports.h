// The functions of the Windows system libraries that guest modules may import: per library, a
// table of host routines, each with the x86 stack bytes it pops (0 for the C runtime's cdecl
// functions) or, for an imported variable, the size of the guest block that stands for it.
#pragma once

#include "emulation/guest_machine.h"

#include <windows.h>

#include <span>
#include <string>

namespace platform::emulation {

struct ImportEntry {
    const char* name;
    unsigned stackSlots;  // x86 stdcall: the 32-bit argument slots popped; cdecl: 0
    void (*run)(TrapCall& call);
    unsigned dataSize = 0;   // an imported variable: the size of its zeroed guest block
    uint32_t dataValue = 0;  // and the 32-bit value it starts with
};

// A function that a system library exports under a number as well as its name.
struct ImportOrdinal {
    uint16_t ordinal;
    const char* name;
};

struct ImportLibrary {
    const char* name;  // without ".dll"
    std::span<const ImportEntry> entries;
    std::span<const ImportOrdinal> ordinals;  // empty: imports by ordinal are not bound
};

std::span<const ImportLibrary> SystemLibraries();
// The entry named `function` of system library `dll` ("KERNEL32.dll", "kernel32"), or null.
const ImportEntry* FindImport(const char* dll, const char* function);
// The entry that system library `dll` exports as ordinal `ordinal`, or null.
const ImportEntry* FindImportByOrdinal(const char* dll, uint16_t ordinal);
// Whether the emulation binds imports by ordinal from system library `dll`.
bool BindsOrdinalsOf(const char* dll);
// The names of the system libraries whose ordinals are bound ("oleaut32").
std::string LibrariesWithOrdinals();
// The entry named `function` in any system library, or null.
const ImportEntry* FindImportAnywhere(const char* function);
// The guest address that an import of `entry` resolves to: its trap, or its variable's block.
GuestAddress ImportAddress(GuestMachine& machine, const ImportEntry& entry);

std::span<const ImportEntry> KernelImports();
std::span<const ImportEntry> UserImports();
std::span<const ImportEntry> RegistryImports();
std::span<const ImportEntry> AutomationImports();
std::span<const ImportOrdinal> AutomationOrdinals();
std::span<const ImportEntry> ComImports();
std::span<const ImportEntry> RuntimeImports();

// A program's call of exit(): the code, once the guest call it stopped has returned.
bool ProgramExited(int& code);
void ForgetProgramExit();

// Argument helpers shared by the tables: a guest pointer as a host pointer to `size` bytes (null
// for a null or unmapped pointer), and whether a non-null pointer was unmapped.
template <typename T>
T* HostPointer(TrapCall& call, unsigned index, uint64_t size = sizeof(T))
{
    const uint64_t address = call.Arg(index);
    return address == 0 ? nullptr : static_cast<T*>(call.Machine().HostAddress(address, size));
}
bool BadPointer(TrapCall& call, unsigned index, uint64_t size);

}  // namespace platform::emulation
