/*
 * Thin wrappers over three Win32 registry calls, each returning the raw LSTATUS for the caller to
 * turn into a result.
 */
#include "com/registry_entries.h"

LSTATUS platform::CreateKey(HKEY parent, LPCWSTR path, REGSAM access, numbrel::UniqueRegistryKey& key)
{
    return RegCreateKeyExW(parent, path, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, key.Put(), nullptr);
}

LSTATUS platform::SetTextValue(HKEY key, LPCWSTR name, const char16_t* text, size_t length)
{
    // The byte count includes the terminator: a length of 3 gives (3 + 1) * 2 = 8 bytes.
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                          DWORD((length + 1) * sizeof(char16_t)));
}

LSTATUS platform::CountEntries(HKEY key, DWORD* subkeys, DWORD* values)
{
    // Asks only for the subkey and value counts; every other output is null.
    return RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, subkeys, nullptr, nullptr, values, nullptr, nullptr,
                            nullptr, nullptr);
}
