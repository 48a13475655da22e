#include <gtest/gtest.h>
#include <numbrel_platform.h>
#include <objbase.h>
#include <oleauto.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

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

// Freed short strings are kept per thread and handed out again (unless OANOCACHE is set).

// Runs `body` on a new thread whose BSTR cache starts with OANOCACHE as given (null: unset).
template <typename Body>
void OnFreshThread(const char* oanocache, Body body)
{
    const char* old = std::getenv("OANOCACHE");
    const std::string saved = old != nullptr ? old : "";
    if (oanocache != nullptr)
        setenv("OANOCACHE", oanocache, 1);
    else
        unsetenv("OANOCACHE");
    std::thread(body).join();
    if (old != nullptr)
        setenv("OANOCACHE", saved.c_str(), 1);
    else
        unsetenv("OANOCACHE");
}

TEST(BstrCache, AReusedBlockCarriesOnlyTheNewStringsLengthAndText)
{
    OnFreshThread(nullptr, [] {
        // Strings of 12 to 19 characters share a size class: each lands in the block the
        // previous one left.
        BSTR first = SysAllocString(OLESTR("1234567890123456789"));
        ASSERT_NE(first, nullptr);
        SysFreeString(first);
        ASSERT_EQ(PlatformCachedBstrBlocks(), 1u);

        BSTR shorter = SysAllocString(OLESTR("-1234567.891"));
        ASSERT_NE(shorter, nullptr);
        EXPECT_EQ(PlatformCachedBstrBlocks(), 0u);
        EXPECT_EQ(SysStringLen(shorter), 12u);
        EXPECT_EQ(LengthPrefix(shorter), 24u);
        EXPECT_EQ(std::u16string(shorter, 13), std::u16string(u"-1234567.891\0", 13));
        SysFreeString(shorter);

        // No text of an earlier string shows through a zeroed one or an odd byte length.
        BSTR blank = SysAllocStringLen(nullptr, 15);
        ASSERT_NE(blank, nullptr);
        EXPECT_EQ(PlatformCachedBstrBlocks(), 0u);
        EXPECT_EQ(std::u16string(blank, 16), std::u16string(16, u'\0'));
        SysFreeString(blank);
        BSTR bytes = SysAllocStringByteLen("abcdefghijklmnopqrstuvw", 23);
        ASSERT_NE(bytes, nullptr);
        EXPECT_EQ(PlatformCachedBstrBlocks(), 0u);
        EXPECT_EQ(SysStringByteLen(bytes), 23u);
        EXPECT_EQ(memcmp(bytes, "abcdefghijklmnopqrstuvw\0\0", 25), 0);
        SysFreeString(bytes);

        // Strings of other sizes, and long ones, keep their own blocks.
        BSTR empty = SysAllocString(OLESTR(""));
        const std::u16string longText(500, u'x');
        BSTR large = SysAllocStringLen(longText.data(), UINT(longText.size()));
        ASSERT_NE(empty, nullptr);
        ASSERT_NE(large, nullptr);
        EXPECT_EQ(SysStringLen(empty), 0u);
        EXPECT_EQ(empty[0], 0);
        EXPECT_EQ(std::u16string(large, SysStringLen(large)), longText);
        SysFreeString(large);
        SysFreeString(empty);
        EXPECT_EQ(PlatformCachedBstrBlocks(), 2u);  // the 500-character block went back to the heap
    });
}

