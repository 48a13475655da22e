// A million mixed lines (every member, short and long operands, typed values, puts of
// UseSystemSettings, failing lines here and there) give the same bytes with --jobs 1 and --jobs 8.
#include "host_process.h"

#include <ArithmeticMembers.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace numbrel::test {
namespace {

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
const MemberName kMembers[] = {NUMBREL_ARITHMETIC_MEMBERS(BATCH_TEST_MEMBER)};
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

const PlantedLine kPlanted[] = {
    {"Frobnicate 1 2", "error 0x80020006 Unknown name"},
    {"Add 1 i2:99999", "error 0x80070057 bad argument 'i2:99999': not an integer in range"},
    {"Add \"1 2", "error 0x80070057 a quoted argument is not closed"},
    {std::string("Add 1\0 2", 8), "error 0x80070057 the line holds a NUL character"},
    {"\"\" 1", "error 0x80020006 Unknown name"},
    {"Add 1", "error 0x8002000E Invalid number of parameters"},
};

TEST(HostBatchMillion, AMillionMixedLinesGiveTheSameBytesOnOneThreadAndOnEight)
{
    constexpr size_t kLineCount = 1000000;
    constexpr size_t kPlantEvery = 9973;  // a prime: the planted lines fall anywhere in a chunk
    Operands operands;
    std::string input;
    input.reserve(kLineCount * 24);
    std::vector<size_t> plantedAt;
    for (size_t i = 0; i < kLineCount; ++i) {
        if (i % kPlantEvery == kPlantEvery - 1) {
            plantedAt.push_back(i);
            input += kPlanted[plantedAt.size() % std::size(kPlanted)].line + "\n";
            continue;
        }
        const MemberName& member = kMembers[operands.Random() % std::size(kMembers)];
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
    HostSandbox sandbox;
    ASSERT_EQ(sandbox.Run({"register", ModulePath()}).exitCode, 0);
    const std::string file = sandbox.WriteFile("million.txt", input).string();
    // Texts read under the process's settings differ from English ones ("1,5" is 1.5, not 15).
    const std::vector<std::string> german = {"LC_ALL=de_DE.UTF-8"};
    const HostRun one = sandbox.Run({"batch", "--early", "--jobs", "1", file}, {}, german);
    const HostRun eight = sandbox.Run({"batch", "--early", "--jobs", "8", file}, {}, german);
    EXPECT_EQ(one.exitCode, 1);
    EXPECT_EQ(one.err, "");
    ASSERT_EQ(CountLines(one.out), kLineCount);
    for (size_t k = 0; k < plantedAt.size(); k += 17)
        EXPECT_EQ(LineAt(one.out, plantedAt[k]), kPlanted[(k + 1) % std::size(kPlanted)].answer) << plantedAt[k];
    EXPECT_EQ(eight.exitCode, one.exitCode);
    EXPECT_EQ(eight.err, one.err);
    EXPECT_TRUE(eight.out == one.out) << "--jobs 8 answers differ from --jobs 1";
}

}  // namespace
}  // namespace numbrel::test
