/*
 * Tests the store behind the registry calls. It checks which file PlatformOpenRegistry picks, what
 * closing and reopening do to handles and contents, how foreign or damaged files are refused, how
 * injected write failures undo whole calls, and how a file that cannot be written is still read.
 * The fixture opens a fresh store before each test; several tests then open other files or close
 * with PlatformCloseRegistry. QueryFile and MakeDatabase inspect or edit the SQLite file through
 * connections of their own. ScopedEnvironment changes NUMBREL_REGISTRY, XDG_DATA_HOME and HOME for
 * a scope.
 */
#include "registry_fixture.h"

#include <scoped_ansi_code_page.h>
#include <sqlite3.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using StoreTest = RegistryTest;

// Sets an environment variable for one scope and puts back what was there.
class ScopedEnvironment {
public:
    // The old value is copied before anything is changed, since a later setenv may overwrite the
    // string getenv returned; a null value unsets the variable.
    ScopedEnvironment(const char* name, const char* value) : name_(name)
    {
        const char* old = std::getenv(name);
        hadValue_ = old != nullptr;
        if (hadValue_)
            old_ = old;
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // Puts back the saved value, or unsets the name if it was absent before.
    ~ScopedEnvironment()
    {
        if (hadValue_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }
    // Copying is deleted so that only one object restores a given variable.
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    // Only the caller's pointer is kept, so the name must outlive this object, as the string
    // literals passed here do.
    const char* name_;
    bool hadValue_ = false;
    std::string old_;
};

// The first call, with a null buffer, gives the size including the NUL. The second call fills a
// string of that size and returns one less, and the trailing NUL is then cut off.
std::string RegistryPath()
{
    const DWORD size = PlatformGetRegistryPath(nullptr, 0);
    std::string path(size, '\0');
    EXPECT_EQ(PlatformGetRegistryPath(path.data(), size), size - 1);
    path.resize(size - 1);
    return path;
}

// Runs one SQL statement on the file with a connection of its own; returns the first column of
// the first row as text.
std::string QueryFile(const std::string& file, const char* sql)
{
    sqlite3* db = nullptr;
    std::string result;
    // SQLITE_OPEN_CREATE is left out, so a missing file yields an empty result instead of a new
    // database.
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK) {
            const int step = sqlite3_step(statement);
            // A NULL first column, or a statement that ends without a row, leaves the result
            // empty. A step error returns SQLite's message, so success shows as the empty string.
            if (step == SQLITE_ROW && sqlite3_column_text(statement, 0) != nullptr)
                result = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            else if (step != SQLITE_ROW && step != SQLITE_DONE)
                result = sqlite3_errmsg(db);
        } else {
            result = sqlite3_errmsg(db);
        }
        // sqlite3_finalize and sqlite3_close accept null, so both run on every path, including an
        // open that failed but still allocated a connection.
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return result;
}

// With no path given, the file is NUMBREL_REGISTRY when that is set and not empty. Otherwise it is
// numbrel/registry.db under XDG_DATA_HOME, and failing that, under HOME/.local/share.
TEST_F(StoreTest, TheFileComesFromTheSettingOrTheDataFolder)
{
    const fs::path folder = StoreFolder() / "locations";
    const std::string named = (folder / "named" / "deep" / "reg.db").string();
    {
        ScopedEnvironment setting("NUMBREL_REGISTRY", named.c_str());
        ASSERT_EQ(PlatformOpenRegistry(nullptr), ERROR_SUCCESS);
        EXPECT_EQ(RegistryPath(), named);
        EXPECT_TRUE(fs::exists(named));  // folders made as needed
    }
    {
        ScopedEnvironment setting("NUMBREL_REGISTRY", nullptr);
        ScopedEnvironment dataHome("XDG_DATA_HOME", (folder / "xdg").c_str());
        ASSERT_EQ(PlatformOpenRegistry(nullptr), ERROR_SUCCESS);
        EXPECT_EQ(RegistryPath(), (folder / "xdg" / "numbrel" / "registry.db").string());
        EXPECT_TRUE(fs::exists(folder / "xdg" / "numbrel" / "registry.db"));
    }
    {
        // An empty NUMBREL_REGISTRY counts as unset, and with XDG_DATA_HOME unset the path falls
        // through to HOME.
        ScopedEnvironment setting("NUMBREL_REGISTRY", "");
        ScopedEnvironment dataHome("XDG_DATA_HOME", nullptr);
        ScopedEnvironment home("HOME", (folder / "home").c_str());
        ASSERT_EQ(PlatformOpenRegistry(nullptr), ERROR_SUCCESS);
        EXPECT_EQ(RegistryPath(), (folder / "home" / ".local" / "share" / "numbrel" / "registry.db").string());
    }
}

TEST_F(StoreTest, ClosingLeavesTheNextCallToOpenTheSettingThen)
{
    HKEY key = Create(HKEY_CURRENT_USER, "BeforeClose");
    PlatformCloseRegistry();
    // Handles do not survive the close: the key is refused as invalid.
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);

