// The entry glue linked into every module (the static library numbrel_module_entry): it calls
// the module's DllMain with DLL_PROCESS_ATTACH when the image is initialised and with
// DLL_PROCESS_DETACH when it is finalised, through the platform's module list, so that whoever
// loads the module (LoadLibraryA, the component runtime, or a host's own dlopen) the module sees
// what it would see on Windows and receives the handle that the loader knows it by.
// The module exports nothing for it.
#include <windows.h>

#include <numbrel_module.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID lpvReserved);

// Named on the link line of every module that links the glue, so that the linker takes this
// object out of the archive although nothing in the module refers to it.
extern "C" const char NumbrelModuleEntry;
const char NumbrelModuleEntry = 0;

namespace {

class ModuleEntry {
public:
    ModuleEntry() : module_(PlatformAttachModule(&NumbrelModuleEntry, DllMain)) {}
    ~ModuleEntry()
    {
        if (module_ != nullptr)
            PlatformDetachModule(module_);
    }
    ModuleEntry(const ModuleEntry&) = delete;
    ModuleEntry& operator=(const ModuleEntry&) = delete;

private:
    HMODULE module_;
};

// The archive comes after the module's own objects on the link line, so this is constructed
// after the module's static objects and destroyed before them: DllMain runs with the module's
// run-time state set up, as it does on Windows.
ModuleEntry moduleEntry;

}  // namespace
