// PE modules loaded into the emulated machines: the module loader's LoadLibraryA, FreeLibrary,
// GetProcAddress and module names turn here for a file that is a PE image, and the guest's own
// module calls (LoadLibraryA, GetModuleFileNameA, GetProcAddress, ...) find modules here.
//
// A PE module's host handle is the host address of its mapped image; its guest handle is its
// guest base address, as on Windows.
#pragma once

#include "emulation/guest_machine.h"

#include <windows.h>

#include <string>

namespace platform::emulation {

// Whether the file at `path` starts as a PE file does ("MZ").
bool IsPeFile(const std::string& path);
// Loads (or counts one more load of) the PE module at the full path `path` and runs its entry
// point; null with the last error set when it cannot be loaded, with the reason written to the
// standard error stream.
HMODULE LoadPeModule(const std::string& path);
// FreeLibrary for a PE module; false when `host` is no PE module.
bool FreePeModule(HMODULE host, BOOL& result);
// GetProcAddress for a PE module; false when `host` is no PE module.
bool PeProcAddress(HMODULE host, LPCSTR name, FARPROC& address);
// The file of a loaded PE module; empty when `host` is none.
std::string PeModulePath(HMODULE host);
// The PE module whose file name (or full path, when `name` has a '/') is `name`, or null.
HMODULE FindPeModule(const char* name);

// Runs the program (a PE executable) at `path` under emulation to its end: its exit code, or -1
// with the reason written to the standard error stream when it cannot be loaded or faults.
int RunPeProgram(const std::string& path);

// Guest side.
// The guest handle of the program that runs (GetModuleHandle(NULL)), or the system pseudo handle.
GuestAddress ProgramModuleHandle(GuestMachine& machine);
// The pseudo handle the guest receives for a system library.
GuestAddress SystemModuleHandle(GuestMachine& machine);
HMODULE HostModuleOfGuest(GuestMachine& machine, GuestAddress guest);
GuestAddress GuestModuleOfHost(GuestMachine& machine, HMODULE host);
// The C runtime's exit handlers (_onexit, atexit) of the module whose image holds `caller`:
// kept, and run in reverse order at its exit() or _cexit(), or when it unloads after its entry
// point has seen DLL_PROCESS_DETACH. False when `caller` lies in no module.
bool AddExitHandler(GuestMachine& machine, GuestAddress caller, GuestAddress handler);
void RunExitHandlers(GuestMachine& machine, GuestAddress caller);
// The guest address of export `name` (or ordinal, below 0x10000) of the guest module `guest`.
GuestAddress GuestExportAddress(GuestMachine& machine, GuestAddress guest, const char* name, uint64_t ordinal);

}  // namespace platform::emulation
