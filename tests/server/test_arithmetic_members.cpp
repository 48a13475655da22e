// Definitions of the 26 members for the server's own tests, so that they do not depend on the
// arithmetic. UseSystemSettings follows the object's rule, which lets a test observe the
// localeId an object starts with; Add answers a fixed text; the rest answer E_NOTIMPL.
#include <ArithmeticObject.h>

#include <cstring>

namespace {

HRESULT AnswerOfBinary(const char* name, BSTR* Result)
{
    if (std::strcmp(name, "Add") != 0)
        return E_NOTIMPL;
    *Result = SysAllocString(OLESTR("sum"));
    return S_OK;
}

}  // namespace

#define TEST_BODY_Unary(name)   return E_NOTIMPL;
#define TEST_BODY_Binary(name)  return AnswerOfBinary(#name, Result);
#define TEST_BODY_Compare(name) return E_NOTIMPL;
#define TEST_BODY_Round(name)   return E_NOTIMPL;
#define TEST_BODY_Setting(name)                                                                                        \
    *pVal = localeId == 0 ? VARIANT_TRUE : VARIANT_FALSE;                                                              \
    return S_OK;
#define TEST_BODY_SettingPut(name)                                                                                     \
    localeId = newVal != 0 ? 0 : FixedLocaleId;                                                                        \
    return S_OK;
#define TEST_BODY_Constant(name) return E_NOTIMPL;

#define TEST_MEMBER(name, dispid, shape)                                                                               \
    HRESULT STDMETHODCALLTYPE ArithmeticObject::NUMBREL_ARITHMETIC_FUNCTION(shape, name)                               \
        NUMBREL_ARITHMETIC_PARAMETERS(shape)                                                                           \
    {                                                                                                                  \
        TEST_BODY_##shape(name)                                                                                        \
    }

// The bodies that answer E_NOTIMPL read none of their parameters.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
NUMBREL_ARITHMETIC_MEMBERS(TEST_MEMBER)
#pragma GCC diagnostic pop
