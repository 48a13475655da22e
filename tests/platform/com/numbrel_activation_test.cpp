// The component from the client's side: a program that links only the platform layer registers
// Numbrel.so, finds its class from the ProgID through the registry, creates an object and calls
// it through the vtable, as a compiled client on Windows does.
#include "class_registry_fixture.h"

#include <IArithmetic.h>

#include <string>

namespace {

const std::string numbrelModule = NUMBREL_MODULE;

// The component's published ids, as a client writes them down.
constexpr CLSID arithmeticClass = {0x3F6A2C81, 0x57D4, 0x4E0B, {0x9A, 0x1C, 0x6B, 0x2E, 0x8D, 0x4F, 0x7A, 0x35}};
constexpr IID arithmeticInterface = {0x8D2B5F46, 0xA13C, 0x4B79, {0x8E, 0x02, 0xF7, 0xC4, 0x19, 0x6D, 0x3B, 0x5A}};

typedef HRESULT(STDAPICALLTYPE* RegistrationEntry)(void);

// Runs DllRegisterServer or DllUnregisterServer of the module, loaded for the call only.
HRESULT CallRegistration(const char* entryName)
{
    const HMODULE module = LoadLibraryA(numbrelModule.c_str());
    if (module == nullptr)
        return HRESULT_FROM_WIN32(GetLastError());
    const auto entry =
        reinterpret_cast<RegistrationEntry>(reinterpret_cast<void (*)()>(GetProcAddress(module, entryName)));
    const HRESULT result = entry != nullptr ? entry() : HRESULT_FROM_WIN32(GetLastError());
    FreeLibrary(module);
    return result;
}

std::u16string TextOf(BSTR text)
{
    return text != nullptr ? std::u16string(text) : std::u16string(u"(none)");
}

class NumbrelActivation : public class_registry::Test {
protected:
    void SetUp() override
    {
        class_registry::Test::SetUp();
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
    }
    void TearDown() override
    {
        CoFreeUnusedLibraries();
        EXPECT_EQ(GetModuleHandleA(numbrelModule.c_str()), nullptr) << "the module stayed loaded";
        CoUninitialize();
    }
};

TEST_F(NumbrelActivation, ARegisteredComponentIsCreatedFromItsProgIDAndCalledThroughItsVtable)
{
    ASSERT_EQ(CallRegistration("DllRegisterServer"), S_OK);

    CLSID classId = CLSID_NULL;
    ASSERT_EQ(CLSIDFromProgID(u"Numbrel.Arithmetic", &classId), S_OK);
    EXPECT_EQ(classId, arithmeticClass);
    LPOLESTR progId = nullptr;
    ASSERT_EQ(ProgIDFromCLSID(classId, &progId), S_OK);
    EXPECT_EQ(std::u16string(progId), u"Numbrel.Arithmetic.1");
    CoTaskMemFree(progId);

    IArithmetic* arithmetic = nullptr;
    ASSERT_EQ(CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, arithmeticInterface,
                               reinterpret_cast<void**>(&arithmetic)),
              S_OK);
    ASSERT_NE(arithmetic, nullptr);
    EXPECT_NE(GetModuleHandleA(numbrelModule.c_str()), nullptr);

    VARIANT left;
    VARIANT right;
    VariantInit(&left);
    VariantInit(&right);
    V_VT(&left) = VT_BSTR;
    V_BSTR(&left) = SysAllocString(u"1.10");
    V_VT(&right) = VT_I4;
    V_I4(&right) = 2;
    BSTR sum = nullptr;
    EXPECT_EQ(arithmetic->Add(left, right, &sum), S_OK);
    EXPECT_EQ(TextOf(sum), u"3.1");
    SysFreeString(sum);

    // A domain error names the class's ProgID as its source, looked up in the registry.
    V_VT(&right) = VT_I4;
    V_I4(&right) = -1;
    BSTR root = nullptr;
    EXPECT_EQ(arithmetic->Sqrt(right, &root), DISP_E_EXCEPTION);
    SysFreeString(root);
    IErrorInfo* error = nullptr;
    ASSERT_EQ(GetErrorInfo(0, &error), S_OK);
    ASSERT_NE(error, nullptr);
    BSTR source = nullptr;
    EXPECT_EQ(error->GetSource(&source), S_OK);
    EXPECT_EQ(TextOf(source), u"Numbrel.Arithmetic.1");
    SysFreeString(source);
    error->Release();

    VariantClear(&left);
    arithmetic->Release();
    CoFreeUnusedLibraries();
    EXPECT_EQ(GetModuleHandleA(numbrelModule.c_str()), nullptr);

    // Unregistered, the class is gone from the registry.
    EXPECT_EQ(CallRegistration("DllUnregisterServer"), S_OK);
    EXPECT_EQ(CLSIDFromProgID(u"Numbrel.Arithmetic", &classId), CO_E_CLASSSTRING);
    void* object = nullptr;
    EXPECT_EQ(CoCreateInstance(arithmeticClass, nullptr, CLSCTX_INPROC_SERVER, arithmeticInterface, &object),
              REGDB_E_CLASSNOTREG);
}

}  // namespace
