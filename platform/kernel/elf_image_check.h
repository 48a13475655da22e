// What a module file must be before the dynamic linker maps it: the linker trusts the file's
// program headers and dynamic section, and a damaged one makes it fault inside the process
// instead of failing the load.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace platform {

// The bytes of a module file, read piece by piece.
class ImageBytes {
public:
    virtual ~ImageBytes() = default;
    virtual uint64_t Size() const = 0;
    // Reads `size` bytes at `offset`; false when they are not all in the file.
    virtual bool Read(uint64_t offset, void* out, size_t size) const = 0;
};

// ERROR_SUCCESS when the file is a shared object for this machine whose header, program headers,
// loadable segments and dynamic section are whole and consistent: every segment's bytes are in
// the file, the dynamic section lies in a loaded segment and ends, and every table it names lies
// in a loaded segment (its bytes in the file), every relocation writes inside the image, and
// every name it gives is in the string table. ERROR_BAD_EXE_FORMAT otherwise, as Windows reports
// a damaged image.
DWORD CheckElfImage(const ImageBytes& file);

}  // namespace platform
