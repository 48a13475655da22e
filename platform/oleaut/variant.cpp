// VARIANT lifetime: initialisation, clearing (which frees what the variant owns) and copying.
#include "oleaut/variant_types.h"

#include <cstring>

// Rejects any bit outside the type mask, VT_BYREF and VT_ARRAY. VT_EMPTY and VT_NULL pass only
// when bare, and VT_VARIANT only with VT_BYREF (with or without VT_ARRAY). Other base types pass
// when they fall in 2..14 or 16..23, or are VT_RECORD. So VT_I4|VT_ARRAY passes and 15 fails.
bool platform::IsValidVariantType(VARTYPE vt)
{
    if (vt & ~(VT_TYPEMASK | VT_BYREF | VT_ARRAY))
        return false;
    const VARTYPE base = vt & VT_TYPEMASK;
    const bool modified = (vt & (VT_BYREF | VT_ARRAY)) != 0;
    if (base == VT_EMPTY || base == VT_NULL)
        return !modified;
    if (base == VT_VARIANT)
        return (vt & VT_BYREF) != 0;
    return (base >= VT_I2 && base <= VT_DECIMAL) || (base >= VT_I1 && base <= VT_UINT) || base == VT_RECORD;
}

using platform::IsValidVariantType;

// Only the type is set; the value fields keep whatever they held. A null pointer is ignored.
void WINAPI VariantInit(VARIANTARG* pvarg)
{
    if (pvarg != nullptr)
        pvarg->vt = VT_EMPTY;
}

// A VT_BYREF variant owns nothing it points to, so only its type is reset. An invalid or
// unsupported type returns before anything changes. On success the value field is left as it was,
// but vt says VT_EMPTY, so nothing reads it again.
HRESULT WINAPI VariantClear(VARIANTARG* pvarg)
{
    if (pvarg == nullptr)
        return E_INVALIDARG;
    const VARTYPE vt = pvarg->vt;
    if (!IsValidVariantType(vt))
        return DISP_E_BADVARTYPE;
    if ((vt & VT_BYREF) == 0) {
        if (vt & VT_ARRAY) {
            // Arrays are never made by this platform; one cannot be released here.
            return DISP_E_BADVARTYPE;
        }
        switch (vt) {
        case VT_BSTR: SysFreeString(pvarg->bstrVal); break;
        case VT_UNKNOWN:
        case VT_DISPATCH:
            if (pvarg->punkVal != nullptr)
                pvarg->punkVal->Release();
            break;
        case VT_RECORD:
            // Records are never made by this platform either.
            return DISP_E_BADVARTYPE;
        default: break;
        }
    }
    pvarg->vt = VT_EMPTY;
    return S_OK;
}

// The copy is built aside before the destination is touched. The BSTR is duplicated first, so
// running out of memory leaves the destination intact. AddRef comes only after the clear has
// succeeded, so no failure path has a reference to drop. VT_BYREF variants are copied as the
// pointer alone.
HRESULT WINAPI VariantCopy(VARIANTARG* pvargDest, VARIANTARG* pvargSrc)
{
    if (pvargDest == nullptr || pvargSrc == nullptr)
        return E_INVALIDARG;
    if (!IsValidVariantType(pvargSrc->vt))
        return DISP_E_BADVARTYPE;
    // A copy onto itself returns before the clear, which would otherwise free the very value being
    // copied.
    if (pvargDest == pvargSrc)
        return S_OK;
    const VARTYPE vt = pvargSrc->vt;
    // Rejects plain arrays and plain records, which cannot be duplicated here; VT_BYREF arrays
    // pass as their pointer.
    if ((vt & (VT_ARRAY | VT_BYREF)) == VT_ARRAY || vt == VT_RECORD)
        return DISP_E_BADVARTYPE;

    VARIANT copy;
    memcpy(&copy, pvargSrc, sizeof copy);
    if (vt == VT_BSTR && pvargSrc->bstrVal != nullptr) {
        copy.bstrVal = SysAllocStringLen(pvargSrc->bstrVal, SysStringLen(pvargSrc->bstrVal));
        if (copy.bstrVal == nullptr)
            return E_OUTOFMEMORY;
    }
    const HRESULT cleared = VariantClear(pvargDest);
    if (FAILED(cleared)) {
        // Only a BSTR has been allocated by now, so it is the only thing to undo.
        if (vt == VT_BSTR)
            SysFreeString(copy.bstrVal);
        return cleared;
    }
    if ((vt == VT_UNKNOWN || vt == VT_DISPATCH) && copy.punkVal != nullptr)
        copy.punkVal->AddRef();
    memcpy(pvargDest, &copy, sizeof copy);
    return S_OK;
}
