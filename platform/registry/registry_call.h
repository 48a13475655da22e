// The frame of every registry call that works on a key: the handle, the store, one transaction.
#pragma once

#include "registry/registry_tree.h"

#include <new>

namespace platform::registry {

// Keeps a call's failure that came from the store (it could not be opened, read, locked, written
// or committed) for PlatformTakeRegistryStoreFailure; failures about the keys themselves (missing,
// removed, with subkeys, read-only) are answers, not lost calls.
inline LSTATUS KeepStoreFailure(LSTATUS result)
{
    if (result != ERROR_SUCCESS)
        NoteStoreFailure(result);
    return result;
}

inline bool IsStoreFailure(LSTATUS result)
{
    switch (result) {
    case ERROR_DISK_FULL:
    case ERROR_REGISTRY_IO_FAILED:
    case ERROR_REGISTRY_CORRUPT:
    case ERROR_BUSY:
    case ERROR_NOT_ENOUGH_MEMORY: return true;
    default: return false;
    }
}

// Resolves `handle` (ERROR_INVALID_HANDLE), opens the store, starts a transaction of `kind`,
// checks that the key still exists (ERROR_KEY_DELETED), and runs `body(store, key)`; commits when
// the body succeeds, rolls back otherwise. `undo()` runs when the commit fails after a successful
// body, to take back what the body did outside the store. Never throws.
template <class Body, class Undo>
LSTATUS RunCall(HKEY handle, Transaction::Kind kind, Body&& body, Undo&& undo) noexcept
{
    try {
        std::lock_guard lock(Store::Lock());
        OpenKey key;
        LSTATUS result = ResolveHandle(handle, key);
        if (result != ERROR_SUCCESS)
            return result;
        Store& store = Store::Instance();
        result = store.EnsureOpen();
        if (result != ERROR_SUCCESS)
            return KeepStoreFailure(result);
        Transaction transaction(store, kind);
        if (transaction.Started() != ERROR_SUCCESS)
            return KeepStoreFailure(transaction.Started());
        result = CheckExists(store, key.key);
        if (result == ERROR_SUCCESS)
            result = body(store, key);
        if (result != ERROR_SUCCESS)
            return IsStoreFailure(result) ? KeepStoreFailure(result) : result;
        result = transaction.Commit();
        if (result != ERROR_SUCCESS)
            undo();
        return KeepStoreFailure(result);
    } catch (const std::bad_alloc&) {
        return KeepStoreFailure(ERROR_NOT_ENOUGH_MEMORY);
    }
}

template <class Body>
LSTATUS RunCall(HKEY handle, Transaction::Kind kind, Body&& body) noexcept
{
    return RunCall(handle, kind, std::forward<Body>(body), [] {});
}

}  // namespace platform::registry
