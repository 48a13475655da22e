// Opening the store's file, its schema, statements and transactions.
#include "registry/registry_store.h"

#include "registry/registry_file.h"
#include "registry/registry_handles.h"

#include <numbrel_registry.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>

namespace platform::registry {
namespace {

constexpr int kSchemaVersion = 1;
// Long enough for another process's registration to finish; short enough to report a stuck lock.
constexpr int kBusyTimeoutMs = 10000;

std::atomic<LONG> writesLeft{-1};

// The last failure of a call on this thread that came from the store rather than from the keys
// (see PlatformTakeRegistryStoreFailure).
thread_local LSTATUS lastStoreFailure = ERROR_SUCCESS;

// At exit the process's connection is closed: the last connection to the file moves the
// write-ahead log into it and removes the log, which would otherwise stay at its full size.
void CloseStoreAtExit()
{
    std::lock_guard lock(Store::Lock());
    Store::Instance().CloseAtExit();
}

// True when this commit is to fail because a test asked for it.
bool InjectedWriteFailure()
{
    LONG left = writesLeft.load(std::memory_order_relaxed);
    while (left >= 0) {
        if (left == 0)
            return true;
        if (writesLeft.compare_exchange_weak(left, left - 1, std::memory_order_relaxed))
            return false;
    }
    return false;
}

constexpr const char* kSchema = R"sql(
CREATE TABLE keys(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    parent INTEGER NOT NULL,
    name TEXT NOT NULL,
    folded TEXT NOT NULL,
    class TEXT,
    readonly INTEGER NOT NULL DEFAULT 0,
    written INTEGER NOT NULL DEFAULT 0,
    UNIQUE(parent, folded));
CREATE TABLE vals(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    key INTEGER NOT NULL,
    name TEXT NOT NULL,
    folded TEXT NOT NULL,
    type INTEGER NOT NULL,
    data BLOB NOT NULL,
    UNIQUE(key, folded));
CREATE INDEX vals_order ON vals(key, id);
INSERT INTO keys(id, parent, name, folded) VALUES
    (1, 0, 'HKEY_CLASSES_ROOT', 'HKEY_CLASSES_ROOT'),
    (2, 0, 'HKEY_CURRENT_USER', 'HKEY_CURRENT_USER'),
    (3, 0, 'HKEY_LOCAL_MACHINE', 'HKEY_LOCAL_MACHINE'),
    (4, 0, 'HKEY_USERS', 'HKEY_USERS'),
    (5, 0, 'HKEY_PERFORMANCE_DATA', 'HKEY_PERFORMANCE_DATA'),
    (6, 0, 'HKEY_CURRENT_CONFIG', 'HKEY_CURRENT_CONFIG'),
    (7, 0, 'HKEY_DYN_DATA', 'HKEY_DYN_DATA');
)sql";

// The default file: in the user's data folder.
std::string DefaultPath()
{
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome != nullptr && dataHome[0] == '/')
        return std::string(dataHome) + "/numbrel/registry.db";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0')
        return std::string(home) + "/.local/share/numbrel/registry.db";
    return {};
}

std::string ConfiguredPath()
{
    const char* setting = std::getenv("NUMBREL_REGISTRY");
    if (setting != nullptr && setting[0] != '\0')
        return setting;
    return DefaultPath();
}

