/*
 * Stresses the registry store under concurrency: threads sharing one process's handles, child
 * processes writing the same store, processes racing to lay out a new store, a file caught
 * mid-layout under a lock, and writers killed at varied moments. Child spawns registry_writer with
 * NUMBREL_REGISTRY set to a given store, and can wait for its first output or its exit, or kill
 * it. Count and CheckFile read results back, one through registry calls and the other through a
 * separate read-only SQLite connection.
 */
#include "registry_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;

using ConcurrencyTest = RegistryTest;

// Returns the number of subkeys, or of values when values is true, under parent's path. DWORD(-1)
// marks a key that could not be opened or queried, which no expected count matches.
DWORD Count(HKEY parent, const char* path, bool values)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(parent, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return DWORD(-1);
    DWORD subkeys = 0, valueCount = 0;
    const LSTATUS result = RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &valueCount,
                                            nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS)
        return DWORD(-1);
    return values ? valueCount : subkeys;
}

TEST_F(ConcurrencyTest, ThreadsShareTheStoreAndTheHandleTable)
{
    constexpr int kThreads = 8;
    constexpr int kKeys = 40;
    std::vector<std::thread> threads;
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        // Each thread writes only its own T<t> subtree and its own failures slot, so the vector
        // needs no lock.
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < kKeys; ++i) {
                const std::string path = "Threads\\T" + std::to_string(t) + "\\K" + std::to_string(i);
                HKEY key = nullptr;
                if (RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                    nullptr) != ERROR_SUCCESS) {
                    ++failures[t];
                    continue;
                }
                // Unique per thread and key, e.g. thread 3 key 7 gives 3007, so reading back
                // another thread's value would not match.
                const DWORD value = DWORD(t * 1000 + i);
                DWORD read = 0;
                DWORD size = sizeof read;
                if (RegSetValueExA(key, "v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) !=
                        ERROR_SUCCESS ||
                    RegQueryValueExA(key, "v", nullptr, nullptr, reinterpret_cast<BYTE*>(&read), &size) !=
                        ERROR_SUCCESS ||
                    read != value)
                    ++failures[t];
                // A second close of the same handle must fail as invalid, showing the shared
                // handle table dropped it after the first close.
                if (RegCloseKey(key) != ERROR_SUCCESS || RegCloseKey(key) != ERROR_INVALID_HANDLE)
                    ++failures[t];
                const std::string name = "T" + std::to_string(t);
                // Every iteration overwrites the thread's one value name at the root, so the root
                // ends with one value per thread: 8, not 320.
                if (RegSetValueExA(HKEY_CURRENT_USER, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                                   sizeof value) != ERROR_SUCCESS)
                    ++failures[t];
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(failures[t], 0) << t;
        EXPECT_EQ(Count(HKEY_CURRENT_USER, ("Threads\\T" + std::to_string(t)).c_str(), false), DWORD(kKeys));
    }
    EXPECT_EQ(Count(HKEY_CURRENT_USER, "", true), DWORD(kThreads));
}

