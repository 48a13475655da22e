// The batch on large inputs, in chunks and on several threads: the answers of --jobs N are those
// of one thread byte for byte and in input order, whatever falls on a chunk's edge (a line longer
// than the limit, a NUL, a quote left open) and whatever the lines before a chunk left the object's
// UseSystemSettings at.
#include "host_process.h"

#include <ArithmeticMembers.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace numbrel::test {
namespace {

class HostBatch : public ::testing::Test {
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

    static HostRun Batch(const std::vector<std::string>& options, const std::string& file)
    {
        std::vector<std::string> arguments = {"batch"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.push_back(file);
        // Texts read under the process's settings differ from English ones ("1,5" is 1.5, not 15).
        return sandbox_->Run(arguments, {}, {"LC_ALL=de_DE.UTF-8"});
    }

    static HostSandbox* sandbox_;
};
HostSandbox* HostBatch::sandbox_ = nullptr;

size_t CountLines(const std::string& text)
{
    size_t count = 0;
    for (const char c : text)
        count += c == '\n' ? 1 : 0;
    return count;
}

// The line at `index` (from 0) of `text`, without its '\n'.
std::string LineAt(const std::string& text, size_t index)
{
    size_t start = 0;
    for (size_t i = 0; i < index; ++i)
        start = text.find('\n', start) + 1;
    return text.substr(start, text.find('\n', start) - start);
}

enum class Shape { Unary, Binary, Compare, Round, Setting, SettingPut, Constant };

struct MemberName {
    const char* name;
    Shape shape;
};

#define BATCH_TEST_MEMBER(name, dispid, shape) {#name, Shape::shape},
const MemberName Members[] = {NUMBREL_ARITHMETIC_MEMBERS(BATCH_TEST_MEMBER)};
#undef BATCH_TEST_MEMBER

// A deterministic stream of operands: short and long numbers, signs, decimal commas, typed values.
class Operands {
public:
    std::string Next(bool negative = true)
    {
        const uint32_t pick = Random();
        switch (pick % 10) {
        case 0: return std::to_string(Random() % 100 + 1);
        case 1:
            return (negative ? "-" : "") + std::to_string(Random() % 100000) + "." + std::to_string(Random() % 1000);
        case 2: return std::to_string(Random()) + std::to_string(Random()) + std::to_string(Random() % 1000000);
        case 3: return "0." + std::string(Random() % 20 + 1, '0') + std::to_string(Random() % 97 + 1);
        case 4: return std::to_string(Random() % 1000) + ",5";
        case 5:
            return "i4:" +
                   std::to_string(negative ? static_cast<int32_t>(Random()) : static_cast<int32_t>(Random() >> 1));
        case 6: return "r8:" + std::to_string(Random() % 1000) + ".25";
        case 7: return "dec:" + std::to_string(Random() % 100000) + ".0001";
        case 8: return "\"" + std::to_string(Random() % 100) + "\"";
        default: return std::to_string(Random() % 5000) + "." + std::to_string(Random() % 100);
        }
    }
    uint32_t Random()
    {
        state_ = state_ * 6364136223846793005u + 1442695040888963407u;
        return static_cast<uint32_t>(state_ >> 33);
    }

private:
    uint64_t state_ = 20261215;
};

// A line that fails, with the answer it must get, planted at a fixed place among the others.
struct PlantedLine {
    std::string line;
    std::string answer;
};

const PlantedLine Planted[] = {
    {"Frobnicate 1 2", "error 0x80020006 Unknown name"},
    {"Add 1 i2:99999", "error 0x80070057 bad argument 'i2:99999': not an integer in range"},
    {"Add \"1 2", "error 0x80070057 a quoted argument is not closed"},
    {std::string("Add 1\0 2", 8), "error 0x80070057 the line holds a NUL character"},
    {"\"\" 1", "error 0x80020006 Unknown name"},
    {"Add 1", "error 0x8002000E Invalid number of parameters"},
};

TEST_F(HostBatch, AMillionMixedLinesGiveTheSameBytesOnOneThreadAndOnEight)
{
    constexpr size_t LineCount = 1000000;
    constexpr size_t PlantEvery = 9973;  // a prime: the planted lines fall anywhere in a chunk
    Operands operands;
    std::string input;
    input.reserve(LineCount * 24);
    std::vector<size_t> plantedAt;
    for (size_t i = 0; i < LineCount; ++i) {
        if (i % PlantEvery == PlantEvery - 1) {
            plantedAt.push_back(i);
            input += Planted[plantedAt.size() % std::size(Planted)].line + "\n";
            continue;
        }
        const MemberName& member = Members[operands.Random() % std::size(Members)];
        input += member.name;
        // Operands in a member's domain: a failing call is rare here, as in real data (the planted
        // lines fail), and the component's error report is far slower than a result.
        const std::string name = member.name;
        if (name == "Exp" || name == "Power") {
            input += " " + std::to_string(operands.Random() % 60) + "." + std::to_string(operands.Random() % 10);
            if (name == "Power")
                input += " " + std::to_string(operands.Random() % 8);
            input += "\n";
            continue;
        }
        switch (member.shape) {
        case Shape::Unary: input += " " + operands.Next(false); break;
        case Shape::Binary:
        case Shape::Compare: input += " " + operands.Next() + " " + operands.Next(); break;
        case Shape::Round: input += " " + operands.Next() + " " + std::to_string(operands.Random() % 12); break;
        // A put now and then: the lines after it read their texts under the other settings.
        case Shape::SettingPut: input += operands.Random() % 4 == 0 ? " true" : " false"; break;
        case Shape::Setting:
        case Shape::Constant: break;
        }
        input += i % 5 == 0 ? "\r\n" : "\n";
    }
    const std::string file = sandbox_->WriteFile("million.txt", input).string();

    const HostRun one = Batch({"--early", "--jobs", "1"}, file);
    const HostRun eight = Batch({"--early", "--jobs", "8"}, file);
    EXPECT_EQ(one.exitCode, 1);
    EXPECT_EQ(one.err, "");
    ASSERT_EQ(CountLines(one.out), LineCount);
    for (size_t k = 0; k < plantedAt.size(); k += 17)
        EXPECT_EQ(LineAt(one.out, plantedAt[k]), Planted[(k + 1) % std::size(Planted)].answer) << plantedAt[k];
    EXPECT_EQ(eight.exitCode, one.exitCode);
    EXPECT_EQ(eight.err, one.err);
    EXPECT_TRUE(eight.out == one.out) << "--jobs 8 answers differ from --jobs 1";
}

// Lines whose answers are known, with hostile lines among them, several chunks long: each count of
// jobs, from a file and through a pipe, gives exactly these answers in this order.
TEST_F(HostBatch, AnswersComeInInputOrderWithFailuresInTheMiddleOfChunks)
{
    constexpr size_t Limit = 1 << 20;
    std::string input, expected;
    for (int i = 0; i < 300000; ++i) {
        switch (i % 50000) {
        case 7:
            input += std::string(Limit + 300000, '7') + "\n";
            expected += "error 0x80070057 line too long\n";
            break;
        case 11:
            input += "Neg 5" + std::string(Limit - 5, ' ') + "\n";
            expected += "-5\n";
            break;
        case 13:
            input += "Neg 5" + std::string(Limit - 4, ' ') + "\r\n";
            expected += "error 0x80070057 line too long\n";
            break;
        case 20000:
            input += std::string("Neg \0 1\n", 8);
            expected += "error 0x80070057 the line holds a NUL character\n";
            break;
        case 30000:
            input += "Neg \"5\n";
            expected += "error 0x80070057 a quoted argument is not closed\n";
            break;
        case 40000:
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
