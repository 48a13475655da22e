// The dual interface IArithmetic as the type library declares it: the IDispatch slots, then the
// 26 members of ArithmeticMembers.h in its order, the UseSystemSettings get before its put.
#pragma once

#include "ArithmeticMembers.h"

#include <windows.h>

#define NUMBREL_DECLARE_MEMBER(name, dispid, shape)                                                                    \
    virtual HRESULT STDMETHODCALLTYPE NUMBREL_ARITHMETIC_FUNCTION(shape, name) NUMBREL_ARITHMETIC_PARAMETERS(shape) = 0;

struct IArithmetic : public IDispatch {
    NUMBREL_ARITHMETIC_MEMBERS(NUMBREL_DECLARE_MEMBER)
};

#undef NUMBREL_DECLARE_MEMBER
