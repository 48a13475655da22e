// VariantChangeTypeEx to VT_DECIMAL from every source type, through VT_BYREF and through an
// object's default property; to VT_I2, VT_BOOL and VT_BSTR; and what it leaves alone.
#include "decimal_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using decimal_test::Dec;
using decimal_test::Narrow;
using decimal_test::Text;

// The locale passed to every conversion here, and checked as the one forwarded to the
// default-property call.
constexpr LCID kEnglish = 0x10009;

// Converts src, taken by value, to VT_DECIMAL and returns the number's text. On failure it returns
// the HRESULT as eight uppercase hex digits, so tests compare codes as strings.
std::string ToDecimalText(VARIANT src)
{
    VARIANT dest;
    VariantInit(&dest);
    const HRESULT hr = VariantChangeTypeEx(&dest, &src, kEnglish, 0, VT_DECIMAL);
    if (FAILED(hr)) {
        char code[16];
        snprintf(code, sizeof code, "%08X", unsigned(hr));
        // dest started empty from VariantInit, so any other type means the failed call wrote into
        // it.
        EXPECT_EQ(dest.vt, VT_EMPTY) << "a failed conversion left a value";
        return code;
    }
    EXPECT_EQ(dest.vt, VT_DECIMAL);
    return Text(dest.decVal);
}

// Zeroes the 8-byte llVal slot, so every narrower union member and pointer reads as zero. Callers
// then set only the member under test.
VARIANT Of(VARTYPE vt)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    v.llVal = 0;
    return v;
}

TEST(VariantChangeType, EveryNumericSourceToDecimal)
{
    // An empty source converts to zero rather than failing.
    VARIANT v = Of(VT_EMPTY);
    EXPECT_EQ(ToDecimalText(v), "0");
    v = Of(VT_I1);
    v.cVal = -128;
    EXPECT_EQ(ToDecimalText(v), "-128");
    v = Of(VT_I2);
    v.iVal = -32768;
    EXPECT_EQ(ToDecimalText(v), "-32768");
    v = Of(VT_I4);
    v.lVal = -7;
    EXPECT_EQ(ToDecimalText(v), "-7");
    v = Of(VT_INT);
    v.intVal = 5;
    EXPECT_EQ(ToDecimalText(v), "5");
    v = Of(VT_I8);
    v.llVal = INT64_MIN;
    EXPECT_EQ(ToDecimalText(v), "-9223372036854775808");
    v = Of(VT_UI1);
    v.bVal = 255;
    EXPECT_EQ(ToDecimalText(v), "255");
    v = Of(VT_UI2);
    v.uiVal = 65535;
    EXPECT_EQ(ToDecimalText(v), "65535");
    v = Of(VT_UI4);
    v.ulVal = 4294967295u;
    EXPECT_EQ(ToDecimalText(v), "4294967295");
    v = Of(VT_UINT);
    v.uintVal = 3;
    EXPECT_EQ(ToDecimalText(v), "3");
    v = Of(VT_UI8);
    v.ullVal = UINT64_MAX;
    EXPECT_EQ(ToDecimalText(v), "18446744073709551615");
    v = Of(VT_BOOL);
    v.boolVal = VARIANT_TRUE;
    // VARIANT_TRUE converts to -1. The nonstandard value 1 converts to 1, so the value is kept as
    // is rather than normalized.
    EXPECT_EQ(ToDecimalText(v), "-1");
    v.boolVal = 1;
    EXPECT_EQ(ToDecimalText(v), "1");
    v = Of(VT_R4);
    v.fltVal = 0.1f;
    // Expects 0.1, not the float's longer binary expansion.
    EXPECT_EQ(ToDecimalText(v), "0.1");
    v = Of(VT_R8);
    v.dblVal = 1.0 / 3;
    // One third comes out with fifteen significant digits.
    EXPECT_EQ(ToDecimalText(v), "0.333333333333333");
    v.dblVal = std::nan("");
    // NaN has no decimal value, so the conversion must fail and leave dest empty.
    EXPECT_EQ(ToDecimalText(v), "8002000A");
    v = Of(VT_DATE);
    v.date = 45000.25;
    EXPECT_EQ(ToDecimalText(v), "45000.25");
    v = Of(VT_CY);
    v.cyVal.int64 = 15000;
    // Currency carries four implied decimal places, so 15000 becomes 1.5000 with its trailing
    // zeros kept.
    EXPECT_EQ(ToDecimalText(v), "1.5000");
    v = Of(VT_DECIMAL);
    v.decVal = Dec("-0.00");
    // decVal overlays the whole VARIANT including vt, so assigning it overwrote the type and vt
    // must be set again.
    v.vt = VT_DECIMAL;
    // Negative zero keeps both its sign and its scale of two.
    EXPECT_EQ(ToDecimalText(v), "-0.00");
}

