// ITypeInfo::Invoke with the dispatch rules, against a small C++ object whose interface is
// described by typelib_invoke.idl (compiled by widl in the test build).
#include "typelib_call_target.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace typelib_test;

namespace {

// Builds a VT_I4 VARIANT that owns nothing, so clearing it frees nothing.
VARIANT I4(LONG v)
{
    VARIANT r;
    VariantInit(&r);
    r.vt = VT_I4;
    r.lVal = v;
    return r;
}

// The VARIANT holds the BSTR that Text returns. Call clears the copies it passes, so a Str given
// to Call has its text freed there. A Str passed only by reference, like inner below, must be
// cleared by the test itself.
VARIANT Str(const std::string& text)
{
    VARIANT r;
    VariantInit(&r);
    r.vt = VT_BSTR;
    r.bstrVal = Text(text);
    return r;
}

// Copies the raw bytes of value into the union, starting where every member starts. One helper
// therefore fills VT_I2, VT_R4, VT_BOOL, VT_CY and VT_DATE alike, as long as sizeof(T) is at most
// 8. For example, Of<LONGLONG>(VT_CY, 25000) sets cyVal.int64 to 25000, and Of<SHORT>(VT_BOOL,
// VARIANT_TRUE) sets boolVal.
template <class T>
VARIANT Of(VARTYPE vt, T value)
{
    VARIANT r;
    VariantInit(&r);
    r.vt = vt;
    memcpy(&r.llVal, &value, sizeof value);
    return r;
}

// Each test gets a freshly loaded typelib_invoke.tlb, the ICallTarget type info from it, and a new
// CallTarget to invoke against. The target is a member so its recorded state can be checked after
// the calls.
class InvokeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An ASSERT in SetUp returns early and leaves the pointers null, so TearDown releases only
        // what was obtained.
        ASSERT_EQ(Load(SamplePath("typelib_invoke.tlb"), &lib), S_OK);
        ASSERT_EQ(lib->GetTypeInfoOfGuid(kICallTarget, &info), S_OK);
    }
    void TearDown() override
    {
        if (info != nullptr)
            info->Release();
        if (lib != nullptr)
            lib->Release();
    }

    // Invokes with the arguments in call order (they are passed reversed, as callers do).
    HRESULT Call(MEMBERID memid, WORD flags, std::vector<VARIANT> args, VARIANT* result, std::vector<DISPID> named = {})
    {
        // DISPPARAMS lists arguments last-first, so rgvarg[0] is the last argument in call order.
        // args arrives by value, so these are shallow copies that share the caller's BSTRs and
        // byref pointers.
        std::vector<VARIANT> reversed(args.rbegin(), args.rend());
        DISPPARAMS params{reversed.data(), named.data(), static_cast<UINT>(reversed.size()),
                          static_cast<UINT>(named.size())};
        // 999 is a sentinel: a test that compares argError can tell whether Invoke wrote it.
        argError = 999;
        // Zeroing makes the EXCEPINFO strings start null, so a call that fills none of them leaves
        // them null (checked in the exception test).
        memset(&exception, 0, sizeof exception);
        // Invoke calls through the interface's vtable, so it needs the ICallTarget subobject of
        // target rather than the object's own address.
        const HRESULT hr =
            info->Invoke(static_cast<ICallTarget*>(&target), memid, flags, &params, result, &exception, &argError);
        // Clearing the copies frees any BSTR that an argument owns. A VT_BYREF argument is cleared
        // without touching what it points to, which is why the caller's referenced values survive.
        for (VARIANT& v : reversed)
            VariantClear(&v);
        return hr;
    }

    // Takes ownership of a BSTR result and clears it. If the type is wrong it returns an empty
    // string, so the comparison fails instead of reading a pointer of another kind.
    std::string ResultText(VARIANT& v)
    {
        EXPECT_EQ(v.vt, VT_BSTR);
        std::string text = v.vt == VT_BSTR ? Narrow(v.bstrVal) : "";
        VariantClear(&v);
        return text;
    }

    ITypeLib* lib = nullptr;
    ITypeInfo* info = nullptr;
    CallTarget target;
    UINT argError = 0;
    // Value-initialised here, then zeroed again before every call.
    EXCEPINFO exception{};
};

