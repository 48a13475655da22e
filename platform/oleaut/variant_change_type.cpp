// VariantChangeType and VariantChangeTypeEx to VT_DECIMAL, VT_I2, VT_BOOL and VT_BSTR, the
// conversions that operands and late-bound calls need. The result is built aside and only then
// stored, so a failed conversion leaves the destination alone; the source is never changed
// (unless it is the destination) nor freed.
#include "oleaut/decimal/locale.h"
#include "oleaut/decimal/text.h"
#include "oleaut/variant_types.h"

#include <numbrel_owners.h>

#include <cmath>
#include <cstdio>
#include <cstring>

using namespace platform::dec;

namespace {

// How deep a chain of VT_BYREF|VT_VARIANT and default-value properties is followed.
constexpr int kMaxIndirection = 4;

// The value a VT_BYREF variant points to, as a plain (non-owning) variant.
HRESULT Dereference(const VARIANT& src, VARIANT* value)
{
    // A null pointer fails with E_INVALIDARG. The value is borrowed, not copied: a BSTR or
    // interface still belongs to the variant pointed to. For VT_BYREF|VT_VARIANT the whole pointed
    // variant is taken, type included, and that type may itself be VT_BYREF; Convert then follows
    // it again.
    const VARTYPE base = src.vt & VT_TYPEMASK;
    if (src.byref == nullptr)
        return E_INVALIDARG;
    if (base == VT_VARIANT) {
        *value = *src.pvarVal;
        return S_OK;
    }
    // Arrays keep VT_ARRAY and lose only VT_BYREF, so Convert can reject them next.
    if (src.vt & VT_ARRAY) {
        value->vt = src.vt & ~VT_BYREF;
        value->parray = *src.pparray;
        return S_OK;
    }
    value->vt = base;
    switch (base) {
    case VT_I1:
    case VT_UI1: value->bVal = *src.pbVal; break;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL: value->iVal = *src.piVal; break;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_ERROR: value->lVal = *src.plVal; break;
    case VT_I8:
    case VT_UI8:
    case VT_CY: value->llVal = *src.pllVal; break;
    case VT_R4: value->fltVal = *src.pfltVal; break;
    case VT_R8:
    case VT_DATE: value->dblVal = *src.pdblVal; break;
    case VT_BSTR: value->bstrVal = *src.pbstrVal; break;
    case VT_UNKNOWN:
    case VT_DISPATCH: value->punkVal = *src.ppunkVal; break;
    case VT_DECIMAL:
        value->decVal = *src.pdecVal;
        value->vt = VT_DECIMAL;
        break;
    default: return DISP_E_TYPEMISMATCH;  // VT_BYREF|VT_RECORD and the like
    }
    return S_OK;
}

// Integer sources as a signed 64-bit value (VT_UI8 above 2^63 - 1 is reported apart).
bool IntegerValue(const VARIANT& v, LONG64* out, bool* huge)
{
    *huge = false;
    // VT_EMPTY counts as 0, and VT_BOOL is read through iVal, so VARIANT_TRUE gives -1.
    switch (v.vt) {
    // NOLINTNEXTLINE(bugprone-signed-char-misuse): VT_I1 is signed
    case VT_I1: *out = static_cast<signed char>(v.cVal); return true;
    case VT_UI1: *out = v.bVal; return true;
    case VT_I2:
    case VT_BOOL: *out = v.iVal; return true;
    case VT_UI2: *out = v.uiVal; return true;
    case VT_I4:
    case VT_INT: *out = v.lVal; return true;
    case VT_UI4:
    case VT_UINT: *out = v.ulVal; return true;
    case VT_I8: *out = v.llVal; return true;
    // For ullVal of 2^63, *out wraps to a negative number and *huge is set. Callers then read
    // ullVal instead of *out.
    case VT_UI8:
        *out = LONG64(v.ullVal);
        *huge = v.ullVal > ULONG64(INT64_MAX);
        return true;
    case VT_EMPTY: *out = 0; return true;
    default: return false;
    }
}

// VT_BOOL is handled by VarDecFromBool before IntegerValue could take it as -1. Every other
// integer goes through VarDecFromI8 or, when huge, VarDecFromUI8.
HRESULT ToDecimal(const VARIANT& v, LCID lcid, DECIMAL* out)
{
    LONG64 n;
    bool huge;
    if (v.vt == VT_BOOL)
        return VarDecFromBool(v.boolVal, out);
    if (IntegerValue(v, &n, &huge))
        return huge ? VarDecFromUI8(v.ullVal, out) : VarDecFromI8(n, out);
    switch (v.vt) {
    case VT_R4: return VarDecFromR4(v.fltVal, out);
    case VT_R8: return VarDecFromR8(v.dblVal, out);
    case VT_DATE: return VarDecFromDate(v.date, out);
    case VT_CY: return VarDecFromCy(v.cyVal, out);
    case VT_BSTR: {
        // A null BSTR is parsed as empty text.
        OLECHAR empty[1] = {0};
        return VarDecFromStr(v.bstrVal != nullptr ? v.bstrVal : empty, lcid, 0, out);
    }
    case VT_DECIMAL:
        // Copies the sign and scale and the 96-bit magnitude field by field.
        out->signscale = v.decVal.signscale;
        out->Hi32 = v.decVal.Hi32;
        out->Lo64 = v.decVal.Lo64;
        return S_OK;
    default: return DISP_E_TYPEMISMATCH;
    }
}

// A double rounded half to even to a 16-bit integer.
HRESULT DoubleToI2(double d, SHORT* out)
{
    // Examples: 2.5 gives 2, 3.5 gives 4, and -32768.4 gives -32768. 32767.5 rounds to 32768 and
    // overflows. A NaN fails both comparisons and is reported as overflow.
    const double r = std::nearbyint(d);  // the default rounding mode: to nearest, ties to even
    if (!(r >= -32768.0 && r <= 32767.0))
        return DISP_E_OVERFLOW;
    *out = SHORT(r);
    return S_OK;
}

// Integers are range-checked without rounding, so VARIANT_TRUE gives -1 and 40000 overflows.
// VT_CY, VT_BSTR and VT_DECIMAL go through a DECIMAL and VarI2FromDec.
HRESULT ToI2(const VARIANT& v, LCID lcid, SHORT* out)
{
    LONG64 n;
    bool huge;
    if (IntegerValue(v, &n, &huge)) {
        if (huge || n < -32768 || n > 32767)
            return DISP_E_OVERFLOW;
        *out = SHORT(n);
        return S_OK;
    }
    switch (v.vt) {
    case VT_R4: return DoubleToI2(v.fltVal, out);
    case VT_R8:
    case VT_DATE: return DoubleToI2(v.dblVal, out);
    default: {
        DECIMAL d;
        const HRESULT hr = ToDecimal(v, lcid, &d);
        return FAILED(hr) ? hr : VarI2FromDec(&d, out);
    }
    }
}

// Matches only the full word: the text must end exactly where the word does. OR-ing 0x20 folds an
// ASCII capital to its small letter, so "TRUE" and "True" both match "true".
bool EqualsIgnoringCase(const OLECHAR* text, size_t length, const char* word)
{
    for (size_t i = 0; i < length; ++i) {
        if (word[i] == '\0' || (text[i] | 0x20) != (word[i] | 0x20))
            return false;
    }
    return word[length] == '\0';
}

// Any nonzero integer, float or currency amount is true.
HRESULT ToBool(const VARIANT& v, LCID lcid, VARIANT_BOOL* out)
{
    LONG64 n;
    bool huge;
    if (IntegerValue(v, &n, &huge)) {
        *out = n != 0 ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    switch (v.vt) {
    case VT_R4: *out = v.fltVal != 0 ? VARIANT_TRUE : VARIANT_FALSE; return S_OK;
    case VT_R8:
    case VT_DATE: *out = v.dblVal != 0 ? VARIANT_TRUE : VARIANT_FALSE; return S_OK;
    case VT_CY: *out = v.cyVal.int64 != 0 ? VARIANT_TRUE : VARIANT_FALSE; return S_OK;
    case VT_BSTR:
        if (v.bstrVal != nullptr) {
            // "True" and "False" (any case, blanks around them) or a number.
            const OLECHAR* s = v.bstrVal;
            // Only spaces and tabs are trimmed, at both ends.
            while (*s == u' ' || *s == u'\t')
                ++s;
            size_t length = 0;
            while (s[length] != 0)
                ++length;
            while (length > 0 && (s[length - 1] == u' ' || s[length - 1] == u'\t'))
                --length;
            if (EqualsIgnoringCase(s, length, "true") || EqualsIgnoringCase(s, length, "false")) {
                *out = (s[0] | 0x20) == u't' ? VARIANT_TRUE : VARIANT_FALSE;
                return S_OK;
            }
        }
        // Other text, and a null BSTR, is parsed as a number. "1" gives true, "0" gives false, and
        // "yes" fails with whatever VarDecFromStr returns.
        [[fallthrough]];
    default: {
        DECIMAL d;
        const HRESULT hr = ToDecimal(v, lcid, &d);
        return FAILED(hr) ? hr : VarBoolFromDec(&d, out);
    }
    }
}

// Copies at most 56 characters of `text`. With `symbols`, '.' and ',' become the locale's decimal
// text and '-' becomes its minus text. Without symbols, the characters are copied as they are.
BSTR AllocAscii(const char* text, const platform::dec::NumberSymbols* symbols)
{
    OLECHAR wide[64];
    int length = 0;
    for (const char* p = text; *p != '\0' && length < 56; ++p) {
        if ((*p == '.' || *p == ',') && symbols != nullptr) {  // the C library's point, whatever its locale
            for (int i = 0; i < symbols->decimal.length; ++i)
                wide[length++] = symbols->decimal.text[i];
        } else if (*p == '-' && symbols != nullptr) {
            for (int i = 0; i < symbols->minus.length; ++i)
                wide[length++] = symbols->minus.text[i];
        } else {
            wide[length++] = OLECHAR(*p);
        }
    }
    return SysAllocStringLen(wide, UINT(length));
}

// The symbols are looked up first, so an lcid without symbols fails with E_INVALIDARG even for a
// VT_BSTR source.
HRESULT ToBstr(const VARIANT& v, LCID lcid, USHORT flags, BSTR* out)
{
    const platform::dec::NumberSymbols* symbols = platform::dec::LookupNumberSymbols(lcid);
    if (symbols == nullptr)
        return E_INVALIDARG;
    char text[48];
    switch (v.vt) {
    case VT_EMPTY: *out = SysAllocStringLen(nullptr, 0); break;
    case VT_BSTR: *out = SysAllocStringLen(v.bstrVal, SysStringLen(v.bstrVal)); break;
    case VT_BOOL:
        // With VARIANT_ALPHABOOL the words are written as they are; otherwise -1 or 0, with the
        // locale's minus.
        if (flags & VARIANT_ALPHABOOL)
            *out = AllocAscii(v.boolVal ? "True" : "False", nullptr);
        else
            *out = AllocAscii(v.boolVal ? "-1" : "0", symbols);
        break;
    case VT_R4:
        // Seven significant digits, with exponent form for large or small values: 1e20f gives
        // "1E+20". A '-' in the exponent also becomes the locale's minus.
        snprintf(text, sizeof text, "%.7G", double(v.fltVal));
        *out = AllocAscii(text, symbols);
        break;
    case VT_R8:
        // Fifteen significant digits: 1.5 gives "1.5", whose point then becomes the locale's
        // decimal text.
        snprintf(text, sizeof text, "%.15G", v.dblVal);
        *out = AllocAscii(text, symbols);
        break;
    case VT_DATE: return DISP_E_TYPEMISMATCH;  // date texts are not provided by this platform
    default: {
        LONG64 n;
        bool huge;
        if (IntegerValue(v, &n, &huge)) {
            if (huge)
                snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(v.ullVal));
            else
                snprintf(text, sizeof text, "%lld", static_cast<long long>(n));
            *out = AllocAscii(text, symbols);
            break;
        }
        DECIMAL d;
        const HRESULT hr = ToDecimal(v, lcid, &d);
        if (FAILED(hr))
            return hr;
        return VarBstrFromDec(&d, lcid, 0, out);
    }
    }
    // Checks the allocation of every case that breaks out of the switch. The DECIMAL path returns
    // VarBstrFromDec's own result above.
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

bool IsTarget(VARTYPE vt)
{
    return vt == VT_DECIMAL || vt == VT_I2 || vt == VT_BOOL || vt == VT_BSTR;
}

// Converts `value` (not VT_BYREF, owned by someone else) into `result`.
HRESULT Convert(const VARIANT& value, LCID lcid, USHORT flags, VARTYPE vt, int depth, VARIANT* result)
{
    // `depth` counts VT_BYREF steps and default-property calls together. The fifth step of either
    // kind fails with DISP_E_TYPEMISMATCH.
    if (value.vt & VT_BYREF) {
        if (depth >= kMaxIndirection)
            return DISP_E_TYPEMISMATCH;
        VARIANT target;
        const HRESULT hr = Dereference(value, &target);
        if (FAILED(hr))
            return hr;
        return Convert(target, lcid, flags, vt, depth + 1, result);
    }
    if (value.vt & VT_ARRAY)
        return DISP_E_TYPEMISMATCH;
    if (value.vt == VT_DISPATCH) {
        // An object converts through its default member, the property DISPID_VALUE.
        if ((flags & VARIANT_NOVALUEPROP) != 0 || value.pdispVal == nullptr || depth >= kMaxIndirection)
            return DISP_E_TYPEMISMATCH;
        DISPPARAMS none = {nullptr, nullptr, 0, 0};
        // The property's value is held in `property` while it is converted. Each target builds its
        // own value (a BSTR's text is copied), so `result` does not borrow from it.
        numbrel::UniqueVariant property;
        const HRESULT hr = value.pdispVal->Invoke(DISPID_VALUE, IID_NULL, lcid, DISPATCH_PROPERTYGET, &none,
                                                  property.Get(), nullptr, nullptr);
        if (FAILED(hr))
            return hr;
        return Convert(*property.Get(), lcid, flags, vt, depth + 1, result);
    }
    // VT_NULL has no value in any target type.
    if (value.vt == VT_NULL)
        return DISP_E_TYPEMISMATCH;
    // `result` is VT_EMPTY until a conversion succeeds, and vt is set only then. After a failure
    // it holds nothing to free.
    VariantInit(result);
    HRESULT hr;
    switch (vt) {
    case VT_DECIMAL: hr = ToDecimal(value, lcid, &result->decVal); break;
    case VT_I2: hr = ToI2(value, lcid, &result->iVal); break;
    case VT_BOOL: hr = ToBool(value, lcid, &result->boolVal); break;
    // IsTarget leaves only VT_BSTR for this case.
    default: hr = ToBstr(value, lcid, flags, &result->bstrVal); break;
    }
    if (SUCCEEDED(hr))
        result->vt = vt;
    return hr;
}

}  // namespace

// All checks and the conversion run before the destination is touched. A failure returns with both
// variants as they were. Example: converting a VT_BSTR "12" in place to VT_I2 parses it through a
// DECIMAL to 12, frees the old text, and stores VT_I2 12.
HRESULT WINAPI VariantChangeTypeEx(VARIANTARG* pvargDest, VARIANTARG* pvarSrc, LCID lcid, USHORT wFlags, VARTYPE vt)
{
    if (pvargDest == nullptr || pvarSrc == nullptr)
        return E_INVALIDARG;
    if (!platform::IsValidVariantType(pvarSrc->vt))
        return DISP_E_BADVARTYPE;
    if ((vt & (VT_BYREF | VT_ARRAY)) != 0 || !platform::IsValidVariantType(vt))
        return DISP_E_BADVARTYPE;
    if (!IsTarget(vt))
        return DISP_E_TYPEMISMATCH;
    VARIANT result;
    const HRESULT hr = Convert(*pvarSrc, lcid, wFlags, vt, 0, &result);
    if (FAILED(hr))
        return hr;
    // A separate destination is cleared first. If that fails, the new value is freed and the
    // destination stays as it was.
    if (pvargDest != pvarSrc) {
        const HRESULT cleared = VariantClear(pvargDest);
        if (FAILED(cleared)) {
            VariantClear(&result);
            return cleared;
        }
    } else if (pvarSrc->vt == VT_BSTR) {
        SysFreeString(pvarSrc->bstrVal);  // converted in place: the old text is replaced
    } else if (pvarSrc->vt == VT_DISPATCH || pvarSrc->vt == VT_UNKNOWN) {
        if (pvarSrc->punkVal != nullptr)
            pvarSrc->punkVal->Release();
    }
    *pvargDest = result;
    return S_OK;
}

// Uses LOCALE_USER_DEFAULT, whose number symbols ToBstr must be able to look up.
HRESULT WINAPI VariantChangeType(VARIANTARG* pvargDest, VARIANTARG* pvarSrc, USHORT wFlags, VARTYPE vt)
{
    return VariantChangeTypeEx(pvargDest, pvarSrc, LOCALE_USER_DEFAULT, wFlags, vt);
}
