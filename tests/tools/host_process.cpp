#include "host_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace numbrel::test {

namespace {

std::string VariableName(const std::string& assignment)
{
    return assignment.substr(0, assignment.find('='));
}

// Reads both pipes to their ends without letting either fill up.
void Drain(int outFd, int errFd, std::string& out, std::string& err)
{
    std::array<pollfd, 2> fds{{{outFd, POLLIN, 0}, {errFd, POLLIN, 0}}};
    std::string* targets[2] = {&out, &err};
    int open = 2;
    char buffer[65536];
    while (open > 0) {
        if (::poll(fds.data(), fds.size(), -1) < 0)
            throw std::runtime_error("poll failed");
        for (size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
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
}

}  // namespace

std::string ModulePath()
{
    return NUMBREL_MODULE_PATH;
}

HostSandbox::HostSandbox()
{
    if (folder_.Path().empty())
        throw std::runtime_error("cannot make a temporary folder");
}

std::filesystem::path HostSandbox::WriteFile(const std::string& name, const std::string& text) const
{
    const std::filesystem::path path = folder_.Path() / name;
    std::ofstream file(path, std::ios::binary);
    file << text;
    return path;
}

HostRun HostSandbox::Run(const std::vector<std::string>& arguments, const std::string& input,
                         const std::vector<std::string>& environment) const
{
    std::vector<std::string> variables = environment;
    variables.push_back("NUMBREL_REGISTRY=" + RegistryFile().string());
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string assignment = *entry;
        bool replaced = false;
        for (const std::string& own : variables)
            replaced = replaced || VariableName(own) == VariableName(assignment);
        if (!replaced)
            variables.push_back(assignment);
    }
    std::vector<char*> envp;
    for (std::string& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

    std::vector<std::string> argumentCopies = {NUMBREL_HOST_PATH};
    argumentCopies.insert(argumentCopies.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : argumentCopies)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    const std::string inputPath = WriteFile("stdin.txt", input).string();
    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, inputPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    pid_t child = 0;
    const int spawned = ::posix_spawn(&child, NUMBREL_HOST_PATH, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (spawned != 0) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        throw std::runtime_error(std::string("cannot start the host: ") + std::strerror(spawned));
    }
    HostRun run;
    Drain(outPipe[0], errPipe[0], run.out, run.err);
    int status = 0;
    ::waitpid(child, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

}  // namespace numbrel::test
