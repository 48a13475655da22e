// Modules: LoadLibraryA and its companions over the dynamic linker.
//
// A module's handle (HMODULE, HINSTANCE) is the address at which its image is mapped, as on
// Windows; the module list maps it to the module's full path, its load count and, for modules
// that link the entry glue, its DllMain. The executable and the platform library itself are in
// the list for the whole life of the process; the names of the Windows system libraries that the
// system code loads by name resolve to the platform library, which exports their functions.
//
// The list's lock is never held while the dynamic linker runs (dlopen, dlclose) or while a DllMain
// runs: the linker holds its own lock while it calls the entry glue, which takes the list's.
// Opening, closing and asking the linker for an image's file name are done under a lock of the
// platform's own as well, taken before the list's: the name is the linker's own string, written
// and freed by loads on other threads, and this lock is what orders those accesses in the open.
#include "kernel/module_loader.h"

#include "emulation/pe_modules.h"
#include "kernel/data_file.h"
#include "kernel/elf_image_check.h"

#include <numbrel_module.h>

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <strings.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct LoadedModule {
    std::string path;
    void* library = nullptr;                // the dlopen handle behind the LoadLibraryA calls not yet freed
    unsigned loadCount = 0;                 // LoadLibraryA calls not yet matched by FreeLibrary
    PLATFORM_MODULE_ENTRY entry = nullptr;  // the module's DllMain, when it links the entry glue
    bool initFailed = false;                // its DllMain refused DLL_PROCESS_ATTACH
    bool pinned = false;                    // the executable and the platform library
};

struct ModuleList {
    std::mutex lock;
    std::map<HMODULE, LoadedModule> modules;
    HMODULE executable = nullptr;
    HMODULE platformLibrary = nullptr;
};

std::recursive_mutex& LinkerLock()
{
    static std::recursive_mutex lock;
    return lock;
}

void* OpenWithLinker(const char* path, int flags)
{
    const std::lock_guard<std::recursive_mutex> guard(LinkerLock());
    return dlopen(path, flags);
}

void CloseWithLinker(void* library)
{
    const std::lock_guard<std::recursive_mutex> guard(LinkerLock());
    dlclose(library);
}

