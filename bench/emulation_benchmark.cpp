// Calls per second of the Windows DLLs under processor emulation beside Numbrel.so: Add of two
// short texts through the vtable and by Invoke with a known DISPID, on one object per module.
// Each module is registered into a registry file of the benchmark's own (one after the other, so
// that each object loads the type library it registered).
#include "IArithmetic.h"
#include "NumbrelIds.h"

#include <temporary_folder.h>

#include <numbrel_owners.h>
#include <numbrel_registry.h>
#include <windows.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace {

constexpr LCID kEnglishUs = 0x409;

using GetClassObjectFunction = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
using RegisterServerFunction = HRESULT(STDAPICALLTYPE*)();

[[noreturn]] void Fail(const std::string& what, HRESULT hr)
{
    std::fprintf(stderr, "%s failed: 0x%08x\n", what.c_str(), static_cast<unsigned>(hr));
    std::abort();
}

template <typename Function>
Function Export(HMODULE module, const char* name)
{
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// A registered module and one of its objects, with the arguments of Add.
class ModuleObject {
public:
    explicit ModuleObject(const std::string& path)
    {
        const std::string store = (folder_.Path() / "registry.db").string();
        PlatformOpenRegistry(store.c_str());
        const HMODULE module = LoadLibraryA(path.c_str());
        if (module == nullptr)
            Fail("LoadLibraryA " + path, HRESULT_FROM_WIN32(GetLastError()));
        HRESULT hr = Export<RegisterServerFunction>(module, "DllRegisterServer")();
        numbrel::ComPtr<IClassFactory> factory;
        if (SUCCEEDED(hr))
            hr = Export<GetClassObjectFunction>(module, "DllGetClassObject")(CLSID_Arithmetic, IID_IClassFactory,
                                                                             factory.Put());
        if (SUCCEEDED(hr))
            hr = factory->CreateInstance(nullptr, IID_IArithmetic, reinterpret_cast<void**>(&object_));
        if (FAILED(hr))
            Fail("creating the object of " + path, hr);
        arguments_[0].vt = VT_BSTR;
        arguments_[0].bstrVal = SysAllocString(u"2");
        arguments_[1].vt = VT_BSTR;
        arguments_[1].bstrVal = SysAllocString(u"1.10");
        LPOLESTR name = const_cast<LPOLESTR>(u"Add");
        hr = object_->GetIDsOfNames(IID_NULL, &name, 1, kEnglishUs, &addId_);
        if (FAILED(hr))
            Fail("GetIDsOfNames", hr);
    }

    void AddEarlyBound()
    {
        numbrel::UniqueBstr sum;
        if (FAILED(object_->Add(arguments_[1], arguments_[0], sum.Put())))
            Fail("Add", E_FAIL);
        benchmark::DoNotOptimize(sum.Get());
    }

    void AddByInvoke()
    {
        DISPPARAMS params = {arguments_, nullptr, 2, 0};
        numbrel::UniqueVariant result;
        if (FAILED(object_->Invoke(addId_, IID_NULL, kEnglishUs, DISPATCH_METHOD, &params, result.Get(), nullptr,
                                   nullptr)))
            Fail("Invoke", E_FAIL);
        benchmark::DoNotOptimize(result->bstrVal);
    }

private:
    const test_support::TemporaryFolder folder_{"numbrel-emulation-bench"};
    IArithmetic* object_ = nullptr;
    VARIANT arguments_[2] = {};
    DISPID addId_ = DISPID_UNKNOWN;
};

ModuleObject& ObjectOf(const std::string& path)
{
    static std::map<std::string, ModuleObject*> objects;  // kept to the end of the process
    ModuleObject*& object = objects[path];
    if (object == nullptr)
        object = new ModuleObject(path);
    return *object;
}

void BM_AddEarlyBound(benchmark::State& state, const char* path)
{
    ModuleObject& object = ObjectOf(path);
    for (auto _ : state)
        object.AddEarlyBound();
    state.SetItemsProcessed(state.iterations());
}

void BM_AddByInvoke(benchmark::State& state, const char* path)
{
    ModuleObject& object = ObjectOf(path);
    for (auto _ : state)
        object.AddByInvoke();
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK_CAPTURE(BM_AddEarlyBound, linux, NUMBREL_MODULE_PATH);
BENCHMARK_CAPTURE(BM_AddEarlyBound, win32, NUMBREL_WIN32_DLL);
BENCHMARK_CAPTURE(BM_AddEarlyBound, win64, NUMBREL_WIN64_DLL);
BENCHMARK_CAPTURE(BM_AddByInvoke, linux, NUMBREL_MODULE_PATH);
BENCHMARK_CAPTURE(BM_AddByInvoke, win32, NUMBREL_WIN32_DLL);
BENCHMARK_CAPTURE(BM_AddByInvoke, win64, NUMBREL_WIN64_DLL);

BENCHMARK_MAIN();