TEST(BstrCache, EachSizeClassGetsBackItsOwnBlocks)
{
    // The block freed last waits apart from the others; strings of each class still find the
    // blocks of their own class, the full capacity of the class writable (AddressSanitizer
    // checks), and no block is lost on the way (LeakSanitizer checks).
    OnFreshThread(nullptr, [] {
        const std::u16string shortText(10, u'1'), longText(30, u'3');
        BSTR shortOne = SysAllocString(shortText.c_str());
        BSTR longOne = SysAllocString(longText.c_str());
        ASSERT_NE(shortOne, nullptr);
        ASSERT_NE(longOne, nullptr);
        const BSTR shortBlock = shortOne, longBlock = longOne;
        SysFreeString(shortOne);
        SysFreeString(longOne);
        ASSERT_EQ(PlatformCachedBstrBlocks(), 2u);

        // The longest strings of the two classes (up to 11 and up to 35 characters).
        const std::u16string shortest(11, u'2'), longest(35, u'7');
        BSTR shortAgain = SysAllocString(shortest.c_str());
        BSTR longAgain = SysAllocString(longest.c_str());
        EXPECT_EQ(shortAgain, shortBlock);
        EXPECT_EQ(longAgain, longBlock);
        EXPECT_EQ(PlatformCachedBstrBlocks(), 0u);
        EXPECT_EQ(std::u16string(shortAgain), shortest);
        EXPECT_EQ(std::u16string(longAgain), longest);

        // Freed in the other order, and a text conversion's string taking the long block.
        SysFreeString(longAgain);
        SysFreeString(shortAgain);
        DECIMAL third{};
        third.scale = 28;
        third.Lo64 = 0x14B700CB05555555ull;  // 3333333333333333333333333333 / 10^28
        third.Hi32 = 0x0AC544CA;
        BSTR text = nullptr;
        ASSERT_EQ(VarBstrFromDec(&third, 0x10009, 0, &text), S_OK);
        EXPECT_EQ(text, longBlock);
        EXPECT_EQ(std::u16string(text), u"0.3333333333333333333333333333");
        SysFreeString(text);
    });
}

TEST(BstrCache, IsBoundedAndGivenBackWhenTheThreadEnds)
{
    // The blocks left at the end, and an error object whose texts are freed at thread exit, are
    // given back to task memory (LeakSanitizer checks this under the sanitizer preset).
    OnFreshThread(nullptr, [] {
        BSTR strings[100];
        for (BSTR& s : strings) {
            s = SysAllocString(OLESTR("0.3333333333333333333333333333"));
            ASSERT_NE(s, nullptr);
        }
        for (BSTR s : strings)
            SysFreeString(s);
        EXPECT_GT(PlatformCachedBstrBlocks(), 0u);
        EXPECT_LT(PlatformCachedBstrBlocks(), 100u);

        ICreateErrorInfo* create = nullptr;
        ASSERT_EQ(CreateErrorInfo(&create), S_OK);
        ASSERT_EQ(create->SetDescription(const_cast<LPOLESTR>(OLESTR("freed at thread exit"))), S_OK);
        IErrorInfo* info = nullptr;
        ASSERT_EQ(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)), S_OK);
        create->Release();
        ASSERT_EQ(SetErrorInfo(0, info), S_OK);
        info->Release();
    });
}

TEST(BstrCache, OanocacheTurnsItOff)
{
    for (const char* setting : {"1", "yes"}) {
        OnFreshThread(setting, [] {
            for (int i = 0; i < 3; ++i)
                SysFreeString(SysAllocString(OLESTR("3.1")));
            EXPECT_EQ(PlatformCachedBstrBlocks(), 0u);
        });
    }
    OnFreshThread("0", [] {
        SysFreeString(SysAllocString(OLESTR("3.1")));
        EXPECT_EQ(PlatformCachedBstrBlocks(), 1u);
    });
}

TEST(BstrCache, ArmedAllocationFailuresAreNotServedFromIt)
{
    OnFreshThread(nullptr, [] {
        SysFreeString(SysAllocString(OLESTR("x")));
        SysFreeString(SysAllocString(OLESTR("0.3333333333333333333333333333")));
        ASSERT_EQ(PlatformCachedBstrBlocks(), 2u);
        PlatformFailAllocationsAfter(0);
        EXPECT_EQ(SysAllocString(OLESTR("y")), nullptr);
        EXPECT_EQ(SysAllocStringLen(nullptr, 20), nullptr);
        PlatformFailAllocationsAfter(1);
        BSTR counted = SysAllocString(OLESTR("z"));
        EXPECT_NE(counted, nullptr);
        EXPECT_EQ(SysAllocString(OLESTR("w")), nullptr);
        PlatformFailAllocationsAfter(-1);
        EXPECT_EQ(PlatformCachedBstrBlocks(), 2u);
        SysFreeString(counted);
    });
}

}  // namespace
