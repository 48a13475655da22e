/*
 * Writes a VARIANT as text. Empty, Null, strings, booleans and 16- and 32-bit integers are
 * formatted directly. Every other type is converted to a BSTR by VariantChangeTypeEx with
 * ArgumentLocale, and "(variant type N)" is written when that conversion fails.
 */
#include "result_text.h"

#include "argument.h"
#include "text_encoding.h"

#include <numbrel_owners.h>

#include <charconv>

namespace numbrel {

namespace {

template <typename Integer>
void AppendInteger(std::string& out, Integer value)
{
    // 24 characters hold any 64-bit integer with its sign.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

}  // namespace

void AppendResult(std::string& out, const VARIANT& value)
{
    switch (value.vt) {
    case VT_EMPTY: return;
    case VT_NULL: out.append("Null"); return;
    case VT_BSTR: AppendUtf8(out, value.bstrVal, SysStringLen(value.bstrVal)); return;
    // Any nonzero value prints True, not just VARIANT_TRUE.
    case VT_BOOL: out.append(value.boolVal != VARIANT_FALSE ? "True" : "False"); return;
    case VT_I2: AppendInteger(out, value.iVal); return;
    case VT_I4: AppendInteger(out, value.lVal); return;
    default: break;
    }
    // Anything else the way the Automation library writes it as text in English.
    UniqueVariant text;
    if (SUCCEEDED(VariantChangeTypeEx(text.Get(), const_cast<VARIANT*>(&value), ArgumentLocale, 0, VT_BSTR))) {
        AppendUtf8(out, text->bstrVal, SysStringLen(text->bstrVal));
    } else {
        out.append("(variant type ");
        AppendInteger(out, value.vt);
        out.append(")");
    }
}

}  // namespace numbrel
