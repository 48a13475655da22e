// The IDispatch half of the dual interface, one piece of code for both forms of the Arithmetic
// object: names and calls are handed to the type information of IArithmetic (TypeInfoCache).
#pragma once

#include <ArithmeticObject.h>

class DispatchArithmeticObject : public ArithmeticObject {
public:
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** out) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID interfaceId, LPOLESTR* names, UINT nameCount, LCID locale,
                                            DISPID* ids) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID memberId, REFIID interfaceId, LCID locale, WORD flags,
                                     DISPPARAMS* parameters, VARIANT* result, EXCEPINFO* exceptionInfo,
                                     UINT* badArgument) override;

protected:
    DispatchArithmeticObject() = default;
};
