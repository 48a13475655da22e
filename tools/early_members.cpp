#include "early_members.h"

namespace numbrel {

enum class EarlyShape { Unary, Binary, Compare, Round, Constant, Setting };

struct EarlyMember {
    std::string_view name;
    EarlyShape shape;
    HRESULT (IArithmetic::*unary)(VARIANT, BSTR*) = nullptr;
    HRESULT (IArithmetic::*binary)(VARIANT, VARIANT, BSTR*) = nullptr;
    HRESULT (IArithmetic::*constant)(BSTR*) = nullptr;
};

namespace {

EarlyMember Unary(std::string_view name, HRESULT (IArithmetic::*function)(VARIANT, BSTR*))
{
    return {name, EarlyShape::Unary, function, nullptr, nullptr};
}
EarlyMember Binary(std::string_view name, HRESULT (IArithmetic::*function)(VARIANT, VARIANT, BSTR*))
{
    return {name, EarlyShape::Binary, nullptr, function, nullptr};
}
EarlyMember Constant(std::string_view name, HRESULT (IArithmetic::*function)(BSTR*))
{
    return {name, EarlyShape::Constant, nullptr, nullptr, function};
}

// In the interface's slot order.
const EarlyMember Members[] = {
    Unary("Abs", &IArithmetic::Abs),
    Binary("Add", &IArithmetic::Add),
    {"Cmp", EarlyShape::Compare},
    Binary("Div", &IArithmetic::Div),
    Unary("Floor", &IArithmetic::Floor),
    Unary("Int", &IArithmetic::Int),
    Binary("Mul", &IArithmetic::Mul),
    Unary("Neg", &IArithmetic::Neg),
    {"Round", EarlyShape::Round},
    Binary("Sub", &IArithmetic::Sub),
    {"UseSystemSettings", EarlyShape::Setting},
    Binary("Min", &IArithmetic::Min),
    Binary("Max", &IArithmetic::Max),
    Binary("Mod", &IArithmetic::Mod),
    Unary("Inc", &IArithmetic::Inc),
    Unary("Dec", &IArithmetic::Dec),
    Constant("E", &IArithmetic::get_E),
    Constant("PI", &IArithmetic::get_PI),
    Constant("LN2", &IArithmetic::get_LN2),
    Constant("LN10", &IArithmetic::get_LN10),
    Unary("Sqrt", &IArithmetic::Sqrt),
    Unary("Exp", &IArithmetic::Exp),
    Unary("Log", &IArithmetic::Log),
    Unary("Log10", &IArithmetic::Log10),
    Binary("Power", &IArithmetic::Power),
};

bool SameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z')
            x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z')
            y = static_cast<char>(y - 'a' + 'A');
        if (x != y)
            return false;
    }
    return true;
}

// The conversion IDispatch::Invoke applies to an operand for a parameter of a fixed type.
HRESULT Coerce(VARIANT* operand, VARTYPE type, VARIANT* converted)
{
    const HRESULT hr = VariantChangeType(converted, operand, 0, type);
    if (FAILED(hr))
        return hr == DISP_E_OVERFLOW || hr == E_OUTOFMEMORY ? hr : DISP_E_TYPEMISMATCH;
    return S_OK;
}

// Takes `text` by reference: it is read after the call that fills it has run.
HRESULT StoreText(HRESULT hr, BSTR& text, VARIANT* result)
{
    if (SUCCEEDED(hr)) {
        result->vt = VT_BSTR;
        result->bstrVal = text;
    } else {
        SysFreeString(text);
    }
    return hr;
}

}  // namespace

const EarlyMember* FindEarlyMember(std::string_view name)
{
    for (const EarlyMember& member : Members)
        if (SameName(member.name, name))
            return &member;
    return nullptr;
}

HRESULT CallEarlyMember(IArithmetic* object, const EarlyMember& member, VARIANT* operands, size_t count,
                        VARIANT* result)
{
    BSTR text = nullptr;
    switch (member.shape) {
    case EarlyShape::Unary:
        if (count != 1)
            return DISP_E_BADPARAMCOUNT;
        return StoreText((object->*member.unary)(operands[0], &text), text, result);
    case EarlyShape::Binary:
        if (count != 2)
            return DISP_E_BADPARAMCOUNT;
        return StoreText((object->*member.binary)(operands[0], operands[1], &text), text, result);
    case EarlyShape::Constant:
        if (count != 0)
            return DISP_E_BADPARAMCOUNT;
        return StoreText((object->*member.constant)(&text), text, result);
    case EarlyShape::Compare: {
        if (count != 2)
            return DISP_E_BADPARAMCOUNT;
        short comparison = 0;
        const HRESULT hr = object->Cmp(operands[0], operands[1], &comparison);
        if (SUCCEEDED(hr)) {
            result->vt = VT_I2;
            result->iVal = comparison;
        }
        return hr;
    }
    case EarlyShape::Round: {
        if (count != 2)
            return DISP_E_BADPARAMCOUNT;
        VARIANT decimals;
        VariantInit(&decimals);
        const HRESULT hr = Coerce(&operands[1], VT_I2, &decimals);
        if (FAILED(hr))
            return hr;
        return StoreText(object->Round(operands[0], decimals.iVal, &text), text, result);
    }
    case EarlyShape::Setting: {
        if (count == 0) {
            VARIANT_BOOL value = VARIANT_FALSE;
            const HRESULT hr = object->get_UseSystemSettings(&value);
            if (SUCCEEDED(hr)) {
                result->vt = VT_BOOL;
                result->boolVal = value;
            }
            return hr;
        }
        if (count != 1)
            return DISP_E_BADPARAMCOUNT;
        VARIANT value;
        VariantInit(&value);
        const HRESULT hr = Coerce(&operands[0], VT_BOOL, &value);
        if (FAILED(hr))
            return hr;
        return object->put_UseSystemSettings(value.boolVal);
    }
    }
    return E_UNEXPECTED;
}

}  // namespace numbrel