// Creates the folders above `file`; false when one cannot be made.
bool CreateParentFolders(const std::string& file)
{
    for (size_t slash = file.find('/', 1); slash != std::string::npos; slash = file.find('/', slash + 1)) {
        const std::string folder = file.substr(0, slash);
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

}  // namespace

LSTATUS FromSqlite(int code)
{
    switch (code & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE: return ERROR_SUCCESS;
    case SQLITE_NOMEM:
    case SQLITE_TOOBIG: return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return ERROR_BUSY;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH: return ERROR_ACCESS_DENIED;
    case SQLITE_CANTOPEN: return ERROR_CANTOPEN;
    case SQLITE_NOTADB: return ERROR_BADDB;
    case SQLITE_CORRUPT:
    case SQLITE_SCHEMA:
    case SQLITE_MISMATCH:
    case SQLITE_CONSTRAINT: return ERROR_REGISTRY_CORRUPT;
    case SQLITE_FULL: return ERROR_DISK_FULL;
    default: return ERROR_REGISTRY_IO_FAILED;
    }
}

Statement::~Statement()
{
    if (statement_ != nullptr) {
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    }
}

void Statement::Bind(int index, sqlite3_int64 value)
{
    sqlite3_bind_int64(statement_, index, value);
}

void Statement::Bind(int index, std::string_view text)
{
    sqlite3_bind_text(statement_, index, text.data(), int(text.size()), SQLITE_TRANSIENT);
}

void Statement::BindBlob(int index, const void* data, size_t size)
{
    // A null pointer would store NULL; an empty value is a blob of no bytes.
    static const BYTE empty = 0;
    sqlite3_bind_blob64(statement_, index, data != nullptr ? data : &empty, sqlite3_uint64(size), SQLITE_TRANSIENT);
}

int Statement::Step()
{
    return sqlite3_step(statement_);
}

void Statement::Reset()
{
    sqlite3_reset(statement_);
}

sqlite3_int64 Statement::Int(int column) const
{
    return sqlite3_column_int64(statement_, column);
}

std::string Statement::Text(int column) const
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    if (text == nullptr)
        return {};
    return std::string(text, size_t(sqlite3_column_bytes(statement_, column)));
}

std::vector<BYTE> Statement::Blob(int column) const
{
    const auto* data = static_cast<const BYTE*>(sqlite3_column_blob(statement_, column));
    if (data == nullptr)
        return {};
    return std::vector<BYTE>(data, data + sqlite3_column_bytes(statement_, column));
}

