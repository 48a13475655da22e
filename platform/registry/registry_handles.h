// Key handles of this process: each names a key of the store by its row id, with the rights it
// was opened with. Used only under the registry lock.
#pragma once

#include "registry/registry_store.h"

namespace platform::registry {

struct OpenKey {
    KeyId key = 0;
    REGSAM access = 0;
};

// The key and rights behind a handle: a predefined root (full access) or a handle that this
// process opened and has not closed. ERROR_INVALID_HANDLE otherwise.
LSTATUS ResolveHandle(HKEY handle, OpenKey& out);

// A new handle for `key`; null when no more can be made.
HKEY AddHandle(KeyId key, REGSAM access);

// Closes a handle; ERROR_SUCCESS for a predefined root (nothing to close), ERROR_INVALID_HANDLE
// for a handle that is not open.
LSTATUS RemoveHandle(HKEY handle);

// Closes every handle (the store they point into is going away).
void ClearHandles();

}  // namespace platform::registry
