// Tests of the component runtime read the class registrations from a registry store of their own:
// NUMBREL_REGISTRY names a file in a temporary folder before the first registry call of the
// program, and every test starts on a new, empty store there.
#pragma once

#include <temporary_registry.h>

#include <string>

namespace class_registry {

using test_support::TemporaryRegistryFolder;
using Test = test_support::TemporaryRegistryTest;

// Creates HKEY_CLASSES_ROOT\`path`, without a default value.
inline void CreateClassKey(const std::string& path)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS)
        << path;
    RegCloseKey(key);
}

// Writes HKEY_CLASSES_ROOT\`path` with `value` as its default value.
inline void SetClassKey(const std::string& path, const std::string& value, DWORD type = REG_SZ)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS)
        << path;
    EXPECT_EQ(
        RegSetValueExA(key, nullptr, 0, type, reinterpret_cast<const BYTE*>(value.c_str()), DWORD(value.size() + 1)),
        ERROR_SUCCESS)
        << path;
    RegCloseKey(key);
}

inline std::string ClassKey(REFCLSID classId, const std::string& subKey = "")
{
    OLECHAR wide[39];
    StringFromGUID2(classId, wide, 39);
    std::string path = "CLSID\\";
    for (int i = 0; i < 38; ++i)
        path += char(wide[i]);
    return subKey.empty() ? path : path + "\\" + subKey;
}

}  // namespace class_registry
