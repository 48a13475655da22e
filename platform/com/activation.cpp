// Activation of in-process servers: CoGetClassObject and CoCreateInstance find the class's
// InprocServer32 in the registry, load that module once and keep it in the runtime's list, and ask
// its DllGetClassObject; CoFreeUnusedLibraries unloads the modules whose DllCanUnloadNow says S_OK.
//
// The list's lock is held while a module is loaded and while its DllGetClassObject and
// DllCanUnloadNow run, so that no module is unloaded between handing out a class object and the
// reference that keeps it loaded; it is recursive, for servers that activate other classes while
// making a class object. Modules are freed after the lock is released, so their DllMain never runs
// under it.
#include "com/apartment.h"
#include "com/built_in_classes.h"
#include "com/class_keys.h"

#include <numbrel_owners.h>
#include <objbase.h>

#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace {

typedef HRESULT(STDAPICALLTYPE* GetClassObjectEntry)(REFCLSID, REFIID, LPVOID*);
typedef HRESULT(STDAPICALLTYPE* CanUnloadNowEntry)(void);

struct LoadedServer {
    std::string path;  // as the registry named it
    HMODULE module = nullptr;
    GetClassObjectEntry getClassObject = nullptr;
    CanUnloadNowEntry canUnloadNow = nullptr;  // none: the module stays loaded
};

struct Servers {
    std::recursive_mutex lock;
    std::vector<LoadedServer> loaded;
};

Servers& LoadedServers()
{
    // Never destroyed: servers still loaded at exit are left to the loader.
    static Servers& servers = *new Servers;
    return servers;
}

// Exported functions are reached through void (*)(void), the type that every function pointer
// may be converted through.
template <typename Entry>
Entry EntryPoint(HMODULE module, const char* name)
{
    return reinterpret_cast<Entry>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// The module file that the registry names as the class's in-process server, in the ANSI code page.
HRESULT InprocServerPath(REFCLSID classId, std::string& path)
{
    std::u16string text;
    switch (platform::ReadClassKeyText(platform::ClassIdKeyPath(classId, u"InprocServer32"), text)) {
    case platform::RegistryTextRead::found: break;
    case platform::RegistryTextRead::keyMissing: return REGDB_E_CLASSNOTREG;
    case platform::RegistryTextRead::valueMissing: return CO_E_DLLNOTFOUND;
    case platform::RegistryTextRead::failed: return REGDB_E_READREGDB;
    }
    if (text.empty())
        return CO_E_DLLNOTFOUND;
    const int size = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return CO_E_DLLNOTFOUND;
    path.assign(size_t(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, path.data(), size, nullptr, nullptr);
    path.resize(size_t(size) - 1);
    return S_OK;
}

// The loaded server for `path`, loading it when it is not in the list yet. Called under the lock.
HRESULT FindOrLoadServer(Servers& servers, const std::string& path, LoadedServer*& server)
{
    for (LoadedServer& loaded : servers.loaded) {
        if (loaded.path == path) {
            server = &loaded;
            return S_OK;
        }
    }
    numbrel::UniqueModule module(LoadLibraryA(path.c_str()));
    if (!module)
        return HRESULT_FROM_WIN32(GetLastError());
    // The same file under another name is the same server.
    for (LoadedServer& loaded : servers.loaded) {
        if (loaded.module == module.Get()) {
            server = &loaded;
            return S_OK;
        }
    }
    LoadedServer entry{path, module.Get(), EntryPoint<GetClassObjectEntry>(module.Get(), "DllGetClassObject"),
                       EntryPoint<CanUnloadNowEntry>(module.Get(), "DllCanUnloadNow")};
    if (entry.getClassObject == nullptr)
        return CO_E_ERRORINDLL;
    try {
        servers.loaded.push_back(std::move(entry));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    module.Detach();  // the list holds it now
    server = &servers.loaded.back();
    return S_OK;
}

}  // namespace

HRESULT WINAPI CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID, REFIID riid, LPVOID* ppv)
{
    if (ppv == nullptr)
        return E_INVALIDARG;
    *ppv = nullptr;
    if (!platform::ThreadCanActivate())
        return CO_E_NOTINITIALIZED;
    // Only in-process servers exist here: a class asked for in any other context is not registered
    // for it.
    if ((dwClsContext & CLSCTX_INPROC_SERVER) == 0)
        return REGDB_E_CLASSNOTREG;
    try {
        std::string path;
        const HRESULT found = InprocServerPath(rclsid, path);
        if (found == REGDB_E_CLASSNOTREG)
            return platform::GetBuiltInClassObject(rclsid, riid, ppv);
        if (FAILED(found))
            return found;
        Servers& servers = LoadedServers();
        const std::lock_guard<std::recursive_mutex> guard(servers.lock);
        LoadedServer* server = nullptr;
        const HRESULT loaded = FindOrLoadServer(servers, path, server);
        if (FAILED(loaded))
            return loaded;
        return server->getClassObject(rclsid, riid, ppv);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv)
{
    if (ppv == nullptr)
        return E_INVALIDARG;
    *ppv = nullptr;
    numbrel::ComPtr<IClassFactory> factory;
    const HRESULT found = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, factory.Put());
    if (FAILED(found))
        return found;
    return factory->CreateInstance(pUnkOuter, riid, ppv);
}

void WINAPI CoFreeUnusedLibraries(void)
{
    std::vector<HMODULE> unused;
    {
        Servers& servers = LoadedServers();
        const std::lock_guard<std::recursive_mutex> guard(servers.lock);
        try {
            unused.reserve(servers.loaded.size());
        } catch (const std::bad_alloc&) {
            return;  // nothing is unloaded this time
        }
        for (auto server = servers.loaded.begin(); server != servers.loaded.end();) {
            if (server->canUnloadNow != nullptr && server->canUnloadNow() == S_OK) {
                unused.push_back(server->module);
                server = servers.loaded.erase(server);
            } else {
                ++server;
            }
        }
    }
    for (const HMODULE module : unused)
        FreeLibrary(module);
}