bool Statement::IsNull(int column) const
{
    return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

Store& Store::Instance()
{
    // Never destroyed: a module's termination may still reach the registry while the process
    // exits, and the operating system releases the file and its locks.
    static Store* const store = new Store;
    return *store;
}

std::mutex& Store::Lock()
{
    static std::mutex lock;
    return lock;
}

const std::string& Store::Path()
{
    if (!pathChosen_) {
        path_ = ConfiguredPath();
        pathChosen_ = true;
    }
    return path_;
}

LSTATUS Store::EnsureOpen()
{
    if (db_ != nullptr && ownerPid_ == ::getpid())
        return ERROR_SUCCESS;
    if (db_ != nullptr) {
        // Inherited through fork: the parent still uses this connection and its locks, so the
        // child leaves it alone and opens its own.
        db_ = nullptr;
        statements_.clear();
    }
    return Open();
}

LSTATUS Store::Reopen(const char* path)
{
    Close();
    ClearHandles();
    path_ = path != nullptr ? std::string(path) : ConfiguredPath();
    pathChosen_ = true;
    return Open();
}

void Store::Forget()
{
    Close();
    ClearHandles();
    pathChosen_ = false;
    path_.clear();
}

void Store::CloseAtExit()
{
    if (db_ != nullptr && ownerPid_ == ::getpid())
        Close();
}

LSTATUS Store::Open()
{
    static std::once_flag closeAtExit;
    std::call_once(closeAtExit, [] { std::atexit(CloseStoreAtExit); });
    schemaRetried_ = false;
    // Processes opening a new file at once race to switch it to WAL and to lay out its tables.
    // SQLite reports some of those collisions as busy at once, without waiting, so the whole
    // opening is tried again, with a growing pause, until the busy timeout has passed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    std::chrono::milliseconds pause(1);
    for (;;) {
        const LSTATUS result = OpenOnce();
        if (result != ERROR_BUSY || std::chrono::steady_clock::now() >= deadline)
            return result;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

LSTATUS Store::OpenOnce()
{
    const std::string& file = Path();
    if (file.empty() || !CreateParentFolders(file))
        return ERROR_CANTOPEN;
    // Nothing is opened for writing until the file is known to be this store's or new.
    FileKind kind = FileKind::Missing;
    LSTATUS judged = InspectRegistryFile(file, kind);
    if (judged == ERROR_SUCCESS && kind == FileKind::Unsettled)
        judged = SettleRegistryFile(file, kind);
    if (judged != ERROR_SUCCESS)
        return judged;
    if (kind == FileKind::Store && !CanWriteRegistryFile(file))
        return OpenForReadingOnly(file);
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    int code = sqlite3_open_v2(file.c_str(), &db_, flags, nullptr);
    if (code != SQLITE_OK) {
        Close();
        return ERROR_CANTOPEN;
    }
    ownerPid_ = ::getpid();
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    LSTATUS result = Execute("PRAGMA journal_mode=WAL");
    if (result == ERROR_SUCCESS)
        result = Execute("PRAGMA synchronous=NORMAL");
    if (result == ERROR_SUCCESS)
        result = InitialiseSchema();
    if (result != ERROR_SUCCESS)
        Close();
    return result;
}

// A store this process cannot write: read through a connection that never writes; every writing
// call then fails with ERROR_ACCESS_DENIED.
LSTATUS Store::OpenForReadingOnly(const std::string& file)
{
    if (OpenForReading(file, &db_) != SQLITE_OK) {
        Close();
        return ERROR_CANTOPEN;
    }
    ownerPid_ = ::getpid();
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    const LSTATUS result = InitialiseSchema();
    if (result != ERROR_SUCCESS)
        Close();
    return result;
}

// Checks that the file is this store, and lays out the tables in a new, empty file.
LSTATUS Store::InitialiseSchema()
{
    for (Transaction::Kind kind : {Transaction::Kind::Read, Transaction::Kind::Admin}) {
        Transaction transaction(*this, kind);
        if (transaction.Started() != ERROR_SUCCESS)
            return transaction.Started();
        LSTATUS error = ERROR_SUCCESS;
        sqlite3_stmt* raw = Prepare("SELECT (SELECT application_id FROM pragma_application_id),"
                                    " (SELECT user_version FROM pragma_user_version),"
                                    " (SELECT count(*) FROM sqlite_schema),"
                                    " (SELECT count(*) FROM keys WHERE id BETWEEN 1 AND 7 AND parent = 0),"
                                    " (SELECT count(*) FROM vals WHERE 0)",
                                    error);
        if (raw == nullptr && error == ERROR_REGISTRY_CORRUPT) {
            // No "keys" table: a new file, or someone else's database.
            Statement tables(Prepare("SELECT (SELECT application_id FROM pragma_application_id),"
                                     " (SELECT count(*) FROM sqlite_schema)",
                                     error));
            if (error != ERROR_SUCCESS)
                return error;
            const int step = tables.Step();
            if (step != SQLITE_ROW)
                return FromSqlite(step);
            if (tables.Int(0) == kApplicationId) {
                // Laid out by another process after this connection read the schema: worth one
                // more opening. A layout is one transaction, so this store's id without tables,
                // or with a table still missing on that opening, is a damaged store.
                if (tables.Int(1) == 0 || schemaRetried_)
                    return ERROR_REGISTRY_CORRUPT;
                schemaRetried_ = true;
                return ERROR_BUSY;
            }
            if (tables.Int(0) != 0 || tables.Int(1) != 0)
                return ERROR_BADDB;
            if (kind == Transaction::Kind::Read)
                continue;  // lay it out under the write lock, where another process cannot race us
            LSTATUS created = Execute(kSchema);
            if (created == ERROR_SUCCESS)
                created = Execute("PRAGMA application_id=0x4E726567");
            if (created == ERROR_SUCCESS)
                created = Execute("PRAGMA user_version=1");
            if (created == ERROR_SUCCESS)
                created = transaction.Commit();
            return created;
        }
        if (raw == nullptr)
            return error;
        Statement check(raw);
        const int step = check.Step();
        if (step != SQLITE_ROW)
            return FromSqlite(step);
        if (check.Int(0) != kApplicationId || check.Int(1) != kSchemaVersion)
            return ERROR_BADDB;
        if (check.Int(3) != kRootCount)
            return ERROR_REGISTRY_CORRUPT;
        return ERROR_SUCCESS;
    }
    return ERROR_SUCCESS;
}

void Store::Close()
{
    if (db_ != nullptr && ownerPid_ != ::getpid()) {
        // Inherited through fork: the parent still uses it; closing it here could move the
        // parent's log into the file under its feet.
        db_ = nullptr;
        statements_.clear();
        return;
    }
    for (auto& entry : statements_)
        sqlite3_finalize(entry.second);
    statements_.clear();
    if (db_ != nullptr)
        sqlite3_close_v2(db_);
    db_ = nullptr;
}

sqlite3_stmt* Store::Prepare(const char* sql, LSTATUS& error)
{
    error = ERROR_SUCCESS;
    auto found = statements_.find(sql);
    if (found != statements_.end())
        return found->second;
    sqlite3_stmt* statement = nullptr;
    const int code = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
    if (code != SQLITE_OK || statement == nullptr) {
        sqlite3_finalize(statement);
        // A missing table or column means the file is not laid out as this store.
        error = (code & 0xFF) == SQLITE_ERROR ? LSTATUS{ERROR_REGISTRY_CORRUPT} : FromSqlite(code);
        return nullptr;
    }
    statements_.emplace(sql, statement);
    return statement;
}

LSTATUS Store::Execute(const char* sql)
{
    return FromSqlite(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr));
}

Transaction::Transaction(Store& store, Kind kind) : store_(store), kind_(kind)
{
    // A store this process can only read refuses every change at its start.
    if (kind != Kind::Read && sqlite3_db_readonly(store_.Connection(), "main") == 1) {
        started_ = ERROR_ACCESS_DENIED;
        return;
    }
    // A rollback that failed earlier would leave a transaction open on the connection.
    if (sqlite3_get_autocommit(store_.Connection()) == 0)
        store_.Execute("ROLLBACK");
    started_ = store_.Execute(kind == Kind::Read ? "BEGIN" : "BEGIN IMMEDIATE");
    open_ = started_ == ERROR_SUCCESS;
}

Transaction::~Transaction()
{
    if (open_)
        store_.Execute("ROLLBACK");
}

LSTATUS Transaction::Commit()
{
    if (!open_)
        return started_ != ERROR_SUCCESS ? started_ : LSTATUS{ERROR_INVALID_FUNCTION};
    if (kind_ == Kind::Write && InjectedWriteFailure()) {
        open_ = false;
        store_.Execute("ROLLBACK");
        return ERROR_REGISTRY_IO_FAILED;
    }
    const LSTATUS result = store_.Execute("COMMIT");
    if (result != ERROR_SUCCESS)
        return result;  // still open: the destructor rolls back
    open_ = false;
    return ERROR_SUCCESS;
}

void NoteStoreFailure(LSTATUS failure)
{
    lastStoreFailure = failure;
}

sqlite3_int64 FileTimeNow()
{
    // FILETIME counts 100 ns from 1601-01-01; the Unix epoch is 11644473600 s later.
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return sqlite3_int64(std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch).count() / 100) +
           116444736000000000LL;
}

FILETIME ToFileTime(sqlite3_int64 value)
{
    FILETIME time;
    time.dwLowDateTime = DWORD(sqlite3_uint64(value) & 0xFFFFFFFFu);
    time.dwHighDateTime = DWORD(sqlite3_uint64(value) >> 32);
    return time;
}

}  // namespace platform::registry

using platform::registry::Store;

LSTATUS WINAPI PlatformOpenRegistry(LPCSTR path)
{
    try {
        std::lock_guard lock(Store::Lock());
        return Store::Instance().Reopen(path);
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

void WINAPI PlatformCloseRegistry(void)
{
    std::lock_guard lock(Store::Lock());
    Store::Instance().Forget();
}

DWORD WINAPI PlatformGetRegistryPath(LPSTR buffer, DWORD size)
{
    try {
        std::lock_guard lock(Store::Lock());
        const std::string& path = Store::Instance().Path();
        if (buffer == nullptr || size <= path.size())
            return DWORD(path.size() + 1);
        path.copy(buffer, path.size());
        buffer[path.size()] = '\0';
        return DWORD(path.size());
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

LSTATUS WINAPI PlatformTakeRegistryStoreFailure(void)
{
    const LSTATUS failure = platform::registry::lastStoreFailure;
    platform::registry::lastStoreFailure = ERROR_SUCCESS;
    return failure;
}

void WINAPI PlatformFailRegistryWritesAfter(LONG count)
{
    platform::registry::writesLeft.store(count < 0 ? -1 : count, std::memory_order_relaxed);
}
