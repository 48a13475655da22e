#pragma once

#include <gtest/gtest.h>
#include <numbrel_platform.h>
#include <windows.h>

namespace test_support {

// Sets the ANSI code page for one test and restores the one before afterwards (which follows the
// locale of the test's environment until a test sets one).
class ScopedAnsiCodePage {
public:
    explicit ScopedAnsiCodePage(UINT codePage) : before(GetACP())
    {
        EXPECT_TRUE(PlatformSetAnsiCodePage(codePage)) << "code page " << codePage;
    }
    ~ScopedAnsiCodePage() { PlatformSetAnsiCodePage(before); }
    ScopedAnsiCodePage(const ScopedAnsiCodePage&) = delete;
    ScopedAnsiCodePage& operator=(const ScopedAnsiCodePage&) = delete;

private:
    const UINT before;
};

}  // namespace test_support
