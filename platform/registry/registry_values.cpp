// Values: write, read, enumerate, remove. Text types are kept in UTF-16; the narrow forms convert
// them with the ANSI code page on the way in and out, every other type is kept as given.
#include "registry/registry_call.h"
#include "registry/registry_text.h"

#include <cstring>

namespace platform::registry {
namespace {

// One value as read from the store: its stored UTF-16 name, its type code and its raw data bytes.
// NarrowStringData may rewrite the bytes for narrow callers.
struct ValueEntry {
    std::u16string name;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

// A key that the handle may change: it was opened with `right`, and it is not read-only now.
LSTATUS CheckWritable(Store& store, const OpenKey& key, REGSAM right)
{
    // The handle's granted rights are checked first, so a handle without `right` is refused
    // without a store query.
    if ((key.access & right) == 0)
        return ERROR_ACCESS_DENIED;
    bool readOnly = false;
    const LSTATUS result = IsReadOnly(store, key.key, readOnly);
    if (result != ERROR_SUCCESS)
        return result;
    return readOnly ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
}

// Runs `change(store, key, name)` in one write transaction, once the value name is valid and the
// handle may change the key's values.
template <class Change>
LSTATUS ChangeValue(HKEY hKey, LPCWSTR valueName, Change&& change)
{
    StoredName name;
    const LSTATUS checked = ToValueName(valueName, name);
    if (checked != ERROR_SUCCESS)
        return checked;
    // The writability check and the change share one Write transaction. A read-only mark therefore
    // cannot appear between the check and the change.
    return RunCall(hKey, Transaction::Kind::Write, [&](Store& store, const OpenKey& key) -> LSTATUS {
        const LSTATUS writable = CheckWritable(store, key, KEY_SET_VALUE);
        if (writable != ERROR_SUCCESS)
            return writable;
        return change(store, key, name);
    });
}

LSTATUS WriteValue(HKEY hKey, LPCWSTR valueName, DWORD type, const BYTE* data, size_t size)
{
    return ChangeValue(hKey, valueName, [&](Store& store, const OpenKey& key, const StoredName& name) -> LSTATUS {
        LSTATUS result;
        // A value written again keeps its place in the enumeration order and its spelling.
        Statement upsert(store.Prepare("INSERT INTO vals(key, name, folded, type, data) VALUES (?1, ?2, ?3, ?4, ?5)"
                                       " ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type,"
                                       " data = excluded.data",
                                       result));
        if (result != ERROR_SUCCESS)
            return result;
        upsert.Bind(1, key.key);
        upsert.Bind(2, name.text);
        upsert.Bind(3, name.folded);
        // The type is stored as a 64-bit integer, and FindValue truncates it back to a DWORD.
        upsert.Bind(4, sqlite3_int64(type));
        upsert.BindBlob(5, data, size);
        const int step = upsert.Step();
        if (step != SQLITE_DONE)
            return FromSqlite(step);
        // The key's last-write time moves on every write, even when the new type and data equal
        // the old ones.
        return MarkWritten(store, key.key);
    });
}

// The value that `sql` finds under the key: it selects name, type and data, with the key as ?1 and
// `selector` as ?2. `whenNone` when it finds none.
template <class Selector>
LSTATUS FindValue(HKEY hKey, const char* sql, const Selector& selector, LSTATUS whenNone, ValueEntry& entry)
{
    return RunCall(hKey, Transaction::Kind::Read, [&](Store& store, const OpenKey& key) -> LSTATUS {
        // Reading checks only KEY_QUERY_VALUE. The read-only mark does not affect reads.
        if ((key.access & KEY_QUERY_VALUE) == 0)
            return ERROR_ACCESS_DENIED;
        LSTATUS error;
        Statement query(store.Prepare(sql, error));
        if (error != ERROR_SUCCESS)
            return error;
        query.Bind(1, key.key);
        // The selector is either the folded name (text) or an enumeration offset (integer), and
        // its type picks the matching Bind overload.
        query.Bind(2, selector);
        const int step = query.Step();
        if (step == SQLITE_DONE)
            return whenNone;
        if (step != SQLITE_ROW)
            return FromSqlite(step);
        entry.name = FromStored(query.Text(0));
        entry.type = DWORD(query.Int(1));
        entry.data = query.Blob(2);
        return ERROR_SUCCESS;
    });
}

LSTATUS ReadValue(HKEY hKey, LPCWSTR valueName, ValueEntry& entry)
{
    StoredName name;
    const LSTATUS checked = ToValueName(valueName, name);
    if (checked != ERROR_SUCCESS)
        return checked;
    return FindValue(hKey, "SELECT name, type, data FROM vals WHERE key = ?1 AND folded = ?2", name.folded,
                     ERROR_FILE_NOT_FOUND, entry);
}

// A narrow value name is converted with the ANSI code page.
LSTATUS ReadValue(HKEY hKey, LPCSTR valueName, ValueEntry& entry)
{
    // The widened name is a temporary that lives until the full expression ends, so its c_str
    // stays valid through the inner call.
    return ReadValue(hKey, WidenAnsi(valueName).c_str(), entry);
}

LSTATUS ReadValueAt(HKEY hKey, DWORD index, ValueEntry& entry)
{
    // OFFSET over rows ordered by id counts values in insertion order: index 0 is the oldest value
    // still present. After a deletion, later indices shift down by one. An index past the end
    // finds no row and yields ERROR_NO_MORE_ITEMS.
    return FindValue(hKey, "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY id LIMIT 1 OFFSET ?2",
                     sqlite3_int64(index), ERROR_NO_MORE_ITEMS, entry);
}

// Text data in the narrow form: the stored UTF-16 units converted with the ANSI code page (an odd
// trailing byte, which only a wide caller can store, is dropped).
void NarrowStringData(ValueEntry& entry)
{
    if (!IsStringType(entry.type))
        return;
    // For 7 stored bytes, 7 / 2 = 3 UTF-16 units are copied, and the seventh byte is left out.
    std::u16string wide(entry.data.size() / 2, u'\0');
    std::memcpy(wide.data(), entry.data.data(), wide.size() * sizeof(char16_t));
    const std::string narrow = NarrowAnsi(wide.data(), wide.size());
    // The converted bytes replace the data, so HandOutData reports the narrow byte count, not the
    // stored size.
    entry.data.assign(narrow.begin(), narrow.end());
}

// The size protocol of RegQueryValueEx and RegEnumValue.
LSTATUS HandOutData(const ValueEntry& entry, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData)
{
    if (lpType != nullptr)
        *lpType = entry.type;
    // The type is reported even when the data does not fit. With no data buffer, only the needed
    // size is reported and the call succeeds.
    const DWORD size = DWORD(entry.data.size());
    if (lpData == nullptr) {
        if (lpcbData != nullptr)
            *lpcbData = size;
        return ERROR_SUCCESS;
    }
    // With a 4-byte buffer and 10 bytes of data, *lpcbData becomes 10 and ERROR_MORE_DATA is
    // returned with nothing copied. A caller can retry with a buffer of that size.
    if (size > *lpcbData) {
        *lpcbData = size;
        return ERROR_MORE_DATA;
    }
    if (size != 0)
        std::memcpy(lpData, entry.data.data(), size);
    *lpcbData = size;
    return ERROR_SUCCESS;
}

// RegQueryValueEx in either width.
template <class Char>
LSTATUS QueryValueIn(HKEY hKey, const Char* lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                     LPDWORD lpcbData) noexcept
{
    try {
        // A data buffer without a size pointer is refused here, which HandOutData relies on when
        // it reads *lpcbData.
        if (lpReserved != nullptr || (lpData != nullptr && lpcbData == nullptr))
            return ERROR_INVALID_PARAMETER;
        ValueEntry entry;
        const LSTATUS result = ReadValue(hKey, lpValueName, entry);
        if (result != ERROR_SUCCESS)
            return result;
        // Narrow callers get text types converted to the ANSI code page before sizing. Other types
        // pass through as stored.
        if constexpr (sizeof(Char) == 1)
            NarrowStringData(entry);
        return HandOutData(entry, lpType, lpData, lpcbData);
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

// RegEnumValue in either width.
template <class Char>
LSTATUS EnumValueIn(HKEY hKey, DWORD dwIndex, Char* lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                    LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) noexcept
{
    try {
        // The name buffer and its count are required, while the type and data outputs stay
        // optional.
        if (lpValueName == nullptr || lpcchValueName == nullptr || lpReserved != nullptr ||
            (lpData != nullptr && lpcbData == nullptr))
            return ERROR_INVALID_PARAMETER;
        ValueEntry entry;
        const LSTATUS result = ReadValueAt(hKey, dwIndex, entry);
        if (result != ERROR_SUCCESS)
            return result;
        // A name that does not fit returns ERROR_MORE_DATA before the type or data is handed out.
        // CopyName also leaves *lpcchValueName unchanged in that case.
        if (CopyName(InWidth<Char>(entry.name), lpValueName, lpcchValueName) != ERROR_SUCCESS)
            return ERROR_MORE_DATA;
        if constexpr (sizeof(Char) == 1)
            NarrowStringData(entry);
        return HandOutData(entry, lpType, lpData, lpcbData);
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

}  // namespace
}  // namespace platform::registry

using namespace platform::registry;

LSTATUS WINAPI RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData)
{
    // A null pointer with a nonzero size is refused before any store access, while null with size
    // 0 writes an empty value. The reserved argument is ignored.
    if (lpData == nullptr && cbData != 0)
        return ERROR_NOACCESS;
    try {
        return WriteValue(hKey, lpValueName, dwType, lpData, cbData);
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

LSTATUS WINAPI RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData)
{
    if (lpData == nullptr && cbData != 0)
        return ERROR_NOACCESS;
    if (cbData > DWORD(INT32_MAX))
        return ERROR_NOT_ENOUGH_MEMORY;  // beyond what the code-page conversion takes at once
    try {
        // The name is widened up front, but a null name is passed on as null. The write therefore
        // sees exactly what a wide caller with no name would pass.
        const std::u16string name = WidenAnsi(lpValueName);
        if (!IsStringType(dwType))
            return WriteValue(hKey, lpValueName != nullptr ? name.c_str() : nullptr, dwType, lpData, cbData);
        // Only text types are converted. cbData counts narrow bytes, and the stored size is twice
        // the UTF-16 length: in a single-byte code page, 6 bytes become 12.
        const std::u16string text = WidenAnsi(reinterpret_cast<const char*>(lpData), cbData);
        return WriteValue(hKey, lpValueName != nullptr ? name.c_str() : nullptr, dwType,
                          reinterpret_cast<const BYTE*>(text.data()), text.size() * sizeof(char16_t));
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

LSTATUS WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                                LPDWORD lpcbData)
{
    return QueryValueIn<char16_t>(hKey, lpValueName, lpReserved, lpType, lpData, lpcbData);
}

LSTATUS WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                                LPDWORD lpcbData)
{
    return QueryValueIn<char>(hKey, lpValueName, lpReserved, lpType, lpData, lpcbData);
}

LSTATUS WINAPI RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                             LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData)
{
    return EnumValueIn<char16_t>(hKey, dwIndex, lpValueName, lpcchValueName, lpReserved, lpType, lpData, lpcbData);
}

LSTATUS WINAPI RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                             LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData)
{
    return EnumValueIn<char>(hKey, dwIndex, lpValueName, lpcchValueName, lpReserved, lpType, lpData, lpcbData);
}

LSTATUS WINAPI RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName)
{
    try {
        return ChangeValue(hKey, lpValueName, [](Store& store, const OpenKey& key, const StoredName& name) -> LSTATUS {
            LSTATUS result;
            Statement remove(store.Prepare("DELETE FROM vals WHERE key = ?1 AND folded = ?2", result));
            if (result != ERROR_SUCCESS)
                return result;
            remove.Bind(1, key.key);
            remove.Bind(2, name.folded);
            const int step = remove.Step();
            if (step != SQLITE_DONE)
                return FromSqlite(step);
            // sqlite3_changes reports the rows changed by the last statement on this connection.
            // Zero means no value had that folded name, and then the last-write time is left
            // alone.
            if (sqlite3_changes(store.Connection()) == 0)
                return ERROR_FILE_NOT_FOUND;
            return MarkWritten(store, key.key);
        });
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

LSTATUS WINAPI RegDeleteValueA(HKEY hKey, LPCSTR lpValueName)
{
    try {
        // The name is widened with the ANSI code page and handed to the wide form, so both widths
        // share one deletion path.
        const std::u16string name = WidenAnsi(lpValueName);
        return RegDeleteValueW(hKey, lpValueName != nullptr ? name.c_str() : nullptr);
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}
