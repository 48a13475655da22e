// The Arithmetic object: its one field, localeId, and its 26 members. How the object answers
// IUnknown and IDispatch belongs to the server's two forms of it (plain and aggregated), which
// derive from this class and add no fields, so every form is laid out as: interface pointer,
// the count slot, localeId.
#pragma once

#include "IArithmetic.h"

// Locale of operands and results until UseSystemSettings is set: English, sort id 1 (0x10009).
constexpr LCID FixedLocaleId = 65545;

class ArithmeticObject : public IArithmetic {
public:
    HRESULT STDMETHODCALLTYPE Abs(VARIANT Input, BSTR* Result) override;
    HRESULT STDMETHODCALLTYPE Add(VARIANT Left, VARIANT Right, BSTR* Result) override;
    HRESULT STDMETHODCALLTYPE Cmp(VARIANT Left, VARIANT Right, short* Result) override;
    HRESULT STDMETHODCALLTYPE Div(VARIANT Left, VARIANT Right, BSTR* Result) override;
    HRESULT STDMETHODCALLTYPE Floor(VARIANT Input, BSTR* Result) override;
    HRESULT STDMETHODCALLTYPE Int(VARIANT Input, BSTR* Result) override;
    HRESULT STDMETHODCALLTYPE Mul(VARIANT Left, VARIANT Right, BSTR* Result) override;
    HRESULT STDMETHODCALLTYPE Neg(VARIANT Input, BSTR* Result) override;
    HRESULT STDMETHODCALLTYPE Round(VARIANT Input, short Decimals, BSTR* Result) override;
    HRESULT STDMETHODCALLTYPE Sub(VARIANT Left, VARIANT Right, BSTR* Result) override;
    HRESULT STDMETHODCALLTYPE get_UseSystemSettings(VARIANT_BOOL* pVal) override;
    HRESULT STDMETHODCALLTYPE put_UseSystemSettings(VARIANT_BOOL newVal) override;
    HRESULT STDMETHODCALLTYPE Min(VARIANT Left, VARIANT Right, BSTR* Result) override;
    HRESULT STDMETHODCALLTYPE Max(VARIANT Left, VARIANT Right, BSTR* Result) override;
    HRESULT STDMETHODCALLTYPE Mod(VARIANT Left, VARIANT Right, BSTR* Result) override;
    HRESULT STDMETHODCALLTYPE Inc(VARIANT Input, BSTR* Result) override;
    HRESULT STDMETHODCALLTYPE Dec(VARIANT Input, BSTR* Result) override;
    HRESULT STDMETHODCALLTYPE get_E(BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE get_PI(BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE get_LN2(BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE get_LN10(BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE Sqrt(VARIANT Input, BSTR* Result) override;
    HRESULT STDMETHODCALLTYPE Exp(VARIANT Input, BSTR* Result) override;
    HRESULT STDMETHODCALLTYPE Log(VARIANT Input, BSTR* Result) override;
    HRESULT STDMETHODCALLTYPE Log10(VARIANT Input, BSTR* Result) override;
    HRESULT STDMETHODCALLTYPE Power(VARIANT x, VARIANT y, BSTR* Result) override;

protected:
    ArithmeticObject() : refCount(0), localeId(FixedLocaleId) {}

    // The plain form counts references here; the contained part of an aggregate keeps its outer
    // unknown here instead (uncounted). One slot, so the members above serve both forms.
    union {
        LONG refCount;
        IUnknown* outerUnknown;
    };
    LCID localeId;
};
