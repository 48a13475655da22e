// Registry key helpers of the script walk: an owner of one open key, the removal of a whole
// subtree, and two questions about what a key holds. Every operation answers with the registry's
// own error code (ERROR_SUCCESS, 0, on success) and leaves the decisions to the walk.
#pragma once

#include <windows.h>

class RegistryKey {
public:
    RegistryKey() : handle(nullptr) {}
    ~RegistryKey() { CloseKey(); }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    // Opens `name` under `parent` and holds it in place of the key held before, which is closed
    // only once the new key is open. The open's code on failure (the old key stays held),
    // otherwise the code of closing the old key.
    LONG OpenKey(HKEY parent, LPCSTR name, REGSAM access);

    // Creates `name` under `parent`, or opens it when it exists, with full access; otherwise as
    // OpenKey.
    LONG CreateKey(HKEY parent, LPCSTR name);

    // Closes the key held, if any; afterwards nothing is held.
    LONG CloseKey();

    HKEY Handle() const { return handle; }

private:
    // Holds `key`, closing the key held before; the close code.
    LONG Replace(HKEY key);

    HKEY handle;
};

// Removes `name` under `parent` with everything beneath it, deepest keys first. Stops at the first
// key that cannot be opened or removed and answers its code; what was removed before stays removed.
LONG DeleteTree(HKEY parent, LPCSTR name);

// True when `key` has at least one subkey; false also when the question cannot be answered.
bool HoldsSubkeys(HKEY key);

// True when `key` holds a value other than a lone default value.
bool HoldsNamedValues(HKEY key);
