// The key tree in the store: finding, adding and removing keys, the read-only marks, rights.
// Every function runs inside the caller's transaction.
#pragma once

#include "registry/registry_handles.h"
#include "registry/registry_names.h"
#include "registry/registry_store.h"

#include <optional>

namespace platform::registry {

// Rights that change a key or what it holds; a read-only key grants none of them.
constexpr REGSAM kChangingRights =
    KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC | WRITE_OWNER;

// The rights a request asks for, with the generic rights mapped to the key's own and the
// view-selection bits (which select nothing here) removed. MAXIMUM_ALLOWED gives every right
// the key grants.
REGSAM RequestedRights(REGSAM samDesired, bool readOnly);

// ERROR_KEY_DELETED when the key is gone (another handle or process removed it).
LSTATUS CheckExists(Store& store, KeyId key);

// The subkey of that name; ERROR_FILE_NOT_FOUND when there is none.
LSTATUS FindSubkey(Store& store, KeyId parent, const StoredName& name, KeyId& out);

// Follows a path of names down from `key`; ERROR_FILE_NOT_FOUND at the first missing one.
LSTATUS FindPath(Store& store, KeyId key, const std::vector<StoredName>& path, KeyId& out);

// True when the key or a key above it is marked read-only.
LSTATUS IsReadOnly(Store& store, KeyId key, bool& readOnly);

LSTATUS SetReadOnlyMark(Store& store, KeyId key, bool readOnly);

LSTATUS AddSubkey(Store& store, KeyId parent, const StoredName& name, const std::optional<std::string>& keyClass,
                  KeyId& out);

// Sets the key's last-write time to now.
LSTATUS MarkWritten(Store& store, KeyId key);

LSTATUS HasSubkeys(Store& store, KeyId key, bool& hasSubkeys);

KeyId ParentOf(Store& store, KeyId key);

// Removes a key that has no subkeys, with its values.
LSTATUS RemoveKey(Store& store, KeyId key);

}  // namespace platform::registry
