// The PE reader on arbitrary files: each input is read as a module file and, when accepted,
// relocated to another base, as the loader does before it maps an image. A hostile file must be
// refused with an error; nothing may be read or written outside the file or the image.
#include "emulation/pe_image.h"

#include <cstdint>
#include <span>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    platform::emulation::PeImage image;
    std::string error;
    if (!platform::emulation::ReadPeImage(std::span<const uint8_t>(data, size), image, error))
        return 0;
    // Every import's slot and every export's address lie in the image.
    for (const platform::emulation::PeImport& import : image.imports) {
        if (uint64_t(import.slotRva) + (image.pe32Plus ? 8 : 4) > image.bytes.size())
            __builtin_trap();
    }
    for (const platform::emulation::PeExport& exported : image.exports) {
        if (exported.rva >= image.bytes.size())
            __builtin_trap();
    }
    platform::emulation::RelocatePeImage(image, image.preferredBase + 0x10000000, error);
    return 0;
}