// A child process running registry_writer on the test's store.
class Child {
public:
    Child(const std::string& store, std::vector<std::string> arguments, bool pipeOutput)
    {
        // Set in this process before spawning, because the child inherits environ; the setting
        // stays here afterwards.
        setenv("NUMBREL_REGISTRY", store.c_str(), 1);
        arguments.insert(arguments.begin(), REGISTRY_WRITER_PATH);
        std::vector<char*> argv;
        // argv points into arguments, so arguments must outlive posix_spawn; both are local to
        // this constructor.
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        int fds[2] = {-1, -1};
        // When the pipe is made, the child's stdout becomes its write end and both original
        // descriptors are closed in the child. Without a pipe, output_ stays -1.
        if (pipeOutput && pipe(fds) == 0) {
            posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
            posix_spawn_file_actions_addclose(&actions, fds[0]);
            posix_spawn_file_actions_addclose(&actions, fds[1]);
        }
        // A failed spawn leaves pid_ at -1, which Started reports and the destructor skips.
        if (posix_spawn(&pid_, REGISTRY_WRITER_PATH, &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent drops its write end so only the child holds one.
        if (fds[1] >= 0)
            close(fds[1]);
        output_ = fds[0];
    }
    ~Child()
    {
        // A child still running when the object goes away is killed and reaped, so none outlives
        // its test.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (output_ >= 0)
            close(output_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool Started() const { return pid_ > 0; }

    // Waits up to `limit` for the child's first byte of output.
    bool WaitForOutput(std::chrono::milliseconds limit)
    {
        pollfd fd{output_, POLLIN, 0};
        char byte = 0;
        // True only when a byte arrives within the limit. With no pipe, output_ is -1, which poll
        // ignores, so the call waits out the limit and returns false.
        return poll(&fd, 1, int(limit.count())) == 1 && read(output_, &byte, 1) == 1;
    }

    // The exit status, or -1 when the child has not ended within `limit` (it is then killed).
    int Wait(std::chrono::milliseconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            // Checks without blocking every 5 ms until the deadline.
            const pid_t done = waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                pid_ = -1;
                // A death by signal maps to 128 plus the signal number, so it never equals a clean
                // 0.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(5ms);
        }
        return -1;
    }

    // Kills the child at once; true when it was still running (killed by the signal).
    bool Kill()
    {
        kill(pid_, SIGKILL);
        int status = 0;
        // True only if the child is reaped here and died from SIGKILL. A child that had already
        // exited reports a normal status and gives false.
        const bool killed = waitpid(pid_, &status, 0) == pid_ && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        pid_ = -1;
        return killed;
    }

private:
    pid_t pid_ = -1;
    int output_ = -1;
};

TEST_F(ConcurrencyTest, TwoProcessesRegisterAtOnce)
{
    constexpr int kKeys = 150;
    Child first(storePath, {"keys", "first", std::to_string(kKeys)}, false);
    Child second(storePath, {"keys", "second", std::to_string(kKeys)}, false);
    ASSERT_TRUE(first.Started());
    ASSERT_TRUE(second.Started());
    // Meanwhile this process writes too.
    for (int i = 0; i < kKeys; ++i)
        RegCloseKey(Create(HKEY_CURRENT_USER, ("Writers\\parent\\Key" + std::to_string(i)).c_str()));
    EXPECT_EQ(first.Wait(120s), 0);
    EXPECT_EQ(second.Wait(120s), 0);

    for (const char* id : {"first", "second", "parent"})
        EXPECT_EQ(Count(HKEY_CURRENT_USER, (std::string("Writers\\") + id).c_str(), false), DWORD(kKeys)) << id;
    EXPECT_EQ(Count(HKEY_CURRENT_USER, "Writers\\Shared", true), DWORD(2 * kKeys));
    HKEY key = nullptr;
    // With 150 keys the last index is 149, and its Index value shows the child's final write
    // landed whole.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Writers\\second\\Key149", 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD index = 0;
    DWORD size = sizeof index;
    EXPECT_EQ(RegQueryValueExA(key, "Index", nullptr, nullptr, reinterpret_cast<BYTE*>(&index), &size), ERROR_SUCCESS);
    EXPECT_EQ(index, 149u);
    RegCloseKey(key);
}

// The store's own view of its soundness, through a connection of this test's own.
std::string CheckFile(const std::string& file)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return "cannot open";
    }
    std::string problems;
    // The first check is SQLite's own. The other two look for keys whose parent row is gone and
    // values whose key is gone, each answering 'ok' when none exist.
    const char* checks[] = {
        "PRAGMA integrity_check",
        "SELECT CASE WHEN count(*) = 0 THEN 'ok' ELSE 'orphan keys' END FROM keys"
        " WHERE parent <> 0 AND parent NOT IN (SELECT id FROM keys)",
        "SELECT CASE WHEN count(*) = 0 THEN 'ok' ELSE 'orphan values' END FROM vals"
        " WHERE key NOT IN (SELECT id FROM keys)",
    };
    for (const char* sql : checks) {
        sqlite3_stmt* statement = nullptr;
        std::string answer = "failed";
        // A failed prepare or step leaves "failed", which counts as a problem.
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW)
            answer = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        sqlite3_finalize(statement);
        if (answer != "ok")
            problems += answer + "; ";
    }
    sqlite3_close(db);
    // An empty list means all three checks said ok; otherwise the answers are joined with "; ".
    return problems.empty() ? "ok" : problems;
}

// Processes that find no file yet race to lay out a new store: each must either lay it out or
// wait for the one that does and then see it as a store.
TEST_F(ConcurrencyTest, ProcessesOpeningANewStoreAtOnceAllSucceed)
{
    constexpr int kRounds = 30;
    constexpr int kProcesses = 4;
    for (int round = 0; round < kRounds; ++round) {
        // A new file name each round, so every round starts with no store on disk.
        const std::string store = storePath + ".new" + std::to_string(round);
        std::vector<std::unique_ptr<Child>> children;
        // All four processes start before any is waited for, so their openings overlap.
        for (int p = 0; p < kProcesses; ++p)
            children.push_back(
                std::make_unique<Child>(store, std::vector<std::string>{"keys", "p" + std::to_string(p), "1"}, false));
        for (int p = 0; p < kProcesses; ++p) {
            ASSERT_TRUE(children[p]->Started());
            EXPECT_EQ(children[p]->Wait(60s), 0) << "round " << round << ", process " << p;
        }
        EXPECT_EQ(CheckFile(store), "ok") << "round " << round;
    }
}

