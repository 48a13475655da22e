// The checks of a module file before the dynamic linker maps it, on arbitrary bytes (seeded with
// the build's own module): every input is judged with a code, without reading outside it.
#include "kernel/elf_image_check.h"

#include <cstdint>
#include <cstring>

namespace {

class InputImage final : public platform::ImageBytes {
public:
    InputImage(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint64_t Size() const override { return size_; }
    bool Read(uint64_t offset, void* out, size_t size) const override
    {
        if (offset > size_ || size > size_ - offset)
            return false;
        std::memcpy(out, data_ + offset, size);
        return true;
    }

private:
    const uint8_t* data_;
    size_t size_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const DWORD result = platform::CheckElfImage(InputImage(data, size));
    if (result != ERROR_SUCCESS && result != ERROR_BAD_EXE_FORMAT && result != ERROR_NOT_ENOUGH_MEMORY)
        __builtin_trap();
    return 0;
}