// The full path of `name` (relative names are taken from the current folder), with "." and ".."
// parts and repeated separators resolved in the text, as Windows makes a full path; symbolic
// links are kept as named.
std::string FullPath(const char* name)
{
    std::string joined;
    if (name[0] != '/') {
        if (char* folder = getcwd(nullptr, 0)) {
            joined = folder;
            std::free(folder);
        }
        joined += '/';
    }
    joined += name;
    std::vector<std::string_view> parts;
    const std::string_view text(joined);
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('/', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view part = text.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string path;
    for (const std::string_view part : parts) {
        path += '/';
        path += part;
    }
    return path.empty() ? std::string("/") : path;
}

std::string_view FileNamePart(std::string_view path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// "oleaut32.dll", "OLE32", ...: the Windows libraries whose functions the platform library exports.
bool IsSystemLibraryName(const char* name)
{
    static constexpr const char* systemLibraries[] = {"kernel32", "user32", "advapi32", "ole32", "oleaut32"};
    const std::string_view text(name);
    for (const char* library : systemLibraries) {
        const size_t length = std::strlen(library);
        if (text.size() != length && !(text.size() == length + 4 && strcasecmp(name + length, ".dll") == 0))
            continue;
        if (strncasecmp(name, library, length) == 0)
            return true;
    }
    return false;
}

// The image that contains `address`: its handle and the file name the dynamic linker knows.
bool ImageContaining(const void* address, HMODULE& handle, std::string& path)
{
    const std::lock_guard<std::recursive_mutex> guard(LinkerLock());
    Dl_info info{};
    if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fbase == nullptr)
        return false;
    handle = static_cast<HMODULE>(info.dli_fbase);
    path = info.dli_fname != nullptr && info.dli_fname[0] != '\0' ? FullPath(info.dli_fname) : std::string();
    return true;
}

std::string ExecutablePath()
{
    std::string path(4096, '\0');
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    path.resize(length > 0 ? size_t(length) : 0);
    return path;
}

ModuleList& Modules()
{
    // Never destroyed: modules still loaded at exit are detached after the platform's own
    // static objects have gone.
    static ModuleList& list = []() -> ModuleList& {
        auto* modules = new ModuleList;
        HMODULE handle = nullptr;
        std::string path;
        if (ImageContaining(reinterpret_cast<const void*>(getauxval(AT_PHDR)), handle, path)) {
            modules->executable = handle;
            modules->modules[handle] = LoadedModule{ExecutablePath(), nullptr, 0, nullptr, false, true};
        }
        // This function's own address: an exported one could be taken over by the executable.
        if (ImageContaining(reinterpret_cast<const void*>(&Modules), handle, path)) {
            modules->platformLibrary = handle;
            modules->modules[handle] = LoadedModule{path, nullptr, 0, nullptr, false, true};
        }
        return *modules;
    }();
    return list;
}

// A module file read through its descriptor.
class DescriptorImage final : public platform::ImageBytes {
public:
    DescriptorImage(int file, uint64_t size) : file_(file), size_(size) {}
    uint64_t Size() const override { return size_; }
    bool Read(uint64_t offset, void* out, size_t size) const override
    {
        if (offset > size_ || size > size_ - offset)
            return false;
        auto* bytes = static_cast<char*>(out);
        while (size > 0) {
            const ssize_t got = pread(file_, bytes, size, off_t(offset));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            bytes += got;
            offset += uint64_t(got);
            size -= size_t(got);
        }
        return true;
    }

private:
    int file_;
    uint64_t size_;
};

// What Windows reports for a file that cannot be loaded as a module, judged before the dynamic
// linker sees it: ERROR_SUCCESS when the file is a whole shared object for this machine. The
// file is opened without waiting, so that a FIFO or a device is refused instead of blocking.
DWORD CheckModuleFile(const std::string& path)
{
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (file < 0) {
        switch (errno) {
        case EACCES:
        case EPERM: return ERROR_ACCESS_DENIED;
        case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
        case ENXIO: return ERROR_BAD_EXE_FORMAT;  // a FIFO with no writer, a device with no driver
        default: return ERROR_MOD_NOT_FOUND;
        }
    }
    struct stat status {};
    DWORD error = ERROR_SUCCESS;
    if (fstat(file, &status) != 0)
        error = ERROR_MOD_NOT_FOUND;
    else if (S_ISDIR(status.st_mode))
        error = ERROR_ACCESS_DENIED;
    else if (!S_ISREG(status.st_mode))
        error = ERROR_BAD_EXE_FORMAT;
    else
        error = platform::CheckElfImage(DescriptorImage(file, uint64_t(status.st_size)));
    close(file);
    return error;
}

// Windows' code for a load that the dynamic linker refused.
DWORD ErrorFromLoader(const char* message)
{
    if (message == nullptr || std::strstr(message, "cannot open shared object file") != nullptr)
        return ERROR_MOD_NOT_FOUND;  // the module, or a module it needs, is missing
    if (std::strstr(message, "undefined symbol") != nullptr)
        return ERROR_PROC_NOT_FOUND;
    return ERROR_BAD_EXE_FORMAT;
}

// The handle and file name of the image behind a dlopen handle, found from its program headers,
// which lie in its first mapped page (asked for through dlinfo rather than read from the linker's
// own records, which change under the linker's lock while other threads load).
bool ImageOfLibrary(void* library, HMODULE& handle, std::string& path)
{
    const ElfW(Phdr)* headers = nullptr;
    if (dlinfo(library, RTLD_DI_PHDR, &headers) <= 0 || headers == nullptr)
        return false;
    return ImageContaining(headers, handle, path);
}

// The path of a module in the list with the file name `name`.
bool FindLoadedByFileName(ModuleList& list, const char* name, std::string& path)
{
    const std::lock_guard<std::mutex> guard(list.lock);
    for (const auto& [handle, module] : list.modules) {
        if (FileNamePart(module.path) == name) {
            path = module.path;
            return true;
        }
    }
    return false;
}

HMODULE Load(ModuleList& list, const char* name)
{
    std::string target;
    if (name[0] == '\0') {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    if (std::strchr(name, '/') != nullptr) {
        target = FullPath(name);
        // A Windows module runs under the processor emulation.
        if (platform::emulation::IsPeFile(target))
            return platform::emulation::LoadPeModule(target);
        const DWORD error = CheckModuleFile(target);
        if (error != ERROR_SUCCESS) {
            SetLastError(error);
            return nullptr;
        }
    } else if (!FindLoadedByFileName(list, name, target)) {
        target = name;  // searched for as the dynamic linker searches
    }

    void* library = OpenWithLinker(target.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        SetLastError(ErrorFromLoader(dlerror()));
        return nullptr;
    }
    HMODULE handle = nullptr;
    std::string path;
    if (!ImageOfLibrary(library, handle, path)) {
        CloseWithLinker(library);
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }

    DWORD error = ERROR_SUCCESS;
    bool keepReference = true;
    try {
        const std::lock_guard<std::mutex> guard(list.lock);
        auto found = list.modules.find(handle);
        if (found == list.modules.end())
            found = list.modules.emplace(handle, LoadedModule{path}).first;
        LoadedModule& module = found->second;
        if (module.initFailed) {
            error = ERROR_DLL_INIT_FAILED;
        } else if (module.pinned) {
            keepReference = false;
        } else {
            ++module.loadCount;
            if (module.library == nullptr)
                module.library = library;
        }
    } catch (const std::bad_alloc&) {
        error = ERROR_NOT_ENOUGH_MEMORY;
    }
    if (error != ERROR_SUCCESS || !keepReference)
        CloseWithLinker(library);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return nullptr;
    }
    return handle;
}

BOOL Free(ModuleList& list, HMODULE handle)
{
    void* library = nullptr;
    bool leaves = false;
    {
        const std::lock_guard<std::mutex> guard(list.lock);
        const auto found = list.modules.find(handle);
        if (found == list.modules.end()) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return FALSE;
        }
        LoadedModule& module = found->second;
        // The executable, the platform library and modules that the host loaded itself stay.
        if (module.pinned || module.loadCount == 0)
            return TRUE;
        library = module.library;
        if (--module.loadCount == 0) {
            module.library = nullptr;
            if (module.entry == nullptr && !module.initFailed) {
                list.modules.erase(found);  // no entry glue will tell when it leaves
                leaves = true;
            }
        }
    }
    CloseWithLinker(library);
    // Outside the list's lock: the resource reader asks the list for module paths under its own.
    if (leaves)
        platform::ForgetModuleResources(handle);
    return TRUE;
}

}  // namespace

