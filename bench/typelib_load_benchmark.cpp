// LoadTypeLib of a type library file followed by a walk of what every coclass implements
// (GetTypeAttr, then GetRefTypeOfImplType and GetRefTypeInfo for each implemented interface),
// on the project's own type library and on a 5,484-byte file whose coclass claims 15,108
// implemented interfaces through a list that comes back to a record it has passed (the reader
// refuses it). Imports are looked up in a registry file of the benchmark's own, which stays empty.
#include <temporary_folder.h>

#include <numbrel_owners.h>
#include <numbrel_registry.h>
#include <windows.h>

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "%s failed\n", what);
    std::abort();
}

class ScratchRegistry {
public:
    ScratchRegistry()
    {
        if (folder_.Path().empty())
            Fail("mkdtemp");
        ::setenv("NUMBREL_REGISTRY", (folder_.Path() / "registry.db").c_str(), 1);
        if (PlatformOpenRegistry((folder_.Path() / "registry.db").c_str()) != ERROR_SUCCESS)
            Fail("PlatformOpenRegistry");
    }
    ~ScratchRegistry() { PlatformCloseRegistry(); }

private:
    const test_support::TemporaryFolder folder_{"numbrel-typelib-bench"};
};

// Loads `path` and counts the interfaces its coclasses implement; -1 when it is refused.
long LoadAndListImplementedInterfaces(const std::u16string& path)
{
    numbrel::ComPtr<ITypeLib> lib;
    if (FAILED(LoadTypeLib(path.c_str(), lib.Put())))
        return -1;
    long implemented = 0;
    for (UINT i = 0; i < lib->GetTypeInfoCount(); ++i) {
        numbrel::ComPtr<ITypeInfo> info;
        if (FAILED(lib->GetTypeInfo(i, info.Put())))
            continue;
        TYPEATTR* attr = nullptr;
        if (SUCCEEDED(info->GetTypeAttr(&attr))) {
            for (UINT k = 0; attr->typekind == TKIND_COCLASS && k < attr->cImplTypes; ++k) {
                HREFTYPE href = 0;
                numbrel::ComPtr<ITypeInfo> target;
                if (SUCCEEDED(info->GetRefTypeOfImplType(k, &href)) &&
                    SUCCEEDED(info->GetRefTypeInfo(href, target.Put())))
                    ++implemented;
            }
            info->ReleaseTypeAttr(attr);
        }
    }
    return implemented;
}

void BM_LoadAndListImplementedInterfaces(benchmark::State& state, const char* file)
{
    static ScratchRegistry registry;
    const std::string narrow(file);
    const std::u16string path(narrow.begin(), narrow.end());
    long implemented = 0;
    for (auto _ : state) {
        implemented = LoadAndListImplementedInterfaces(path);
        benchmark::DoNotOptimize(implemented);
    }
    state.counters["implemented"] = static_cast<double>(implemented);
}

BENCHMARK_CAPTURE(BM_LoadAndListImplementedInterfaces, Numbrel, NUMBREL_TYPE_LIBRARY)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_LoadAndListImplementedInterfaces, InterfaceListLoop, NUMBREL_LOOPING_INTERFACE_LIST)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
