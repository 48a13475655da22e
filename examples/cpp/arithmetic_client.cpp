// Numbrel from C++ through the interface's vtable (early-bound), written against the published
// interface: the class id, the interface id and the IArithmetic declaration (IArithmetic.h, the
// slots of the type library in order). Build with mingw-w64 (or MSVC) and run on Windows with the
// DLL of the same bitness registered:
//   i686-w64-mingw32-g++ -I../../arithmetic arithmetic_client.cpp -o arithmetic_client.exe
//       -static-libgcc -static-libstdc++ -lole32 -loleaut32 -luuid   (one command line)
// Expected output:
//   Add(1.10, 2) = 3.1
//   Div(1, 3) = 0.3333333333333333333333333333
//   Cmp(2.50, 2.5) = 0
//   Sqrt(-1) failed: 0x80020009 Sqrt(): Argument cannot be negative (Numbrel.Arithmetic.1)
#include <IArithmetic.h>
#include <windows.h>

#include <cstdio>

namespace {

const CLSID CLSID_Arithmetic = {0x3F6A2C81, 0x57D4, 0x4E0B, {0x9A, 0x1C, 0x6B, 0x2E, 0x8D, 0x4F, 0x7A, 0x35}};
const IID IID_IArithmetic = {0x8D2B5F46, 0xA13C, 0x4B79, {0x8E, 0x02, 0xF7, 0xC4, 0x19, 0x6D, 0x3B, 0x5A}};

VARIANT Text(const OLECHAR* text)
{
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_BSTR;
    value.bstrVal = SysAllocString(text);
    return value;
}

VARIANT Integer(LONG number)
{
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_I4;
    value.lVal = number;
    return value;
}

void Print(const char* label, HRESULT result, BSTR text)
{
    if (SUCCEEDED(result))
        printf("%s = %ls\n", label, reinterpret_cast<const wchar_t*>(text));
    SysFreeString(text);
}

// The thread's error information, as a failing member left it.
void PrintError(const char* label, HRESULT result)
{
    IErrorInfo* error = nullptr;
    BSTR description = nullptr;
    BSTR source = nullptr;
    if (GetErrorInfo(0, &error) == S_OK) {
        error->GetDescription(&description);
        error->GetSource(&source);
        error->Release();
    }
    printf("%s failed: 0x%08lX %ls (%ls)\n", label, static_cast<unsigned long>(result),
           description ? reinterpret_cast<const wchar_t*>(description) : L"",
           source ? reinterpret_cast<const wchar_t*>(source) : L"");
    SysFreeString(description);
    SysFreeString(source);
}

}  // namespace

int main()
{
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
        return 1;
    IArithmetic* numbrel = nullptr;
    HRESULT result = CoCreateInstance(CLSID_Arithmetic, nullptr, CLSCTX_INPROC_SERVER, IID_IArithmetic,
                                      reinterpret_cast<void**>(&numbrel));
    if (FAILED(result)) {
        printf("Numbrel.Arithmetic is not registered: 0x%08lX\n", static_cast<unsigned long>(result));
        CoUninitialize();
        return 1;
    }

    VARIANT left = Text(L"1.10");
    VARIANT right = Integer(2);
    // Each call first, then its result printed: the order in which a function's arguments are
    // evaluated is unspecified, so a call and its result in one argument list may print the
    // result before the call has made it.
    BSTR text = nullptr;
    result = numbrel->Add(left, right, &text);
    Print("Add(1.10, 2)", result, text);
    VariantClear(&left);

    text = nullptr;
    result = numbrel->Div(Integer(1), Integer(3), &text);
    Print("Div(1, 3)", result, text);

    short order = 2;
    left = Text(L"2.50");
    right = Text(L"2.5");
    if (SUCCEEDED(numbrel->Cmp(left, right, &order)))
        printf("Cmp(2.50, 2.5) = %d\n", order);
    VariantClear(&left);
    VariantClear(&right);

    result = numbrel->Sqrt(Integer(-1), &text);
    if (FAILED(result))
        PrintError("Sqrt(-1)", result);

    numbrel->Release();
    CoUninitialize();
    return 0;
}