TEST_F(InvokeTest, ArgumentsArriveInOrderWithTheirTypes)
{
    VARIANT result;
    // Member 1 repeats the text as many times as the short says: "ab" times 3 gives "ababab".
    ASSERT_EQ(Call(1, DISPATCH_METHOD, {Str("ab"), Of<SHORT>(VT_I2, 3)}, &result), S_OK);
    EXPECT_EQ(ResultText(result), "ababab");

    ASSERT_EQ(Call(2, DISPATCH_METHOD,
                   {I4(1), Of<double>(VT_R8, 0.5), Of<float>(VT_R4, 0.25f), Of<BYTE>(VT_UI1, 2),
                    Of<LONGLONG>(VT_I8, 1LL << 40)},
                   &result),
              S_OK);
    // The five numbers are summed into a double: 1 + 0.5 + 0.25 + 2 = 3.75, plus 2^40 from the
    // VT_I8. Doubles hold this sum exactly, so the test compares for equality.
    EXPECT_EQ(result.vt, VT_R8);
    EXPECT_EQ(result.dblVal, 3.75 + static_cast<double>(1LL << 40));

    // DECIMAL and CURRENCY by value, a VARIANT [retval].
    VARIANT amount;
    VariantInit(&amount);
    // A DECIMAL covers the whole VARIANT, and its reserved first word shares the place of vt, so
    // vt is written after the value fields. The value is -123.45, given as Lo32 12345, scale 2,
    // and the sign byte DECIMAL_NEG (128), which the result text echoes field by field.
    amount.decVal.Lo32 = 12345;
    amount.decVal.scale = 2;
    amount.decVal.sign = DECIMAL_NEG;
    amount.vt = VT_DECIMAL;
    ASSERT_EQ(Call(4, DISPATCH_METHOD, {amount, Of<LONGLONG>(VT_CY, 25000), Of<double>(VT_DATE, 45000.0)}, &result),
              S_OK);
    EXPECT_EQ(ResultText(result), "12345/2/128 25000 45000");

    // An enum parameter is a 32-bit integer.
    ASSERT_EQ(Call(11, DISPATCH_METHOD, {I4(2)}, &result), S_OK);
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 4);

    // [lcid] is supplied by the call, not by the caller.
    ASSERT_EQ(Call(10, DISPATCH_METHOD, {Str("abc")}, &result), S_OK);
    // The expected value is the text's length, 3, in the high word, plus the locale that Invoke
    // supplied for the [lcid] parameter in the low word.
    EXPECT_EQ(result.lVal, 3 * 0x10000 + LOCALE_USER_DEFAULT);

    // Member 9 takes nothing and returns nothing, so the result is VT_EMPTY. The counter shows the
    // call still reached the object exactly once.
    ASSERT_EQ(Call(9, DISPATCH_METHOD, {}, &result), S_OK);
    EXPECT_EQ(result.vt, VT_EMPTY);
    EXPECT_EQ(target.nothingCalls, 1);
}

TEST_F(InvokeTest, ArgumentsAreCoercedAndFailuresNameTheArgument)
{
    VARIANT result;
    // A long for the short, a number for the text.
    ASSERT_EQ(Call(1, DISPATCH_METHOD, {I4(12), I4(2)}, &result), S_OK);
    EXPECT_EQ(ResultText(result), "1212");
    ASSERT_EQ(Call(1, DISPATCH_METHOD, {Str("x"), Str("4")}, &result), S_OK);
    EXPECT_EQ(ResultText(result), "xxxx");

    struct Case {
        const char* what;
        std::vector<VARIANT> args;
        HRESULT expected;
        UINT argError;
    };
    std::vector<Case> cases;
    // argError counts positions in rgvarg, which is reversed. For two arguments the short (second
    // in call order) is index 0 and the text is index 1. 70000 is above the SHORT maximum of
    // 32767, so that case overflows rather than mismatches.
    cases.push_back({"text for the short", {Str("x"), Str("many")}, DISP_E_TYPEMISMATCH, 0});
    cases.push_back({"short out of range", {Str("x"), I4(70000)}, DISP_E_OVERFLOW, 0});
    VARIANT null;
    VariantInit(&null);
    null.vt = VT_NULL;
    // VT_NULL cannot become a BSTR, and it is the first argument in call order, so its rgvarg
    // index is 1.
    cases.push_back({"null text", {null, I4(1)}, DISP_E_TYPEMISMATCH, 1});
    for (Case& c : cases) {
        // Call copies c.args and clears the copies, so each case's BSTRs are freed on that case's
        // only run.
        EXPECT_EQ(Call(1, DISPATCH_METHOD, c.args, &result), c.expected) << c.what;
        EXPECT_EQ(argError, c.argError) << c.what;
    }
}

