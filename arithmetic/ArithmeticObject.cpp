// The elementary members: each one or a few calls of the Automation library's decimal functions
// between the operand rule's conversion and its result text; the constants; the setting.
#include "ArithmeticObject.h"

#include "DecimalConstants.h"
#include "OperandRule.h"

namespace {

// The constants are the same under every locale; only the form of their text follows it.
HRESULT FormatConstant(const DECIMAL& constant, LCID localeId, BSTR* text)
{
    if (text == nullptr)
        return E_POINTER;
    return VarBstrFromDec(AsOperand(constant), localeId, 0, text);
}

}  // namespace

HRESULT STDMETHODCALLTYPE ArithmeticObject::Abs(VARIANT Input, BSTR* Result)
{
    return ApplyToOperand(&Input, localeId, Result, VarDecAbs);
}

HRESULT STDMETHODCALLTYPE ArithmeticObject::Add(VARIANT Left, VARIANT Right, BSTR* Result)
{
    return ApplyToOperands(&Left, &Right, localeId, Result, VarDecAdd);
}

// NULL compares equal to NULL and below every value; a NULL operand stops the other from being
// converted.
HRESULT STDMETHODCALLTYPE ArithmeticObject::Cmp(VARIANT Left, VARIANT Right, short* Result)
{
    if (Result == nullptr)
        return E_POINTER;
    if (IsNull(Left)) {
        *Result = IsNull(Right) ? 0 : -1;
        return S_OK;
    }
    if (IsNull(Right)) {
        *Result = 1;
        return S_OK;
    }

    DecimalOperand left;
    HRESULT hr = left.Convert(&Left, localeId);
    if (FAILED(hr))
        return hr;
    DecimalOperand right;
    hr = right.Convert(&Right, localeId);
    if (FAILED(hr))
        return hr;

    const HRESULT order = VarDecCmp(left.Value(), right.Value());
    if (FAILED(order))
        return order;
    *Result = static_cast<short>(order - VARCMP_EQ);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE ArithmeticObject::Div(VARIANT Left, VARIANT Right, BSTR* Result)
{
    return ApplyToOperands(&Left, &Right, localeId, Result, VarDecDiv);
}

HRESULT STDMETHODCALLTYPE ArithmeticObject::Floor(VARIANT Input, BSTR* Result)
{
    return ApplyToOperand(&Input, localeId, Result, VarDecInt);
}

HRESULT STDMETHODCALLTYPE ArithmeticObject::Int(VARIANT Input, BSTR* Result)
{
    return ApplyToOperand(&Input, localeId, Result, VarDecFix);
}

HRESULT STDMETHODCALLTYPE ArithmeticObject::Mul(VARIANT Left, VARIANT Right, BSTR* Result)
{
    return ApplyToOperands(&Left, &Right, localeId, Result, VarDecMul);
}

HRESULT STDMETHODCALLTYPE ArithmeticObject::Neg(VARIANT Input, BSTR* Result)
{
    return ApplyToOperand(&Input, localeId, Result, VarDecNeg);
}

// Decimals is a plain integer: neither NULL-tested nor converted; a negative count goes to the
// library as it is, and whatever it answers is the member's answer.
HRESULT STDMETHODCALLTYPE ArithmeticObject::Round(VARIANT Input, short Decimals, BSTR* Result)
{
    const int places = Decimals;
    return ApplyToOperand(&Input, localeId, Result,
                          [places](DECIMAL* operand, DECIMAL* value) { return VarDecRound(operand, places, value); });
}

HRESULT STDMETHODCALLTYPE ArithmeticObject::Sub(VARIANT Left, VARIANT Right, BSTR* Result)
{
    return ApplyToOperands(&Left, &Right, localeId, Result, VarDecSub);
}

HRESULT STDMETHODCALLTYPE ArithmeticObject::get_UseSystemSettings(VARIANT_BOOL* pVal)
{
    if (pVal == nullptr)
        return E_POINTER;
    *pVal = localeId == 0 ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

// Any nonzero value selects the system's regional settings (locale 0), not only VARIANT_TRUE.
HRESULT STDMETHODCALLTYPE ArithmeticObject::put_UseSystemSettings(VARIANT_BOOL newVal)
{
    localeId = newVal != 0 ? 0 : FixedLocaleId;
    return S_OK;
}

// On equal values Min answers with Right and Max with Left. The chosen operand's own decimal is
// formatted, its scale included; no new value is computed.
HRESULT STDMETHODCALLTYPE ArithmeticObject::Min(VARIANT Left, VARIANT Right, BSTR* Result)
{
    return ApplyToOperands(&Left, &Right, localeId, Result, [](DECIMAL* left, DECIMAL* right, DECIMAL* value) {
        const HRESULT order = VarDecCmp(left, right);
        if (FAILED(order))
            return order;
        *value = order == VARCMP_LT ? *left : *right;
        return S_OK;
    });
}

HRESULT STDMETHODCALLTYPE ArithmeticObject::Max(VARIANT Left, VARIANT Right, BSTR* Result)
{
    return ApplyToOperands(&Left, &Right, localeId, Result, [](DECIMAL* left, DECIMAL* right, DECIMAL* value) {
        const HRESULT order = VarDecCmp(left, right);
        if (FAILED(order))
            return order;
        *value = order == VARCMP_LT ? *right : *left;
        return S_OK;
    });
}

// Left minus Right times the floor of Left / Right: the floor, not the integer part, so a
// nonzero remainder takes the sign of Right. All four steps work in the one quotient.
HRESULT STDMETHODCALLTYPE ArithmeticObject::Mod(VARIANT Left, VARIANT Right, BSTR* Result)
{
    return ApplyToOperands(&Left, &Right, localeId, Result, [](DECIMAL* left, DECIMAL* right, DECIMAL* quotient) {
        HRESULT hr = VarDecDiv(left, right, quotient);
        if (FAILED(hr))
            return hr;
        hr = VarDecInt(quotient, quotient);
        if (FAILED(hr))
            return hr;
        hr = VarDecMul(quotient, right, quotient);
        if (FAILED(hr))
            return hr;
        return VarDecSub(left, quotient, quotient);
    });
}

HRESULT STDMETHODCALLTYPE ArithmeticObject::Inc(VARIANT Input, BSTR* Result)
{
    return ApplyToOperand(&Input, localeId, Result, [](DECIMAL* operand, DECIMAL* value) {
        return VarDecAdd(operand, AsOperand(ConstOne), value);
    });
}

HRESULT STDMETHODCALLTYPE ArithmeticObject::Dec(VARIANT Input, BSTR* Result)
{
    return ApplyToOperand(&Input, localeId, Result, [](DECIMAL* operand, DECIMAL* value) {
        return VarDecSub(operand, AsOperand(ConstOne), value);
    });
}

HRESULT STDMETHODCALLTYPE ArithmeticObject::get_E(BSTR* pVal)
{
    return FormatConstant(ConstE, localeId, pVal);
}

HRESULT STDMETHODCALLTYPE ArithmeticObject::get_PI(BSTR* pVal)
{
    return FormatConstant(ConstPi, localeId, pVal);
}

HRESULT STDMETHODCALLTYPE ArithmeticObject::get_LN2(BSTR* pVal)
{
    return FormatConstant(ConstLn2, localeId, pVal);
}

HRESULT STDMETHODCALLTYPE ArithmeticObject::get_LN10(BSTR* pVal)
{
    return FormatConstant(ConstLn10, localeId, pVal);
}
