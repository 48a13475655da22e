// The batch in chunks and on several threads: the answers of --jobs N are those of one thread byte
// for byte and in input order, whatever falls on a chunk's edge (a line longer than the limit, a
// NUL, a quote left open) and whatever the lines before a chunk left the object's UseSystemSettings
// at. ThreadSanitizer runs these; the million-line comparison is host_batch_million_test.cpp.
#include "host_process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace numbrel::test {
namespace {

class HostBatch : public RegisteredHost {
protected:
    static HostRun Batch(const std::vector<std::string>& options, const std::string& file)
    {
        std::vector<std::string> arguments = {"batch"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.push_back(file);
        // Texts read under the process's settings differ from English ones ("1,5" is 1.5, not 15).
        return sandbox_->Run(arguments, {}, {"LC_ALL=de_DE.UTF-8"});
    }
};

// Lines whose answers are known, with hostile lines among them, several chunks long: each count of
// jobs, from a file and through a pipe, gives exactly these answers in this order.
TEST_F(HostBatch, AnswersComeInInputOrderWithFailuresInTheMiddleOfChunks)
{
    constexpr size_t kLimit = 1 << 20;
    std::string input, expected;
    for (int i = 0; i < 120000; ++i) {
        switch (i % 30000) {
        case 7:
            input += std::string(kLimit + 300000, '7') + "\n";
            expected += "error 0x80070057 line too long\n";
            break;
        case 11:
            input += "Neg 5" + std::string(kLimit - 5, ' ') + "\n";
            expected += "-5\n";
            break;
        case 13:
            input += "Neg 5" + std::string(kLimit - 4, ' ') + "\r\n";
            expected += "error 0x80070057 line too long\n";
            break;
        case 20000:
            input += std::string("Neg \0 1\n", 8);
            expected += "error 0x80070057 the line holds a NUL character\n";
            break;
        case 25000:
            input += "Neg \"5\n";
            expected += "error 0x80070057 a quoted argument is not closed\n";
            break;
        case 28000:
            input += "# a comment\n\n";
            expected += "\n\n";
            break;
        default:
            input += "Add " + std::to_string(i) + " 1" + (i % 3 == 0 ? "\r\n" : "\n");
            expected += std::to_string(i + 1) + "\n";
        }
    }
    input += "Neg 9";  // the last line without its end
    expected += "-9\n";
    const std::string file = sandbox_->WriteFile("ordered.txt", input).string();

    for (const char* jobs : {"1", "2", "7"}) {
        SCOPED_TRACE(jobs);
        const HostRun run = Batch({"--jobs", jobs}, file);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(run.out == expected) << "answers differ from line " << [&] {
            size_t line = 0;
            for (size_t i = 0; i < std::min(run.out.size(), expected.size()) && run.out[i] == expected[i]; ++i)
                line += expected[i] == '\n' ? 1 : 0;
            return line;
        }();
    }
    const HostRun piped = sandbox_->Run({"batch", "--early", "--jobs", "3"}, input);
    EXPECT_EQ(piped.exitCode, 1);
    EXPECT_TRUE(piped.out == expected);
}

// The setting each line runs under is the one the lines before it left, whichever thread ran them:
// "Add 1,5 2" is 17 in English and 3,5 under the process's German settings. The run starts in
// English by name through the vtable, and under the process's settings by name.
TEST_F(HostBatch, EachChunkRunsUnderTheSettingTheLinesBeforeItLeft)
{
    std::string input, expected;
    bool system = false;
    for (int i = 0; i < 200000; ++i) {
        if (i % 23456 == 0) {
            system = !system;
            input += system ? "usesystemsettings -1\n" : "UseSystemSettings \"false\"\n";
            expected += "\n";
        } else if (i % 1000 == 0) {
            input += "UseSystemSettings\n";
            expected += system ? "True\n" : "False\n";
        } else {
            input += "Add 1,5 2\n";
            expected += system ? "3,5\n" : "17\n";
        }
    }
    const std::string file = sandbox_->WriteFile("settings.txt", input).string();
    for (const char* binding : {"--early", "--system-settings"}) {
        for (const char* jobs : {"1", "3", "8"}) {
            SCOPED_TRACE(std::string(binding) + " --jobs " + jobs);
            const HostRun run = Batch({binding, "--jobs", jobs}, file);
            EXPECT_EQ(run.exitCode, 0) << run.err;
            EXPECT_TRUE(run.out == expected);
        }
    }
    // Started under the process's settings, every thread's object starts under them too.
    const HostRun started =
        Batch({"--system-settings", "--jobs", "4"}, sandbox_->WriteFile("one.txt", "Add 1,5 2\n").string());
    EXPECT_EQ(started.out, "3,5\n");
}

// A program that writes a line and waits for its answer gets it from a batch with several jobs.
TEST_F(HostBatch, AnswersALineAtATimeWithSeveralJobs)
{
    const auto batch = sandbox_->Start({"batch", "--jobs", "4"});
    ASSERT_TRUE(batch->Write("Add 1 2\n"));
    EXPECT_EQ(batch->ReadLine(), "3");
    ASSERT_TRUE(batch->Write("UseSystemSettings true\n"));
    EXPECT_EQ(batch->ReadLine(), "");
    ASSERT_TRUE(batch->Write("UseSystemSettings\nNeg"));
    EXPECT_EQ(batch->ReadLine(), "True");
    ASSERT_TRUE(batch->Write(" 4\n"));
    EXPECT_EQ(batch->ReadLine(), "-4");
    const HostRun run = batch->Finish();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "");
}

}  // namespace
}  // namespace numbrel::test
