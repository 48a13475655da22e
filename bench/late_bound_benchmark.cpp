// One Add("1.10", "2.345") on a Numbrel.Arithmetic object from the built module: early-bound
// through the vtable, late-bound by name (the name cache warm) and Invoke alone with a known
// DISPID. The module is registered into a registry file of the benchmark's own so that the
// object can load its type library.
#include "IArithmetic.h"
#include "NumbrelIds.h"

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

// The locale the type library is registered under.
constexpr LCID kEnglishUs = 0x409;

using GetClassObjectFunction = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
using RegisterServerFunction = HRESULT(STDAPICALLTYPE*)();

[[noreturn]] void Fail(const char* what, HRESULT hr)
{
    std::fprintf(stderr, "%s failed: 0x%08x\n", what, static_cast<unsigned>(hr));
    std::abort();
}

template <typename Function>
Function Export(HMODULE module, const char* name)
{
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// A scratch registry with the module registered, an apartment, and one object whose type
// information and name cache are loaded by a first call.
class LateBoundEnvironment {
public:
    LateBoundEnvironment()
    {
        if (folder_.Path().empty())
            Fail("mkdtemp", E_FAIL);
        ::setenv("NUMBREL_REGISTRY", (folder_.Path() / "registry.db").c_str(), 1);
        PlatformOpenRegistry((folder_.Path() / "registry.db").c_str());
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        module_ = LoadLibraryA(NUMBREL_MODULE_PATH);
        if (module_ == nullptr)
            Fail("LoadLibraryA " NUMBREL_MODULE_PATH, HRESULT_FROM_WIN32(GetLastError()));
        const auto registerServer = Export<RegisterServerFunction>(module_, "DllRegisterServer");
        const auto getClassObject = Export<GetClassObjectFunction>(module_, "DllGetClassObject");
        if (registerServer == nullptr || getClassObject == nullptr)
            Fail("GetProcAddress", E_FAIL);
        HRESULT hr = registerServer();
        if (FAILED(hr))
            Fail("DllRegisterServer", hr);
        numbrel::ComPtr<IClassFactory> factory;
        hr = getClassObject(CLSID_Arithmetic, IID_IClassFactory, factory.Put());
        if (FAILED(hr))
            Fail("DllGetClassObject", hr);
        hr = factory->CreateInstance(nullptr, IID_IArithmetic, reinterpret_cast<void**>(&object_));
        factory.Reset();
        if (FAILED(hr))
            Fail("CreateInstance", hr);

        left_.vt = VT_BSTR;
        left_.bstrVal = SysAllocString(u"1.10");
        right_.vt = VT_BSTR;
        right_.bstrVal = SysAllocString(u"2.345");
        arguments_[0] = right_;  // arguments in reverse order
        arguments_[1] = left_;

        // Warm: the type information, the name cache and the first Add.
        LPOLESTR name = const_cast<LPOLESTR>(u"Add");
        hr = object_->GetIDsOfNames(IID_NULL, &name, 1, kEnglishUs, &addId_);
        if (FAILED(hr))
            Fail("GetIDsOfNames", hr);
        numbrel::UniqueVariant result;
        hr = Invoke(addId_, result.Get());
        if (FAILED(hr) || result->vt != VT_BSTR || std::u16string(result->bstrVal) != u"3.445")
            Fail("Invoke of Add", FAILED(hr) ? hr : E_UNEXPECTED);
    }
    ~LateBoundEnvironment()
    {
        VariantClear(&left_);
        VariantClear(&right_);
        object_->Release();
        FreeLibrary(module_);
        CoUninitialize();
        PlatformCloseRegistry();
    }

    IArithmetic* Object() const { return object_; }
    const VARIANT& Left() const { return left_; }
    const VARIANT& Right() const { return right_; }
    DISPID AddId() const { return addId_; }

    HRESULT Invoke(DISPID id, VARIANT* result)
    {
        DISPPARAMS params = {arguments_, nullptr, 2, 0};
        return object_->Invoke(id, IID_NULL, kEnglishUs, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &params, result,
                               nullptr, nullptr);
    }

private:
    const test_support::TemporaryFolder folder_{"numbrel-late"};
    HMODULE module_ = nullptr;
    IArithmetic* object_ = nullptr;
    VARIANT left_ = {};
    VARIANT right_ = {};
    VARIANT arguments_[2] = {};
    DISPID addId_ = DISPID_UNKNOWN;
};

LateBoundEnvironment& Environment()
{
    static LateBoundEnvironment environment;
    return environment;
}

// One measured late-bound call: the result is made, kept from the optimiser and freed.
void InvokeAndDiscard(LateBoundEnvironment& environment, DISPID id)
{
    numbrel::UniqueVariant result;
    if (FAILED(environment.Invoke(id, result.Get())))
        Fail("Invoke", E_FAIL);
    benchmark::DoNotOptimize(result->bstrVal);
}

void BM_AddEarlyBound(benchmark::State& state)
{
    LateBoundEnvironment& environment = Environment();
    IArithmetic* object = environment.Object();
    for (auto _ : state) {
        numbrel::UniqueBstr sum;
        if (FAILED(object->Add(environment.Left(), environment.Right(), sum.Put())))
            Fail("Add", E_FAIL);
        benchmark::DoNotOptimize(sum.Get());
    }
}

void BM_AddLateBoundByName(benchmark::State& state)
{
    LateBoundEnvironment& environment = Environment();
    IArithmetic* object = environment.Object();
    for (auto _ : state) {
        LPOLESTR name = const_cast<LPOLESTR>(u"Add");
        DISPID id = DISPID_UNKNOWN;
        if (FAILED(object->GetIDsOfNames(IID_NULL, &name, 1, kEnglishUs, &id)))
            Fail("GetIDsOfNames", E_FAIL);
        InvokeAndDiscard(environment, id);
    }
}

void BM_AddInvokeKnownDispid(benchmark::State& state)
{
    LateBoundEnvironment& environment = Environment();
    const DISPID id = environment.AddId();
    for (auto _ : state) {
        InvokeAndDiscard(environment, id);
    }
}

// One name looked up, the cache warm: members near either end of the interface, the longest name,
// and a spelling in other letter case (answered by the type information).
void BM_GetIDsOfNames(benchmark::State& state, const char16_t* member)
{
    IArithmetic* object = Environment().Object();
    LPOLESTR name = const_cast<LPOLESTR>(member);
    for (auto _ : state) {
        DISPID id = DISPID_UNKNOWN;
        if (FAILED(object->GetIDsOfNames(IID_NULL, &name, 1, kEnglishUs, &id)))
            Fail("GetIDsOfNames", E_FAIL);
        benchmark::DoNotOptimize(id);
    }
}

}  // namespace

BENCHMARK_CAPTURE(BM_GetIDsOfNames, Abs, u"Abs");
BENCHMARK_CAPTURE(BM_GetIDsOfNames, Add, u"Add");
BENCHMARK_CAPTURE(BM_GetIDsOfNames, Sqrt, u"Sqrt");
BENCHMARK_CAPTURE(BM_GetIDsOfNames, Power, u"Power");
BENCHMARK_CAPTURE(BM_GetIDsOfNames, UseSystemSettings, u"UseSystemSettings");
BENCHMARK_CAPTURE(BM_GetIDsOfNames, add, u"add");
BENCHMARK(BM_AddEarlyBound);
BENCHMARK(BM_AddLateBoundByName);
BENCHMARK(BM_AddInvokeKnownDispid);

BENCHMARK_MAIN();
