#include "batch_runner.h"

#include "argument.h"
#include "result_text.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace numbrel {

namespace {

// The longest line run, not counting its end ("\n" or "\r\n"); the buffer holds one with its end.
constexpr size_t MaxLineLength = 1 << 20;
constexpr size_t BufferSize = MaxLineLength + 2;
constexpr size_t FlushThreshold = 1 << 16;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

void AppendError(std::string& out, HRESULT code, std::string_view description)
{
    char number[16];
    std::snprintf(number, sizeof number, "0x%08X", static_cast<unsigned>(code));
    out.append("error ");
    out.append(number);
    out.push_back(' ');
    out.append(description);
    out.push_back('\n');
}

bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

}  // namespace

BatchRunner::~BatchRunner()
{
    ClearOperands();
    VariantClear(&result_);
}

void BatchRunner::ClearOperands()
{
    for (VARIANT& operand : operands_)
        VariantClear(&operand);
    operands_.clear();
}

// Splits the line into tokens at blanks; a token that starts with a quote runs to the closing
// quote, two quotes in it standing for one. Returns false for a quote left open.
bool BatchRunner::Tokenize(char* line, size_t length)
{
    tokens_.clear();
    size_t position = 0;
    while (true) {
        while (position < length && IsBlank(line[position]))
            ++position;
        if (position == length)
            return true;
        if (line[position] != '"') {
            const size_t start = position;
            while (position < length && !IsBlank(line[position]))
                ++position;
            tokens_.emplace_back(line + start, position - start);
            continue;
        }
        ++position;
        const size_t start = position;
        size_t written = position;
        while (true) {
            if (position == length)
                return false;
            if (line[position] == '"') {
                if (position + 1 < length && line[position + 1] == '"') {
                    line[written++] = '"';
                    position += 2;
                    continue;
                }
                ++position;
                break;
            }
            line[written++] = line[position++];
        }
        tokens_.emplace_back(line + start, written - start);
    }
}

bool BatchRunner::RunLine(char* line, size_t length, std::string& out)
{
    if (length > 0 && line[length - 1] == '\r')
        --length;
    if (length > MaxLineLength) {
        AppendError(out, E_INVALIDARG, "line too long");
        return false;
    }
    // Every later step reads texts up to their terminator: a NUL would silently cut the line.
    if (std::memchr(line, '\0', length) != nullptr) {
        AppendError(out, E_INVALIDARG, "the line holds a NUL character");
        return false;
    }
    size_t first = 0;
    while (first < length && IsBlank(line[first]))
        ++first;
    if (first == length || line[first] == '#') {
        out.push_back('\n');
        return true;
    }
    if (!Tokenize(line, length)) {
        AppendError(out, E_INVALIDARG, "a quoted argument is not closed");
        return false;
    }

    ClearOperands();
    for (size_t i = 1; i < tokens_.size(); ++i) {
        operands_.emplace_back();
        VariantInit(&operands_.back());
        const HRESULT hr = ParseArgument(tokens_[i], &operands_.back(), argumentError_);
        if (FAILED(hr)) {
            AppendError(out, hr, hr == E_INVALIDARG ? std::string_view(argumentError_) : "Out of memory");
            return false;
        }
    }
    const HRESULT hr = client_.Call(tokens_.front(), operands_.data(), operands_.size(), &result_, failure_);
    ClearOperands();
    if (FAILED(hr)) {
        AppendError(out, failure_.code, failure_.description);
        return false;
    }
    AppendResult(out, result_);
    out.push_back('\n');
    VariantClear(&result_);
    return true;
}

long BatchRunner::RunStream(int input, int output)
{
    const std::unique_ptr<char[]> buffer(new char[BufferSize]);
    size_t filled = 0;
    long failed = 0;
    bool skipping = false;  // in the rest of a line too long for the buffer
    std::string out;
    out.reserve(FlushThreshold * 2);
    bool atEnd = false;
    while (!atEnd) {
        // What is answered goes out before waiting for more input, so that a program feeding the
        // batch line by line reads each answer before it writes the next line.
        if (!out.empty()) {
            if (!WriteAll(output, out.data(), out.size()))
                return -1;
            out.clear();
        }
        if (filled == BufferSize) {
            // A line that overfills the buffer is too long: it fails as a whole, its remainder is
            // skipped.
            if (!skipping) {
                AppendError(out, E_INVALIDARG, "line too long");
                ++failed;
            }
            skipping = true;
            filled = 0;
        }
        const ssize_t got = ::read(input, buffer.get() + filled, BufferSize - filled);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        atEnd = got == 0;
        filled += static_cast<size_t>(got);

        size_t start = 0;
        while (true) {
            char* newline = static_cast<char*>(std::memchr(buffer.get() + start, '\n', filled - start));
            if (newline == nullptr)
                break;
            const size_t end = static_cast<size_t>(newline - buffer.get());
            if (skipping)
                skipping = false;
            else
                failed += RunLine(buffer.get() + start, end - start, out) ? 0 : 1;
            start = end + 1;
            if (out.size() >= FlushThreshold) {
                if (!WriteAll(output, out.data(), out.size()))
                    return -1;
                out.clear();
            }
        }
        if (atEnd && start < filled && !skipping) {
            failed += RunLine(buffer.get() + start, filled - start, out) ? 0 : 1;
            start = filled;
        }
        std::memmove(buffer.get(), buffer.get() + start, filled - start);
        filled -= start;
    }
    if (!WriteAll(output, out.data(), out.size()))
        return -1;
    return failed;
}

}  // namespace numbrel
