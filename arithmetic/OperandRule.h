// The rule every member with operands follows: NULL test of every operand before anything is
// converted, conversion of the first operand and then the second to VT_DECIMAL under the
// object's locale, the computation, and the result formatted under the same locale.
#pragma once

#include <windows.h>

// An operand converted to a DECIMAL under the object's locale. The caller's VARIANT, and the
// string or interface it holds, are only read. A text goes straight to VarDecFromStr, which is
// what VariantChangeTypeEx calls for it; every other type takes the general conversion. A
// converted decimal owns nothing, so nothing is cleared afterwards.
class DecimalOperand {
public:
    HRESULT Convert(VARIANT* operand, LCID localeId)
    {
        if (operand->vt == VT_BSTR && operand->bstrVal != nullptr)
            return VarDecFromStr(operand->bstrVal, localeId, 0, &value);
        VARIANT converted;
        VariantInit(&converted);
        const HRESULT hr = VariantChangeTypeEx(&converted, operand, localeId, 0, VT_DECIMAL);
        if (SUCCEEDED(hr))
            value = converted.decVal;
        return hr;
    }
    DECIMAL* Value() { return &value; }

private:
    DECIMAL value;
};

// Only VT_NULL itself is NULL; VT_EMPTY and everything else go to the conversion.
inline bool IsNull(const VARIANT& operand)
{
    return operand.vt == VT_NULL;
}

// The answer of a member with a NULL operand. The text is stored without a check: when it
// cannot be allocated the caller receives a null BSTR, still with S_OK.
inline HRESULT StoreNullText(BSTR* result)
{
    *result = SysAllocString(OLESTR("NULL"));
    return S_OK;
}

// A one-operand member: compute(operand, result) runs between conversion and formatting.
template <typename Compute>
HRESULT ApplyToOperand(VARIANT* input, LCID localeId, BSTR* result, Compute compute)
{
    if (result == nullptr)
        return E_POINTER;
    if (IsNull(*input))
        return StoreNullText(result);

    DecimalOperand operand;
    HRESULT hr = operand.Convert(input, localeId);
    if (FAILED(hr))
        return hr;

    DECIMAL value{};
    hr = compute(operand.Value(), &value);
    if (FAILED(hr))
        return hr;
    return VarBstrFromDec(&value, localeId, 0, result);
}

// A two-operand member: compute(first, second, result) runs between conversion and formatting.
template <typename Compute>
HRESULT ApplyToOperands(VARIANT* first, VARIANT* second, LCID localeId, BSTR* result, Compute compute)
{
    if (result == nullptr)
        return E_POINTER;
    if (IsNull(*first) || IsNull(*second))
        return StoreNullText(result);

    DecimalOperand firstOperand;
    HRESULT hr = firstOperand.Convert(first, localeId);
    if (FAILED(hr))
        return hr;
    DecimalOperand secondOperand;
    hr = secondOperand.Convert(second, localeId);
    if (FAILED(hr))
        return hr;

    DECIMAL value{};
    hr = compute(firstOperand.Value(), secondOperand.Value(), &value);
    if (FAILED(hr))
        return hr;
    return VarBstrFromDec(&value, localeId, 0, result);
}
