// Keys: open, create, close, remove, enumerate, describe; and the read-only marks.
#include "registry/registry_call.h"
#include "registry/registry_text.h"

#include <numbrel_registry.h>

#include <algorithm>

namespace platform::registry {
namespace {

// What RegEnumKeyEx reports of one subkey.
struct SubkeyEntry {
    std::u16string name;
    std::u16string keyClass;
    sqlite3_int64 written = 0;
};

// Fetches the subkey at position `index` among the children of the handle's key, ordered by folded
// name and then by id, so the order ignores case. For example, children "beta" and "Alpha" fold to
// "BETA" and "ALPHA", so index 0 is "Alpha" and index 2 gives ERROR_NO_MORE_ITEMS. Each call runs
// its own read transaction, so keys added or removed between calls shift the positions.
LSTATUS EnumSubkey(HKEY hKey, DWORD index, SubkeyEntry& entry)
{
    return RunCall(hKey, Transaction::Kind::Read, [&](Store& store, const OpenKey& key) -> LSTATUS {
        // Enumeration needs KEY_ENUMERATE_SUB_KEYS on the handle; the subkeys' own rights are not
        // consulted.
        if ((key.access & KEY_ENUMERATE_SUB_KEYS) == 0)
            return ERROR_ACCESS_DENIED;
        LSTATUS error;
        Statement query(store.Prepare(
            "SELECT name, class, written FROM keys WHERE parent = ?1 ORDER BY folded, id LIMIT 1 OFFSET ?2", error));
        if (error != ERROR_SUCCESS)
            return error;
        query.Bind(1, key.key);
        query.Bind(2, sqlite3_int64(index));
        // SQLITE_DONE means the offset is past the last child, which ends a caller's enumeration
        // loop.
        const int step = query.Step();
        if (step == SQLITE_DONE)
            return ERROR_NO_MORE_ITEMS;
        if (step != SQLITE_ROW)
            return FromSqlite(step);
        entry.name = FromStored(query.Text(0));
        entry.keyClass = FromStored(query.Text(1));
        entry.written = query.Int(2);
        return ERROR_SUCCESS;
    });
}

// RegEnumKeyEx in either width.
template <class Char>
LSTATUS EnumKeyIn(HKEY hKey, DWORD dwIndex, Char* lpName, LPDWORD lpcchName, LPDWORD lpReserved, Char* lpClass,
                  LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) noexcept
{
    // The conversions below allocate, and the function is noexcept, so an allocation failure must
    // become a status here rather than escape.
    try {
        // lpClass without its count is refused; a count without lpClass is allowed and only
        // receives the class length.
        if (lpName == nullptr || lpcchName == nullptr || lpReserved != nullptr ||
            (lpClass != nullptr && lpcchClass == nullptr))
            return ERROR_INVALID_PARAMETER;
        SubkeyEntry entry;
        const LSTATUS result = EnumSubkey(hKey, dwIndex, entry);
        if (result != ERROR_SUCCESS)
            return result;
        const std::basic_string<Char> name = InWidth<Char>(entry.name);
        const std::basic_string<Char> keyClass = InWidth<Char>(entry.keyClass);
        // Both lengths must leave room for the terminator: a 3-unit name needs *lpcchName of at
        // least 4. When either buffer is short, nothing is copied and the counts are left as they
        // were.
        if (name.size() >= *lpcchName || (lpClass != nullptr && keyClass.size() >= *lpcchClass))
            return ERROR_MORE_DATA;
        // CopyName runs only after the size check above, so its result is not examined here.
        CopyName(name, lpName, lpcchName);
        if (lpClass != nullptr)
            CopyName(keyClass, lpClass, lpcchClass);
        else if (lpcchClass != nullptr)
            *lpcchClass = DWORD(keyClass.size());
        if (lpftLastWriteTime != nullptr)
            *lpftLastWriteTime = ToFileTime(entry.written);
        return ERROR_SUCCESS;
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

// What RegQueryInfoKey reports; lengths are in the caller's width (narrow bytes or UTF-16 units).
struct KeyInfo {
    std::u16string keyClass;
    // Counts only direct children of the key; deeper keys are not included.
    DWORD subkeys = 0;
    DWORD maxSubkeyName = 0;
    DWORD maxSubkeyClass = 0;
    DWORD values = 0;
    DWORD maxValueName = 0;
    // Largest value data in bytes, whatever the value's type.
    DWORD maxValueData = 0;
    sqlite3_int64 written = 0;
};

template <class Char>
DWORD LengthIn(const std::string& stored)
{
    // The length as the caller will see it, not the stored UTF-8 byte count: a stored 2-byte é
    // counts as 1 for the wide forms.
    return DWORD(InWidth<Char>(FromStored(stored)).size());
}

// Fills `info` in one read transaction, so the class, counts and maximums all come from one state
// of the store. Char only picks the width used for the name lengths.
template <class Char>
LSTATUS DescribeKey(HKEY hKey, KeyInfo& info)
{
    return RunCall(hKey, Transaction::Kind::Read, [&](Store& store, const OpenKey& key) -> LSTATUS {
        // The call needs KEY_QUERY_VALUE, not KEY_ENUMERATE_SUB_KEYS, even though subkeys are
        // counted.
        if ((key.access & KEY_QUERY_VALUE) == 0)
            return ERROR_ACCESS_DENIED;
        LSTATUS error;
        Statement self(store.Prepare("SELECT class, written FROM keys WHERE id = ?1", error));
        if (error != ERROR_SUCCESS)
            return error;
        self.Bind(1, key.key);
        int step = self.Step();
        // When there is no row for the handle's own key, the key was removed after the handle was
        // opened. The handle is still accepted and reports ERROR_KEY_DELETED.
        if (step != SQLITE_ROW)
            return step == SQLITE_DONE ? LSTATUS{ERROR_KEY_DELETED} : FromSqlite(step);
        info.keyClass = FromStored(self.Text(0));
        info.written = self.Int(1);

        Statement subkeys(store.Prepare("SELECT name, class FROM keys WHERE parent = ?1", error));
        if (error != ERROR_SUCCESS)
            return error;
        subkeys.Bind(1, key.key);
        // The maximums start at 0, so a key without subkeys reports 0 for both.
        while ((step = subkeys.Step()) == SQLITE_ROW) {
            ++info.subkeys;
            info.maxSubkeyName = std::max(info.maxSubkeyName, LengthIn<Char>(subkeys.Text(0)));
            info.maxSubkeyClass = std::max(info.maxSubkeyClass, LengthIn<Char>(subkeys.Text(1)));
        }
        // A loop that stopped on anything but SQLITE_DONE hit an error, and the partial counts are
        // dropped.
        if (step != SQLITE_DONE)
            return FromSqlite(step);

        // length(CAST(data AS BLOB)) gives byte lengths even for data that SQLite holds as text.
        Statement values(store.Prepare("SELECT name, length(CAST(data AS BLOB)) FROM vals WHERE key = ?1", error));
        if (error != ERROR_SUCCESS)
            return error;
        values.Bind(1, key.key);
        while ((step = values.Step()) == SQLITE_ROW) {
            ++info.values;
            info.maxValueName = std::max(info.maxValueName, LengthIn<Char>(values.Text(0)));
            info.maxValueData = std::max(info.maxValueData, DWORD(values.Int(1)));
        }
        return step == SQLITE_DONE ? LSTATUS{ERROR_SUCCESS} : FromSqlite(step);
    });
}

// RegQueryInfoKey in either width.
template <class Char>
LSTATUS QueryInfoIn(HKEY hKey, Char* lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                    LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen,
                    LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime) noexcept
{
    try {
        // Unlike RegEnumKeyEx, no output is required; every count pointer may be null.
        if (lpReserved != nullptr || (lpClass != nullptr && lpcchClass == nullptr))
            return ERROR_INVALID_PARAMETER;
        KeyInfo info;
        const LSTATUS result = DescribeKey<Char>(hKey, info);
        if (result != ERROR_SUCCESS)
            return result;
        const std::basic_string<Char> keyClass = InWidth<Char>(info.keyClass);
        if (lpClass != nullptr) {
            // CopyName fails when the buffer is short. The needed length, without terminator, is
            // then written and no other output is filled.
            if (CopyName(keyClass, lpClass, lpcchClass) != ERROR_SUCCESS) {
                *lpcchClass = DWORD(keyClass.size());
                return ERROR_MORE_DATA;
            }
        } else if (lpcchClass != nullptr) {
            *lpcchClass = DWORD(keyClass.size());
        }
        if (lpcSubKeys != nullptr)
            *lpcSubKeys = info.subkeys;
        if (lpcbMaxSubKeyLen != nullptr)
            *lpcbMaxSubKeyLen = info.maxSubkeyName;
        if (lpcbMaxClassLen != nullptr)
            *lpcbMaxClassLen = info.maxSubkeyClass;
        if (lpcValues != nullptr)
            *lpcValues = info.values;
        if (lpcbMaxValueNameLen != nullptr)
            *lpcbMaxValueNameLen = info.maxValueName;
        if (lpcbMaxValueLen != nullptr)
            *lpcbMaxValueLen = info.maxValueData;
        if (lpcbSecurityDescriptor != nullptr)
            *lpcbSecurityDescriptor = 0;  // the store keeps no security descriptors
        if (lpftLastWriteTime != nullptr)
            *lpftLastWriteTime = ToFileTime(info.written);
        return ERROR_SUCCESS;
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

// A new handle on `target` with the rights that `samDesired` asks for, refused when they would
// change a key that is read-only.
LSTATUS HandOutKey(Store& store, KeyId target, REGSAM samDesired, HKEY& opened)
{
    bool readOnly = false;
    const LSTATUS checked = IsReadOnly(store, target, readOnly);
    if (checked != ERROR_SUCCESS)
        return checked;
    // The read-only mark is found first because RequestedRights takes it into account.
    const REGSAM rights = RequestedRights(samDesired, readOnly);
    // The call is refused only when the rights RequestedRights returns still include a changing
    // right.
    if (readOnly && (rights & kChangingRights) != 0)
        return ERROR_ACCESS_DENIED;
    // AddHandle returns null only when the table holds 2^24 slots and none is free. That case is
    // reported as lack of memory.
    opened = AddHandle(target, rights);
    return opened != nullptr ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY;
}

}  // namespace
}  // namespace platform::registry

using namespace platform::registry;

// ulOptions is ignored. The new handle's rights come from samDesired and the key's read-only mark;
// the rights of hKey itself are not checked.
LSTATUS WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult)
{
    // phkResult is cleared first so that every later failure leaves it null.
    if (phkResult == nullptr)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    std::vector<StoredName> path;
    // Names are split and checked before RunCall is entered, so a malformed path fails without
    // touching the store.
    const LSTATUS checked = SplitKeyPath(lpSubKey, path);
    if (checked != ERROR_SUCCESS)
        return checked;
    HKEY opened = nullptr;
    // The second callable closes the handle this call made; RunCall decides when to run it.
    const LSTATUS result = RunCall(
        hKey, Transaction::Kind::Read,
        [&](Store& store, const OpenKey& parent) -> LSTATUS {
            KeyId target;
            const LSTATUS found = FindPath(store, parent.key, path, target);
            if (found != ERROR_SUCCESS)
                return found;
            return HandOutKey(store, target, samDesired, opened);
        },
        [&] { RemoveHandle(opened); });
    if (result == ERROR_SUCCESS)
        *phkResult = opened;
    return result;
}

// A null lpSubKey widens to an empty string and so opens the key itself, as the wide form does
// with null.
LSTATUS WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult)
{
    try {
        const std::u16string subKey = WidenAnsi(lpSubKey);
        return RegOpenKeyExW(hKey, subKey.c_str(), ulOptions, samDesired, phkResult);
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

LSTATUS WINAPI RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR lpClass, DWORD dwOptions, REGSAM samDesired,
                               LPSECURITY_ATTRIBUTES, PHKEY phkResult, LPDWORD lpdwDisposition)
{
    // Unlike RegOpenKeyExW, a null lpSubKey is refused. An empty one opens hKey's own key, with
    // disposition REG_OPENED_EXISTING_KEY.
    if (phkResult == nullptr || lpSubKey == nullptr)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    // Volatile keys are kept like the others: the store has no notion of a restart.
    if ((dwOptions & ~DWORD(REG_OPTION_VOLATILE)) != 0)
        return ERROR_INVALID_PARAMETER;
    std::vector<StoredName> path;
    LSTATUS result = SplitKeyPath(lpSubKey, path);
    if (result != ERROR_SUCCESS)
        return result;
    std::optional<std::string> keyClass;
    // An empty class is treated as no class, the same as a null lpClass.
    if (lpClass != nullptr && lpClass[0] != 0) {
        StoredName stored;
        result = ToStoredName(std::u16string(lpClass), stored);
        if (result != ERROR_SUCCESS)
            return result;
        keyClass = stored.text;
    }
    HKEY opened = nullptr;
    bool created = false;
    result = RunCall(
        hKey, Transaction::Kind::Write,
        [&](Store& store, const OpenKey& parent) -> LSTATUS {
            // Walks the path one level at a time and creates each missing level under the previous
            // one. For example, "A\B\C" with only A present creates B and then C.
            KeyId target = parent.key;
            for (const StoredName& name : path) {
                KeyId child;
                LSTATUS step = FindSubkey(store, target, name, child);
                if (step == ERROR_FILE_NOT_FOUND) {
                    // The right to create is checked on the handle passed in, for every level
                    // made, including those below the first.
                    if ((parent.access & KEY_CREATE_SUB_KEY) == 0)
                        return ERROR_ACCESS_DENIED;
                    // The read-only mark is checked on the level that would receive the new
                    // subkey.
                    bool readOnly = false;
                    step = IsReadOnly(store, target, readOnly);
                    if (step != ERROR_SUCCESS)
                        return step;
                    if (readOnly)
                        return ERROR_ACCESS_DENIED;
                    // Every level created here gets the same class.
                    step = AddSubkey(store, target, name, keyClass, child);
                    // This is set when any level is made; the last level is then new as well,
                    // since nothing can exist below a missing key.
                    created = true;
                }
                if (step != ERROR_SUCCESS)
                    return step;
                target = child;
            }
            return HandOutKey(store, target, samDesired, opened);
        },
        [&] { RemoveHandle(opened); });
    if (result != ERROR_SUCCESS)
        return result;
    *phkResult = opened;
    if (lpdwDisposition != nullptr)
        *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions,
                               REGSAM samDesired, LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                               LPDWORD lpdwDisposition)
{
    // Checked here because WidenAnsi turns null into an empty path, which RegCreateKeyExW would
    // accept as hKey's own key.
    if (lpSubKey == nullptr)
        return ERROR_INVALID_PARAMETER;
    try {
        const std::u16string subKey = WidenAnsi(lpSubKey);
        std::u16string keyClass = WidenAnsi(lpClass);
        // A null lpClass stays null; a non-null one is passed as its widened copy.
        return RegCreateKeyExW(hKey, subKey.c_str(), Reserved, lpClass != nullptr ? keyClass.data() : nullptr,
                               dwOptions, samDesired, lpSecurityAttributes, phkResult, lpdwDisposition);
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

LSTATUS WINAPI RegCloseKey(HKEY hKey)
{
    // The handle table is used only under the registry lock. The store need not be open to close a
    // handle.
    std::lock_guard lock(Store::Lock());
    return RemoveHandle(hKey);
}

LSTATUS WINAPI RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey)
{
    if (lpSubKey == nullptr)
        return ERROR_INVALID_PARAMETER;
    std::vector<StoredName> path;
    const LSTATUS checked = SplitKeyPath(lpSubKey, path);
    if (checked != ERROR_SUCCESS)
        return checked;
    // As on Windows, removing a key needs no rights on the handle it is named from: the key
    // itself must grant removal (not read-only, not a root) and hold no subkeys.
    return RunCall(hKey, Transaction::Kind::Write, [&](Store& store, const OpenKey& parent) -> LSTATUS {
        KeyId target;
        LSTATUS result = FindPath(store, parent.key, path, target);
        if (result != ERROR_SUCCESS)
            return result;
        // Ids up to the last root are the predefined roots, which are never removed.
        if (target < kFirstRootId + kRootCount)
            return ERROR_ACCESS_DENIED;
        bool readOnly = false;
        result = IsReadOnly(store, target, readOnly);
        if (result != ERROR_SUCCESS)
            return result;
        bool hasSubkeys = false;
        result = HasSubkeys(store, target, hasSubkeys);
        if (result != ERROR_SUCCESS)
            return result;
        // Both refusals give ERROR_ACCESS_DENIED, so callers cannot tell a read-only key from one
        // with subkeys.
        if (readOnly || hasSubkeys)
            return ERROR_ACCESS_DENIED;
        // Handles still open on the removed key stay in the table; DescribeKey then reports
        // ERROR_KEY_DELETED for them.
        return RemoveKey(store, target);
    });
}

LSTATUS WINAPI RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey)
{
    // Without this check, a null name would widen to an empty path and name the key that hKey
    // itself refers to.
    if (lpSubKey == nullptr)
        return ERROR_INVALID_PARAMETER;
    try {
        return RegDeleteKeyW(hKey, WidenAnsi(lpSubKey).c_str());
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

LSTATUS WINAPI RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                             LPWSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime)
{
    // LPWSTR is passed as char16_t*, so the two are the same type on this platform.
    return EnumKeyIn<char16_t>(hKey, dwIndex, lpName, lpcchName, lpReserved, lpClass, lpcchClass, lpftLastWriteTime);
}

LSTATUS WINAPI RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                             LPSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime)
{
    return EnumKeyIn<char>(hKey, dwIndex, lpName, lpcchName, lpReserved, lpClass, lpcchClass, lpftLastWriteTime);
}

LSTATUS WINAPI RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                                LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                                LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                                PFILETIME lpftLastWriteTime)
{
    return QueryInfoIn<char16_t>(hKey, lpClass, lpcchClass, lpReserved, lpcSubKeys, lpcbMaxSubKeyLen, lpcbMaxClassLen,
                                 lpcValues, lpcbMaxValueNameLen, lpcbMaxValueLen, lpcbSecurityDescriptor,
                                 lpftLastWriteTime);
}

LSTATUS WINAPI RegQueryInfoKeyA(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                                LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                                LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                                PFILETIME lpftLastWriteTime)
{
    return QueryInfoIn<char>(hKey, lpClass, lpcchClass, lpReserved, lpcSubKeys, lpcbMaxSubKeyLen, lpcbMaxClassLen,
                             lpcValues, lpcbMaxValueNameLen, lpcbMaxValueLen, lpcbSecurityDescriptor,
                             lpftLastWriteTime);
}

// Sets or clears the read-only mark on hKey's key or on a subkey. No rights on the handle are
// checked, and a null or empty subKey marks the key itself.
LSTATUS WINAPI PlatformSetRegistryKeyReadOnly(HKEY key, LPCSTR subKey, BOOL readOnly)
{
    try {
        std::vector<StoredName> path;
        const LSTATUS checked = SplitKeyPath(WidenAnsi(subKey).c_str(), path);
        if (checked != ERROR_SUCCESS)
            return checked;
        // Admin transactions are not counted by PlatformFailRegistryWritesAfter, which only fails
        // Write commits. A store this process can only read refuses them at the start.
        return RunCall(key, Transaction::Kind::Admin, [&](Store& store, const OpenKey& parent) -> LSTATUS {
            KeyId target;
            const LSTATUS found = FindPath(store, parent.key, path, target);
            if (found != ERROR_SUCCESS)
                return found;
            // readOnly is a BOOL, so any non-zero value sets the mark.
            return SetReadOnlyMark(store, target, readOnly != FALSE);
        });
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}
