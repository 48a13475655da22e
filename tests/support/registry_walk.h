// One walk over a registry subtree for the tests that picture what a registration wrote; each
// picture keeps its own text.
#pragma once

#include <windows.h>

#include <string>

namespace test_support {

// Visits the key open as `key`, named `path`, and everything beneath it in the store's order: the
// key's values first (onValue(path, name, type, data, size); a value longer than 16 KiB ends the
// key's values), then each subkey, named "path\name" ("name" beneath the unnamed top), with
// onKey(subpath, opened) and, when it could be opened, what is beneath it.
template <class OnValue, class OnKey>
void WalkRegistryTree(HKEY key, const std::string& path, OnValue&& onValue, OnKey&& onKey)
{
    for (DWORD index = 0;; ++index) {
        char name[16384];
        DWORD nameLength = sizeof name;
        BYTE data[16384];
        DWORD dataLength = sizeof data;
        DWORD type = 0;
        if (RegEnumValueA(key, index, name, &nameLength, nullptr, &type, data, &dataLength) != ERROR_SUCCESS)
            break;
        onValue(path, std::string(name, nameLength), type, static_cast<const BYTE*>(data), dataLength);
    }
    for (DWORD index = 0;; ++index) {
        char name[16384];
        DWORD nameLength = sizeof name;
        if (RegEnumKeyExA(key, index, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        const std::string subpath = path.empty() ? std::string(name, nameLength) : path + "\\" + name;
        HKEY subkey = nullptr;
        const bool opened = RegOpenKeyExA(key, name, 0, KEY_READ, &subkey) == ERROR_SUCCESS;
        onKey(subpath, opened);
        if (opened) {
            WalkRegistryTree(subkey, subpath, onValue, onKey);
            RegCloseKey(subkey);
        }
    }
}

}  // namespace test_support