    const std::string later = NewStorePath();
    ScopedEnvironment setting("NUMBREL_REGISTRY", later.c_str());
    // This create reopens a store on its own, reading NUMBREL_REGISTRY at that moment.
    KeyCloser made(Create(HKEY_CURRENT_USER, "AfterClose"));
    EXPECT_EQ(RegistryPath(), later);
    EXPECT_FALSE(Exists(HKEY_CURRENT_USER, "BeforeClose"));
    // The first store's file still holds BeforeClose, read directly through SQLite.
    EXPECT_EQ(QueryFile(storePath, "SELECT name FROM keys WHERE parent = 2"), "BeforeClose");
}

TEST_F(StoreTest, ContentsOutliveTheProcessHandlesDoNot)
{
    HKEY key = Create(HKEY_LOCAL_MACHINE, "Software\\Numbrel");
    const DWORD value = 42;
    ASSERT_EQ(RegSetValueExA(key, "Answer", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
              ERROR_SUCCESS);

    // Opening the file that is already open still starts over: every handle from before is invalid
    // afterwards.
    ASSERT_EQ(PlatformOpenRegistry(storePath.c_str()), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
    HKEY reopened = nullptr;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\numbrel", KEY_READ, &reopened), ERROR_SUCCESS);
    DWORD read = 0;
    DWORD size = sizeof read;
    EXPECT_EQ(RegQueryValueExA(reopened, "answer", nullptr, nullptr, reinterpret_cast<BYTE*>(&read), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(read, 42u);
    RegCloseKey(reopened);

    // The file is in write-ahead-log mode and its layout is readable by any SQLite client.
    EXPECT_EQ(QueryFile(storePath, "PRAGMA journal_mode"), "wal");
    // Each key row keeps the spelling in name and an uppercased form in folded.
    EXPECT_EQ(QueryFile(storePath, "SELECT name FROM keys WHERE folded = 'NUMBREL'"), "Numbrel");
}

// Files that are not stores are refused and left unchanged. Junk bytes and another program's
// SQLite database give ERROR_BADDB, and a path beneath a regular file gives ERROR_CANTOPEN.
TEST_F(StoreTest, AFileThatIsNotAStoreIsRefusedAndLeftAlone)
{
    const std::string garbage = (StoreFolder() / "garbage.db").string();
    {
        std::ofstream out(garbage, std::ios::binary);
        out << std::string(4096, 'G');
    }
    const std::string foreign = (StoreFolder() / "foreign.db").string();
    ASSERT_EQ(QueryFile(foreign, "PRAGMA user_version"), "");  // QueryFile does not create files
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(foreign.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE notes(text)", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    struct Case {
        std::string file;
        LSTATUS expected;
    };
    const Case cases[] = {
        {garbage, ERROR_BADDB},
        {foreign, ERROR_BADDB},
        {(StoreFolder() / "garbage.db" / "below-a-file.db").string(), ERROR_CANTOPEN},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PlatformOpenRegistry(c.file.c_str()), c.expected) << c.file;
        // Every call then fails with the same code, and keeps failing without a crash.
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, "X", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  c.expected);
        EXPECT_EQ(key, nullptr);
        EXPECT_EQ(RegQueryValueExA(HKEY_CLASSES_ROOT, "X", nullptr, nullptr, nullptr, nullptr), c.expected);
        // Handle checks still come first: a bogus handle gives ERROR_INVALID_HANDLE, not the open
        // failure.
        EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(0x40)), ERROR_INVALID_HANDLE);
    }
    // The junk file keeps its 4096 bytes, and the foreign database still has only its notes table.
    EXPECT_EQ(fs::file_size(garbage), 4096u);
    EXPECT_EQ(QueryFile(foreign, "SELECT group_concat(name) FROM sqlite_schema"), "notes");
}

