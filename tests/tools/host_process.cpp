/*
 * Starts the numbrel host as a child with posix_spawn and collects what it writes and its exit
 * code. Run and RunWithOutputTo point the child's standard streams at pipes or files, read both
 * pipes together with poll until end of file or a deadline, kill the child with SIGKILL if the
 * deadline passes, then reap it with Wait. Start hands the pipe ends to a RunningHost instead; its
 * Write and ReadLine hold a conversation, and Finish closes the input, reads the rest and reaps.
 * Environment builds each child's environment: the caller's variables, then NUMBREL_REGISTRY for
 * the sandbox, then the parent's variables whose names are not already there.
 */
#include "host_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern char** environ;

namespace numbrel::test {

namespace {

std::string VariableName(const std::string& assignment)
{
    // An entry without '=' makes find return npos, so substr keeps the whole string as the name.
    return assignment.substr(0, assignment.find('='));
}

// Reads both pipes to their ends without letting either fill up; false when `deadline` passes
// first.
bool Drain(int outFd, int errFd, std::string& out, std::string& err, std::chrono::steady_clock::time_point deadline)
{
    // Both pipes are polled together so that a child filling standard error while the test waits
    // on standard output cannot block either side.
    std::array<pollfd, 2> fds{{{outFd, POLLIN, 0}, {errFd, POLLIN, 0}}};
    std::string* targets[2] = {&out, &err};
    // Counts the pipes not yet at end of file; the loop ends when both have been closed.
    int open = 2;
    char buffer[65536];
    while (open > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // On timeout the still-open read ends are closed here, because the caller only kills and
        // waits afterwards; a closed entry holds fd -1.
        if (left.count() <= 0) {
            for (const pollfd& fd : fds) {
                if (fd.fd >= 0)
                    ::close(fd.fd);
            }
            return false;
        }
        // poll ignores entries with a negative fd, so closed pipes drop out; a return of 0
        // (timeout) loops back to the deadline check.
        if (::poll(fds.data(), fds.size(), int(left.count())) < 0)
            throw std::runtime_error("poll failed");
        for (size_t i = 0; i < fds.size(); ++i) {
            // At end of file revents may hold only POLLHUP; the read then returns 0 and takes the
            // closing branch.
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            // A result of 0 (end of file) or below closes that pipe, so each pipe is counted down
            // exactly once.
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                targets[i]->append(buffer, static_cast<size_t>(got));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    return true;
}

// Starts the host with `arguments` and the environment `variables`; -1 when it cannot be started.
// `launcher` (a program and its first arguments) runs the host instead, given its path and
// `arguments` after its own.
pid_t Spawn(const std::vector<std::string>& arguments, std::vector<std::string> variables,
            const posix_spawn_file_actions_t& actions, const std::vector<std::string>& launcher = {})
{
    // The pointers point into `variables`, which is taken by value and so outlives the posix_spawn
    // call that reads them.
    std::vector<char*> envp;
    for (std::string& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

    // argv is the launcher, then the host path, then the arguments. With {"/bin/sh", "-c", script}
    // the shell runs the script with the host path as $0 and the arguments as $@.
    std::vector<std::string> argumentCopies = launcher;
    argumentCopies.push_back(NUMBREL_HOST_PATH);
    argumentCopies.insert(argumentCopies.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : argumentCopies)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    pid_t child = 0;
    // posix_spawn does not search PATH, so argv[0] must be a full path such as /bin/sh or the
    // host's; any nonzero error number means the child did not start.
    if (::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        return -1;
    return child;
}

// The exit code of `child`, or 128 + the signal that ended it.
int Wait(pid_t child)
{
    int status = 0;
    // Retries only when a signal interrupted the wait.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    // A child killed by SIGKILL (9) gives 137, as a shell would report it.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

std::string ModulePath()
{
    return NUMBREL_MODULE_PATH;
}

HostSandbox::HostSandbox()
{
    // TemporaryFolder reports failure with an empty path.
    if (folder_.Path().empty())
        throw std::runtime_error("cannot make a temporary folder");
}

std::filesystem::path HostSandbox::WriteFile(const std::string& name, const std::string& text) const
{
    const std::filesystem::path path = folder_.Path() / name;
    // Binary mode passes the text byte for byte; a later call with the same name overwrites the
    // file.
    std::ofstream file(path, std::ios::binary);
    file << text;
    return path;
}

std::vector<std::string> HostSandbox::Environment(const std::vector<std::string>& environment) const
{
    // The caller's variables come first, and no parent variable with the same name is added after
    // them. If the caller also names NUMBREL_REGISTRY, both entries reach the child, the caller's
    // first.
    std::vector<std::string> variables = environment;
    variables.push_back("NUMBREL_REGISTRY=" + RegistryFile().string());
    // A parent variable is copied only when no entry so far has its name. For example, the
    // parent's PATH is kept, and its NUMBREL_REGISTRY is dropped.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string assignment = *entry;
        bool replaced = false;
        for (const std::string& own : variables)
            replaced = replaced || VariableName(own) == VariableName(assignment);
        if (!replaced)
            variables.push_back(assignment);
    }
    return variables;
}

HostRun HostSandbox::Run(const std::vector<std::string>& arguments, const std::string& input,
                         const std::vector<std::string>& environment) const
{
    // Input goes through a file, not a pipe, so the child reads all of it and then end of file
    // while the parent only drains output.
    const std::string inputPath = WriteFile("stdin.txt", input).string();
    int outPipe[2], errPipe[2];
    // O_CLOEXEC keeps the pipe ends out of the child except for the dup2 copies on its standard
    // streams. Without it the child would hold the write ends, and Drain would never see end of
    // file.
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, inputPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    const pid_t child = Spawn(arguments, Environment(environment), actions);
    // The parent's write ends are closed next; an open copy here would also keep Drain from ever
    // seeing end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (child < 0) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        throw std::runtime_error("cannot start the host");
    }
    HostRun run;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kTimeLimitSeconds);
    // After a timeout the child is killed, so Wait below still reaps it and exitCode becomes 137.
    if (!Drain(outPipe[0], errPipe[0], run.out, run.err, deadline)) {
        run.timedOut = true;
        ::kill(child, SIGKILL);
    }
    run.exitCode = Wait(child);
    return run;
}

HostRun HostSandbox::RunWithOutputTo(const std::vector<std::string>& arguments, const std::filesystem::path& output,
                                     int maxFileKilobytes) const
{
    int errPipe[2];
    if (::pipe2(errPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input from /dev/null gives a command that reads input immediately end of file.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    std::vector<std::string> launcher;
    if (maxFileKilobytes > 0) {
        // A write past the limit then fails with EFBIG, as on a full disk, instead of raising SIGXFSZ.
        ::signal(SIGXFSZ, SIG_IGN);
        // ulimit -f counts 512-byte blocks, so 100 kilobytes becomes "ulimit -f 200", that is
        // 102400 bytes. exec replaces the shell with the host, which keeps the shell's pid and the
        // limit. The SIG_IGN set above is inherited across exec and stays set in the test process.
        launcher = {"/bin/sh", "-c", "ulimit -f " + std::to_string(maxFileKilobytes * 2) + " && exec \"$0\" \"$@\""};
    }
    const pid_t child = Spawn(arguments, Environment({}), actions, launcher);
    posix_spawn_file_actions_destroy(&actions);
    ::close(errPipe[1]);
    if (child < 0) {
        ::close(errPipe[0]);
        throw std::runtime_error("cannot start the host");
    }
    HostRun run;
    // Drain takes two descriptors; /dev/null reaches end of file at once, so only standard error
    // is really read and run.out stays empty.
    const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kTimeLimitSeconds);
    if (!Drain(nothing, errPipe[0], run.out, run.err, deadline)) {
        run.timedOut = true;
        ::kill(child, SIGKILL);
    }
    run.exitCode = Wait(child);
    return run;
}

std::unique_ptr<RunningHost> HostSandbox::Start(const std::vector<std::string>& arguments,
                                                const std::vector<std::string>& environment) const
{
    // A host that ends early must fail the test's writes, not end the test with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    // Standard error goes to a file, so a host that writes a lot of error text cannot block while
    // the test reads only standard output. Every Start overwrites the same file.
    const std::filesystem::path errorFile = Folder() / "stderr.txt";
    int inPipe[2], outPipe[2];
    if (::pipe2(inPipe, O_CLOEXEC) != 0 || ::pipe2(outPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child reads the read end of inPipe and writes the write end of outPipe; the parent keeps
    // the opposite ends.
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const pid_t child = Spawn(arguments, Environment(environment), actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    if (child < 0) {
        ::close(inPipe[1]);
        ::close(outPipe[0]);
        throw std::runtime_error("cannot start the host");
    }
    // The RunningHost takes over the pid and both parent ends and must reap the child.
    return std::make_unique<RunningHost>(child, inPipe[1], outPipe[0], errorFile);
}

RunningHost::RunningHost(pid_t child, int input, int output, std::filesystem::path errorFile)
    : child_(child), input_(input), output_(output), errorFile_(std::move(errorFile))
{
}

RunningHost::~RunningHost()
{
    // A positive child_ means Finish has not run yet, so the descriptors are still open and the
    // child still needs reaping.
    if (child_ > 0)
        Finish();
}

bool RunningHost::Write(const std::string& text)
{
    size_t done = 0;
    // After Finish input_ is -1, so non-empty text returns false. With SIGPIPE ignored, a host
    // that has ended makes write fail with EPIPE instead of killing the test.
    while (input_ >= 0 && done < text.size()) {
        const ssize_t written = ::write(input_, text.data() + done, text.size() - done);
        if (written < 0 && errno != EINTR)
            return false;
        if (written > 0)
            done += static_cast<size_t>(written);
    }
    return done == text.size();
}

std::string RunningHost::ReadLine()
{
    constexpr int kQuietLimitMs = 60000;  // a host that says nothing for this long is stuck
    // pending_ keeps bytes read past the last returned line, so one read that brings several lines
    // serves several calls.
    while (pending_.find('\n') == std::string::npos) {
        pollfd ready{output_, POLLIN, 0};
        // A timeout or poll error returns empty and keeps pending_; an empty line of output also
        // gives an empty string.
        if (::poll(&ready, 1, kQuietLimitMs) <= 0)
            return {};
        char buffer[4096];
        const ssize_t got = ::read(output_, buffer, sizeof buffer);
        if (got <= 0)
            return {};
        pending_.append(buffer, static_cast<size_t>(got));
    }
    const size_t end = pending_.find('\n');
    std::string line = pending_.substr(0, end);
    // Removes the line together with its '\n'.
    pending_.erase(0, end + 1);
    return line;
}

HostRun RunningHost::Finish()
{
    HostRun run;
    // A second call returns the default HostRun: exit code -1 and empty texts.
    if (child_ <= 0)
        return run;
    ::close(input_);
    // Closing the input gives the host end of file on its standard input so it can end.
    input_ = -1;
    // Lines that ReadLine has read but not returned start the collected output.
    run.out = std::move(pending_);
    char buffer[65536];
    // Reads until end of file, retrying EINTR and stopping on any other error.
    for (ssize_t got; (got = ::read(output_, buffer, sizeof buffer)) != 0;) {
        if (got > 0)
            run.out.append(buffer, static_cast<size_t>(got));
        else if (errno != EINTR)
            break;
    }
    ::close(output_);
    run.exitCode = Wait(child_);
    // Zero marks the child as reaped, so the destructor does not finish it again.
    child_ = 0;
    // The error file is read only after the child has exited, so it is complete.
    std::ifstream error(errorFile_, std::ios::binary);
    run.err.assign(std::istreambuf_iterator<char>(error), std::istreambuf_iterator<char>());
    return run;
}

}  // namespace numbrel::test
