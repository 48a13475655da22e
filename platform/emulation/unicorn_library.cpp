// Loads the Unicorn engine by its shared-object name and binds the functions the emulated
// processor calls.
#include "emulation/unicorn_library.h"

#include <dlfcn.h>

namespace platform::emulation {
namespace {

template <typename Function>
bool Bind(void* library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

const UnicornLibrary* Load()
{
    // Kept loaded for the life of the process, as every machine made from it is.
    void* library = dlopen(NUMBREL_UNICORN_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        return nullptr;
    static UnicornLibrary unicorn;
    const bool bound =
        Bind(library, "uc_open", unicorn.open) && Bind(library, "uc_close", unicorn.close) &&
        Bind(library, "uc_strerror", unicorn.strerror) && Bind(library, "uc_mem_map_ptr", unicorn.mem_map_ptr) &&
        Bind(library, "uc_mem_unmap", unicorn.mem_unmap) && Bind(library, "uc_ctl", unicorn.ctl) &&
        Bind(library, "uc_reg_read", unicorn.reg_read) && Bind(library, "uc_reg_write", unicorn.reg_write) &&
        Bind(library, "uc_emu_start", unicorn.emu_start) && Bind(library, "uc_emu_stop", unicorn.emu_stop) &&
        Bind(library, "uc_context_alloc", unicorn.context_alloc) &&
        Bind(library, "uc_context_save", unicorn.context_save) &&
        Bind(library, "uc_context_restore", unicorn.context_restore) &&
        Bind(library, "uc_context_free", unicorn.context_free);
    if (!bound) {
        dlclose(library);
        return nullptr;
    }
    return &unicorn;
}

}  // namespace

const UnicornLibrary* Unicorn()
{
    static const UnicornLibrary* const unicorn = Load();
    return unicorn;
}

const char* UnicornLibraryName()
{
    return NUMBREL_UNICORN_LIBRARY;
}

}  // namespace platform::emulation
