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
#define NUMBREL_OVERRIDE_MEMBER(name, dispid, shape)                                                                   \
    HRESULT STDMETHODCALLTYPE NUMBREL_ARITHMETIC_FUNCTION(shape, name) NUMBREL_ARITHMETIC_PARAMETERS(shape) override;
    NUMBREL_ARITHMETIC_MEMBERS(NUMBREL_OVERRIDE_MEMBER)
#undef NUMBREL_OVERRIDE_MEMBER

protected:
    ArithmeticObject() : refCount(0), localeId(FixedLocaleId)
    {
    }

    // The plain form counts references here; the contained part of an aggregate keeps its outer
    // unknown here instead (uncounted). One slot, so the members above serve both forms.
    union {
        LONG refCount;
        IUnknown* outerUnknown;
    };
    LCID localeId;
};
