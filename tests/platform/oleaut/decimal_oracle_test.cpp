// Fresh random requests from the decimal oracle's generator, answered live by the oracle (Mono)
// and by this platform, compared one by one. Skipped where Mono is not installed.
#include "decimal_oracle_protocol.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

namespace {

constexpr int kCases = 300000;

bool Shell(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

TEST(DecimalOracle, FreshRandomCasesAgreeWithTheLiveOracle)
{
    if (!Shell("command -v mono >/dev/null 2>&1 && command -v mcs >/dev/null 2>&1"))
        GTEST_SKIP() << "mono or mcs is not installed, so the live decimal oracle cannot run (Debian: mono-runtime "
                        "mono-mcs libmono-system-numerics4.0-cil)";
    const std::string source = NUMBREL_ORACLE_SOURCE, build = NUMBREL_ORACLE_BUILD;
    if (!std::ifstream(source + "/build.sh").good())
        GTEST_SKIP() << "the decimal oracle's sources are not at " << source;
    ASSERT_TRUE(Shell("'" + source + "/build.sh' '" + build + "' >/dev/null")) << "building the oracle failed";

    const unsigned seed = std::random_device{}();
    const std::string exe = "mono '" + build + "/DecimalOracle.exe'";
    const std::string requests = build + "/requests.txt", answers = build + "/answers.txt";
    ASSERT_TRUE(Shell(exe + " gen " + std::to_string(kCases) + " " + std::to_string(seed) + " >'" + requests + "'"));
    ASSERT_TRUE(Shell(exe + " <'" + requests + "' >'" + answers + "'"));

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
    EXPECT_GT(compared, kCases / 2) << "the oracle answered too few requests";
    EXPECT_EQ(mismatches, 0) << "of " << compared << " cases, generator seed " << seed;
}

}  // namespace
