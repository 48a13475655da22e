// What a registry file is, judged before the store changes anything in it: another program's
// database is never switched to the write-ahead log, laid out or written, and a store this process
// cannot write is still read.
#pragma once

#include <windows.h>

#include <sqlite3.h>

#include <string>

namespace platform::registry {

// The file's application id ("Nreg"): what marks a SQLite database as this store.
constexpr int kApplicationId = 0x4E726567;

enum class FileKind {
    Missing,    // no file: a new store is made
    Empty,      // no bytes, or a SQLite database without id or tables (a layout cut short)
    Store,      // this store's id
    Unsettled,  // a database in write-ahead-log mode without an id in its header: the id may be
                // in its log still (see SettleRegistryFile)
};

// Judges the file at `path` by its type and its 100-byte SQLite header alone, opening it without
// waiting and writing nothing: ERROR_CANTOPEN for a folder or a file that cannot be read,
// ERROR_BADDB for a FIFO, a device, a file that is not a SQLite database and a database with
// another program's id or none that this store could have left; ERROR_BUSY instead of ERROR_BADDB
// while another process holds one of SQLite's locks on the file or the file changed while it was
// read, since its bytes may be in passing.
LSTATUS InspectRegistryFile(const std::string& path, FileKind& kind);

// Settles an Unsettled file with a connection that only reads: Store when the database (its log
// included) carries this store's id, Empty when it has no id, no tables and no user version (a
// layout cut short), ERROR_BADDB otherwise (ERROR_BUSY while another process holds one of SQLite's
// locks on the file or the file changed while it was read).
LSTATUS SettleRegistryFile(const std::string& path, FileKind& kind);

// Opens `path` with a connection that never writes it and never checkpoints its log. A file with
// no write-ahead log beside it is opened as immutable, so that nothing is made beside it either
// (and a folder this process cannot write, where SQLite could not make the log's index, still
// reads); with a log, through the log. Returns an SQLite code; `db` is set either way.
int OpenForReading(const std::string& path, sqlite3** db);

// True when this process may change the file and make the log's files beside it.
bool CanWriteRegistryFile(const std::string& path);

}  // namespace platform::registry