std::string platform::ModuleFilePath(HMODULE module)
{
    if (std::string path = platform::emulation::PeModulePath(module); !path.empty())
        return path;
    ModuleList& list = Modules();
    const std::lock_guard<std::mutex> guard(list.lock);
    const auto found = list.modules.find(module != nullptr ? module : list.executable);
    return found != list.modules.end() ? found->second.path : std::string();
}

HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName)
{
    if (lpLibFileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    ModuleList& list = Modules();
    if (IsSystemLibraryName(lpLibFileName))
        return list.platformLibrary;
    return Load(list, lpLibFileName);
}

HMODULE WINAPI LoadLibraryExA(LPCSTR lpLibFileName, HANDLE hFile, DWORD dwFlags)
{
    if (hFile != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if ((dwFlags & (LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) != 0)
        return platform::OpenDataFile(lpLibFileName);
    if (dwFlags != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return LoadLibraryA(lpLibFileName);
}

BOOL WINAPI FreeLibrary(HMODULE hLibModule)
{
    if (platform::IsDataFile(hLibModule))
        return platform::CloseDataFile(hLibModule);
    if (BOOL freed = FALSE; platform::emulation::FreePeModule(hLibModule, freed))
        return freed;
    return Free(Modules(), hLibModule);
}

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName)
{
    if (FARPROC address = nullptr; platform::emulation::PeProcAddress(hModule, lpProcName, address))
        return address;
    ModuleList& list = Modules();
    if (hModule == nullptr)
        hModule = list.executable;
    std::string path;
    {
        const std::lock_guard<std::mutex> guard(list.lock);
        const auto found = list.modules.find(hModule);
        if (found == list.modules.end()) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
        path = found->second.path;
    }
    // Modules export by name only; an ordinal (a value below 0x10000 in place of the name) names
    // nothing.
    if (reinterpret_cast<uintptr_t>(lpProcName) < 0x10000) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    // A reference of this call's own keeps the module mapped while its symbols are read.
    void* library = hModule == list.executable ? OpenWithLinker(nullptr, RTLD_LAZY)
                                               : OpenWithLinker(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (library == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    void* symbol = dlsym(library, lpProcName);
    // dlsym also searches the libraries a module depends on; only the module's own exports count.
    Dl_info info{};
    const bool exported = symbol != nullptr && dladdr(symbol, &info) != 0 && info.dli_fbase == hModule;
    CloseWithLinker(library);
    if (!exported) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}

DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize)
{
    const std::string path = platform::ModuleFilePath(hModule);
    if (path.empty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    if (lpFilename == nullptr && nSize != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (path.size() < nSize) {
        std::memcpy(lpFilename, path.c_str(), path.size() + 1);
        return DWORD(path.size());
    }
    // Too small: as much as fits, terminated, and the buffer's size as the result.
    if (nSize != 0) {
        std::memcpy(lpFilename, path.data(), nSize - 1);
        lpFilename[nSize - 1] = '\0';
    }
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nSize;
}

HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName)
{
    ModuleList& list = Modules();
    if (lpModuleName == nullptr)
        return list.executable;
    if (IsSystemLibraryName(lpModuleName))
        return list.platformLibrary;
    if (HMODULE module = platform::emulation::FindPeModule(lpModuleName))
        return module;
    const bool byPath = std::strchr(lpModuleName, '/') != nullptr;
    const std::string wanted = byPath ? FullPath(lpModuleName) : std::string(lpModuleName);
    {
        const std::lock_guard<std::mutex> guard(list.lock);
        for (const auto& [handle, module] : list.modules) {
            if (byPath ? module.path == wanted : FileNamePart(module.path) == wanted)
                return handle;
        }
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

BOOL WINAPI DisableThreadLibraryCalls(HMODULE hLibModule)
{
    // Modules never receive DLL_THREAD_ATTACH or DLL_THREAD_DETACH here, so there is nothing to
    // switch off; the handle must still name a module.
    ModuleList& list = Modules();
    const std::lock_guard<std::mutex> guard(list.lock);
    if (list.modules.count(hLibModule) == 0) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    return TRUE;
}

HMODULE WINAPI PlatformAttachModule(LPCVOID addressInModule, PLATFORM_MODULE_ENTRY entry)
{
    HMODULE handle = nullptr;
    std::string path;
    if (!ImageContaining(addressInModule, handle, path))
        return nullptr;
    ModuleList& list = Modules();
    try {
        const std::lock_guard<std::mutex> guard(list.lock);
        // A module that left without telling (it had no glue) may have had this address before.
        list.modules[handle] = LoadedModule{std::move(path), nullptr, 0, entry};
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    if (entry(handle, DLL_PROCESS_ATTACH, nullptr))
        return handle;
    // As on Windows, a module that refuses to attach is detached at once and does not load.
    entry(handle, DLL_PROCESS_DETACH, nullptr);
    const std::lock_guard<std::mutex> guard(list.lock);
    const auto found = list.modules.find(handle);
    if (found != list.modules.end()) {
        found->second.initFailed = true;
        found->second.entry = nullptr;
    }
    return handle;
}

void WINAPI PlatformDetachModule(HMODULE module)
{
    ModuleList& list = Modules();
    PLATFORM_MODULE_ENTRY entry = nullptr;
    {
        const std::lock_guard<std::mutex> guard(list.lock);
        const auto found = list.modules.find(module);
        if (found == list.modules.end() || found->second.pinned)
            return;
        entry = found->second.entry;
    }
    // The module is still in the list while its DllMain runs, so it can still name its own file.
    if (entry != nullptr)
        entry(module, DLL_PROCESS_DETACH, nullptr);
    {
        const std::lock_guard<std::mutex> guard(list.lock);
        list.modules.erase(module);
    }
    platform::ForgetModuleResources(module);
}
