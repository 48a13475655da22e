// A new folder in the temporary folder (or another parent), removed with everything in it when its
// owner goes: at the end of a test, or at exit for a program's own folder, whether its tests
// passed or failed. Only the process that made the folder removes it: a child made by fork runs
// the same destructors when it exits, and the folder is still its parent's. The owner removes
// only the folder that mkdtemp made for it, never a path it was given.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace test_support {

class TemporaryFolder {
public:
    // Makes `parent`/`prefix`-XXXXXX. Path() is empty when the folder cannot be made.
    explicit TemporaryFolder(const std::string& prefix,
                             const std::filesystem::path& parent = std::filesystem::temp_directory_path())
    {
        std::string pattern = (parent / (prefix + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
            maker_ = ::getpid();
        }
    }

    ~TemporaryFolder()
    {
        if (path_.empty() || ::getpid() != maker_)
            return;
        std::error_code error;
        std::filesystem::remove_all(path_, error);
        if (error)
            std::fprintf(stderr, "cannot remove the temporary folder %s: %s\n", path_.c_str(), error.message().c_str());
    }

    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
    pid_t maker_ = 0;
};

// The program's own folder `prefix`-XXXXXX, made on the first call and removed at exit; a program
// has one, named by the first call. Ends the program with a message when the folder cannot be
// made: a test without its folder would write its files (a registry store among them) somewhere
// shared.
inline const std::filesystem::path&
ProgramFolder(const std::string& prefix, const std::filesystem::path& parent = std::filesystem::temp_directory_path())
{
    static const TemporaryFolder folder(prefix, parent);
    if (folder.Path().empty()) {
        std::perror(("cannot make a temporary folder " + (parent / prefix).string() + "-XXXXXX").c_str());
        std::abort();
    }
    return folder.Path();
}

}  // namespace test_support
