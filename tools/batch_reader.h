// The batch's input cut into chunks of whole lines, read in large blocks straight into the chunk
// that runs them. A chunk is read while input is ready and until it holds ChunkBytes, so that a
// program feeding lines one at a time gets a chunk per line it has written, and a file gets large
// ones. A line longer than the longest a batch runs is not kept: the chunk says that it follows its
// lines, and the rest of the line is skipped as it comes in.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace numbrel {

struct BatchChunk {
    std::string_view Lines() const { return {data.get() + begin, size}; }

    std::unique_ptr<char[]> data;
    size_t capacity = 0;
    size_t begin = 0;  // where the first line starts (after the rest of a line being skipped)
    size_t size = 0;   // bytes of whole lines from `begin`
    bool tooLongLineAfter = false;
};

class BatchReader {
public:
    static constexpr size_t ChunkBytes = size_t{256} * 1024;

    explicit BatchReader(int input) : input_(input) {}

    // Fills `chunk` with the next lines (possibly none: what was read may all belong to a line
    // being skipped or still incomplete). Waits for input only when none is ready. Returns false
    // with errno set when reading fails.
    bool Next(BatchChunk& chunk);

    bool AtEnd() const { return atEnd_; }
    // Whether reading now would not wait: input is waiting, or it has ended, or it is a file.
    bool Ready() const;

private:
    int input_;
    bool atEnd_ = false;
    bool skipping_ = false;            // in the rest of a line too long to run
    std::unique_ptr<char[]> carried_;  // the start of a line the last chunk could not hold whole
    size_t carriedSize_ = 0;
};

}  // namespace numbrel
