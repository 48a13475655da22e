// Key rows: lookup, creation, removal, read-only marks.
#include "registry/registry_tree.h"

namespace platform::registry {
namespace {

// The four generic-right bits and MAXIMUM_ALLOWED. RequestedRights strips them from a request and
// replaces each with the key-specific set of rights it stands for.
constexpr REGSAM kGenericRead = 0x80000000u;
constexpr REGSAM kGenericWrite = 0x40000000u;
constexpr REGSAM kGenericExecute = 0x20000000u;
constexpr REGSAM kGenericAll = 0x10000000u;
constexpr REGSAM kMaximumAllowed = 0x02000000u;

// Far deeper than any path can reach: a key name is at most 255 characters at each level.
constexpr int kMaxDepth = 4096;

}  // namespace

// All the generic, MAXIMUM_ALLOWED and view bits are cleared first, and then the mapped sets are
// ORed in. So kGenericRead | KEY_SET_VALUE becomes KEY_READ | KEY_SET_VALUE. readOnly only affects
// MAXIMUM_ALLOWED, which then yields KEY_READ instead of KEY_ALL_ACCESS. An explicit generic write
// on a read-only key still maps to KEY_WRITE and is not refused here.
REGSAM RequestedRights(REGSAM samDesired, bool readOnly)
{
    REGSAM rights = samDesired & ~REGSAM(KEY_WOW64_64KEY | KEY_WOW64_32KEY | kGenericRead | kGenericWrite |
                                         kGenericExecute | kGenericAll | kMaximumAllowed);
    if (samDesired & kGenericRead)
        rights |= KEY_READ;
    if (samDesired & kGenericWrite)
        rights |= KEY_WRITE;
    if (samDesired & kGenericExecute)
        rights |= KEY_EXECUTE;
    if (samDesired & kGenericAll)
        rights |= KEY_ALL_ACCESS;
    if (samDesired & kMaximumAllowed)
        rights |= readOnly ? REGSAM(KEY_READ) : REGSAM(KEY_ALL_ACCESS);
    return rights;
}

LSTATUS CheckExists(Store& store, KeyId key)
{
    LSTATUS error;
    Statement query(store.Prepare("SELECT 1 FROM keys WHERE id = ?1", error));
    if (error != ERROR_SUCCESS)
        return error;
    query.Bind(1, key);
    const int step = query.Step();
    // No row means the id no longer names a key row. Any other step result is mapped from its
    // SQLite code.
    if (step == SQLITE_DONE)
        return ERROR_KEY_DELETED;
    return step == SQLITE_ROW ? LSTATUS{ERROR_SUCCESS} : FromSqlite(step);
}

// Keys are matched on the folded name, so names that fold alike find the same key while the stored
// spelling is kept. `out` is written only when a row is found.
LSTATUS FindSubkey(Store& store, KeyId parent, const StoredName& name, KeyId& out)
{
    LSTATUS error;
    Statement query(store.Prepare("SELECT id FROM keys WHERE parent = ?1 AND folded = ?2", error));
    if (error != ERROR_SUCCESS)
        return error;
    query.Bind(1, parent);
    query.Bind(2, name.folded);
    const int step = query.Step();
    if (step == SQLITE_DONE)
        return ERROR_FILE_NOT_FOUND;
    if (step != SQLITE_ROW)
        return FromSqlite(step);
    out = query.Int(0);
    return ERROR_SUCCESS;
}

LSTATUS FindPath(Store& store, KeyId key, const std::vector<StoredName>& path, KeyId& out)
{
    // `out` serves as both the parent and the result at each level, and FindSubkey leaves it
    // untouched on failure. On an error it therefore holds the deepest key found. An empty path
    // yields `key` itself.
    out = key;
    for (const StoredName& name : path) {
        const LSTATUS result = FindSubkey(store, out, name, out);
        if (result != ERROR_SUCCESS)
            return result;
    }
    return ERROR_SUCCESS;
}

LSTATUS IsReadOnly(Store& store, KeyId key, bool& readOnly)
{
    LSTATUS error;
    Statement query(store.Prepare("SELECT parent, readonly FROM keys WHERE id = ?1", error));
    if (error != ERROR_SUCCESS)
        return error;
    // A mark on any ancestor makes the key read-only. The walk follows parent links until it meets
    // a marked row, a parent of 0 or a missing row.
    readOnly = false;
    // Walks up to the root; the bound stops a cycle that an outside edit of the file made.
    for (int depth = 0; depth < kMaxDepth && key != 0; ++depth) {
        query.Bind(1, key);
        const int step = query.Step();
        if (step == SQLITE_DONE)
            return ERROR_SUCCESS;  // above a root
        if (step != SQLITE_ROW)
            return FromSqlite(step);
        if (query.Int(1) != 0) {
            readOnly = true;
            return ERROR_SUCCESS;
        }
        key = query.Int(0);
        // The cached statement must be reset before it is bound for the next level. The Statement
        // destructor resets it only once, at scope exit.
        query.Reset();
    }
    // Stopping at kMaxDepth with a nonzero key means the parent chain never reached 0, so
    // corruption is reported instead of looping further.
    return key == 0 ? ERROR_SUCCESS : ERROR_REGISTRY_CORRUPT;
}

LSTATUS SetReadOnlyMark(Store& store, KeyId key, bool readOnly)
{
    LSTATUS error;
    Statement update(store.Prepare("UPDATE keys SET readonly = ?2 WHERE id = ?1", error));
    if (error != ERROR_SUCCESS)
        return error;
    update.Bind(1, key);
    update.Bind(2, readOnly ? 1 : 0);
    return FromSqlite(update.Step());
}

LSTATUS AddSubkey(Store& store, KeyId parent, const StoredName& name, const std::optional<std::string>& keyClass,
                  KeyId& out)
{
    LSTATUS error;
    Statement insert(
        store.Prepare("INSERT INTO keys(parent, name, folded, class, written) VALUES (?1, ?2, ?3, ?4, ?5)", error));
    if (error != ERROR_SUCCESS)
        return error;
    insert.Bind(1, parent);
    insert.Bind(2, name.text);
    insert.Bind(3, name.folded);
    // With no class, ?4 stays unbound and SQLite stores NULL. The cached statement was unbound
    // when the previous Statement was destroyed.
    if (keyClass)
        insert.Bind(4, *keyClass);
    insert.Bind(5, FileTimeNow());
    const int step = insert.Step();
    if (step != SQLITE_DONE)
        return FromSqlite(step);
    // The new id is read from the connection right after this insert. The parent's last-write time
    // is then updated, and a failure there fails the whole call.
    out = sqlite3_last_insert_rowid(store.Connection());
    return MarkWritten(store, parent);
}

LSTATUS MarkWritten(Store& store, KeyId key)
{
    LSTATUS error;
    Statement update(store.Prepare("UPDATE keys SET written = ?2 WHERE id = ?1", error));
    if (error != ERROR_SUCCESS)
        return error;
    update.Bind(1, key);
    update.Bind(2, FileTimeNow());
    return FromSqlite(update.Step());
}

LSTATUS HasSubkeys(Store& store, KeyId key, bool& hasSubkeys)
{
    LSTATUS error;
    Statement query(store.Prepare("SELECT EXISTS(SELECT 1 FROM keys WHERE parent = ?1)", error));
    if (error != ERROR_SUCCESS)
        return error;
    query.Bind(1, key);
    const int step = query.Step();
    // EXISTS always yields exactly one row holding 0 or 1, so any other step result is an error.
    if (step != SQLITE_ROW)
        return FromSqlite(step);
    hasSubkeys = query.Int(0) != 0;
    return ERROR_SUCCESS;
}

// Returns 0 for a key whose parent column is 0, for a missing key and for a failed prepare alike.
// Callers cannot tell these cases apart.
KeyId ParentOf(Store& store, KeyId key)
{
    LSTATUS error;
    Statement query(store.Prepare("SELECT parent FROM keys WHERE id = ?1", error));
    if (error != ERROR_SUCCESS)
        return 0;
    query.Bind(1, key);
    return query.Step() == SQLITE_ROW ? query.Int(0) : 0;
}

LSTATUS RemoveKey(Store& store, KeyId key)
{
    LSTATUS error;
    Statement values(store.Prepare("DELETE FROM vals WHERE key = ?1", error));
    if (error != ERROR_SUCCESS)
        return error;
    values.Bind(1, key);
    int step = values.Step();
    if (step != SQLITE_DONE)
        return FromSqlite(step);
    // The parent is read before the row is deleted, because afterwards ParentOf would find
    // nothing. Only this row and its values are removed, never its subkeys.
    const KeyId parent = ParentOf(store, key);
    Statement row(store.Prepare("DELETE FROM keys WHERE id = ?1", error));
    if (error != ERROR_SUCCESS)
        return error;
    row.Bind(1, key);
    step = row.Step();
    if (step != SQLITE_DONE)
        return FromSqlite(step);
    return parent != 0 ? MarkWritten(store, parent) : LSTATUS{ERROR_SUCCESS};
}

}  // namespace platform::registry
