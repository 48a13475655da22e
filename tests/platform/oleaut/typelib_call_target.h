// The C++ object behind typelib_invoke.idl's ICallTarget, for the Invoke tests.
#pragma once

#include "typelib_dump.h"
#include "typelib_test_support.h"

#include <string>

namespace typelib_test {

// GetTypeInfoOfGuid is called with this id to find the interface's type info in the loaded
// library.
const IID kICallTarget = {0x4C6E8A02, 0x1B3D, 0x4F57, {0x8C, 0x9E, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6}};

// ITypeInfo::Invoke calls through the vtable offsets recorded in the type library, so these
// methods must keep the order and signatures the library gives them.
struct ICallTarget : public IDispatch {
    virtual HRESULT STDMETHODCALLTYPE Repeat(BSTR text, SHORT count, BSTR* result) = 0;
    virtual HRESULT STDMETHODCALLTYPE Sum(LONG a, DOUBLE b, FLOAT c, BYTE d, LONGLONG e, DOUBLE* result) = 0;
    virtual HRESULT STDMETHODCALLTYPE Describe(VARIANT value, BSTR* result) = 0;
    virtual HRESULT STDMETHODCALLTYPE Money(DECIMAL amount, CY price, DATE when, VARIANT* result) = 0;
    virtual HRESULT STDMETHODCALLTYPE Swap(LONG* number, BSTR* text, VARIANT* any) = 0;
    virtual HRESULT STDMETHODCALLTYPE Options(LONG required, LONG withDefault, VARIANT missing, LONG* result) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Flag(VARIANT_BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Flag(VARIANT_BOOL value) = 0;
    virtual HRESULT STDMETHODCALLTYPE Fail(LONG code, VARIANT_BOOL withErrorInfo) = 0;
    virtual HRESULT STDMETHODCALLTYPE Nothing() = 0;
    virtual HRESULT STDMETHODCALLTYPE Localised(BSTR text, LONG locale, LONG* result) = 0;
    virtual HRESULT STDMETHODCALLTYPE Choose(LONG mode, LONG* result) = 0;
};

// Returns a new BSTR that the caller owns and must free with SysFreeString or VariantClear.
inline BSTR Text(const std::string& text)
{
    const std::u16string wide = Wide(text);
    return SysAllocString(wide.c_str());
}

// Reference counting here is fixed: AddRef and Release return constants and never delete, so an
// instance lives exactly as long as its owner's scope, as the threads' stack objects do.
// QueryInterface refuses every interface, and only the ICallTarget methods below do any work.
class CallTarget final : public ICallTarget {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }

    // Joins count copies of text, so a count of zero or less gives an empty string; "z" and 2 give
    // "zz".
    HRESULT STDMETHODCALLTYPE Repeat(BSTR text, SHORT count, BSTR* result) override
    {
        std::string all;
        for (SHORT i = 0; i < count; ++i)
            all += Narrow(text);
        *result = Text(all);
        return S_OK;
    }
    // Every argument is widened to double before the sum; 1, 2.5, 0.5f, 3 and 4 give 11.
    HRESULT STDMETHODCALLTYPE Sum(LONG a, DOUBLE b, FLOAT c, BYTE d, LONGLONG e, DOUBLE* result) override
    {
        *result = a + b + c + d + static_cast<double>(e);
        return S_OK;
    }
    // Names the variant type by its number and adds the value only for BSTR, 4-byte integer and
    // error variants; a VT_I4 of 5 gives "vt 3 5".
    HRESULT STDMETHODCALLTYPE Describe(VARIANT value, BSTR* result) override
    {
        std::string text = "vt " + std::to_string(value.vt);
        if (value.vt == VT_BSTR)
            text += " " + Narrow(value.bstrVal);
        else if (value.vt == VT_I4)
            text += " " + std::to_string(value.lVal);
        else if (value.vt == VT_ERROR)
            text += " " + std::to_string(static_cast<unsigned>(value.scode));
        *result = Text(text);
        return S_OK;
    }
    // Prints the decimal's low 32 bits, scale and sign, the currency's raw scaled integer and the
    // date truncated to whole days, so each argument can be checked as received; a price of 1.5
    // shows as 15000.
    HRESULT STDMETHODCALLTYPE Money(DECIMAL amount, CY price, DATE when, VARIANT* result) override
    {
        result->vt = VT_BSTR;
        result->bstrVal =
            Text(std::to_string(amount.Lo32) + "/" + std::to_string(amount.scale) + "/" + std::to_string(amount.sign) +
                 " " + std::to_string(price.int64) + " " + std::to_string(static_cast<int>(when)));
        return S_OK;
    }
    // Writes all three by-reference arguments: the number times ten, a new "out" string, and 77 as
    // a 4-byte integer after VariantClear frees what the variant held.
    HRESULT STDMETHODCALLTYPE Swap(LONG* number, BSTR* text, VARIANT* any) override
    {
        *number = *number * 10;
        *text = Text("out");
        VariantClear(any);
        any->vt = VT_I4;
        any->lVal = 77;
        return S_OK;
    }
    // Packs the inputs into digits: 1 and 2 with missing omitted (an error variant carrying
    // DISP_E_PARAMNOTFOUND) give 120, and any supplied value for missing gives 121.
    HRESULT STDMETHODCALLTYPE Options(LONG required, LONG withDefault, VARIANT missing, LONG* result) override
    {
        *result = required * 100 + withDefault * 10 +
                  (missing.vt == VT_ERROR && missing.scode == DISP_E_PARAMNOTFOUND ? 0 : 1);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Flag(VARIANT_BOOL* value) override
    {
        *value = flag;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Flag(VARIANT_BOOL value) override
    {
        flag = value;
        return S_OK;
    }
    // Returns code unchanged as the HRESULT. With withErrorInfo set, it first posts an error
    // object with a source and a description to this thread's slot; the slot's own reference keeps
    // that object alive after both local Release calls.
    HRESULT STDMETHODCALLTYPE Fail(LONG code, VARIANT_BOOL withErrorInfo) override
    {
        if (withErrorInfo) {
            ICreateErrorInfo* create = nullptr;
            if (SUCCEEDED(CreateErrorInfo(&create))) {
                create->SetSource(const_cast<LPOLESTR>(u"Test.Source"));
                create->SetDescription(const_cast<LPOLESTR>(u"it failed"));
                IErrorInfo* info = nullptr;
                create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info));
                SetErrorInfo(0, info);
                info->Release();
                create->Release();
            }
        }
        return static_cast<HRESULT>(code);
    }
    HRESULT STDMETHODCALLTYPE Nothing() override
    {
        ++nothingCalls;
        return S_OK;
    }
    // Puts the text length in the upper 16 bits and adds the locale, so "abc" with locale 7 gives
    // 0x30007.
    HRESULT STDMETHODCALLTYPE Localised(BSTR text, LONG locale, LONG* result) override
    {
        *result = static_cast<LONG>(SysStringLen(text)) * 0x10000 + locale;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Choose(LONG mode, LONG* result) override
    {
        *result = mode * 2;
        return S_OK;
    }

    VARIANT_BOOL flag = VARIANT_FALSE;
    // Counts calls to Nothing, which has no other visible effect.
    int nothingCalls = 0;
};

}  // namespace typelib_test
