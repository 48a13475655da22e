// Every request of the golden vectors (made by tests/data/decimal/make_golden.py with the
// decimal oracle) answered by this platform, compared with the oracle's answer.
#include "decimal_oracle_protocol.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

namespace {

TEST(DecimalGolden, EveryVectorMatches)
{
    std::ifstream in(NUMBREL_DECIMAL_GOLDEN);
    ASSERT_TRUE(in.good()) << "missing " << NUMBREL_DECIMAL_GOLDEN;
    std::string request, expected;
    std::map<std::string, int> checked;
    int mismatches = 0;
    while (std::getline(in, request) && std::getline(in, expected)) {
        if (!decimal_test::Comparable(expected))
            continue;
        const std::string actual = decimal_test::Answer(request);
        if (actual.rfind("skip", 0) == 0)
            continue;
        ++checked[request.substr(0, request.find(' '))];
        if (!decimal_test::SameAnswer(expected, actual)) {
            if (++mismatches <= 30)
                ADD_FAILURE() << request << "\n  oracle: " << expected << "\n  ours:   " << actual;
        }
    }
    int total = 0;
    for (const auto& [op, n] : checked) {
        total += n;
        RecordProperty(op, n);
    }
    EXPECT_EQ(mismatches, 0) << "of " << total << " vectors";
    // Every kind of request is present and was compared.
    for (const char* op : {"add", "sub", "mul", "div", "round", "floor", "trunc", "neg", "abs", "cmp", "cmpr8",
                           "fromr8", "fromr4", "fromcy", "tor8", "tostr", "parse", "ui4", "cvt"})
        EXPECT_GT(checked[op], 0) << op;
}

}  // namespace
