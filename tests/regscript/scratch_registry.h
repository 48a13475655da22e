// A fresh registry store file for every test, and a readable picture of what a root holds.
#pragma once

#include <registry_walk.h>
#include <temporary_folder.h>

#include <gtest/gtest.h>
#include <numbrel_registry.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// Tree pictures are compared without regard to the store's enumeration order.
inline std::vector<std::string> Sorted(std::vector<std::string> lines)
{
    // The lines are taken by value, so the caller's vector keeps its order and the sorted copy is
    // returned.
    std::sort(lines.begin(), lines.end());
    return lines;
}

class ScratchRegistryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // One temporary folder serves the whole suite, and each test opens its own store file
        // inside it.
        temporary = std::make_unique<test_support::TemporaryFolder>("numbrel-regscript");
        // The suite stops here if the folder has no path, before any store file name is built from
        // it.
        ASSERT_FALSE(temporary->Path().empty());
        folder = temporary->Path().string();
    }

    static void TearDownTestSuite()
    {
        // The open store file lies inside the folder, so the registry is closed before the folder
        // is released.
        PlatformCloseRegistry();
        temporary.reset();
    }

    void SetUp() override
    {
        // This counter is shared by every test in the process and numbers the files store-1.db,
        // store-2.db and so on. Each call to SetUp therefore opens a file no earlier test has
        // used, including a call made partway through a test to start again on an empty store.
        static int stores = 0;
        const std::string path = folder + "/store-" + std::to_string(++stores) + ".db";
        ASSERT_EQ(PlatformOpenRegistry(path.c_str()), ERROR_SUCCESS);
    }

    // Creates the keys of `path` (levels separated by backslashes) with full access.
    static void CreateKey(HKEY root, const char* path)
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS)
            << path;
        // Only the creation of the key matters, so the handle is closed at once.
        RegCloseKey(key);
    }

    static void SetString(HKEY root, const char* path, const char* name, const char* text)
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS)
            << path;
        // The size includes the terminating NUL (strlen + 1), which Describe expects of every
        // string value.
        EXPECT_EQ(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), DWORD(strlen(text) + 1)),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }

    static bool KeyExists(HKEY root, const char* path)
    {
        HKEY key = nullptr;
        // Any failure to open the key for reading counts as the key not existing.
        if (RegOpenKeyExA(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
            return false;
        RegCloseKey(key);
        return true;
    }

    // Every key and value beneath `root`, one line each, in the store's order:
    //   "Path\To\Key"                       a key
    //   "Path\To\Key [Name] = sz:'text'"    a value ([] is the default value); dword:0x..., hex:..
    static std::vector<std::string> Dump(HKEY root)
    {
        std::vector<std::string> lines;
        DumpKey(root, "", lines);
        return lines;
    }

private:
    static void DumpKey(HKEY key, const std::string& path, std::vector<std::string>& lines)
    {
        test_support::WalkRegistryTree(
            key, path,
            [&](const std::string& keyPath, const std::string& name, DWORD type, const BYTE* data, DWORD size) {
                // Values of the root itself have an empty keyPath, so their lines start with a
                // space, as in " [V] = sz:'root value'".
                lines.push_back(keyPath + " [" + name + "] = " + Describe(type, data, size));
            },
            [&](const std::string& keyPath, bool opened) {
                lines.push_back(keyPath);
                // A key the walk could not open gets an extra marker line, so a comparison fails
                // visibly instead of quietly showing no contents.
                if (!opened)
                    lines.push_back(keyPath + " <cannot open>");
            });
    }

    static std::string Describe(DWORD type, const BYTE* data, DWORD length)
    {
        if (type == REG_SZ) {
            // A string value carries its NUL.
            if (length == 0 || data[length - 1] != 0)
                return "sz without NUL";
            return "sz:'" + std::string(reinterpret_cast<const char*>(data), length - 1) + "'";
        }
        char text[32];
        if (type == REG_DWORD && length == 4) {
            // The four bytes are printed last to first, so the little-endian 258 (02 01 00 00)
            // reads dword:0x00000102.
            std::snprintf(text, sizeof text, "dword:0x%02x%02x%02x%02x", data[3], data[2], data[1], data[0]);
            return text;
        }
        // Any other type prints its number, for example "type 7:", and then every byte in hex
        // separated by spaces. An empty binary value gives "hex:" alone.
        std::string described = type == REG_BINARY ? "hex:" : "type " + std::to_string(type) + ":";
        for (DWORD i = 0; i < length; ++i) {
            std::snprintf(text, sizeof text, i == 0 ? "%02x" : " %02x", data[i]);
            described += text;
        }
        return described;
    }

    // These are static so the folder and its path outlive single tests and are shared by the whole
    // suite. Declaring them inline lets the header define them.
    static inline std::unique_ptr<test_support::TemporaryFolder> temporary;
    static inline std::string folder;
};
