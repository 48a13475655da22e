// Registration across processes: a process killed at a random moment while it registers and
// unregisters, and two processes registering and unregistering against one store at once.
// Afterwards the store file is sound, holds nothing a registration would not write, and a clean
// registration and unregistration give exactly the usual stores.
#include "reliability_support.h"

#include <gtest/gtest.h>
#include <numbrel_registry.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace reliability;

namespace {

pid_t Spawn(const std::vector<std::string>& arguments, int outputFile)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (outputFile >= 0)
        posix_spawn_file_actions_adddup2(&actions, outputFile, STDOUT_FILENO);
    pid_t child = -1;
    const int error = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? child : -1;
}

class RegistrationProcesses : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_NE(Module().registerServer, nullptr) << "cannot load " << NUMBREL_MODULE_PATH;
        ASSERT_FALSE(OpenFreshStore("process-reference").empty());
        ASSERT_EQ(Module().registerServer(), S_OK);
        registered = new Picture(TakePicture());
        ASSERT_EQ(Module().unregisterServer(), S_OK);
        unregistered = new Picture(TakePicture());
    }

    static void TearDownTestSuite()
    {
        delete registered;
        delete unregistered;
        PlatformCloseRegistry();
    }

    // The checks after the other processes are gone; `path` is the store they used.
    static void ExpectStoreRecovers(const std::string& path, const std::string& context)
    {
        ASSERT_EQ(IntegrityCheck(path), "ok") << context;
        ASSERT_EQ(PlatformOpenRegistry(path.c_str()), ERROR_SUCCESS) << context;
        const std::string stray = NotContained(TakePicture(), *registered);
        EXPECT_TRUE(stray.empty()) << context << ": keys or values no registration writes:\n" << stray;
        EXPECT_EQ(Module().registerServer(), S_OK) << context;
        EXPECT_EQ(Differences(*registered, TakePicture()), "") << context << ", registered again";
        EXPECT_EQ(Module().unregisterServer(), S_OK) << context;
        EXPECT_EQ(Differences(*unregistered, TakePicture()), "") << context << ", unregistered again";
    }

    static Picture* registered;
    static Picture* unregistered;
};

Picture* RegistrationProcesses::registered = nullptr;
Picture* RegistrationProcesses::unregistered = nullptr;

// A process that registers and unregisters in a loop, killed (SIGKILL) after a random delay.
TEST_F(RegistrationProcesses, KilledWhileRegistering)
{
    constexpr int kKills = 25;
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> delay(20, 400);
    int midWalk = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        const std::string path = ScratchFolder() + "/killed-" + std::to_string(kill) + ".db";
        // The child opens the store itself; this process does not hold it meanwhile.
        PlatformCloseRegistry();
        const pid_t child = Spawn({REGISTRATION_CHILD, "loop", path}, -1);
        ASSERT_GT(child, 0);
        const int milliseconds = delay(random);
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself, status " << status;
        if (access(path.c_str(), F_OK) != 0)
            continue;  // killed before its first registry call
        const std::string context = "killed after " + std::to_string(milliseconds) + " ms";
        ASSERT_EQ(IntegrityCheck(path), "ok") << context;
        ASSERT_EQ(PlatformOpenRegistry(path.c_str()), ERROR_SUCCESS);
        const Picture left = TakePicture();
        if (!(left == *registered) && !(left == *unregistered))
            ++midWalk;
        ExpectStoreRecovers(path, context);
    }
    RecordProperty("kills", kKills);
    RecordProperty("kills_mid_walk", midWalk);
    std::printf("%d processes killed, %d of them in the middle of a walk\n", kKills, midWalk);
}

// Two processes registering and unregistering against one store at once, for a bounded time and
// count: each sees only codes that the registration rules give (checked by the child itself).
TEST_F(RegistrationProcesses, TwoProcessesRegisteringAtOnce)
{
    const std::string path = ScratchFolder() + "/race.db";
    PlatformCloseRegistry();
    std::vector<pid_t> children;
    std::vector<std::string> outputs;
    for (int i = 0; i < 2; ++i) {
        outputs.push_back(ScratchFolder() + "/race-" + std::to_string(i) + ".txt");
        FILE* output = std::fopen(outputs.back().c_str(), "w");
        ASSERT_NE(output, nullptr);
        children.push_back(Spawn({REGISTRATION_CHILD, "race", path, "8", "150"}, fileno(output)));
        std::fclose(output);
        ASSERT_GT(children.back(), 0);
    }
    for (size_t i = 0; i < children.size(); ++i) {
        int status = 0;
        ASSERT_EQ(waitpid(children[i], &status, 0), children[i]);
        std::string text;
        if (FILE* output = std::fopen(outputs[i].c_str(), "r")) {
            char line[256];
            while (std::fgets(line, sizeof line, output) != nullptr)
                text += line;
            std::fclose(output);
        }
        std::printf("process %zu:\n%s", i + 1, text.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "process " << i + 1 << ":\n" << text;
    }
    ExpectStoreRecovers(path, "after two processes");
}

}  // namespace
