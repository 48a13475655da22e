// Resources of loaded modules. A module's resources are read from its file on disk, exactly as
// for a data file, the first time they are asked for; the index is kept until the module leaves
// the process, so resource data stays valid as long as the module is loaded.
#include "kernel/data_file.h"
#include "kernel/module_loader.h"
#include "kernel/resource_image.h"

#include <map>
#include <mutex>
#include <new>

namespace platform {

namespace {

struct ModuleResources {
    std::string path;
    std::unique_ptr<ResourceImage> image;
};

struct ModuleResourceCache {
    std::mutex lock;
    std::map<HMODULE, ModuleResources> modules;
};

ModuleResourceCache& Cache()
{
    static ModuleResourceCache cache;
    return cache;
}

}  // namespace

const ResourceImage* LoadedModuleImage(HMODULE module, DWORD& error)
{
    try {
        const std::string path = ModuleFilePath(module);
        if (path.empty()) {
            error = ERROR_INVALID_HANDLE;
            return nullptr;
        }
        ModuleResourceCache& cache = Cache();
        const std::lock_guard<std::mutex> guard(cache.lock);
        ModuleResources& entry = cache.modules[module];
        // Another file at the same address means the module that was read has left.
        if (entry.image && entry.path == path)
            return entry.image.get();
        entry.image.reset();
        entry.path = path;
        error = LoadResourceImage(path.c_str(), entry.image);
        return error == ERROR_SUCCESS ? entry.image.get() : nullptr;
    } catch (const std::bad_alloc&) {
        error = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
}

void ForgetModuleResources(HMODULE module)
{
    ModuleResources leaving;
    ModuleResourceCache& cache = Cache();
    const std::lock_guard<std::mutex> guard(cache.lock);
    const auto found = cache.modules.find(module);
    if (found == cache.modules.end())
        return;
    leaving = std::move(found->second);
    cache.modules.erase(found);
}

}  // namespace platform