TEST(VariantChangeType, TextSourceToDecimal)
{
    VARIANT v = Of(VT_BSTR);
    v.bstrVal = SysAllocString(u" 1.10 ");
    // Surrounding spaces are accepted and trailing zeros dropped: " 1.10 " becomes 1.1.
    EXPECT_EQ(ToDecimalText(v), "1.1");
    EXPECT_EQ(Narrow(v.bstrVal), " 1.10 ") << "the source text was changed";
    SysFreeString(v.bstrVal);
    v.bstrVal = SysAllocString(u"x");
    EXPECT_EQ(ToDecimalText(v), "80020005");
    SysFreeString(v.bstrVal);
    v.bstrVal = nullptr;
    EXPECT_EQ(ToDecimalText(v), "80020005");  // a null text is an empty one
}

TEST(VariantChangeType, RefusedSources)
{
    // Each source type is paired with the code its conversion must fail with. The two codes split
    // the types into refused values and types not allowed in a VARIANT at all.
    const std::pair<VARTYPE, const char*> cases[] = {
        {VT_NULL, "80020005"},           {VT_ERROR, "80020005"},         {VT_UNKNOWN, "80020005"},
        {VT_RECORD, "80020005"},         {VT_ARRAY | VT_I4, "80020005"}, {VT_VOID, "80020008"},
        {VT_HRESULT, "80020008"},        {VT_PTR, "80020008"},           {VT_LPSTR, "80020008"},
        {VT_LPWSTR, "80020008"},         {VARTYPE(15), "80020008"},      {VT_VARIANT, "80020008"},
        {VT_I4 | VT_VECTOR, "80020008"}, {VARTYPE(0x0FFF), "80020008"},
    };
    for (const auto& [vt, code] : cases)
        EXPECT_EQ(ToDecimalText(Of(vt)), code) << "vt " << vt;
}

TEST(VariantChangeType, ByReferenceSources)
{
    LONG l = -42;
    VARIANT v = Of(VT_I4 | VT_BYREF);
    v.plVal = &l;
    EXPECT_EQ(ToDecimalText(v), "-42");

    // text stays owned by the test. Converting through either reference must neither free nor
    // change it, which the Narrow check confirms.
    BSTR text = SysAllocString(u"2.50");
    v = Of(VT_BSTR | VT_BYREF);
    v.pbstrVal = &text;
    EXPECT_EQ(ToDecimalText(v), "2.5");

    VARIANT inner = Of(VT_BSTR);
    inner.bstrVal = text;
    // A VARIANT held by reference is followed one level down to the inner BSTR.
    v = Of(VT_VARIANT | VT_BYREF);
    v.pvarVal = &inner;
    EXPECT_EQ(ToDecimalText(v), "2.5");
    EXPECT_EQ(Narrow(text), "2.50");
    SysFreeString(text);

    DECIMAL d = Dec("-3.14");
    v = Of(VT_DECIMAL | VT_BYREF);
    v.pdecVal = &d;
    EXPECT_EQ(ToDecimalText(v), "-3.14");

    double r8 = 66.5;
    v = Of(VT_R8 | VT_BYREF);
    v.pdblVal = &r8;
    EXPECT_EQ(ToDecimalText(v), "66.5");

    v = Of(VT_I4 | VT_BYREF);
    // A null reference makes the conversion fail instead of reading through it.
    v.plVal = nullptr;
    EXPECT_EQ(ToDecimalText(v), "80070057");
}

// An object whose default property returns a fixed value, or fails.
class ValueObject : public IDispatch {
public:
    // value_ is a shallow copy that the object does not own. The test frees the BSTR it points at.
    explicit ValueObject(VARIANT value, HRESULT result = S_OK) : value_(value), result_(result) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // Counts without ever deleting, since the object lives on the stack; tests read refs to see
    // whether a conversion took or dropped a reference.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO*, UINT*) override
    {
        ++calls;
        lastMember = member;
        lastFlags = flags;
        lastLcid = lcid;
        // 99 marks a call made with no DISPPARAMS at all, which is distinct from zero arguments.
        lastArgs = params != nullptr ? params->cArgs : 99;
        if (FAILED(result_))
            return result_;
        // The caller gets its own copy, so the converted result never shares value_'s BSTR.
        return VariantCopy(result, &value_);
    }
    int refs = 1, calls = 0;
    DISPID lastMember = -1;
    WORD lastFlags = 0;
    LCID lastLcid = 0;
    UINT lastArgs = 0;

private:
    VARIANT value_;
    HRESULT result_;
};

