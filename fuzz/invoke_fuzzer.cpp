// IDispatch::Invoke of the real Arithmetic object (the server and arithmetic libraries linked in,
// the module set up as its entry point would, the type library registered into a scratch registry)
// with arbitrary calls: member ids (the object's, neighbours and any number), flags, interface ids,
// locales, up to eight arguments of every kind (see variant_builder.h), named arguments, and result,
// exception and argument-error places present or absent; sometimes GetIDsOfNames with any names
// first. Each input makes a new object and releases it. Checked on every call:
//   - nothing crashes, overruns or leaks; by-value arguments are not changed;
//   - a failure leaves no result behind; DISP_E_EXCEPTION comes with a filled EXCEPINFO;
//   - after the object is released the module's lock count is 0 and DllCanUnloadNow says S_OK.
#include "variant_builder.h"

#include <ArithmeticInstance.h>
#include <EntryPoints.h>
#include <IArithmetic.h>
#include <NumbrelIds.h>
#include <ServerModule.h>
#include <numbrel_owners.h>
#include <numbrel_platform.h>
#include <numbrel_registry.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <unistd.h>

using namespace fuzzing;
using numbrel::ComPtr;
using numbrel::UniqueBstr;
using numbrel::UniqueVariant;

namespace {

std::string scratchFolder;
int moduleAnchor;

const DISPID kMemberIds[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,         16,        17,
                             18, 19, 20, 21, 22, 23, 24, 25, 26, 0,  -1, -3, -4, -5, 0x60010000, 0x60020000};

const WORD kFlags[] = {DISPATCH_METHOD,      DISPATCH_PROPERTYGET,    DISPATCH_METHOD | DISPATCH_PROPERTYGET,
                       DISPATCH_PROPERTYPUT, DISPATCH_PROPERTYPUTREF, 0};

const LCID kLocales[] = {0x10009, 0, 0x409, 0x407, LOCALE_USER_DEFAULT};

const char16_t* const kNames[] = {
    u"Add",   u"add",    u"UseSystemSettings", u"Round", u"PI", u"Power", u"x", u"Decimals", u"Left",
    u"Input", u"Result", u"Nothing",           u""};

void RemoveScratchFolder()
{
    PlatformCloseRegistry();
    for (const char* file : {"/registry.db", "/registry.db-wal", "/registry.db-shm", "/registry.db-journal"})
        unlink((scratchFolder + file).c_str());
    rmdir(scratchFolder.c_str());
}

void LookUpNames(Input& input, IDispatch* object)
{
    const UINT count = input.Byte() % 4;
    std::u16string storage[4];
    LPOLESTR names[4] = {};
    for (UINT i = 0; i < count; ++i) {
        const uint8_t pick = input.Byte();
        if (pick < 200) {
            storage[i] = kNames[pick % (sizeof kNames / sizeof kNames[0])];
        } else {
            const UniqueBstr text(MakeText(input));
            storage[i].assign(text.Get(), SysStringLen(text.Get()));
        }
        names[i] = storage[i].data();
    }
    DISPID ids[4] = {};
    object->GetIDsOfNames(IID_NULL, count == 0 ? nullptr : names, count, 0x409, input.Byte() & 1 ? nullptr : ids);
}

void CheckedInvoke(Input& input, IDispatch* object)
{
    const uint8_t memberPick = input.Byte();
    DISPID member = memberPick >= 0xF0 ? input.Value<DISPID>()
                                       : kMemberIds[memberPick % (sizeof kMemberIds / sizeof kMemberIds[0])];
    // The type information also describes the IUnknown and IDispatch slots (0x60000000 on), and
    // Invoke calls them as asked: AddRef takes a reference for the caller, QueryInterface and
    // GetTypeInfo hand out counted pointers through whatever the arguments point at. A client
    // that calls them owns what they give; these calls are left out, GetTypeInfoCount aside.
    if ((member & 0xFFFE0000) == 0x60000000 && member != 0x60010000)
        member = DISPID_UNKNOWN;
    const uint8_t flagsPick = input.Byte();
    const WORD flags = flagsPick >= 0xF0 ? input.Value<WORD>() : kFlags[flagsPick % (sizeof kFlags / sizeof kFlags[0])];
    const uint8_t shape = input.Byte();
    const IID& interfaceId = (shape & 0x80) ? IID_IDispatch : IID_NULL;
    const LCID locale = kLocales[input.Byte() % (sizeof kLocales / sizeof kLocales[0])];

    Storage storage;
    const UINT argumentCount = input.Byte() % 9;
    VARIANT arguments[8];
    for (UINT i = 0; i < argumentCount; ++i) {
        VariantInit(&arguments[i]);
        BuildVariant(arguments[i], input, storage, 0);
    }
    const UINT namedCount = argumentCount == 0 ? 0 : input.Byte() % (argumentCount + 1);
    DISPID namedIds[8];
    for (UINT i = 0; i < namedCount; ++i) {
        const uint8_t pick = input.Byte();
        namedIds[i] = pick < 0x80 ? DISPID_PROPERTYPUT : pick < 0xF0 ? DISPID(pick % 4) : input.Value<DISPID>();
    }
    VARIANT argumentsBefore[8];
    std::memcpy(argumentsBefore, arguments, sizeof arguments);

    DISPPARAMS parameters = {argumentCount == 0 && (shape & 0x40) ? nullptr : arguments,
                             namedCount == 0 && (shape & 0x40) ? nullptr : namedIds, argumentCount, namedCount};
    UniqueVariant result;
    EXCEPINFO exception;
    std::memset(&exception, 0, sizeof exception);
    UINT argumentError = 0xFFFFFFFF;

    const HRESULT code =
        object->Invoke(member, interfaceId, locale, flags, &parameters, (shape & 0x01) ? nullptr : result.Get(),
                       (shape & 0x02) ? nullptr : &exception, (shape & 0x04) ? nullptr : &argumentError);

    for (UINT i = 0; i < argumentCount; ++i) {
        if (!(arguments[i].vt & VT_BYREF) && std::memcmp(&arguments[i], &argumentsBefore[i], sizeof(VARIANT)) != 0)
            Fail("a by-value argument was changed", code);
    }
    if (FAILED(code) && result->vt != VT_EMPTY)
        Fail("a failed call left a result", code);
    if (code == DISP_E_EXCEPTION && !(shape & 0x02)) {
        if (exception.pfnDeferredFillIn != nullptr)
            exception.pfnDeferredFillIn(&exception);
        if (exception.scode == S_OK && exception.wCode == 0)
            Fail("DISP_E_EXCEPTION without an exception code", code);
    }
    const UniqueBstr source(exception.bstrSource);
    const UniqueBstr description(exception.bstrDescription);
    const UniqueBstr helpFile(exception.bstrHelpFile);
    if (VariantClear(result.Get()) != S_OK)
        Fail("the result cannot be cleared", code);
    for (UINT i = 0; i < argumentCount; ++i)
        ClearOwned(arguments[i]);
    SetErrorInfo(0, nullptr);
}

}  // namespace

