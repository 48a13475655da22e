// Registration tests work on registry stores of their own in a temporary folder (TemporaryRegistryFolder(), Test),
// and read back what a registration wrote as a sorted picture of a root's keys and values.
#pragma once

#include <registry_walk.h>
#include <temporary_registry.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace registration_test {

using test_support::TemporaryRegistryFolder;
using Test = test_support::TemporaryRegistryTest;

// Every key under `root` as "path", every value as "path|name=text" (strings) or "path|name#type".
inline void Picture(HKEY key, const std::string& path, std::vector<std::string>& lines)
{
    test_support::WalkRegistryTree(
        key, path,
        [&](const std::string& keyPath, const std::string& name, DWORD type, const BYTE* data, DWORD) {
            const std::string valueName = name.empty() ? "@" : name;
            if (type == REG_SZ)
                lines.push_back(keyPath + "|" + valueName + "=" + reinterpret_cast<const char*>(data));
            else
                lines.push_back(keyPath + "|" + valueName + "#" + std::to_string(type));
        },
        [&](const std::string& keyPath, bool) { lines.push_back(keyPath); });
}

inline std::vector<std::string> Picture(HKEY root)
{
    std::vector<std::string> lines;
    Picture(root, "", lines);
    std::sort(lines.begin(), lines.end());
    return lines;
}

inline std::string ReadDefault(HKEY root, const std::string& path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return "<missing>";
    char data[4096] = {};
    DWORD length = sizeof data;
    DWORD type = 0;
    const LSTATUS status = RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(data), &length);
    RegCloseKey(key);
    return status == ERROR_SUCCESS ? std::string(data) : "<no value>";
}

// Numbrel's type library, and the path registered for its version 1.0 (English), or
// "<not registered>".
inline const GUID kLibraryId = {0xC41E9B07, 0x2D86, 0x4F53, {0xB7, 0xA9, 0x0E, 0x5C, 0x3D, 0x18, 0xF2, 0x64}};

inline std::string RegisteredLibraryPath()
{
    BSTR path = nullptr;
    if (FAILED(QueryPathOfRegTypeLib(kLibraryId, 1, 0, 0x409, &path)))
        return "<not registered>";
    std::string narrow(path, path + SysStringLen(path));
    SysFreeString(path);
    return narrow;
}

}  // namespace registration_test
