// A PE32 or PE32+ module file read into the image the loader maps: headers and sections laid out
// at their relative virtual addresses, with the import, export, relocation and thread-local
// storage tables read out of it. Every offset and size is checked against the file and the
// image; a file that breaks any rule is refused with a text that says which.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace platform::emulation {

struct PeImport {
    std::string dll;   // as the import table spells it
    std::string name;  // empty when imported by ordinal
    uint16_t ordinal = 0;
    uint32_t slotRva = 0;  // the import address table entry that receives the address
};

struct PeExport {
    std::string name;  // empty for an export by ordinal only
    uint32_t ordinal = 0;
    uint32_t rva = 0;
};

struct PeImage {
    bool pe32Plus = false;
    bool isDll = false;
    uint64_t preferredBase = 0;
    uint32_t entryRva = 0;       // 0: no entry point
    std::vector<uint8_t> bytes;  // the image, SizeOfImage bytes
    std::vector<PeImport> imports;
    std::vector<PeExport> exports;
    uint32_t relocationRva = 0;  // the base relocation table; 0: none
    uint32_t relocationSize = 0;
    uint32_t tlsRva = 0;  // the thread-local storage directory; 0: none
};

// Reads `file` into `image`. False with `error` set when the file is not a PE image this loader
// can map: wrong signatures or machine, sections or tables outside the file or the image.
bool ReadPeImage(std::span<const uint8_t> file, PeImage& image, std::string& error);

// Applies the base relocations for a load at `base` in place of the preferred base. False with
// `error` set when a block or an entry lies outside the image or has a kind the loader does not
// know.
bool RelocatePeImage(PeImage& image, uint64_t base, std::string& error);

}  // namespace platform::emulation
