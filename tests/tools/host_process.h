// Runs the built numbrel host as a child process against a registry file of the test's own, and
// collects what it writes and its exit code.
#pragma once

#include <temporary_folder.h>

#include <gtest/gtest.h>

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace numbrel::test {

struct HostRun {
    int exitCode = -1;
    std::string out;
    std::string err;
    bool timedOut = false;  // killed after HostSandbox::kTimeLimitSeconds
};

// A host started with pipes for its standard input and output, for a conversation line by line;
// its standard error goes to a file. Finish (or the destructor) closes its input and waits.
class RunningHost {
public:
    RunningHost(pid_t child, int input, int output, std::filesystem::path errorFile);
    ~RunningHost();
    RunningHost(const RunningHost&) = delete;
    RunningHost& operator=(const RunningHost&) = delete;

    bool Write(const std::string& text);
    // The next line of standard output without its '\n'; empty when the host ends first or writes
    // nothing for a minute.
    std::string ReadLine();
    // Closes the input, collects the rest of the output and the exit code.
    HostRun Finish();

private:
    pid_t child_;
    int input_;
    int output_;
    std::filesystem::path errorFile_;
    std::string pending_;
};

// A temporary folder with a registry file in it, removed with everything in it at the end.
class HostSandbox {
public:
    HostSandbox();
    HostSandbox(const HostSandbox&) = delete;
    HostSandbox& operator=(const HostSandbox&) = delete;

    const std::filesystem::path& Folder() const { return folder_.Path(); }
    std::filesystem::path RegistryFile() const { return folder_.Path() / "registry.db"; }

    // A run that has not ended after this long is killed: a hang fails its test instead of
    // stopping the suite.
    static constexpr int kTimeLimitSeconds = 120;

    // Runs numbrel with `arguments`, standard input from `input`, and NUMBREL_REGISTRY naming
    // this sandbox's file; `environment` adds or replaces variables ("LC_ALL=de_DE.UTF-8").
    HostRun Run(const std::vector<std::string>& arguments, const std::string& input = {},
                const std::vector<std::string>& environment = {}) const;

    // Runs numbrel as Run does with no input and its standard output written to `output` (a
    // device such as /dev/full, or a file). With `maxFileKilobytes`, files it writes may grow to that
    // size and no further, as on a disk that fills up (the shell's "ulimit -f", 512-byte blocks).
    HostRun RunWithOutputTo(const std::vector<std::string>& arguments, const std::filesystem::path& output,
                            int maxFileKilobytes = 0) const;

    // Starts numbrel as Run does, with its standard input and output left open to the caller.
    std::unique_ptr<RunningHost> Start(const std::vector<std::string>& arguments,
                                       const std::vector<std::string>& environment = {}) const;

    // Writes `text` to a file in the folder and returns its path.
    std::filesystem::path WriteFile(const std::string& name, const std::string& text) const;

private:
    std::vector<std::string> Environment(const std::vector<std::string>& environment) const;

    test_support::TemporaryFolder folder_{"numbrel-host"};
};

// The path of the module the tests register.
std::string ModulePath();

// One sandbox per test suite with the module registered, for the tests that only call.
class RegisteredHost : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        sandbox_ = new HostSandbox;
        const HostRun run = sandbox_->Run({"register", ModulePath()});
        ASSERT_EQ(run.exitCode, 0) << run.err;
    }
    static void TearDownTestSuite()
    {
        delete sandbox_;
        sandbox_ = nullptr;
    }
    static inline HostSandbox* sandbox_ = nullptr;
};

}  // namespace numbrel::test
