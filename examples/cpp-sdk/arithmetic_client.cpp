// Numbrel from C or C++ with the SDK alone: the header and interface ids that widl made from the
// interface definition (include/Numbrel.h, include/Numbrel_i.c). Build with mingw-w64 (or MSVC)
// and run on Windows with the DLL of the same bitness registered, or beside it with its manifest
// and arithmetic_client.exe.manifest (registration-free):
//   x86_64-w64-mingw32-g++ -I../../include arithmetic_client.cpp -o arithmetic_client.exe
//       -static-libgcc -static-libstdc++ -lole32 -loleaut32 -luuid   (one command line)
// Expected output:
//   Add(1.10, 2) = 3.1
//   PI = 3.1415926535897932384626433833
//   Sqrt(-1) failed: 0x80020009 Sqrt(): Argument cannot be negative (Numbrel.Arithmetic.1)
#include <Numbrel.h>

#include <Numbrel_i.c>
#include <cstdio>

namespace {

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
        printf("Numbrel.Arithmetic cannot be created: 0x%08lX\n", static_cast<unsigned long>(result));
        CoUninitialize();
        return 1;
    }

    VARIANT left;
    VARIANT right;
    VariantInit(&left);
    VariantInit(&right);
    left.vt = VT_BSTR;
    left.bstrVal = SysAllocString(L"1.10");
    right.vt = VT_I4;
    right.lVal = 2;
    BSTR text = nullptr;
    Print("Add(1.10, 2)", numbrel->Add(left, right, &text), text);
    VariantClear(&left);

    Print("PI", numbrel->get_PI(&text), text);

    right.lVal = -1;
    result = numbrel->Sqrt(right, &text);
    if (FAILED(result))
        PrintError("Sqrt(-1)", result);

    numbrel->Release();
    CoUninitialize();
    return 0;
}
