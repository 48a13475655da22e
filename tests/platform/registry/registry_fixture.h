#pragma once

#include <temporary_folder.h>

#include <gtest/gtest.h>
#include <numbrel_owners.h>
#include <numbrel_registry.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <string>

// A folder of its own for this test program's stores, removed when the program ends.
inline const std::filesystem::path& StoreFolder()
{
    return test_support::ProgramFolder("numbrel-registry");
}

// The path of a new, empty store file.
inline std::string NewStorePath()
{
    static int count = 0;
    return (StoreFolder() / ("store-" + std::to_string(++count) + ".db")).string();
}

// Each test starts on an empty store of its own.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        storePath = NewStorePath();
        ASSERT_EQ(PlatformOpenRegistry(storePath.c_str()), ERROR_SUCCESS);
    }

    void TearDown() override { PlatformFailRegistryWritesAfter(-1); }

    // Creates (or opens) a key with full access; the test fails when it cannot.
    HKEY Create(HKEY parent, const char* path)
    {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExA(parent, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS)
            << path;
        return key;
    }

    LSTATUS Open(HKEY parent, const char* path, REGSAM rights, HKEY* key)
    {
        return RegOpenKeyExA(parent, path, 0, rights, key);
    }

    bool Exists(HKEY parent, const char* path)
    {
        HKEY key = nullptr;
        if (RegOpenKeyExA(parent, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
            return false;
        RegCloseKey(key);
        return true;
    }

    std::string storePath;
};

// Closes a key handle at the end of a scope.
using KeyCloser = numbrel::UniqueRegistryKey;
