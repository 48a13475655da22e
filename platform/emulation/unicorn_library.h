// The Unicorn engine, loaded when the first Windows module is: a process that never runs one
// (every Linux module and the host's own commands) does not pay for the engine's relocations at
// start-up.
#pragma once

#include <unicorn/unicorn.h>

namespace platform::emulation {

// The engine's functions the emulated processor calls, by the names of the engine's interface.
struct UnicornLibrary {
    decltype(&::uc_open) open;
    decltype(&::uc_close) close;
    decltype(&::uc_strerror) strerror;
    decltype(&::uc_mem_map_ptr) mem_map_ptr;
    decltype(&::uc_mem_unmap) mem_unmap;
    decltype(&::uc_ctl) ctl;
    decltype(&::uc_reg_read) reg_read;
    decltype(&::uc_reg_write) reg_write;
    decltype(&::uc_emu_start) emu_start;
    decltype(&::uc_emu_stop) emu_stop;
    decltype(&::uc_context_alloc) context_alloc;
    decltype(&::uc_context_save) context_save;
    decltype(&::uc_context_restore) context_restore;
    decltype(&::uc_context_free) context_free;
};

// The engine, loaded on the first call and kept for the life of the process; null when the
// library or one of its functions cannot be found.
const UnicornLibrary* Unicorn();

// The file name the engine is loaded by, for messages.
const char* UnicornLibraryName();

}  // namespace platform::emulation
