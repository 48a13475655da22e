// Answers decimal oracle requests ("add +2:...6E +0:...02", "parse 1.10", "cvt VT_R8 r8:...")
// with this platform's functions, in the oracle's answer format, so that answers can be
// compared as text with golden files and with the live oracle.
#pragma once

#include <string>

namespace decimal_test {

// The answer line for one request, or "skip ..." for a request this harness does not model.
std::string Answer(const std::string& request);

// True when `expected` is an oracle answer that takes part in comparisons (not unsupported,
// bad or skipped).
bool Comparable(const std::string& expected);

// Oracle and harness answers agree (a tor8 answer is compared by its bits).
bool SameAnswer(const std::string& expected, const std::string& actual);

}  // namespace decimal_test