// A process that has just made a new store's file holds SQLite's reserved lock while it writes the
// first page: a look at the file in that moment can find bytes that are no database yet. Another
// process's opening waits for it instead of refusing the file as someone else's.
TEST_F(ConcurrencyTest, AFileBeingWrittenUnderSqlitesLockIsWaitedForNotRefused)
{
    const std::string store = storePath + ".in-passing";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        // The first page half written: zeros where SQLite's header will be.
        const int file = ::open(store.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        // The child creates the file, locks a single byte far beyond the page, and writes a page
        // of zeros, so the file looks like a database being laid out.
        struct flock reserved {};
        reserved.l_type = F_WRLCK;
        reserved.l_whence = SEEK_SET;
        reserved.l_start = 0x40000001;
        reserved.l_len = 1;
        const bool held = file >= 0 && ::fcntl(file, F_SETLK, &reserved) == 0 &&
                          ::pwrite(file, std::string(4096, '\0').data(), 4096, 0) == 4096;
        // Reports over the pipe whether both the lock and the page are in place, so the parent
        // opens the file only after that.
        const char signal = held ? '1' : '0';
        (void)!::write(ready[1], &signal, 1);
        // Keeps the lock for 300 ms, long enough that the parent's open begins while it is still
        // held.
        std::this_thread::sleep_for(300ms);
        // The writer gives up its layout: the file is empty again, and the lock goes.
        _exit(held && ::ftruncate(file, 0) == 0 ? 0 : 1);
    }
    ::close(ready[1]);
    char signal = 0;
    ASSERT_EQ(::read(ready[0], &signal, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(signal, '1');

    // Expected to return success, and the key created afterwards shows a working store in that
    // file.
    EXPECT_EQ(PlatformOpenRegistry(store.c_str()), ERROR_SUCCESS);
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Waited", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);

    // The same bytes with nobody at work on them are refused at once.
    const std::string zeros = storePath + ".zeros";
    {
        const int file = ::open(zeros.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(file, 0);
        ASSERT_EQ(::pwrite(file, std::string(4096, '\0').data(), 4096, 0), 4096);
        ::close(file);
    }
    // With no lock held, the zero page is refused straight away as not a store.
    EXPECT_EQ(PlatformOpenRegistry(zeros.c_str()), ERROR_BADDB);
}

TEST_F(ConcurrencyTest, AProcessKilledMidWriteLeavesAnIntactStore)
{
    constexpr int kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
        // The churn writer's stdout is piped, so the test can wait for its first byte before
        // killing it.
        Child child(storePath, {"churn"}, true);
        ASSERT_TRUE(child.Started());
        ASSERT_TRUE(child.WaitForOutput(60s)) << "round " << round;
        // The delay before the kill varies from 0 to 22 ms across rounds, so kills land at
        // different points of a write; for example, round 5 waits 35 % 23 = 12 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds((round * 7) % 23));
        ASSERT_TRUE(child.Kill()) << "the writer ended by itself in round " << round;

        // The file is checked read-only first, before this process opens it through the registry
        // calls.
        ASSERT_EQ(CheckFile(storePath), "ok") << "round " << round;
        // Through the registry calls: the payload is one round's, whole; every chain can be walked.
        ASSERT_EQ(PlatformOpenRegistry(storePath.c_str()), ERROR_SUCCESS);
        HKEY churn = nullptr;
        ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Churn", 0, KEY_READ, &churn), ERROR_SUCCESS);
        KeyCloser closeChurn(churn);
        // One byte more than the expected 64 KiB, so a longer value still fits the buffer and is
        // caught by the size check.
        std::vector<BYTE> payload(64 * 1024 + 1);
        DWORD size = DWORD(payload.size());
        ASSERT_EQ(RegQueryValueExA(churn, "Payload", nullptr, nullptr, payload.data(), &size), ERROR_SUCCESS);
        ASSERT_EQ(size, 64u * 1024u);
        // Every byte must equal the first, so a payload mixing two rounds' bytes shows up as torn.
        for (DWORD i = 1; i < size; ++i)
            ASSERT_EQ(payload[i], payload[0]) << "torn payload at byte " << i << " in round " << round;
        // Opens each subkey of Churn until enumeration reports no more items, showing that every
        // listed key can be reached.
        for (DWORD index = 0;; ++index) {
            char name[64];
            DWORD length = sizeof name;
            const LSTATUS result = RegEnumKeyExA(churn, index, name, &length, nullptr, nullptr, nullptr, nullptr);
            if (result == ERROR_NO_MORE_ITEMS)
                break;
            ASSERT_EQ(result, ERROR_SUCCESS);
            HKEY generation = nullptr;
            ASSERT_EQ(RegOpenKeyExA(churn, name, 0, KEY_READ, &generation), ERROR_SUCCESS);
            RegCloseKey(generation);
        }
    }
    // Still a working store.
    KeyCloser after(Create(HKEY_CURRENT_USER, "After\\Kills"));
    EXPECT_TRUE(Exists(HKEY_CURRENT_USER, "After\\Kills"));
}

}  // namespace
