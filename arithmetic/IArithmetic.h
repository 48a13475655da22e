// The dual interface IArithmetic as the type library declares it: the IDispatch slots, then the
// 26 members in DISPID order, the UseSystemSettings get before its put.
#pragma once

#include <windows.h>

struct IArithmetic : public IDispatch {
    virtual HRESULT STDMETHODCALLTYPE Abs(VARIANT Input, BSTR* Result) = 0;
    virtual HRESULT STDMETHODCALLTYPE Add(VARIANT Left, VARIANT Right, BSTR* Result) = 0;
    virtual HRESULT STDMETHODCALLTYPE Cmp(VARIANT Left, VARIANT Right, short* Result) = 0;
    virtual HRESULT STDMETHODCALLTYPE Div(VARIANT Left, VARIANT Right, BSTR* Result) = 0;
    virtual HRESULT STDMETHODCALLTYPE Floor(VARIANT Input, BSTR* Result) = 0;
    virtual HRESULT STDMETHODCALLTYPE Int(VARIANT Input, BSTR* Result) = 0;
    virtual HRESULT STDMETHODCALLTYPE Mul(VARIANT Left, VARIANT Right, BSTR* Result) = 0;
    virtual HRESULT STDMETHODCALLTYPE Neg(VARIANT Input, BSTR* Result) = 0;
    virtual HRESULT STDMETHODCALLTYPE Round(VARIANT Input, short Decimals, BSTR* Result) = 0;
    virtual HRESULT STDMETHODCALLTYPE Sub(VARIANT Left, VARIANT Right, BSTR* Result) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_UseSystemSettings(VARIANT_BOOL* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_UseSystemSettings(VARIANT_BOOL newVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE Min(VARIANT Left, VARIANT Right, BSTR* Result) = 0;
    virtual HRESULT STDMETHODCALLTYPE Max(VARIANT Left, VARIANT Right, BSTR* Result) = 0;
    virtual HRESULT STDMETHODCALLTYPE Mod(VARIANT Left, VARIANT Right, BSTR* Result) = 0;
    virtual HRESULT STDMETHODCALLTYPE Inc(VARIANT Input, BSTR* Result) = 0;
    virtual HRESULT STDMETHODCALLTYPE Dec(VARIANT Input, BSTR* Result) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_E(BSTR* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_PI(BSTR* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_LN2(BSTR* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_LN10(BSTR* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE Sqrt(VARIANT Input, BSTR* Result) = 0;
    virtual HRESULT STDMETHODCALLTYPE Exp(VARIANT Input, BSTR* Result) = 0;
    virtual HRESULT STDMETHODCALLTYPE Log(VARIANT Input, BSTR* Result) = 0;
    virtual HRESULT STDMETHODCALLTYPE Log10(VARIANT Input, BSTR* Result) = 0;
    virtual HRESULT STDMETHODCALLTYPE Power(VARIANT x, VARIANT y, BSTR* Result) = 0;
};
