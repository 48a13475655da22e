#include <gtest/gtest.h>
#include <numbrel_platform.h>
#include <objbase.h>

#include <cstring>
#include <string>

namespace {

DWORD LengthPrefix(BSTR bstr)
{
    DWORD length = 0;
    memcpy(&length, reinterpret_cast<BYTE*>(bstr) - sizeof(DWORD), sizeof length);
    return length;
}

TEST(Bstr, CarriesItsByteLengthBeforeTheTextAndATerminatorAfterIt)
{
    struct {
        const OLECHAR* text;
        UINT length;
    } const cases[] = {{OLESTR(""), 0}, {OLESTR("3.1"), 3}, {OLESTR("Numbrel.Arithmetic.1"), 20}};
    for (const auto& c : cases) {
        BSTR bstr = SysAllocString(c.text);
        ASSERT_NE(bstr, nullptr);
        EXPECT_EQ(SysStringLen(bstr), c.length);
        EXPECT_EQ(SysStringByteLen(bstr), c.length * 2);
        EXPECT_EQ(LengthPrefix(bstr), c.length * 2);
        EXPECT_EQ(bstr[c.length], 0);
        EXPECT_EQ(std::u16string(bstr, c.length), std::u16string(c.text));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(bstr) % 8, 0u);
        SysFreeString(bstr);
    }
}

TEST(Bstr, KeepsEmbeddedNuls)
{
    const OLECHAR text[] = {u'a', 0, u'b', 0, u'c'};
    BSTR bstr = SysAllocStringLen(text, 5);
    ASSERT_NE(bstr, nullptr);
    EXPECT_EQ(SysStringLen(bstr), 5u);
    EXPECT_EQ(std::u16string(bstr, 5), std::u16string(text, 5));
    EXPECT_EQ(bstr[5], 0);
    SysFreeString(bstr);
}

TEST(Bstr, NullIsAcceptedEverywhere)
{
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysStringByteLen(nullptr), 0u);
    SysFreeString(nullptr);
    // A null source with a length makes a zeroed string of that length.
    BSTR blank = SysAllocStringLen(nullptr, 4);
    ASSERT_NE(blank, nullptr);
    EXPECT_EQ(SysStringLen(blank), 4u);
    EXPECT_EQ(blank[0], 0);
    SysFreeString(blank);
}

TEST(Bstr, ByteLengthStringsMayBeOdd)
{
    BSTR bytes = SysAllocStringByteLen("abc", 3);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(SysStringByteLen(bytes), 3u);
    EXPECT_EQ(SysStringLen(bytes), 1u);
    EXPECT_EQ(memcmp(bytes, "abc\0\0", 5), 0);
    SysFreeString(bytes);
}

TEST(Bstr, ReallocationMayReadFromTheOldString)
{
    BSTR bstr = SysAllocString(OLESTR("Arithmetic"));
    ASSERT_TRUE(SysReAllocStringLen(&bstr, bstr + 5, 5));
    EXPECT_EQ(std::u16string(bstr), u"metic");
    ASSERT_TRUE(SysReAllocString(&bstr, OLESTR("x")));
    EXPECT_EQ(SysStringLen(bstr), 1u);
    SysFreeString(bstr);
}

TEST(Bstr, ImpossibleLengthsAndFailedAllocationsGiveNull)
{
    EXPECT_EQ(SysAllocStringLen(nullptr, 0x80000000u), nullptr);
    EXPECT_EQ(SysAllocStringByteLen(nullptr, 0xFFFFFFFFu), nullptr);
    PlatformFailAllocationsAfter(0);
    EXPECT_EQ(SysAllocString(OLESTR("x")), nullptr);
    BSTR kept = nullptr;
    EXPECT_FALSE(SysReAllocString(&kept, OLESTR("y")));
    PlatformFailAllocationsAfter(-1);
    EXPECT_EQ(kept, nullptr);
}

}  // namespace
