// The temporary folder owner removes exactly the folder it made, with its contents, and only in
// the process that made it; a program's own folder goes at exit.
#include "temporary_folder.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

namespace {

namespace fs = std::filesystem;
using test_support::ProgramFolder;
using test_support::TemporaryFolder;

bool IsEmptyFolder(const fs::path& folder)
{
    return fs::is_directory(folder) && fs::directory_iterator(folder) == fs::directory_iterator();
}

// Runs `body` in a child made by fork and returns its wait status.
template <typename Body>
int InChild(Body body)
{
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0)
        body();
    int status = -1;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    return status;
}

TEST(TemporaryFolder, RemovesTheFolderItMadeWithEverythingInIt)
{
    const TemporaryFolder parent("numbrel-support");
    ASSERT_FALSE(parent.Path().empty());
    fs::path made;
    {
        const TemporaryFolder folder("inner", parent.Path());
        made = folder.Path();
        ASSERT_EQ(made.parent_path(), parent.Path());
        EXPECT_EQ(made.filename().string().rfind("inner-", 0), 0u) << made;
        fs::create_directories(made / "a" / "b");
        std::ofstream(made / "a" / "b" / "file") << "kept until the owner goes";
        std::ofstream(made / "top") << "also";
    }
    EXPECT_FALSE(fs::exists(made));
    EXPECT_TRUE(IsEmptyFolder(parent.Path()));
}

TEST(TemporaryFolder, OneThatCannotBeMadeRemovesNothing)
{
    const TemporaryFolder parent("numbrel-support");
    ASSERT_FALSE(parent.Path().empty());
    std::ofstream(parent.Path() / "file") << "not a folder";
    const fs::path places[] = {parent.Path() / "missing", parent.Path() / "file"};
    for (const fs::path& place : places) {
        {
            const TemporaryFolder folder("inner", place);
            EXPECT_TRUE(folder.Path().empty()) << place;
        }
        EXPECT_TRUE(fs::exists(parent.Path() / "file")) << place;
    }
}

TEST(TemporaryFolder, AForkedChildLeavesItsParentsFolder)
{
    auto folder = std::make_unique<TemporaryFolder>("numbrel-support");
    ASSERT_FALSE(folder->Path().empty());
    const int status = InChild([&folder] {
        folder.reset();
        _exit(0);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(fs::is_directory(folder->Path()));
}

// A program's own folder is made on the first call, holds what the program writes and is gone
// once the program has exited; when it cannot be made the program stops instead of writing
// elsewhere. The children make their folders in a parent folder of this test.
TEST(ProgramFolder, IsRemovedAtExitAndItsAbsenceStopsTheProgram)
{
    const TemporaryFolder parent("numbrel-support");
    ASSERT_FALSE(parent.Path().empty());
    const int exited = InChild([&parent] {
        const fs::path& folder = ProgramFolder("program", parent.Path());
        std::ofstream(folder / "store.db") << "data";
        const bool made = folder.parent_path() == parent.Path() && fs::exists(folder / "store.db") &&
                          &ProgramFolder("another", parent.Path()) == &folder;
        std::exit(made ? 0 : 1);
    });
    EXPECT_TRUE(WIFEXITED(exited) && WEXITSTATUS(exited) == 0) << exited;
    EXPECT_TRUE(IsEmptyFolder(parent.Path()));

    const int stopped = InChild([&parent] {
        ProgramFolder("program", parent.Path() / "missing");
        std::exit(0);
    });
    EXPECT_TRUE(WIFSIGNALED(stopped) && WTERMSIG(stopped) == SIGABRT) << stopped;
    EXPECT_TRUE(IsEmptyFolder(parent.Path()));
}

}  // namespace
