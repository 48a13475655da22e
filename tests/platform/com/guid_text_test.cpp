/*
 * Checks converting GUIDs to and from their braced text form, and comparing them.
 */
#include <gtest/gtest.h>
#include <objbase.h>

#include <string>

namespace {

const GUID kArithmeticClassId = {0x3F6A2C81, 0x57D4, 0x4E0B, {0x9A, 0x1C, 0x6B, 0x2E, 0x8D, 0x4F, 0x7A, 0x35}};

TEST(GuidText, FormatsInRegistryForm)
{
    OLECHAR text[39];
    // The count includes the terminating null: 38 characters plus one is 39. A 38-element buffer
    // is therefore too small and gives 0.
    EXPECT_EQ(StringFromGUID2(kArithmeticClassId, text, 39), 39);
    EXPECT_EQ(std::u16string(text), u"{3F6A2C81-57D4-4E0B-9A1C-6B2E8D4F7A35}");
    EXPECT_EQ(StringFromGUID2(kArithmeticClassId, text, 38), 0);

    LPOLESTR allocated = nullptr;
    // StringFromCLSID allocates its result in task memory, so the result is freed with
    // CoTaskMemFree.
    ASSERT_EQ(StringFromCLSID(IID_IDispatch, &allocated), S_OK);
    EXPECT_EQ(std::u16string(allocated), u"{00020400-0000-0000-C000-000000000046}");
    CoTaskMemFree(allocated);
}

TEST(GuidText, ParsesEitherCaseAndRefusesMalformedText)
{
    IID parsed;
    ASSERT_EQ(IIDFromString(OLESTR("{3f6a2c81-57d4-4e0b-9a1c-6b2e8d4f7a35}"), &parsed), S_OK);
    EXPECT_TRUE(IsEqualGUID(parsed, kArithmeticClassId));
    // In order: empty, no braces, one digit short, a trailing character, a wrong separator and a
    // non-hex digit.
    const OLECHAR* malformed[] = {
        OLESTR(""),
        OLESTR("3F6A2C81-57D4-4E0B-9A1C-6B2E8D4F7A35"),
        OLESTR("{3F6A2C81-57D4-4E0B-9A1C-6B2E8D4F7A3}"),
        OLESTR("{3F6A2C81-57D4-4E0B-9A1C-6B2E8D4F7A35}x"),
        OLESTR("{3F6A2C81_57D4-4E0B-9A1C-6B2E8D4F7A35}"),
        OLESTR("{3F6A2C8G-57D4-4E0B-9A1C-6B2E8D4F7A35}"),
    };
    for (const OLECHAR* text : malformed)
        EXPECT_EQ(IIDFromString(text, &parsed), CO_E_IIDSTRING);
}

TEST(GuidText, ComparesAllSixteenBytes)
{
    GUID other = kArithmeticClassId;
    EXPECT_TRUE(IsEqualGUID(other, kArithmeticClassId));
    // Flipping the lowest bit of the last byte shows that this byte takes part in the comparison.
    other.Data4[7] ^= 1;
    EXPECT_FALSE(IsEqualGUID(other, kArithmeticClassId));
    EXPECT_FALSE(IsEqualGUID(IID_IUnknown, GUID_NULL));
}

}  // namespace
