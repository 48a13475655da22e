// The host given files that are not what their names promise: damaged modules, FIFOs, a module
// damaged after it was registered. Each command ends with a message and exit code 1, never a
// crash or a wait.
#include "host_process.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <filesystem>
#include <string>
#include <vector>

namespace numbrel::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBadImage = "0x800700C1";  // HRESULT of ERROR_BAD_EXE_FORMAT

std::string Describe(const std::vector<std::string>& arguments)
{
    std::string text = "numbrel";
    for (const std::string& argument : arguments)
        text += " " + argument;
    return text;
}

void ExpectCleanFailure(const HostRun& run, const char* code)
{
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("numbrel: ", 0), 0u) << run.err;
    if (code != nullptr) {
        EXPECT_NE(run.err.find(code), std::string::npos) << run.err;
    }
}

// A copy of the module in the sandbox, so that the test can damage what the registry names.
fs::path CopyModule(const HostSandbox& sandbox, const char* name)
{
    const fs::path copy = sandbox.Folder() / name;
    fs::copy_file(ModulePath(), copy, fs::copy_options::overwrite_existing);
    return copy;
}

TEST(HostHostileFiles, ADamagedModuleIsRefusedByEveryCommandThatLoadsIt)
{
    HostSandbox sandbox;
    const fs::path module = CopyModule(sandbox, "Numbrel.so");
    const HostRun registered = sandbox.Run({"register", module.string()});
    ASSERT_EQ(registered.exitCode, 0) << registered.err;

    // Cut after registration: the registry still names it.
    fs::resize_file(module, 4096);
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"call", "Add", "1", "2"},
             {"call", "--early", "Add", "1", "2"},
             {"batch"},
             {"register", module.string()},
             {"unregister", module.string()},
         }) {
        SCOPED_TRACE(Describe(arguments));
        ExpectCleanFailure(sandbox.Run(arguments, "Add 1 2\n"), kBadImage);
    }
}

TEST(HostHostileFiles, AFifoNeverMakesACommandWait)
{
    HostSandbox sandbox;
    const fs::path fifo = sandbox.Folder() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::vector<std::string> arguments;
        const char* code;
    } cases[] = {
        {{"tlb", "dump", fifo.string()}, nullptr},
        {{"register", fifo.string()}, kBadImage},
        {{"unregister", fifo.string()}, kBadImage},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(Describe(row.arguments));
        ExpectCleanFailure(sandbox.Run(row.arguments), row.code);
    }

    // The registry names a module that has since become a FIFO.
    const fs::path module = CopyModule(sandbox, "Numbrel.so");
    ASSERT_EQ(sandbox.Run({"register", module.string()}).exitCode, 0);
    fs::remove(module);
    ASSERT_EQ(::mkfifo(module.c_str(), 0600), 0);
    ExpectCleanFailure(sandbox.Run({"call", "Add", "1", "2"}), kBadImage);
}

TEST(HostHostileFiles, RegistrationSucceedsOnlyWhenTheRegistryTookIt)
{
    HostSandbox sandbox;
    const std::string module = ModulePath();
    ASSERT_EQ(sandbox.Run({"register", module}).exitCode, 0);
    // The process's connection is closed at exit: its write-ahead log went into the file.
    EXPECT_FALSE(fs::exists(sandbox.RegistryFile().string() + "-wal"));

    // Damaged after registration: the store keeps its id but loses its tables.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(sandbox.RegistryFile().c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "DROP TABLE vals; DROP TABLE keys", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    for (const char* command : {"unregister", "register"}) {
        SCOPED_TRACE(command);
        const HostRun run = sandbox.Run({command, module});
        ExpectCleanFailure(run, "The registry is corrupted");
        EXPECT_EQ(run.err.find("succeeded"), std::string::npos);
    }
}

// A small file system of this test process's own (a private mount namespace, so nothing outside
// the process sees it), unmounted at the end so that the sandbox folder can be removed.
class SmallFileSystem {
public:
    SmallFileSystem(const fs::path& where, const char* size) : where_(where)
    {
        fs::create_directory(where_);
        if (::unshare(CLONE_NEWNS) != 0) {
            reason_ = std::string("a private mount namespace: ") + std::strerror(errno);
            return;
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", where_.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) != 0) {
            reason_ = std::string("mounting a small tmpfs: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
    }
    ~SmallFileSystem()
    {
        if (mounted_)
            ::umount(where_.c_str());
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool Mounted() const { return mounted_; }
    const std::string& Reason() const { return reason_; }

private:
    fs::path where_;
    bool mounted_ = false;
    std::string reason_;
};

TEST(HostHostileFiles, ARegistrationThatFillsTheDiskSaysSo)
{
    HostSandbox sandbox;
    const fs::path small = sandbox.Folder() / "small";
    const SmallFileSystem disk(small, "200k");
    if (!disk.Mounted())
        GTEST_SKIP() << "needs " << disk.Reason();
    const std::string registry = "NUMBREL_REGISTRY=" + (small / "registry.db").string();

    const HostRun run = sandbox.Run({"register", ModulePath()}, {}, {registry});
    ExpectCleanFailure(run, "There is not enough space on the disk");
    EXPECT_EQ(run.err.find("succeeded"), std::string::npos);
}

}  // namespace
}  // namespace numbrel::test
