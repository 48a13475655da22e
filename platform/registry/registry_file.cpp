// Judging a registry file before the store opens it for writing.
#include "registry/registry_file.h"

#include "registry/registry_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::registry {
namespace {

constexpr size_t kHeaderSize = 100;
constexpr char kSqliteMagic[16] = "SQLite format 3";  // with its NUL: the first 16 bytes
constexpr size_t kApplicationIdOffset = 68;
// The read and write format versions: 2 in both for a database in write-ahead-log mode.
constexpr size_t kWriteVersionOffset = 18;
constexpr size_t kReadVersionOffset = 19;
// SQLite locks a database file by bytes past its end that it never writes: the pending byte, the
// reserved byte and the shared range.
constexpr off_t kSqliteLocksStart = 0x40000000;
constexpr off_t kSqliteLocksLength = 2 + 510;

uint32_t BigEndian32(const unsigned char* bytes)
{
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | uint32_t(bytes[3]);
}

// The file as an SQLite URI with `query`: every byte outside the unreserved set escaped, so that
// '?', '#' and '%' in a path are read as part of it.
std::string Uri(const std::string& path, const char* query)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string uri = "file:";
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
            std::strchr("/-._~", c) != nullptr) {
            uri.push_back(c);
        } else {
            uri.push_back('%');
            uri.push_back(hex[byte >> 4]);
            uri.push_back(hex[byte & 0xF]);
        }
    }
    return uri + "?" + query;
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Whether another process holds one of SQLite's locks on the file: it is opening, writing or
// reading it, so what an unlocked look at its bytes saw may be a state in passing (a new store's
// first page being written, a log being folded in).
bool SqliteIsAtWork(const std::string& path)
{
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (file < 0)
        return false;
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = kSqliteLocksStart;
    probe.l_len = kSqliteLocksLength;
    const bool held = ::fcntl(file, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    ::close(file);
    return held;
}

bool SameFileState(const struct stat& before, const struct stat& after)
{
    return before.st_ino == after.st_ino && before.st_size == after.st_size &&
           before.st_mtim.tv_sec == after.st_mtim.tv_sec && before.st_mtim.tv_nsec == after.st_mtim.tv_nsec;
}

// A file that did not look like a store when it was read: not this store's if it stood still; busy,
// to be judged again, if another process is at work on it or it changed while it was read (a
// writer that finished in between).
LSTATUS NotAStoreUnlessInPassing(const std::string& path, const struct stat& beforeReading)
{
    struct stat now {};
    if (SqliteIsAtWork(path) || ::stat(path.c_str(), &now) != 0 || !SameFileState(beforeReading, now))
        return ERROR_BUSY;
    return ERROR_BADDB;
}

}  // namespace

LSTATUS InspectRegistryFile(const std::string& path, FileKind& kind)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        if (errno != ENOENT)
            return ERROR_CANTOPEN;
        kind = FileKind::Missing;
        return ERROR_SUCCESS;
    }
    if (S_ISDIR(status.st_mode))
        return ERROR_CANTOPEN;
    if (!S_ISREG(status.st_mode))
        return ERROR_BADDB;
    if (status.st_size == 0) {
        kind = FileKind::Empty;
        return ERROR_SUCCESS;
    }
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (file < 0)
        return ERROR_CANTOPEN;
    unsigned char header[kHeaderSize];
    const ssize_t got = ::pread(file, header, sizeof header, 0);
    ::close(file);
    if (got != ssize_t(sizeof header) || std::memcmp(header, kSqliteMagic, sizeof kSqliteMagic) != 0)
        return NotAStoreUnlessInPassing(path, status);
    const uint32_t applicationId = BigEndian32(header + kApplicationIdOffset);
    if (applicationId == uint32_t(kApplicationId)) {
        kind = FileKind::Store;
        return ERROR_SUCCESS;
    }
    // The store switches a new file to the write-ahead log before it lays it out, in the log: a
    // file of its own without an id in its header is in that mode. Any other is someone else's.
    if (applicationId != 0 || header[kWriteVersionOffset] != 2 || header[kReadVersionOffset] != 2)
        return NotAStoreUnlessInPassing(path, status);
    kind = FileKind::Unsettled;
    return ERROR_SUCCESS;
}

int OpenForReading(const std::string& path, sqlite3** db)
{
    const bool hasLog = ::access((path + "-wal").c_str(), F_OK) == 0;
    const std::string name = hasLog ? path : Uri(path, "immutable=1");
    const int code =
        sqlite3_open_v2(name.c_str(), db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    if (code == SQLITE_OK)
        sqlite3_db_config(*db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    return code;
}

LSTATUS SettleRegistryFile(const std::string& path, FileKind& kind)
{
    struct stat beforeReading {};
    if (::stat(path.c_str(), &beforeReading) != 0)
        return errno == ENOENT ? ERROR_BUSY : ERROR_CANTOPEN;  // gone since it was inspected: judged again
    sqlite3* db = nullptr;
    sqlite3_stmt* statement = nullptr;
    int code = OpenForReading(path, &db);
    if (code == SQLITE_OK)
        code = sqlite3_prepare_v2(db,
                                  "SELECT (SELECT application_id FROM pragma_application_id),"
                                  " (SELECT count(*) FROM sqlite_schema),"
                                  " (SELECT user_version FROM pragma_user_version)",
                                  -1, &statement, nullptr);
    if (code == SQLITE_OK)
        code = sqlite3_step(statement);
    LSTATUS result = ERROR_BADDB;
    if (code == SQLITE_ROW) {
        const sqlite3_int64 applicationId = sqlite3_column_int64(statement, 0);
        if (applicationId == kApplicationId) {
            kind = FileKind::Store;
            result = ERROR_SUCCESS;
        } else if (applicationId == 0 && sqlite3_column_int64(statement, 1) == 0 &&
                   sqlite3_column_int64(statement, 2) == 0) {
            kind = FileKind::Empty;
            result = ERROR_SUCCESS;
        }
    } else if ((code & 0xFF) != SQLITE_NOTADB && (code & 0xFF) != SQLITE_CORRUPT) {
        result = FromSqlite(code);
    }
    sqlite3_finalize(statement);
    sqlite3_close_v2(db);
    // The read above took no lock (the file has no log beside it, so it was read as immutable):
    // a process laying out a new store may have been writing it.
    if (result == ERROR_BADDB)
        return NotAStoreUnlessInPassing(path, beforeReading);
    return result;
}

bool CanWriteRegistryFile(const std::string& path)
{
    return ::access(path.c_str(), W_OK) == 0 && ::access(FolderOf(path).c_str(), W_OK) == 0;
}

}  // namespace platform::registry
