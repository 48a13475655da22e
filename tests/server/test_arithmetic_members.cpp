// Definitions of the 26 members for the server's own tests, so that they do not depend on the
// arithmetic. UseSystemSettings follows the object's rule, which lets a test observe the
// localeId an object starts with; Add answers a fixed text; the rest answer E_NOTIMPL.
#include <ArithmeticObject.h>

HRESULT STDMETHODCALLTYPE ArithmeticObject::get_UseSystemSettings(VARIANT_BOOL* pVal)
{
    *pVal = localeId == 0 ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE ArithmeticObject::put_UseSystemSettings(VARIANT_BOOL newVal)
{
    localeId = newVal != 0 ? 0 : FixedLocaleId;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE ArithmeticObject::Add(VARIANT, VARIANT, BSTR* Result)
{
    *Result = SysAllocString(OLESTR("sum"));
    return S_OK;
}

HRESULT STDMETHODCALLTYPE ArithmeticObject::Cmp(VARIANT, VARIANT, short*)
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE ArithmeticObject::Round(VARIANT, short, BSTR*)
{
    return E_NOTIMPL;
}

#define NOT_IMPLEMENTED_UNARY(name)                                                                                    \
    HRESULT STDMETHODCALLTYPE ArithmeticObject::name(VARIANT, BSTR*)                                                   \
    {                                                                                                                  \
        return E_NOTIMPL;                                                                                              \
    }
#define NOT_IMPLEMENTED_BINARY(name)                                                                                   \
    HRESULT STDMETHODCALLTYPE ArithmeticObject::name(VARIANT, VARIANT, BSTR*)                                          \
    {                                                                                                                  \
        return E_NOTIMPL;                                                                                              \
    }
#define NOT_IMPLEMENTED_CONSTANT(name)                                                                                 \
    HRESULT STDMETHODCALLTYPE ArithmeticObject::name(BSTR*)                                                            \
    {                                                                                                                  \
        return E_NOTIMPL;                                                                                              \
    }

NOT_IMPLEMENTED_UNARY(Abs)
NOT_IMPLEMENTED_UNARY(Floor)
NOT_IMPLEMENTED_UNARY(Int)
NOT_IMPLEMENTED_UNARY(Neg)
NOT_IMPLEMENTED_UNARY(Inc)
NOT_IMPLEMENTED_UNARY(Dec)
NOT_IMPLEMENTED_UNARY(Sqrt)
NOT_IMPLEMENTED_UNARY(Exp)
NOT_IMPLEMENTED_UNARY(Log)
NOT_IMPLEMENTED_UNARY(Log10)
NOT_IMPLEMENTED_BINARY(Div)
NOT_IMPLEMENTED_BINARY(Mul)
NOT_IMPLEMENTED_BINARY(Sub)
NOT_IMPLEMENTED_BINARY(Min)
NOT_IMPLEMENTED_BINARY(Max)
NOT_IMPLEMENTED_BINARY(Mod)
NOT_IMPLEMENTED_BINARY(Power)
NOT_IMPLEMENTED_CONSTANT(get_E)
NOT_IMPLEMENTED_CONSTANT(get_PI)
NOT_IMPLEMENTED_CONSTANT(get_LN2)
NOT_IMPLEMENTED_CONSTANT(get_LN10)
