// The registry entries that the component runtime and the Automation library keep beneath
// HKEY_CLASSES_ROOT (classes, ProgIDs, component categories, type libraries and interfaces):
// keys named for GUIDs, created beneath a parent, and string values read and written.
#pragma once

#include <numbrel_owners.h>
#include <windows.h>

namespace platform {

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", the name of a key named for a GUID.
struct GuidKeyName {
    static constexpr int kLength = 39;  // with the terminator

    explicit GuidKeyName(REFGUID id) noexcept { StringFromGUID2(id, text, kLength); }

    OLECHAR text[kLength];
};

// Creates `path` beneath `parent`, or opens it when it is there, non-volatile, with `access`; the
// key goes to `key`. The registry's code.
LSTATUS CreateKey(HKEY parent, LPCWSTR path, REGSAM access, numbrel::UniqueRegistryKey& key);

// Sets the value `name` of `key` (null: the default value) to the string of `length` units at
// `text` and a terminating NUL. The registry's code.
LSTATUS SetTextValue(HKEY key, LPCWSTR name, const char16_t* text, size_t length);

// How many subkeys and values `key` holds (either place may be null). The registry's code.
LSTATUS CountEntries(HKEY key, DWORD* subkeys, DWORD* values);

enum class RegistryTextRead {
    found,         // the key and its string value are there
    keyMissing,    // no such key
    valueMissing,  // the key is there, without a string default value
    failed,        // the store could not be read
};

// The default value of `path` beneath `parent` into `text`, when it is a string (REG_SZ or
// REG_EXPAND_SZ, in `type`, not expanded), up to its first NUL. `Text` is a basic_string of
// char16_t; its allocator's failure passes to the caller.
template <typename Text>
RegistryTextRead ReadDefaultText(HKEY parent, LPCWSTR path, Text& text, DWORD& type)
{
    numbrel::UniqueRegistryKey key;
    const LSTATUS opened = RegOpenKeyExW(parent, path, 0, KEY_QUERY_VALUE, key.Put());
    if (opened == ERROR_FILE_NOT_FOUND)
        return RegistryTextRead::keyMissing;
    if (opened != ERROR_SUCCESS)
        return RegistryTextRead::failed;
    type = REG_NONE;
    DWORD size = 0;
    LSTATUS status = RegQueryValueExW(key.Get(), nullptr, nullptr, &type, nullptr, &size);
    Text value;
    // The value may grow between the two calls when another process writes it.
    while (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) {
        value.assign(size / sizeof(char16_t) + 1, u'\0');
        size = DWORD(value.size() * sizeof(char16_t));
        status = RegQueryValueExW(key.Get(), nullptr, nullptr, &type, reinterpret_cast<LPBYTE>(value.data()), &size);
        if (status == ERROR_SUCCESS)
            break;
    }
    if (status == ERROR_FILE_NOT_FOUND || (status == ERROR_SUCCESS && type != REG_SZ && type != REG_EXPAND_SZ))
        return RegistryTextRead::valueMissing;
    if (status != ERROR_SUCCESS)
        return RegistryTextRead::failed;
    value.resize(size / sizeof(char16_t));
    text.assign(value.c_str());
    return RegistryTextRead::found;
}

}  // namespace platform
