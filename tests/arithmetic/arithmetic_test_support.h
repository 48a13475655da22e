// What the arithmetic tests share (and the arithmetic benchmark, for its object): an object that
// can be made on the stack, operands that free what they own, and the answers of a member as text.
#pragma once

#include <ArithmeticObject.h>

#include <string>

// The object's IUnknown and IDispatch belong to the server; here they only need to exist.
class TestArithmetic final : public ArithmeticObject {
public:
    TestArithmetic() = default;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }
};

// An operand the test owns; members receive a copy of the VARIANT and must leave it alone.
class Operand {
public:
    Operand() { VariantInit(&value); }
    ~Operand() { VariantClear(&value); }
    Operand(const Operand&) = delete;
    Operand& operator=(const Operand&) = delete;
    Operand(Operand&& other) noexcept : value(other.value) { VariantInit(&other.value); }

    VARIANT value;
};

inline Operand Text(const char16_t* text)
{
    Operand operand;
    operand.value.vt = VT_BSTR;
    operand.value.bstrVal = SysAllocString(text);
    return operand;
}

inline Operand Integer(LONG number)
{
    Operand operand;
    operand.value.vt = VT_I4;
    operand.value.lVal = number;
    return operand;
}

inline Operand Real(double number)
{
    Operand operand;
    operand.value.vt = VT_R8;
    operand.value.dblVal = number;
    return operand;
}

inline Operand Null()
{
    Operand operand;
    operand.value.vt = VT_NULL;
    return operand;
}

inline Operand Empty()
{
    return Operand();
}

inline DECIMAL DecimalValue(ULONGLONG mantissa, BYTE scale, bool negative = false)
{
    DECIMAL value{};
    value.scale = scale;
    value.sign = negative ? DECIMAL_NEG : 0;
    value.Lo64 = mantissa;
    return value;
}

// A decimal operand, given bit for bit (the text parser would drop trailing zeros).
inline Operand Decimal(const DECIMAL& decimal)
{
    Operand operand;
    operand.value.decVal = decimal;
    operand.value.vt = VT_DECIMAL;
    return operand;
}

inline DECIMAL LargestDecimal()
{
    DECIMAL value{};
    value.Hi32 = 0xFFFFFFFF;
    value.Lo64 = ~0ULL;
    return value;
}

// What a member answered: its code and, when it wrote one, its text.
struct Answer {
    HRESULT code;
    std::u16string text;
};

inline std::u16string TakeText(BSTR text)
{
    std::u16string copy = text == nullptr ? u"(null)" : std::u16string(text, SysStringLen(text));
    SysFreeString(text);
    return copy;
}

// The text VarBstrFromDec makes of a decimal under the fixed locale.
inline std::u16string Formatted(DECIMAL value, LCID localeId = FixedLocaleId)
{
    BSTR text = nullptr;
    if (FAILED(VarBstrFromDec(&value, localeId, 0, &text)))
        return u"(not formatted)";
    return TakeText(text);
}

// The text given back untouched in Result when a member fails.
inline constexpr const char16_t* kUntouched = u"(untouched)";

using UnaryMember = HRESULT (STDMETHODCALLTYPE ArithmeticObject::*)(VARIANT, BSTR*);
using BinaryMember = HRESULT (STDMETHODCALLTYPE ArithmeticObject::*)(VARIANT, VARIANT, BSTR*);

inline Answer Call(ArithmeticObject& object, UnaryMember member, const Operand& input)
{
    BSTR sentinel = SysAllocString(kUntouched);
    BSTR result = sentinel;
    const HRESULT code = (object.*member)(input.value, &result);
    std::u16string text = TakeText(result);
    if (result != sentinel)
        SysFreeString(sentinel);
    return {code, text};
}

inline Answer Call(ArithmeticObject& object, BinaryMember member, const Operand& left, const Operand& right)
{
    BSTR sentinel = SysAllocString(kUntouched);
    BSTR result = sentinel;
    const HRESULT code = (object.*member)(left.value, right.value, &result);
    std::u16string text = TakeText(result);
    if (result != sentinel)
        SysFreeString(sentinel);
    return {code, text};
}
