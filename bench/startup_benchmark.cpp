// Process start-up: the built `numbrel call Add 1.10 2.345` spawned and waited for, per iteration,
// against a registry file of the benchmark's own with the module registered; beside it the same
// sum by `bc` and by a Python one-liner with its decimal module, when they are installed. Each
// row checks once that the program prints 3.445 before it is timed. Real time is the measure (the
// benchmark itself only waits); the child's processor time (user and system, from wait4) is a
// counter, since it moves less than real time on a busy machine.
#include <temporary_folder.h>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

// The folder with the registry file, the child's environment naming it, and the input of bc.
class StartupEnvironment {
public:
    StartupEnvironment()
    {
        if (folder_.Path().empty())
            std::abort();
        registrySetting_ = "NUMBREL_REGISTRY=" + (folder_.Path() / "registry.db").string();
        for (char** entry = environ; *entry != nullptr; ++entry) {
            if (std::strncmp(*entry, "NUMBREL_REGISTRY=", 17) != 0)
                environment_.push_back(*entry);
        }
        environment_.push_back(registrySetting_.data());
        environment_.push_back(nullptr);
        bcInput_ = (folder_.Path() / "sum.bc").string();
        std::ofstream(bcInput_) << "1.10 + 2.345\n";
    }

    char** Environment() { return environment_.data(); }
    const std::string& BcInput() const { return bcInput_; }

private:
    const test_support::TemporaryFolder folder_{"numbrel-startup"};
    std::string registrySetting_;
    std::vector<char*> environment_;
    std::string bcInput_;
};

StartupEnvironment& Environment()
{
    static StartupEnvironment environment;
    return environment;
}

struct Run {
    bool started = false;
    int status = 0;
    double processorSeconds = 0;
};

// Spawns `arguments` (looked up in PATH when it has no slash) with standard input from `input`
// (or /dev/null) and standard output to `output`, and waits for it.
Run Spawn(const std::vector<const char*>& arguments, const char* input, int output)
{
    Run run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input != nullptr ? input : "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output, 1);
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const char* argument : arguments)
        argv.push_back(const_cast<char*>(argument));
    argv.push_back(nullptr);
    pid_t child = 0;
    run.started = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), Environment().Environment()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!run.started)
        return run;
    struct rusage usage {};
    if (wait4(child, &run.status, 0, &usage) != child)
        run.started = false;
    run.processorSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return run;
}

bool Succeeded(const Run& run)
{
    return run.started && WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0;
}

// What the program prints to standard output, or an empty text when it cannot be run.
std::string Output(const std::vector<const char*>& arguments, const char* input)
{
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0)
        return {};
    const Run run = Spawn(arguments, input, pipeEnds[1]);
    close(pipeEnds[1]);
    std::string text;
    char buffer[256];
    for (ssize_t got; (got = read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, size_t(got));
    close(pipeEnds[0]);
    return Succeeded(run) ? text : std::string();
}

void TimeStartup(benchmark::State& state, const std::vector<const char*>& arguments, const char* input)
{
    const std::string printed = Output(arguments, input);
    if (printed != "3.445\n") {
        state.SkipWithError((std::string(arguments[0]) + " did not print 3.445: '" + printed + "'").c_str());
        return;
    }
    const int output = open("/dev/null", O_WRONLY | O_CLOEXEC);
    double processorSeconds = 0;
    for (auto _ : state) {
        const Run run = Spawn(arguments, input, output);
        if (!Succeeded(run)) {
            state.SkipWithError("the program failed");
            break;
        }
        processorSeconds += run.processorSeconds;
    }
    close(output);
    state.counters["child_cpu_ms"] = benchmark::Counter(processorSeconds * 1e3 / double(state.iterations()));
}

void BM_NumbrelCallAdd(benchmark::State& state)
{
    Environment();
    static const bool registered = [] {
        const int output = open("/dev/null", O_WRONLY | O_CLOEXEC);
        const bool done = Succeeded(Spawn({NUMBREL_TOOL_PATH, "register", NUMBREL_MODULE_PATH}, nullptr, output));
        close(output);
        return done;
    }();
    if (!registered) {
        state.SkipWithError("numbrel register failed");
        return;
    }
    TimeStartup(state, {NUMBREL_TOOL_PATH, "call", "Add", "1.10", "2.345"}, nullptr);
}

void BM_BcAdd(benchmark::State& state)
{
    TimeStartup(state, {"bc", "-q"}, Environment().BcInput().c_str());
}

void BM_PythonDecimalAdd(benchmark::State& state)
{
    Environment();
    // The system's interpreter when there is one: a version manager's shim in PATH would be timed
    // with it.
    const char* python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    TimeStartup(state, {python, "-c", "from decimal import Decimal; print(Decimal('1.10') + Decimal('2.345'))"},
                nullptr);
}

}  // namespace

BENCHMARK(BM_NumbrelCallAdd)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BcAdd)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PythonDecimalAdd)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
