// Runs the built numbrel host as a child process against a registry file of the test's own, and
// collects what it writes and its exit code.
#pragma once

#include "../support/temporary_folder.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace numbrel::test {

struct HostRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// A temporary folder with a registry file in it, removed with everything in it at the end.
class HostSandbox {
public:
    HostSandbox();
    HostSandbox(const HostSandbox&) = delete;
    HostSandbox& operator=(const HostSandbox&) = delete;

    const std::filesystem::path& Folder() const { return folder_.Path(); }
    std::filesystem::path RegistryFile() const { return folder_.Path() / "registry.db"; }

    // Runs numbrel with `arguments`, standard input from `input`, and NUMBREL_REGISTRY naming
    // this sandbox's file; `environment` adds or replaces variables ("LC_ALL=de_DE.UTF-8").
    HostRun Run(const std::vector<std::string>& arguments, const std::string& input = {},
                const std::vector<std::string>& environment = {}) const;

    // Writes `text` to a file in the folder and returns its path.
    std::filesystem::path WriteFile(const std::string& name, const std::string& text) const;

private:
    test_support::TemporaryFolder folder_{"numbrel-host"};
};

// The path of the module the tests register.
std::string ModulePath();

}  // namespace numbrel::test
