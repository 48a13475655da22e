// A small in-process server for the loader and runtime tests. It links the entry glue; its
// DllMain records every call in the test log. Built twice: the second build's DllMain refuses
// DLL_PROCESS_ATTACH (TEST_MODULE_REFUSES_ATTACH).
#include "module_test_log.h"
#include "module_test_server.h"

#include <atomic>
#include <new>

// extern "C" keeps the exported names unmangled, and default visibility exports them even where a
// build hides symbols, so GetProcAddress finds these exact names.
#define TEST_MODULE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Counts live TestValue objects, factory references and server locks together; DllCanUnloadNow
// gives S_OK only while the count is 0.
std::atomic<LONG> lockCount{0};

class TestValue final : public ITestValue {
public:
    // Each object holds one count while it exists, so the module does not report itself unloadable
    // while any object is alive.
    TestValue() { ++lockCount; }
    ~TestValue() { --lockCount; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override
    {
        if (ppvObject == nullptr)
            return E_POINTER;
        if (riid != IID_IUnknown && riid != IID_ITestValue) {
            *ppvObject = nullptr;
            return E_NOINTERFACE;
        }
        *ppvObject = static_cast<ITestValue*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // Uses the value the atomic decrement returned, not a second read, so exactly one caller
        // sees 0 and deletes.
        const ULONG left = --references_;
        if (left == 0)
            delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE GetValue(LONG* value) override
    {
        if (value == nullptr)
            return E_POINTER;
        *value = kTestValueAnswer;
        return S_OK;
    }

private:
    // Starts at 1 for the creator; CreateInstance gives that reference up once QueryInterface has
    // added the caller's.
    std::atomic<ULONG> references_{1};
};

class TestValueFactory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override
    {
        if (ppvObject == nullptr)
            return E_POINTER;
        if (riid != IID_IUnknown && riid != IID_IClassFactory) {
            *ppvObject = nullptr;
            return E_NOINTERFACE;
        }
        *ppvObject = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    // The factory lives in static storage; every client reference keeps the module loaded.
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++lockCount); }
    ULONG STDMETHODCALLTYPE Release() override { return ULONG(--lockCount); }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) override
    {
        if (ppvObject == nullptr)
            return E_POINTER;
        *ppvObject = nullptr;
        if (pUnkOuter != nullptr)
            return CLASS_E_NOAGGREGATION;
        auto* object = new (std::nothrow) TestValue;
        if (object == nullptr)
            return E_OUTOFMEMORY;
        const HRESULT result = object->QueryInterface(riid, ppvObject);
        // On success the count goes 1, 2, 1 and the caller holds the one left. If QueryInterface
        // fails, this release takes it to 0 and deletes the object.
        object->Release();
        return result;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) override
    {
        if (fLock)
            ++lockCount;
        else
            --lockCount;
        return S_OK;
    }
};

// One static instance serves every DllGetClassObject call.
TestValueFactory factory;

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID lpvReserved)
{
    module_test_log::EntryCall call;
    call.instance = hinstDLL;
    call.reason = fdwReason;
    call.reservedNull = lpvReserved == nullptr;
    char fileName[MAX_PATH] = "";
    // The name is read while DllMain runs, so the log holds it even for the detach, when the
    // module is on its way out.
    if (GetModuleFileNameA(hinstDLL, fileName, MAX_PATH) != 0)
        call.fileName = fileName;
    if (fdwReason == DLL_PROCESS_ATTACH)
        call.threadCallsDisabled = DisableThreadLibraryCalls(hinstDLL);
    module_test_log::Record(call);
#ifdef TEST_MODULE_REFUSES_ATTACH
    // The refusing build fails only the attach and accepts the DLL_PROCESS_DETACH the loader sends
    // after it.
    return fdwReason != DLL_PROCESS_ATTACH;
#else
    return TRUE;
#endif
}

TEST_MODULE_EXPORT HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    // Any other class ID is refused before the factory is asked.
    if (rclsid != CLSID_TestValue)
        return CLASS_E_CLASSNOTAVAILABLE;
    return factory.QueryInterface(riid, ppv);
}

TEST_MODULE_EXPORT HRESULT STDAPICALLTYPE DllCanUnloadNow(void)
{
    return lockCount == 0 ? S_OK : S_FALSE;
}
