#include "batch_runner.h"

#include "argument.h"
#include "result_text.h"

#include <cstdint>
#include <cstring>

namespace numbrel {

namespace {

bool IsBlank(char c)
{
    // Most bytes are above the space: one comparison rules them out.
    return static_cast<unsigned char>(c) <= ' ' && (c == ' ' || c == '\t');
}

// What a batch makes is cleared knowing what it is: a text is freed without VariantClear's walk.
void ClearMade(VARIANT& value)
{
    if (value.vt == VT_BSTR) {
        SysFreeString(value.bstrVal);
        value.vt = VT_EMPTY;
    } else {
        VariantClear(&value);
    }
}

constexpr uint64_t Ones = 0x0101010101010101u;
constexpr uint64_t Highs = 0x8080808080808080u;

// The high bit of each byte of `word` that equals `byte` (and possibly of bytes after the first
// such one, which the callers never look at: they take the lowest).
uint64_t BytesEqual(uint64_t word, char byte)
{
    const uint64_t difference = word ^ (Ones * static_cast<unsigned char>(byte));
    return (difference - Ones) & ~difference & Highs;
}

// Lines are short and tokens shorter: a call to memchr for each costs more than looking at eight
// bytes at a time. The bytes are read little-endian, so the lowest mark is the first byte found.
size_t FirstMarked(uint64_t marks)
{
    return static_cast<size_t>(__builtin_ctzll(marks)) / 8;
}

// The end of the line that starts at `position`: its '\n', or `end` when it has none. Sets
// `holdsNul` when a NUL byte lies before it.
const char* LineEnd(const char* position, const char* end, bool& holdsNul)
{
    while (end - position >= 8) {
        uint64_t word;
        std::memcpy(&word, position, sizeof word);
        if (const uint64_t marks = BytesEqual(word, '\n') | BytesEqual(word, '\0')) {
            position += FirstMarked(marks);
            if (*position == '\n')
                return position;
            holdsNul = true;
            ++position;
            continue;
        }
        position += 8;
    }
    for (; position < end; ++position) {
        if (*position == '\n')
            return position;
        if (*position == '\0')
            holdsNul = true;
    }
    return end;
}

// The first blank at or after `position`, or `end`.
const char* NextBlank(const char* position, const char* end)
{
    while (end - position >= 8) {
        uint64_t word;
        std::memcpy(&word, position, sizeof word);
        if (const uint64_t marks = BytesEqual(word, ' ') | BytesEqual(word, '\t'))
            return position + FirstMarked(marks);
        position += 8;
    }
    while (position < end && !IsBlank(*position))
        ++position;
    return position;
}

// Makes the operand of a token that is ASCII text with no colon and is neither `null` nor
// `empty`: a text operand as ParseArgument makes it, without its general walk (the usual operand
// of a batch, a number). Returns false, having done nothing, for any other token.
bool MakeAsciiText(std::string_view token, VARIANT* operand, HRESULT& hr)
{
    unsigned bits = 0;
    bool colon = false;
    for (const char c : token) {
        bits |= static_cast<unsigned char>(c);
        colon |= c == ':';
    }
    if (bits >= 0x80 || colon || token == "null" || token == "empty")
        return false;
    const BSTR text = SysAllocStringLen(nullptr, static_cast<UINT>(token.size()));
    if (text == nullptr) {
        hr = E_OUTOFMEMORY;
        return true;
    }
    for (size_t i = 0; i < token.size(); ++i)
        text[i] = static_cast<OLECHAR>(token[i]);
    operand->vt = VT_BSTR;
    operand->bstrVal = text;
    hr = S_OK;
    return true;
}

}  // namespace

void AppendErrorLine(std::string& out, HRESULT code, std::string_view description)
{
    static constexpr char Digits[] = "0123456789ABCDEF";
    char text[17] = "error 0x";
    for (int i = 0; i < 8; ++i)
        text[8 + i] = Digits[(static_cast<uint32_t>(code) >> (28 - 4 * i)) & 0xF];
    text[16] = ' ';
    out.append(text, sizeof text);
    out.append(description);
    out.push_back('\n');
}

// Splits the line into tokens at blanks; a token that starts with a quote runs to the closing
// quote, two quotes in it standing for one. The line itself is left as it is (a line may be run
// again), a token with doubled quotes is undone into `unquoted_`. Returns false for a quote left
// open.
bool BatchRunner::Tokenize(std::string_view line)
{
    tokens_.clear();
    unquoted_.clear();
    // Room for every undone token at once: the views into it stay valid.
    unquoted_.reserve(line.size());
    const char* position = line.data();
    const char* const end = position + line.size();
    while (true) {
        while (position < end && IsBlank(*position))
            ++position;
        if (position == end)
            return true;
        if (*position != '"') {
            const char* const start = position;
            position = NextBlank(position, end);
            tokens_.emplace_back(start, static_cast<size_t>(position - start));
            continue;
        }
        const char* const start = ++position;
        const char* quote = static_cast<const char*>(std::memchr(position, '"', static_cast<size_t>(end - position)));
        if (quote == nullptr)
            return false;
        if (quote + 1 == end || quote[1] != '"') {
            tokens_.emplace_back(start, static_cast<size_t>(quote - start));
            position = quote + 1;
            continue;
        }
        const size_t first = unquoted_.size();
        while (true) {
            unquoted_.append(position, quote);
            if (quote + 1 < end && quote[1] == '"') {
                unquoted_.push_back('"');
                position = quote + 2;
            } else {
                position = quote + 1;
                break;
            }
            quote = static_cast<const char*>(std::memchr(position, '"', static_cast<size_t>(end - position)));
            if (quote == nullptr)
                return false;
        }
        tokens_.emplace_back(unquoted_.data() + first, unquoted_.size() - first);
    }
}

const ArithmeticClient::Member& BatchRunner::Resolve(std::string_view name)
{
    if (const ArithmeticClient::Member* known = names_.Find(name))
        return *known;
    lookedUp_ = client_.LookUp(name);
    if (SUCCEEDED(lookedUp_.lookup))
        names_.Add(name, lookedUp_);
    return lookedUp_;
}

bool BatchRunner::RunLine(std::string_view line, std::string& out)
{
    return RunCheckedLine(line, std::memchr(line.data(), '\0', line.size()) != nullptr, out);
}

bool BatchRunner::RunCheckedLine(std::string_view line, bool holdsNul, std::string& out)
{
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    if (line.size() > MaxLineLength) {
        AppendErrorLine(out, E_INVALIDARG, "line too long");
        return false;
    }
    // Every later step reads texts up to their terminator: a NUL would silently cut the line.
    if (holdsNul) {
        AppendErrorLine(out, E_INVALIDARG, "the line holds a NUL character");
        return false;
    }
    size_t first = 0;
    while (first < line.size() && IsBlank(line[first]))
        ++first;
    if (first == line.size() || line[first] == '#') {
        out.push_back('\n');
        return true;
    }
    if (!Tokenize(line)) {
        AppendErrorLine(out, E_INVALIDARG, "a quoted argument is not closed");
        return false;
    }

    const size_t count = tokens_.size() - 1;
    if (operands_.size() < count)
        operands_.resize(count);
    // The operands made are cleared whichever way the line ends.
    size_t made = 0;
    const ScopeExit clearOperands([this, &made] {
        for (size_t i = 0; i < made; ++i)
            ClearMade(operands_[i]);
    });
    for (; made < count; ++made) {
        VARIANT& operand = operands_[made];
        VariantInit(&operand);
        HRESULT hr;
        if (!MakeAsciiText(tokens_[made + 1], &operand, hr))
            hr = ParseArgument(tokens_[made + 1], &operand, argumentError_);
        if (FAILED(hr)) {
            AppendErrorLine(out, hr, hr == E_INVALIDARG ? std::string_view(argumentError_) : "Out of memory");
            return false;
        }
    }
    const std::string_view name = tokens_.front();
    if (FAILED(client_.Call(Resolve(name), name, operands_.data(), count, result_.Get(), failure_))) {
        AppendErrorLine(out, failure_.code, failure_.description);
        return false;
    }
    AppendResult(out, *result_.Get());
    out.push_back('\n');
    ClearMade(*result_.Get());
    return true;
}

long BatchRunner::RunLines(std::string_view lines, std::string& out)
{
    long failed = 0;
    const char* position = lines.data();
    const char* const end = position + lines.size();
    while (position < end) {
        bool holdsNul = false;
        const char* const lineEnd = LineEnd(position, end, holdsNul);
        if (!RunCheckedLine(std::string_view(position, static_cast<size_t>(lineEnd - position)), holdsNul, out))
            ++failed;
        position = lineEnd == end ? end : lineEnd + 1;
    }
    return failed;
}

}  // namespace numbrel
