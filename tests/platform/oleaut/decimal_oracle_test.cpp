// Generated requests answered live by the decimal oracle (tests/decimal_oracle, under Mono) and by
// this platform, compared one by one. The seed is fixed unless NUMBREL_ORACLE_SEED says "new" (a
// new seed each run: the long run) or gives a number (to repeat a run); it is printed either way.
#include "decimal_oracle_protocol.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <string>

namespace {

constexpr int kCases = 300000;
constexpr unsigned long long kFixedSeed = 20261215;

bool Shell(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

unsigned long long Seed()
{
    const char* chosen = std::getenv("NUMBREL_ORACLE_SEED");
    if (chosen == nullptr || *chosen == 0)
        return kFixedSeed;
    if (std::string(chosen) == "new")
        return (static_cast<unsigned long long>(std::random_device{}()) << 32) | std::random_device{}();
    return std::stoull(chosen);
}

TEST(DecimalOracle, GeneratedCasesAgreeWithTheLiveOracle)
{
    const std::string oracle = "'" NUMBREL_MONO "' '" NUMBREL_DECIMAL_ORACLE "'";
    ASSERT_TRUE(std::ifstream(NUMBREL_DECIMAL_ORACLE).good())
        << "the decimal oracle is not built: " << NUMBREL_DECIMAL_ORACLE;
    const unsigned long long seed = Seed();
    std::cout << "generator seed " << seed << " (NUMBREL_ORACLE_SEED=" << seed << " repeats this run)\n";
    RecordProperty("seed", std::to_string(seed));

    const std::string work = std::string(NUMBREL_ORACLE_WORK) + "/oracle-" + std::to_string(seed);
    const std::string requests = work + "-requests.txt", answers = work + "-answers.txt";
    ASSERT_TRUE(Shell(oracle + " gen " + std::to_string(kCases) + " " + std::to_string(seed) + " >'" + requests + "'"));
    ASSERT_TRUE(Shell(oracle + " <'" + requests + "' >'" + answers + "'"));

    std::ifstream q(requests), a(answers);
    std::string request, expected;
    int compared = 0, mismatches = 0;
    while (std::getline(q, request) && std::getline(a, expected)) {
        if (!decimal_test::Comparable(expected))
            continue;
        const std::string actual = decimal_test::Answer(request);
        if (actual.rfind("skip", 0) == 0)
            continue;
        ++compared;
        if (!decimal_test::SameAnswer(expected, actual) && ++mismatches <= 30)
            ADD_FAILURE() << request << "\n  oracle: " << expected << "\n  ours:   " << actual;
    }
    EXPECT_GT(compared, kCases * 9 / 10) << "the oracle answered too few requests";
    EXPECT_EQ(mismatches, 0) << "of " << compared << " cases, generator seed " << seed;
    if (mismatches == 0) {
        std::remove(requests.c_str());
        std::remove(answers.c_str());
    }
}

}  // namespace
