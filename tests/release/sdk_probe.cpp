// A client written against the SDK alone: the generated header and interface ids, the class
// created through IArithmetic. Compiled and linked for both Windows targets to show that the
// header is complete and agrees with the ids.
#include <Numbrel.h>

#include <Numbrel_i.c>

int main()
{
    if (FAILED(CoInitialize(nullptr)))
        return 1;
    IArithmetic* arithmetic = nullptr;
    HRESULT result = CoCreateInstance(CLSID_Arithmetic, nullptr, CLSCTX_INPROC_SERVER, IID_IArithmetic,
                                      reinterpret_cast<void**>(&arithmetic));
    if (SUCCEEDED(result)) {
        VARIANT left;
        VARIANT right;
        VariantInit(&left);
        VariantInit(&right);
        left.vt = VT_I4;
        left.lVal = 1;
        right.vt = VT_I4;
        right.lVal = 2;
        BSTR sum = nullptr;
        result = arithmetic->Add(left, right, &sum);
        SysFreeString(sum);
        arithmetic->Release();
    }
    CoUninitialize();
    return SUCCEEDED(result) ? 0 : 1;
}