// Registry calls free large blocks at a high rate; a smaller quarantine keeps the run fast.
extern "C" const char* __asan_default_options()
{
    return "quarantine_size_mb=32";
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    const char* temporary = std::getenv("TMPDIR");
    scratchFolder = std::string(temporary != nullptr ? temporary : "/tmp") + "/numbrel-invoke-fuzz-XXXXXX";
    if (mkdtemp(scratchFolder.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    std::atexit(RemoveScratchFolder);
    if (PlatformOpenRegistry((scratchFolder + "/registry.db").c_str()) != ERROR_SUCCESS)
        Fail("cannot open the scratch registry", E_FAIL);

    // The type library that late-bound calls load through the registry.
    std::u16string path;
    for (const char* c = NUMBREL_TYPE_LIBRARY; *c != '\0'; ++c)
        path.push_back(char16_t(*c));
    std::u16string folder = path.substr(0, path.rfind(u'/') + 1);
    ComPtr<ITypeLib> library;
    HRESULT hr = LoadTypeLib(path.c_str(), library.Put());
    if (FAILED(hr))
        Fail("cannot load the type library", hr);
    hr = RegisterTypeLib(library.Get(), path.data(), folder.data());
    library.Reset();
    if (FAILED(hr))
        Fail("cannot register the type library", hr);

    // The module as the loader would set it up when the library enters the process.
    hr = InitModule(&Module, ClassTable, reinterpret_cast<HINSTANCE>(&moduleAnchor));
    if (FAILED(hr))
        Fail("InitModule", hr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    Input input(data, size);
    ComPtr<IClassFactory> factory;
    HRESULT hr = DllGetClassObject(CLSID_Arithmetic, IID_IClassFactory, factory.Put());
    if (FAILED(hr))
        Fail("DllGetClassObject", hr);
    ComPtr<IDispatch> object;
    hr = factory->CreateInstance(nullptr, IID_IDispatch, object.Put());
    // The factory holds a lock on the module: it goes first, so that the object's release leaves none.
    factory.Reset();
    if (FAILED(hr))
        Fail("CreateInstance", hr);

    const uint8_t calls = input.Byte() % 4 + 1;
    for (uint8_t i = 0; i < calls && !input.Empty(); ++i) {
        if (input.Byte() % 4 == 0)
            LookUpNames(input, object.Get());
        CheckedInvoke(input, object.Get());
    }
    // The count the last release answers is checked, so the reference is given back here by hand.
    if (object.Detach()->Release() != 0)
        Fail("the object outlives its last reference", S_OK);
    if (Module.lockCount != 0 || DllCanUnloadNow() != S_OK)
        Fail("the module is still locked after every object is gone", S_FALSE);
    return 0;
}
