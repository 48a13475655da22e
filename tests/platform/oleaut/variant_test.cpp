/*
 * Checks the platform VARIANT against Windows: the size and field offsets of VARIANT and DECIMAL,
 * and VariantClear freeing or releasing what a VARIANT owns. It also covers invalid types being
 * refused, VariantCopy duplicating strings and adding interface references, and a failed copy
 * leaving its destination as it was. CountedObject is a stack object whose count the tests read
 * around each call; it never deletes itself.
 */
#include <gtest/gtest.h>
#include <numbrel_platform.h>
#include <objbase.h>

#include <string>

namespace {

// An object that counts its references, to see what VariantCopy and VariantClear do to them.
class CountedObject : public IUnknown {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++count; }
    ULONG STDMETHODCALLTYPE Release() override { return --count; }
    // Starts at 1 for the test's own hold, so a balanced sequence of calls ends back at 1.
    ULONG count = 1;
};

TEST(Variant, LayoutMatchesWindowsForThisPointerSize)
{
    EXPECT_EQ(sizeof(VARIANT), 24u);
    EXPECT_EQ(sizeof(DECIMAL), 16u);
    VARIANT v;
    // decVal overlays the whole VARIANT from offset 0, vt included, while other values start at
    // offset 8.
    EXPECT_EQ(reinterpret_cast<char*>(&v.decVal), reinterpret_cast<char*>(&v));
    EXPECT_EQ(reinterpret_cast<char*>(&v.bstrVal) - reinterpret_cast<char*>(&v), 8);
    EXPECT_EQ(offsetof(DECIMAL, scale), 2u);
    EXPECT_EQ(offsetof(DECIMAL, sign), 3u);
    EXPECT_EQ(offsetof(DECIMAL, Hi32), 4u);
    // Lo32 and Mid32 together form Lo64 at offset 8, which the copy test writes as one 64-bit
    // number.
    EXPECT_EQ(offsetof(DECIMAL, Lo32), 8u);
    EXPECT_EQ(offsetof(DECIMAL, Mid32), 12u);
}

TEST(Variant, ClearFreesOwnedValuesAndLeavesEmpty)
{
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(v.vt, VT_EMPTY);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(OLESTR("1.10"));
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(v.vt, VT_EMPTY);

    CountedObject object;
    v.vt = VT_UNKNOWN;
    v.punkVal = &object;
    object.AddRef();
    // Clearing releases the reference the test added, bringing the count back to 1.
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(object.count, 1u);

    BSTR referenced = SysAllocString(OLESTR("kept"));
    v.vt = VT_BYREF | VT_BSTR;
    v.pbstrVal = &referenced;
    EXPECT_EQ(VariantClear(&v), S_OK);  // a reference owns nothing
    EXPECT_EQ(std::u16string(referenced), u"kept");
    SysFreeString(referenced);
}

TEST(Variant, InvalidTypesAreRefusedAndLeftAlone)
{
    const VARTYPE invalid[] = {15,          VT_VARIANT,          VT_VOID,           VT_HRESULT, VT_PTR, VT_LPSTR,
                               VT_FILETIME, VT_BYREF | VT_EMPTY, VT_VECTOR | VT_I4, 0x7FFF};
    for (VARTYPE vt : invalid) {
        VARIANT v;
        // Only vt is set, so the call must refuse on the type alone without touching the
        // uninitialized value.
        v.vt = vt;
        EXPECT_EQ(VariantClear(&v), DISP_E_BADVARTYPE) << vt;
        EXPECT_EQ(v.vt, vt);
    }
}

TEST(Variant, CopyDuplicatesStringsAndCountsInterfaces)
{
    VARIANT source;
    source.vt = VT_BSTR;
    source.bstrVal = SysAllocString(OLESTR("2.50"));
    VARIANT copy;
    VariantInit(&copy);
    ASSERT_EQ(VariantCopy(&copy, &source), S_OK);
    EXPECT_EQ(copy.vt, VT_BSTR);
    // A distinct pointer shows a new string was allocated; the copy outlives the source being
    // cleared.
    EXPECT_NE(copy.bstrVal, source.bstrVal);
    EXPECT_EQ(std::u16string(copy.bstrVal), u"2.50");
    VariantClear(&source);
    EXPECT_EQ(std::u16string(copy.bstrVal), u"2.50");

    CountedObject object;
    source.vt = VT_DISPATCH;
    source.punkVal = &object;
    ASSERT_EQ(VariantCopy(&copy, &source), S_OK);  // frees the string copy first
    EXPECT_EQ(object.count, 2u);
    VariantClear(&copy);
    EXPECT_EQ(object.count, 1u);

    source.vt = VT_DECIMAL;
    // Describes -2.50: unscaled 250, scale 2, negative sign.
    source.decVal.scale = 2;
    source.decVal.sign = DECIMAL_NEG;
    source.decVal.Hi32 = 0;
    source.decVal.Lo64 = 250;
    source.vt = VT_DECIMAL;
    ASSERT_EQ(VariantCopy(&copy, &source), S_OK);
    EXPECT_EQ(copy.vt, VT_DECIMAL);
    EXPECT_EQ(copy.decVal.Lo64, 250u);
    EXPECT_EQ(copy.decVal.scale, 2);
    EXPECT_EQ(copy.decVal.sign, DECIMAL_NEG);
}

TEST(Variant, FailedStringCopyLeavesTheDestinationUntouched)
{
    VARIANT source;
    source.vt = VT_BSTR;
    source.bstrVal = SysAllocString(OLESTR("x"));
    VARIANT destination;
    destination.vt = VT_I4;
    destination.lVal = 42;
    // With allocations made to fail, VariantCopy must report E_OUTOFMEMORY and leave the integer
    // in place. The -1 call restores allocation before the source is cleared.
    PlatformFailAllocationsAfter(0);
    EXPECT_EQ(VariantCopy(&destination, &source), E_OUTOFMEMORY);
    PlatformFailAllocationsAfter(-1);
    EXPECT_EQ(destination.vt, VT_I4);
    EXPECT_EQ(destination.lVal, 42);
    VariantClear(&source);
}

}  // namespace
