/*
 * Checks the task allocator and its injected failures. PlatformFailAllocationsAfter(n) lets n more
 * allocations succeed and fails each one after that, until -1 switches failures off.
 */
#include <gtest/gtest.h>
#include <numbrel_platform.h>
#include <objbase.h>

#include <cstring>

namespace {

TEST(TaskMemory, AllocatesGrowsKeepsContentAndFrees)
{
    auto* block = static_cast<char*>(CoTaskMemAlloc(4));
    ASSERT_NE(block, nullptr);
    memcpy(block, "abc", 4);
    block = static_cast<char*>(CoTaskMemRealloc(block, 4096));
    ASSERT_NE(block, nullptr);
    EXPECT_STREQ(block, "abc");
    CoTaskMemFree(block);
    CoTaskMemFree(nullptr);
    // A zero-size request still returns a block, and that block must be freed.
    void* empty = CoTaskMemAlloc(0);
    EXPECT_NE(empty, nullptr);
    CoTaskMemFree(empty);
}

TEST(TaskMemory, InjectedFailuresStartAfterTheCountdown)
{
    PlatformFailAllocationsAfter(2);
    void* first = CoTaskMemAlloc(8);
    void* second = CoTaskMemAlloc(8);
    void* third = CoTaskMemAlloc(8);
    EXPECT_NE(first, nullptr);
    EXPECT_NE(second, nullptr);
    EXPECT_EQ(third, nullptr);
    // Reallocation is counted too, so it fails here. The first block is still freed below.
    EXPECT_EQ(CoTaskMemRealloc(first, 64), nullptr);  // a failed growth keeps the old block
    PlatformFailAllocationsAfter(-1);
    void* fourth = CoTaskMemAlloc(8);
    EXPECT_NE(fourth, nullptr);
    CoTaskMemFree(first);
    CoTaskMemFree(second);
    CoTaskMemFree(fourth);
}

}  // namespace
