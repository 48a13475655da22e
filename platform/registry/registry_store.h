// The registry's SQLite database: one connection per process, opened on first use, every call
// one transaction under the process-wide registry lock.
#pragma once

#include <windows.h>

#include <sqlite3.h>

#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform::registry {

using KeyId = sqlite3_int64;

// Row ids of the seven predefined roots: HKEY_CLASSES_ROOT is 1, HKEY_DYN_DATA is 7.
constexpr KeyId kFirstRootId = 1;
constexpr KeyId kRootCount = 7;

// Turns an SQLite result code into the Windows code a registry call reports.
LSTATUS FromSqlite(int code);

// A cached prepared statement, reset and unbound when this goes out of scope.
class Statement {
public:
    explicit Statement(sqlite3_stmt* statement) : statement_(statement) {}
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void Bind(int index, sqlite3_int64 value);
    void Bind(int index, std::string_view text);
    void BindBlob(int index, const void* data, size_t size);

    // SQLITE_ROW, SQLITE_DONE or an error code.
    int Step();

    // Makes the statement ready to run again with new bindings.
    void Reset();

    sqlite3_int64 Int(int column) const;
    std::string Text(int column) const;
    std::vector<BYTE> Blob(int column) const;
    bool IsNull(int column) const;

private:
    sqlite3_stmt* statement_;
};

class Store {
public:
    // The one store of the process. Every use happens under Lock().
    static Store& Instance();
    static std::mutex& Lock();

    // Opens the configured file unless it is open already (or was opened by the parent of a
    // forked process, whose connection this process must not use).
    LSTATUS EnsureOpen();

    // Closes the store and sets the file to open next; empty means the default location.
    LSTATUS Reopen(const char* path);

    // Closes the store; the next use opens the file that the setting names then.
    void Forget();

    // Closes this process's own connection (not one inherited through fork).
    void CloseAtExit();
    const std::string& Path();

    // Runs `sql` (a literal: the cache is keyed by its address) with a cached prepared statement.
    // Returns null when the statement cannot be prepared; `error` then holds the code.
    sqlite3_stmt* Prepare(const char* sql, LSTATUS& error);

    LSTATUS Execute(const char* sql);

    sqlite3* Connection() const { return db_; }

private:
    LSTATUS Open();
    LSTATUS OpenOnce();
    LSTATUS OpenForReadingOnly(const std::string& file);
    LSTATUS InitialiseSchema();
    void Close();

    sqlite3* db_ = nullptr;
    pid_t ownerPid_ = 0;
    bool pathChosen_ = false;
    bool schemaRetried_ = false;  // one opening of this Open found the schema changed under it
    std::string path_;
    std::unordered_map<const char*, sqlite3_stmt*> statements_;
};

// One registry call's transaction: reading (a consistent snapshot) or writing (taken at once, so
// two processes never deadlock upgrading a read). Rolled back unless committed. An Admin
// transaction writes like Write but is not subject to the fault-injection countdown.
class Transaction {
public:
    enum class Kind { Read, Write, Admin };
    Transaction(Store& store, Kind kind);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    LSTATUS Started() const { return started_; }

    // Commits; a writing transaction may be made to fail here by the fault-injection countdown,
    // and is then rolled back.
    LSTATUS Commit();

private:
    Store& store_;
    Kind kind_;
    LSTATUS started_;
    bool open_ = false;
};

// Records a call's failure that came from the store (it could not be opened, read, locked, written
// or committed), for PlatformTakeRegistryStoreFailure.
void NoteStoreFailure(LSTATUS failure);

// FILETIME of now (100-nanosecond intervals since 1601).
sqlite3_int64 FileTimeNow();
FILETIME ToFileTime(sqlite3_int64 value);

}  // namespace platform::registry
