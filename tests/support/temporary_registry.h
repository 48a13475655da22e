// Tests that read or write the registry work on stores of their own, never the user's:
// NUMBREL_REGISTRY names a file in a temporary folder of the program before its first registry
// call, and every test of a test_support::TemporaryRegistryTest starts on a new, empty store there.
#pragma once

#include "temporary_folder.h"

#include <gtest/gtest.h>
#include <numbrel_registry.h>
#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace test_support {

// The program's temporary folder, named for the program ("numbrel-<program>-XXXXXX") and removed
// with its stores at exit.
inline const std::filesystem::path& TemporaryRegistryFolder()
{
    return ProgramFolder(std::string("numbrel-") + program_invocation_short_name);
}

// Runs before main, so that the first registry call already finds the temporary store.
inline const bool environmentSet = [] {
    setenv("NUMBREL_REGISTRY", (TemporaryRegistryFolder() / "first.db").c_str(), 1);
    return true;
}();

// Opens a new, empty store in TemporaryRegistryFolder() ("store-N.db").
inline void OpenNewStore()
{
    static int count = 0;
    const std::string store = (TemporaryRegistryFolder() / ("store-" + std::to_string(++count) + ".db")).string();
    ASSERT_EQ(PlatformOpenRegistry(store.c_str()), ERROR_SUCCESS);
}

class TemporaryRegistryTest : public ::testing::Test {
protected:
    void SetUp() override { OpenNewStore(); }
};

}  // namespace test_support
