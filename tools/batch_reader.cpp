#include "batch_reader.h"

#include "batch_runner.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace numbrel {

namespace {

// A line of this many bytes without its '\n' is too long even if its last byte is a '\r'.
constexpr size_t LongestCarried = MaxLineLength + 1;
constexpr size_t ChunkCapacity = LongestCarried + BatchReader::ChunkBytes;

}  // namespace

bool BatchReader::Ready() const
{
    if (atEnd_)
        return true;
    pollfd request{input_, POLLIN, 0};
    // A failed poll says nothing: the read that follows reports the failure.
    return ::poll(&request, 1, 0) != 0;
}

bool BatchReader::Next(BatchChunk& chunk)
{
    if (!chunk.data) {
        chunk.data.reset(new char[ChunkCapacity]);
        chunk.capacity = ChunkCapacity;
    }
    chunk.begin = 0;
    chunk.size = 0;
    chunk.tooLongLineAfter = false;
    size_t filled = carriedSize_;
    if (carriedSize_ != 0)
        std::memcpy(chunk.data.get(), carried_.get(), carriedSize_);
    carriedSize_ = 0;

    const size_t wanted = filled + ChunkBytes;
    do {
        const ssize_t got = ::read(input_, chunk.data.get() + filled, wanted - filled);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (got == 0) {
            atEnd_ = true;
            break;
        }
        const size_t start = filled;
        filled += static_cast<size_t>(got);
        if (skipping_) {
            const char* newline = static_cast<const char*>(std::memchr(chunk.data.get() + start, '\n', filled - start));
            if (newline == nullptr) {
                filled = 0;
                continue;
            }
            // What follows the line's end begins the chunk; the begin offset skips the rest.
            chunk.begin = static_cast<size_t>(newline - chunk.data.get()) + 1;
            skipping_ = false;
        }
    } while (filled < wanted && Ready());

    if (atEnd_) {
        chunk.size = filled - chunk.begin;
        return true;
    }
    const char* const lines = chunk.data.get() + chunk.begin;
    const size_t available = filled - chunk.begin;
    const char* lastNewline = static_cast<const char*>(memrchr(lines, '\n', available));
    chunk.size = lastNewline == nullptr ? 0 : static_cast<size_t>(lastNewline - lines) + 1;
    const size_t tail = available - chunk.size;
    if (tail > LongestCarried) {
        chunk.tooLongLineAfter = true;
        skipping_ = true;
        return true;
    }
    if (tail != 0) {
        if (!carried_)
            carried_.reset(new char[LongestCarried]);
        std::memcpy(carried_.get(), lines + chunk.size, tail);
        carriedSize_ = tail;
    }
    return true;
}

}  // namespace numbrel
