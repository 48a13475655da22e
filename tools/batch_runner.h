// The batch engine on one object: one call per line ("MEMBER ARG...", the operands as
// `numbrel call` takes them), one answer line per input line (the result, or "error 0xXXXXXXXX
// <description>"). The object's state carries from line to line, so "UseSystemSettings true" holds
// for the lines after it. Blank lines and lines starting with '#' give an empty answer; a line
// holding a NUL, or longer than MaxLineLength, fails. A token may be quoted with double quotes
// ("1 000", a quote inside written twice). Reading the input and writing the answers are
// batch_stream.h's.
#pragma once

#include "arithmetic_client.h"
#include "member_name_cache.h"

#include <numbrel_owners.h>

#include <string>
#include <string_view>
#include <vector>

namespace numbrel {

// The longest line run, not counting its end ("\n" or "\r\n").
inline constexpr size_t MaxLineLength = 1 << 20;

// Appends "error 0xXXXXXXXX DESCRIPTION\n".
void AppendErrorLine(std::string& out, HRESULT code, std::string_view description);

class BatchRunner {
public:
    explicit BatchRunner(ArithmeticClient& client) : client_(client) {}
    BatchRunner(const BatchRunner&) = delete;
    BatchRunner& operator=(const BatchRunner&) = delete;

    // Runs one line (without its '\n') and appends its answer, with its '\n', to `out`. Returns
    // false when the line failed.
    bool RunLine(std::string_view line, std::string& out);

    // Runs every line of `lines`, each ended by '\n' but the last, which may lack it, appending
    // the answers to `out`. Returns the number of lines that failed.
    long RunLines(std::string_view lines, std::string& out);

    ArithmeticClient& Client() { return client_; }

private:
    bool RunCheckedLine(std::string_view line, bool holdsNul, std::string& out);
    bool Tokenize(std::string_view line);
    const ArithmeticClient::Member& Resolve(std::string_view name);

    ArithmeticClient& client_;
    MemberNameCache names_;
    ArithmeticClient::Member lookedUp_;  // a name just looked up, when the cache does not keep it
    std::vector<std::string_view> tokens_;
    std::string unquoted_;           // the tokens whose quotes held doubled quotes, undone
    std::vector<VARIANT> operands_;  // grown, never shrunk; a line's are cleared when it ends
    UniqueVariant result_;
    CallFailure failure_;
    std::string argumentError_;
};

}  // namespace numbrel