TEST_F(InvokeTest, VariantsArePassedByValueAndByRefArgumentsRead)
{
    VARIANT result;
    // Member 3 reports the vt it received and the value as text; vt 3 is VT_I4.
    ASSERT_EQ(Call(3, DISPATCH_METHOD, {I4(42)}, &result), S_OK);
    EXPECT_EQ(ResultText(result), "vt 3 42");

    // A VT_BYREF argument reaches a by-value VARIANT as the value it points to.
    LONG number = 9;
    VARIANT byref;
    VariantInit(&byref);
    byref.vt = VT_BYREF | VT_I4;
    byref.plVal = &number;
    ASSERT_EQ(Call(3, DISPATCH_METHOD, {byref}, &result), S_OK);
    // The VT_BYREF|VT_I4 argument arrives dereferenced as a plain VT_I4 holding 9.
    EXPECT_EQ(ResultText(result), "vt 3 9");
    VARIANT inner = Str("deep");
    VARIANT byrefVariant;
    VariantInit(&byrefVariant);
    byrefVariant.vt = VT_BYREF | VT_VARIANT;
    byrefVariant.pvarVal = &inner;
    ASSERT_EQ(Call(3, DISPATCH_METHOD, {byrefVariant}, &result), S_OK);
    // Through VT_BYREF|VT_VARIANT the inner BSTR variant arrives as vt 8 (VT_BSTR).
    EXPECT_EQ(ResultText(result), "vt 8 deep");
    // This works because Call's clearing of its byref copy leaves the referenced VARIANT alone.
    EXPECT_EQ(Narrow(inner.bstrVal), "deep");  // the caller's text is neither moved nor freed
    VariantClear(&inner);

    // Byref arguments for pointer parameters, written through.
    LONG inOut = 4;
    BSTR out = nullptr;
    VARIANT any = Str("before");
    // Each of the three slots gets both its vt and its pointer, so VariantInit is not needed.
    // Member 5 writes through all three pointers.
    VARIANT args[3];
    args[0].vt = VT_BYREF | VT_I4;
    args[0].plVal = &inOut;
    args[1].vt = VT_BYREF | VT_BSTR;
    args[1].pbstrVal = &out;
    args[2].vt = VT_BYREF | VT_VARIANT;
    args[2].pvarVal = &any;
    ASSERT_EQ(Call(5, DISPATCH_METHOD, {args[0], args[1], args[2]}, &result), S_OK);
    // The in/out long is multiplied in place, 4 becoming 40. The out BSTR receives "out", and the
    // VARIANT is replaced by the I4 77.
    EXPECT_EQ(inOut, 40);
    EXPECT_EQ(Narrow(out), "out");
    EXPECT_EQ(any.vt, VT_I4);
    EXPECT_EQ(any.lVal, 77);
    // The out BSTR now belongs to the caller, who frees it.
    SysFreeString(out);
    // An out parameter given a value of another type is refused.
    VARIANT wrong;
    VariantInit(&wrong);
    wrong.vt = VT_BYREF | VT_I2;
    SHORT small = 0;
    wrong.piVal = &small;
    // A VT_BYREF|VT_I2 cannot serve a long pointer parameter, since writing through it would need
    // the other type. It is first of three in call order, hence rgvarg index 2.
    EXPECT_EQ(Call(5, DISPATCH_METHOD, {wrong, args[1], args[2]}, &result), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(argError, 2u);
}

TEST_F(InvokeTest, OptionalDefaultAndNamedArguments)
{
    VARIANT result;
    struct Case {
        const char* what;
        std::vector<VARIANT> args;
        std::vector<DISPID> named;
        HRESULT expected;
        LONG value;
    };
    // VT_ERROR with DISP_E_PARAMNOTFOUND is the dispatch marker for an omitted optional argument.
    // Passing it must give the same result as leaving the argument off.
    VARIANT missing;
    VariantInit(&missing);
    missing.vt = VT_ERROR;
    missing.scode = DISP_E_PARAMNOTFOUND;
    const std::vector<Case> cases = {
        {"defaults", {I4(1)}, {}, S_OK, 150},
        {"all given", {I4(1), I4(2), I4(0)}, {}, S_OK, 121},
        {"explicitly missing", {I4(1), missing, missing}, {}, S_OK, 150},
        // Named arguments come first in rgvarg, in the order of their DISPIDs; here "missing" then "required".
        {"named", {I4(3), I4(1)}, {0, 2}, S_OK, 351},
        {"too many", {I4(1), I4(2), I4(3), I4(4)}, {}, DISP_E_BADPARAMCOUNT, 0},
        {"none", {}, {}, DISP_E_BADPARAMCOUNT, 0},
        {"required missing by name", {I4(3)}, {1}, DISP_E_PARAMNOTOPTIONAL, 0},
        {"no such parameter", {I4(3)}, {7}, DISP_E_PARAMNOTFOUND, 0},
        {"put id on a method", {I4(3)}, {DISPID_PROPERTYPUT}, DISP_E_PARAMNOTFOUND, 0},
    };
    for (const Case& c : cases) {
        // The cases are const and Call takes its arguments by value, so this copy only names the
        // call-order list. These I4 arguments own nothing to free.
        std::vector<VARIANT> callOrder = c.args;
        // Call() reverses; named arguments must end up first, so give them last here.
        std::vector<DISPID> named(c.named.rbegin(), c.named.rend());
        EXPECT_EQ(Call(6, DISPATCH_METHOD, callOrder, &result, named), c.expected) << c.what;
        if (c.expected == S_OK) {
            // The result is read only on success, because a failed call leaves result holding an
            // earlier value.
            EXPECT_EQ(result.lVal, c.value) << c.what;
        }
    }
}

TEST_F(InvokeTest, PropertiesAndInvokeKinds)
{
    VARIANT result;
    // A VT_BOOL made by Of, holding VARIANT_TRUE as its bytes.
    VARIANT value = Of<SHORT>(VT_BOOL, VARIANT_TRUE);
    // A property put must name its value with DISPID_PROPERTYPUT and passes no result pointer.
    ASSERT_EQ(Call(7, DISPATCH_PROPERTYPUT, {value}, nullptr, {DISPID_PROPERTYPUT}), S_OK);
    EXPECT_EQ(target.flag, VARIANT_TRUE);
    // A put coerces its value too (1 becomes VARIANT_TRUE... as any nonzero would).
    ASSERT_EQ(Call(7, DISPATCH_PROPERTYPUT, {I4(0)}, nullptr, {DISPID_PROPERTYPUT}), S_OK);
    EXPECT_EQ(target.flag, VARIANT_FALSE);
    // Resets the flag to a known value, so the get below proves it reads the property.
    target.flag = VARIANT_TRUE;
    // Script hosts ask for METHOD|PROPERTYGET.
    ASSERT_EQ(Call(7, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, &result), S_OK);
    EXPECT_EQ(result.vt, VT_BOOL);
    EXPECT_EQ(result.boolVal, VARIANT_TRUE);
    ASSERT_EQ(Call(9, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, &result), S_OK);

    // Each refusal names a kind the member lacks: a property called as a method, a method put, an
    // id that is not in the type.
    EXPECT_EQ(Call(7, DISPATCH_METHOD, {}, &result), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(Call(9, DISPATCH_PROPERTYPUT, {I4(1)}, nullptr, {DISPID_PROPERTYPUT}), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(Call(1234, DISPATCH_METHOD, {}, &result), DISP_E_MEMBERNOTFOUND);
    // 0x40 carries none of the DISPATCH_ bits (1, 2, 4, 8), so the flags themselves are rejected
    // rather than the member.
    EXPECT_EQ(Call(7, 0x40, {}, &result), E_INVALIDARG);
}

TEST_F(InvokeTest, AFailingMemberIsReportedAsAnException)
{
    VARIANT result;
    // Member 8 fails with the HRESULT it is given; the bool selects whether it also leaves error
    // information. Invoke turns the failure into DISP_E_EXCEPTION and fills EXCEPINFO.
    ASSERT_EQ(Call(8, DISPATCH_METHOD, {I4(static_cast<LONG>(E_FAIL)), Of<SHORT>(VT_BOOL, VARIANT_TRUE)}, &result),
              DISP_E_EXCEPTION);
    EXPECT_EQ(exception.scode, E_FAIL);
    EXPECT_EQ(Narrow(exception.bstrSource), "Test.Source");
    EXPECT_EQ(Narrow(exception.bstrDescription), "it failed");
    // The EXCEPINFO strings belong to the caller once Invoke returns, so all three are freed.
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);

    // Without error information the member's code is the exception's.
    ASSERT_EQ(Call(8, DISPATCH_METHOD, {I4(static_cast<LONG>(DISP_E_OVERFLOW)), Of<SHORT>(VT_BOOL, 0)}, &result),
              DISP_E_EXCEPTION);
    EXPECT_EQ(exception.scode, DISP_E_OVERFLOW);
    // Call zeroed the structure before this call, so null here means Invoke filled no strings.
    EXPECT_EQ(exception.bstrSource, nullptr);
    EXPECT_EQ(exception.bstrDescription, nullptr);
}

}  // namespace