TEST(VariantChangeType, ObjectsConvertThroughTheirDefaultProperty)
{
    VARIANT value = Of(VT_BSTR);
    value.bstrVal = SysAllocString(u"2.5");
    ValueObject object(value);
    VARIANT v = Of(VT_DISPATCH);
    v.pdispVal = &object;
    EXPECT_EQ(ToDecimalText(v), "2.5");
    EXPECT_EQ(object.calls, 1);
    EXPECT_EQ(object.lastMember, DISPID_VALUE);
    EXPECT_EQ(object.lastFlags, DISPATCH_PROPERTYGET);
    EXPECT_EQ(object.lastLcid, kEnglish);
    EXPECT_EQ(object.lastArgs, 0u);
    EXPECT_EQ(object.refs, 1) << "the source's reference was taken or dropped";

    VARIANT dest;
    VariantInit(&dest);
    // VARIANT_NOVALUEPROP forbids the default-property call. The object is not invoked, calls
    // stays 1, and the conversion fails as a mismatch.
    EXPECT_EQ(VariantChangeTypeEx(&dest, &v, kEnglish, VARIANT_NOVALUEPROP, VT_DECIMAL), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(object.calls, 1);

    IDispatch* pointer = &object;
    v = Of(VT_DISPATCH | VT_BYREF);
    // A reference to an interface pointer is followed through to the same object.
    v.ppdispVal = &pointer;
    EXPECT_EQ(ToDecimalText(v), "2.5");
    // Freed only after the last conversion that copies it out of the object.
    SysFreeString(value.bstrVal);

    ValueObject failing(Of(VT_EMPTY), DISP_E_MEMBERNOTFOUND);
    v = Of(VT_DISPATCH);
    v.pdispVal = &failing;
    // The object's own failure code comes back unchanged, as printed by ToDecimalText.
    EXPECT_EQ(ToDecimalText(v), "80020003");
    v.pdispVal = nullptr;
    // A null object is refused without any call being made.
    EXPECT_EQ(ToDecimalText(v), "80020005");
}

TEST(VariantChangeType, DestinationIsReplacedOnlyOnSuccess)
{
    VARIANT src = Of(VT_BSTR);
    src.bstrVal = SysAllocString(u"7.25");
    VARIANT dest = Of(VT_BSTR);
    dest.bstrVal = SysAllocString(u"old");  // freed by the conversion (the leak checker watches)
    ASSERT_EQ(VariantChangeTypeEx(&dest, &src, kEnglish, 0, VT_DECIMAL), S_OK);
    EXPECT_EQ(dest.vt, VT_DECIMAL);
    EXPECT_EQ(Text(dest.decVal), "7.25");

    VARIANT bad = Of(VT_BSTR);
    bad.bstrVal = SysAllocString(u"seven");
    // A failed conversion keeps the earlier decimal in dest.
    EXPECT_EQ(VariantChangeTypeEx(&dest, &bad, kEnglish, 0, VT_DECIMAL), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(dest.vt, VT_DECIMAL);
    EXPECT_EQ(Text(dest.decVal), "7.25");
    SysFreeString(bad.bstrVal);

    // In place: the text is replaced by its value.
    ASSERT_EQ(VariantChangeTypeEx(&src, &src, kEnglish, 0, VT_DECIMAL), S_OK);
    EXPECT_EQ(src.vt, VT_DECIMAL);
    EXPECT_EQ(Text(src.decVal), "7.25");

    // A null destination is refused with E_INVALIDARG. A by-reference or unknown target type is
    // refused as a bad type.
    EXPECT_EQ(VariantChangeTypeEx(nullptr, &src, kEnglish, 0, VT_DECIMAL), E_INVALIDARG);
    EXPECT_EQ(VariantChangeTypeEx(&dest, &src, kEnglish, 0, VT_DECIMAL | VT_BYREF), DISP_E_BADVARTYPE);
    EXPECT_EQ(VariantChangeTypeEx(&dest, &src, kEnglish, 0, VARTYPE(15)), DISP_E_BADVARTYPE);
}

TEST(VariantChangeType, ToShortBooleanAndText)
{
    VARIANT dest;
    VariantInit(&dest);
    VARIANT v = Of(VT_BSTR);
    v.bstrVal = SysAllocString(u"2.5");
    ASSERT_EQ(VariantChangeTypeEx(&dest, &v, kEnglish, 0, VT_I2), S_OK);
    EXPECT_EQ(dest.vt, VT_I2);
    // "2.5" becomes 2 because halves round to the even neighbour; -3.5 becoming -4 below follows
    // the same rule.
    EXPECT_EQ(dest.iVal, 2);
    SysFreeString(v.bstrVal);

    v = Of(VT_R8);
    v.dblVal = 32767.5;
    // 32767.5 rounds to 32768, one past the VT_I2 maximum, so it overflows rather than being
    // clamped.
    EXPECT_EQ(VariantChangeTypeEx(&dest, &v, kEnglish, 0, VT_I2), DISP_E_OVERFLOW);
    v.dblVal = -3.5;
    ASSERT_EQ(VariantChangeTypeEx(&dest, &v, kEnglish, 0, VT_I2), S_OK);
    EXPECT_EQ(dest.iVal, -4);
    v = Of(VT_DECIMAL);
    v.decVal = Dec("-32768.4");
    v.vt = VT_DECIMAL;
    ASSERT_EQ(VariantChangeTypeEx(&dest, &v, kEnglish, 0, VT_I2), S_OK);
    // -32768.4 rounds to -32768, the VT_I2 minimum, so it still fits.
    EXPECT_EQ(dest.iVal, -32768);
    v = Of(VT_I4);
    v.lVal = 40000;
    EXPECT_EQ(VariantChangeTypeEx(&dest, &v, kEnglish, 0, VT_I2), DISP_E_OVERFLOW);

    // Text converts by name, with spaces trimmed, or through its number. Any nonzero value, even
    // -0.5, is true.
    const std::pair<const char16_t*, VARIANT_BOOL> texts[] = {
        {u"True", VARIANT_TRUE}, {u" false ", VARIANT_FALSE}, {u"0", VARIANT_FALSE}, {u"-0.5", VARIANT_TRUE}};
    for (const auto& [text, expected] : texts) {
        v = Of(VT_BSTR);
        v.bstrVal = SysAllocString(text);
        ASSERT_EQ(VariantChangeTypeEx(&dest, &v, kEnglish, 0, VT_BOOL), S_OK);
        EXPECT_EQ(dest.vt, VT_BOOL);
        EXPECT_EQ(dest.boolVal, expected);
        SysFreeString(v.bstrVal);
    }
    v = Of(VT_BSTR);
    v.bstrVal = SysAllocString(u"yes");
    // Words other than the boolean names are a mismatch.
    EXPECT_EQ(VariantChangeTypeEx(&dest, &v, kEnglish, 0, VT_BOOL), DISP_E_TYPEMISMATCH);
    SysFreeString(v.bstrVal);

    // Converts to BSTR with the given flags and frees the result. It returns "error" when the call
    // fails or yields a non-string.
    const auto text = [&](VARIANT source, USHORT flags = 0) {
        VARIANT out;
        VariantInit(&out);
        if (FAILED(VariantChangeTypeEx(&out, &source, kEnglish, flags, VT_BSTR)) || out.vt != VT_BSTR)
            return std::string("error");
        std::string s = Narrow(out.bstrVal);
        VariantClear(&out);
        return s;
    };
    v = Of(VT_DECIMAL);
    v.decVal = Dec("1.10");
    v.vt = VT_DECIMAL;
    EXPECT_EQ(text(v), "1.1");
    v = Of(VT_I4);
    v.lVal = -5;
    EXPECT_EQ(text(v), "-5");
    v = Of(VT_R8);
    v.dblVal = 0.1;
    EXPECT_EQ(text(v), "0.1");
    v.dblVal = 1e20;
    // Large doubles come out in exponent form.
    EXPECT_EQ(text(v), "1E+20");
    v = Of(VT_CY);
    v.cyVal.int64 = 15000;
    // As text, currency drops the trailing zeros that the decimal conversion kept.
    EXPECT_EQ(text(v), "1.5");
    v = Of(VT_BOOL);
    v.boolVal = VARIANT_TRUE;
    EXPECT_EQ(text(v), "-1");
    // VARIANT_ALPHABOOL gives the word instead of -1.
    EXPECT_EQ(text(v, VARIANT_ALPHABOOL), "True");
    EXPECT_EQ(text(Of(VT_EMPTY)), "");
    // Null cannot become text, while empty becomes the empty string.
    EXPECT_EQ(text(Of(VT_NULL)), "error");
}

}  // namespace