// Edits made to the file outside the store are read without crashing. Bad UTF-8 is replaced,
// odd-length text is trimmed, and a missing root makes calls report ERROR_REGISTRY_CORRUPT.
TEST_F(StoreTest, DamagedContentsGiveCodesNotCrashes)
{
    // The code page is held at 1252 for this test's scope so that narrowing names gives a
    // predictable result.
    const test_support::ScopedAnsiCodePage windows1252(1252);
    KeyCloser made(Create(HKEY_CURRENT_USER, "Edited"));
    // Outside edits: a name that is not UTF-8, text data of an odd byte count, a missing root.
    ASSERT_EQ(QueryFile(storePath, "UPDATE keys SET name = CAST(x'FF41' AS TEXT) WHERE name = 'Edited'"), "");
    // Adds a value row of type 1, which is REG_SZ, with empty data to the edited key.
    ASSERT_EQ(QueryFile(storePath, "INSERT INTO vals(key, name, folded, type, data) SELECT id, 'v', 'V', 1, x'' "
                                   "FROM keys WHERE folded = 'EDITED'"),
              "");
    // Three bytes of text data: UTF-16 has two-byte units, so one byte is left over.
    ASSERT_EQ(QueryFile(storePath, "UPDATE vals SET data = x'410042'"), "");

    char name[16];
    DWORD length = sizeof name;
    ASSERT_EQ(RegEnumKeyExA(HKEY_CURRENT_USER, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(std::string(name, length), "?A");  // the stray byte reads as U+FFFD, narrowed to '?'
    HKEY key = nullptr;
    ASSERT_EQ(Open(HKEY_CURRENT_USER, "edited", KEY_READ, &key), ERROR_SUCCESS);
    KeyCloser closeKey(key);
    char data[8];
    DWORD size = sizeof data;
    EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 1u);  // an odd byte count of text: the last byte is dropped

    ASSERT_EQ(QueryFile(storePath, "DELETE FROM keys WHERE id = 4"), "");
    // With one of the root rows deleted, opening the store reports ERROR_REGISTRY_CORRUPT, and
    // later calls keep returning that code.
    EXPECT_EQ(PlatformOpenRegistry(storePath.c_str()), ERROR_REGISTRY_CORRUPT);
    EXPECT_EQ(RegOpenKeyExA(HKEY_USERS, "", 0, KEY_READ, &key), ERROR_REGISTRY_CORRUPT);
}

TEST_F(StoreTest, AnInjectedWriteFailureUndoesTheWholeCall)
{
    KeyCloser base(Create(HKEY_CURRENT_USER, "Base"));
    // One more write is allowed and each write after it fails; a failing call keeps nothing it
    // wrote, and -1 turns the failures off.
    PlatformFailRegistryWritesAfter(1);
    // First is the one write allowed, so it succeeds.
    KeyCloser first(Create(HKEY_CURRENT_USER, "First"));
    // key starts as 1 so the check below shows that the failed create sets it to nullptr.
    HKEY key = reinterpret_cast<HKEY>(1);
    EXPECT_EQ(
        RegCreateKeyExA(HKEY_CURRENT_USER, "Deep\\Er\\Est", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_REGISTRY_IO_FAILED);
    EXPECT_EQ(key, nullptr);
    const DWORD one = 1;
    EXPECT_EQ(RegSetValueExA(HKEY_CURRENT_USER, "v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one),
              ERROR_REGISTRY_IO_FAILED);
    EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Base"), ERROR_REGISTRY_IO_FAILED);
    // Reading is untouched; nothing of the failed calls was kept.
    EXPECT_TRUE(Exists(HKEY_CURRENT_USER, "First"));
    EXPECT_TRUE(Exists(HKEY_CURRENT_USER, "Base"));
    EXPECT_FALSE(Exists(HKEY_CURRENT_USER, "Deep"));
    EXPECT_EQ(RegQueryValueExA(HKEY_CURRENT_USER, "v", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
    // The handle the failed create had made is not left open.
    DWORD subkeys = 0;
    EXPECT_EQ(RegQueryInfoKeyA(HKEY_CURRENT_USER, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    // Two subkeys remain, Base and First, and Deep is absent.
    EXPECT_EQ(subkeys, 2u);

    PlatformFailRegistryWritesAfter(-1);
    // With failures turned off, the same three-level path is created in full.
    KeyCloser deep(Create(HKEY_CURRENT_USER, "Deep\\Er\\Est"));
    EXPECT_TRUE(Exists(HKEY_CURRENT_USER, "Deep\\Er\\Est"));
}

TEST_F(StoreTest, EveryPrefixOfASequenceOfWritesIsKeptWhole)
{
    // The Nth write fails for each N in turn; what is kept is exactly the writes before it.
    const char* paths[] = {"S\\One", "S\\Two\\Deeper", "S\\Three"};
    // Each round starts on a new store that allows exactly failAt writes. Every create counts as
    // one write however many keys it makes, so path i exists only when i < failAt.
    for (LONG failAt = 0; failAt <= 3; ++failAt) {
        ASSERT_EQ(PlatformOpenRegistry(NewStorePath().c_str()), ERROR_SUCCESS);
        PlatformFailRegistryWritesAfter(failAt);
        for (const char* path : paths) {
            HKEY key = nullptr;
            if (RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) ==
                ERROR_SUCCESS)
                RegCloseKey(key);
        }
        PlatformFailRegistryWritesAfter(-1);
        for (LONG i = 0; i < 3; ++i) {
            EXPECT_EQ(Exists(HKEY_CURRENT_USER, paths[i]), i < failAt) << failAt << " " << paths[i];
        }
        // S\\Two is made by the same call as Deeper, so it exists exactly when that call is kept,
        // which needs failAt of 2 or more.
        EXPECT_EQ(Exists(HKEY_CURRENT_USER, "S\\Two"), failAt >= 2) << failAt;
    }
}

// Makes a database at `file` (created if needed) with `sql`, closed again: its log, if any, is
// moved into it and removed.
void MakeDatabase(const std::string& file, const char* sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    // sql may hold several statements; sqlite3_exec runs them in order.
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

std::string Contents(const fs::path& file)
{
    // Reads the whole file as bytes, so comparing two reads catches any change.
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Collects the file names in folder so that any file made beside a database, such as a log, shows
// up.
std::set<std::string> Names(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Each foreign file is refused with ERROR_BADDB before the store writes anything. The cases are
// another program's database in either journal mode, empty databases, a header-only file and
// random bytes.
TEST_F(StoreTest, AnotherProgramsFileIsNeitherWrittenNorJoined)
{
    struct Case {
        const char* name;
        const char* sql;  // null: not a database
        std::string bytes;
    };
    const Case cases[] = {
        {"rollback.db", "CREATE TABLE notes(text); INSERT INTO notes VALUES('kept')", {}},
        {"wal.db", "PRAGMA journal_mode=WAL; CREATE TABLE notes(text); INSERT INTO notes VALUES('kept')", {}},
        {"wal-empty.db", "PRAGMA journal_mode=WAL; PRAGMA user_version=7", {}},
        {"other-id.db", "PRAGMA journal_mode=WAL; PRAGMA application_id=0x12345678", {}},
        {"empty-rollback.db", "PRAGMA user_version=0; CREATE TABLE t(x); DROP TABLE t", {}},
        {"header-only.db", nullptr, std::string("SQLite format 3\0", 16) + std::string(84, '\0')},
        {"random.db", nullptr, std::string(8192, '\x5A')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = StoreFolder() / (std::string("foreign-") + c.name);
        // Each case gets its own folder, so Names sees only that file and anything opening it
        // might add.
        ASSERT_TRUE(fs::create_directory(folder));
        const std::string file = (folder / c.name).string();
        if (c.sql != nullptr)
            MakeDatabase(file, c.sql);
        else
            std::ofstream(file, std::ios::binary) << c.bytes;
        const std::string before = Contents(file);
        const std::set<std::string> namesBefore = Names(folder);

        EXPECT_EQ(PlatformOpenRegistry(file.c_str()), ERROR_BADDB);
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "X", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_BADDB);
        // Closing before the comparison ensures nothing from the refused open is still held.
        PlatformCloseRegistry();
        EXPECT_TRUE(Contents(file) == before);  // not a byte changed: no switch to the log, no layout
        EXPECT_EQ(Names(folder), namesBefore);  // no log or index made beside it
    }
    for (const char* device : {"/dev/null", "/dev/zero"})
        EXPECT_EQ(PlatformOpenRegistry(device), ERROR_BADDB) << device;
    const fs::path fifo = StoreFolder() / "fifo.db";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(PlatformOpenRegistry(fifo.c_str()), ERROR_BADDB);
    // A directory cannot be opened at all, so ERROR_CANTOPEN rather than ERROR_BADDB.
    EXPECT_EQ(PlatformOpenRegistry(StoreFolder().c_str()), ERROR_CANTOPEN);
}

TEST_F(StoreTest, AStoreMissingItsTablesIsDamagedAtOnce)
{
    const std::string bare = NewStorePath();
    // bare carries the store's application_id and user_version but none of its tables.
    MakeDatabase(bare, "PRAGMA journal_mode=WAL; PRAGMA application_id=0x4E726567; PRAGMA user_version=1");
    const std::string noValues = NewStorePath();
    // noValues starts as a real store, closed and then stripped of its vals table.
    ASSERT_EQ(PlatformOpenRegistry(noValues.c_str()), ERROR_SUCCESS);
    PlatformCloseRegistry();
    MakeDatabase(noValues, "DROP TABLE vals");
    for (const std::string& file : {bare, noValues}) {
        SCOPED_TRACE(file);
        // Not taken for a layout by another process still under way (which is waited for).
        EXPECT_EQ(PlatformOpenRegistry(file.c_str()), ERROR_REGISTRY_CORRUPT);
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "", 0, KEY_READ, &key), ERROR_REGISTRY_CORRUPT);
    }
}

// A store whose file and folder cannot be written still opens and reads. Writes then fail with
// ERROR_ACCESS_DENIED, and PlatformTakeRegistryStoreFailure reports the same code.
TEST_F(StoreTest, AStoreThatCannotBeWrittenIsRead)
{
    const fs::path folder = StoreFolder() / "read-only";
    ASSERT_TRUE(fs::create_directory(folder));
    const std::string file = (folder / "registry.db").string();
    ASSERT_EQ(PlatformOpenRegistry(file.c_str()), ERROR_SUCCESS);
    {
        const HKEY made = Create(HKEY_CURRENT_USER, "Kept");
        KeyCloser closer(made);
        const DWORD value = 42;
        ASSERT_EQ(RegSetValueExA(made, "Answer", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
                  ERROR_SUCCESS);
    }
    PlatformCloseRegistry();
    const std::set<std::string> names = Names(folder);
    EXPECT_EQ(names, std::set<std::string>{"registry.db"});  // the log went into the file at close

    // Read-only for everyone; the folders above it may be entered by anyone.
    ASSERT_EQ(chmod(file.c_str(), 0444), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    ASSERT_EQ(chmod(StoreFolder().c_str(), 0711), 0);
    // The checks run in a forked child so that switching user leaves the test process alone; the
    // child reports through its exit status.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // As an unprivileged user (root may write anything); each check that fails sets a bit.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(0x80);
        int failed = 0;
        if (PlatformOpenRegistry(file.c_str()) != ERROR_SUCCESS)
            failed |= 1;
        DWORD read = 0;
        DWORD size = sizeof read;
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, "Kept", 0, KEY_READ, &key) != ERROR_SUCCESS ||
            RegQueryValueExA(key, "Answer", nullptr, nullptr, reinterpret_cast<BYTE*>(&read), &size) != ERROR_SUCCESS ||
            read != 42)
            failed |= 2;
        key = nullptr;
        // Clears any failure kept from earlier, so the next take sees only the create's.
        PlatformTakeRegistryStoreFailure();
        if (RegCreateKeyExA(HKEY_CURRENT_USER, "New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
            ERROR_ACCESS_DENIED)
            failed |= 4;
        if (PlatformTakeRegistryStoreFailure() != ERROR_ACCESS_DENIED)
            failed |= 8;
        PlatformCloseRegistry();
        _exit(failed);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Write permission is given back so the folder can still be removed when the program ends.
    chmod(folder.c_str(), 0755);
    chmod(StoreFolder().c_str(), 0700);
    ASSERT_TRUE(WIFEXITED(status));
    // Exit 0 means none of the four checks set its bit.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(Names(folder), names);  // nothing made beside it
}

// PlatformTakeRegistryStoreFailure returns the last failure the store itself had on a writing call
// and clears it. Refusals about keys, such as a missing key or one with subkeys, are not kept.
TEST_F(StoreTest, AWritingCallThatTheStoreFailsIsKeptForTheCaller)
{
    PlatformTakeRegistryStoreFailure();
    KeyCloser made(Create(HKEY_CURRENT_USER, "Here"));
    // Answers about keys are not the store's failures.
    EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Missing"), ERROR_FILE_NOT_FOUND);
    KeyCloser child(Create(HKEY_CURRENT_USER, "Here\\Child"));
    EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Here"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(PlatformTakeRegistryStoreFailure(), ERROR_SUCCESS);

    // 0 makes the very next write fail.
    PlatformFailRegistryWritesAfter(0);
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Lost", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_REGISTRY_IO_FAILED);
    EXPECT_EQ(PlatformTakeRegistryStoreFailure(), ERROR_REGISTRY_IO_FAILED);
    EXPECT_EQ(PlatformTakeRegistryStoreFailure(), ERROR_SUCCESS);  // taking it cleared it
}

}  // namespace
