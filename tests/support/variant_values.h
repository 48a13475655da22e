// Operands that client tests hand to the module by value, and the text of a BSTR it answered.
#pragma once

#include <windows.h>

#include <string>

namespace test_support {

// A VT_BSTR operand; the caller frees it (VariantClear).
inline VARIANT TextVariant(const char16_t* text)
{
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_BSTR;
    value.bstrVal = SysAllocString(text);
    return value;
}

inline VARIANT IntegerVariant(LONG number)
{
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_I4;
    value.lVal = number;
    return value;
}

// The text of `text`, or "(null)" for no string.
inline std::u16string Text(BSTR text)
{
    return text == nullptr ? u"(null)" : std::u16string(text, SysStringLen(text));
}

}  // namespace test_support
