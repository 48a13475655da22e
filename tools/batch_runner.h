// The batch engine: one call per line ("MEMBER ARG...", the operands as `numbrel call` takes
// them), one output line per input line (the result, or "error 0xXXXXXXXX <description>"). One
// object serves the whole run, so "UseSystemSettings true" on a line holds for the lines after it.
// Blank lines and lines starting with '#' give an empty output line; a line holding a NUL fails.
// A token may be quoted with double quotes ("1 000", a quote inside written twice). The answers
// are written before each read of more input.
#pragma once

#include "arithmetic_client.h"

#include <string>
#include <string_view>
#include <vector>

namespace numbrel {

class BatchRunner {
public:
    explicit BatchRunner(ArithmeticClient& client) : client_(client) {}
    ~BatchRunner();
    BatchRunner(const BatchRunner&) = delete;
    BatchRunner& operator=(const BatchRunner&) = delete;

    // Runs one line (its text may be changed in place: quotes are undone there) and appends its
    // output line, with its '\n', to `out`. Returns false when the line failed.
    bool RunLine(char* line, size_t length, std::string& out);

    // Runs every line of the file descriptor `input`, writing to `output` as it goes. Returns
    // the number of failed lines, or -1 with errno set when reading or writing fails.
    long RunStream(int input, int output);

private:
    bool Tokenize(char* line, size_t length);
    void ClearOperands();

    ArithmeticClient& client_;
    std::vector<std::string_view> tokens_;
    std::vector<VARIANT> operands_;
    VARIANT result_{};
    CallFailure failure_;
    std::string argumentError_;
};

}  // namespace numbrel
