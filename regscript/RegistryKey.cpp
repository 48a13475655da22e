#include "RegistryKey.h"

namespace {

// Room for a subkey name as the registry enumerates it: 255 UTF-16 units of up to three bytes each
// in the ANSI code page, and the NUL.
const DWORD SubkeyNameRoom = 255 * 3 + 1;

// Room for a value name as the registry enumerates it.
const DWORD ValueNameRoom = 4096;

}  // namespace

LONG RegistryKey::OpenKey(HKEY parent, LPCSTR name, REGSAM access)
{
    HKEY opened = nullptr;
    const LONG code = RegOpenKeyExA(parent, name, 0, access, &opened);
    if (code != ERROR_SUCCESS)
        return code;
    return Replace(opened);
}

LONG RegistryKey::CreateKey(HKEY parent, LPCSTR name)
{
    HKEY created = nullptr;
    DWORD disposition = 0;
    const LONG code = RegCreateKeyExA(parent, name, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                                      &created, &disposition);
    if (code != ERROR_SUCCESS)
        return code;
    return Replace(created);
}

LONG RegistryKey::CloseKey()
{
    if (handle == nullptr)
        return ERROR_SUCCESS;
    const LONG code = RegCloseKey(handle);
    handle = nullptr;
    return code;
}

LONG RegistryKey::Replace(HKEY key)
{
    const LONG code = CloseKey();
    handle = key;
    return code;
}

LONG DeleteTree(HKEY parent, LPCSTR name)
{
    RegistryKey key;
    LONG code = key.OpenKey(parent, name, KEY_READ | KEY_WRITE);
    if (code != ERROR_SUCCESS)
        return code;

    // Always index 0: each subkey removed gives its place to the next.
    CHAR subkey[SubkeyNameRoom];
    DWORD length = SubkeyNameRoom;
    FILETIME lastWrite;
    while (RegEnumKeyExA(key.Handle(), 0, subkey, &length, nullptr, nullptr, nullptr, &lastWrite) == ERROR_SUCCESS) {
        code = DeleteTree(key.Handle(), subkey);
        if (code != ERROR_SUCCESS)
            return code;
        length = SubkeyNameRoom;
    }
    key.CloseKey();
    return RegDeleteKeyA(parent, name);
}

bool HoldsSubkeys(HKEY key)
{
    DWORD subkeys = 0;
    if (RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr) != ERROR_SUCCESS)
        return false;
    return subkeys >= 1;
}

bool HoldsNamedValues(HKEY key)
{
    DWORD values = 0;
    if (RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                         nullptr) != ERROR_SUCCESS)
        return false;
    if (values == 0)
        return false;
    if (values >= 2)
        return true;
    // One value: a named one, or the default value (whose name is empty).
    CHAR name[ValueNameRoom];
    DWORD length = ValueNameRoom;
    if (RegEnumValueA(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        return false;
    return name[0] != '\0';
}
