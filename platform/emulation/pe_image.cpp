// The PE file format as the loader reads it: the DOS header's pointer to the "PE\0\0" signature,
// the file header, the optional header (PE32 or PE32+), the section table and the data
// directories for exports (0), imports (1), base relocations (5) and thread-local storage (9).
#include "emulation/pe_image.h"

#include <cstring>

namespace platform::emulation {
namespace {

// Machine and optional-header magic values of the PE format; kDllCharacteristic is the DLL flag in
// the file header.
constexpr uint16_t kMachineI386 = 0x14C;
constexpr uint16_t kMachineAmd64 = 0x8664;
constexpr uint16_t kPe32Magic = 0x10B;
constexpr uint16_t kPe32PlusMagic = 0x20B;
constexpr uint16_t kDllCharacteristic = 0x2000;
// Larger images are refused rather than mapped: this loader serves component DLLs.
constexpr uint32_t kMaximumImageSize = 64u << 20;
// Upper bounds on import and export counts, checked while reading.
constexpr uint32_t kMaximumImports = 4096;
constexpr uint32_t kMaximumExports = 4096;
constexpr size_t kMaximumNameLength = 512;

// A bounds-checked reader over a byte span: every read checks offset and length before copying.
class Bytes {
public:
    explicit Bytes(std::span<const uint8_t> data) : data_(data) {}

    bool Holds(uint64_t offset, uint64_t length) const
    {
        // Written as length <= size - offset after offset <= size, so no sum can overflow. With
        // size 100, offset 96 and length 8, the check fails because 8 > 4.
        return offset <= data_.size() && length <= data_.size() - offset;
    }
    bool U16(uint64_t offset, uint16_t& value) const { return Read(offset, &value, 2); }
    bool U32(uint64_t offset, uint32_t& value) const { return Read(offset, &value, 4); }
    bool U64(uint64_t offset, uint64_t& value) const { return Read(offset, &value, 8); }
    // A NUL-terminated text that ends within the data and within MaximumNameLength.
    bool Text(uint64_t offset, std::string& text) const
    {
        if (offset >= data_.size())
            return false;
        const uint8_t* start = data_.data() + offset;
        // The search covers at most 513 bytes, so a 512-character name with its NUL passes and a
        // 513-character one fails.
        const size_t room = std::min<uint64_t>(data_.size() - offset, kMaximumNameLength + 1);
        const void* end = std::memchr(start, 0, room);
        if (end == nullptr)
            return false;
        text.assign(reinterpret_cast<const char*>(start), static_cast<const uint8_t*>(end) - start);
        return true;
    }

private:
    bool Read(uint64_t offset, void* value, size_t length) const
    {
        if (!Holds(offset, length))
            return false;
        std::memcpy(value, data_.data() + offset, length);  // little-endian, as the format
        return true;
    }

    std::span<const uint8_t> data_;
};

struct Directory {
    uint32_t rva = 0;
    uint32_t size = 0;
};

// Uppercase hex with no leading zeros, so 0x14C gives "0x14C" and 0 gives "0x0".
std::string Hex(uint64_t value)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    do {
        text.insert(text.begin(), digits[value & 15]);
        value >>= 4;
    } while (value != 0);
    return "0x" + text;
}

bool ReadImports(const Bytes& image, const Directory& directory, bool pe32Plus, std::vector<PeImport>& imports,
                 std::string& error)
{
    if (directory.rva == 0)
        return true;
    const unsigned slotSize = pe32Plus ? 8 : 4;
    // Import descriptors are 20 bytes, and their fields are read at offsets 0, 12 and 16. The list
    // ends at a descriptor whose name and slot RVAs are both 0.
    for (uint64_t descriptor = directory.rva;; descriptor += 20) {
        uint32_t lookupRva = 0, nameRva = 0, slotsRva = 0;
        if (!image.U32(descriptor, lookupRva) || !image.U32(descriptor + 12, nameRva) ||
            !image.U32(descriptor + 16, slotsRva)) {
            error = "the import table at " + Hex(descriptor) + " lies outside the image";
            return false;
        }
        if (nameRva == 0 && slotsRva == 0)
            return true;
        std::string dll;
        if (!image.Text(nameRva, dll) || dll.empty()) {
            error = "an imported module's name at " + Hex(nameRva) + " lies outside the image";
            return false;
        }
        // Without a lookup table, the names are read from the slot table itself.
        const uint64_t lookup = lookupRva != 0 ? lookupRva : slotsRva;
        for (uint64_t index = 0;; ++index) {
            uint64_t entry = 0;
            const uint64_t at = lookup + index * slotSize;
            uint32_t entry32 = 0;
            const bool read = pe32Plus ? image.U64(at, entry) : image.U32(at, entry32);
            if (!pe32Plus)
                entry = entry32;
            // The slot each import will fill must also lie inside the image.
            if (!read || !image.Holds(slotsRva + index * slotSize, slotSize)) {
                error = "the imports from " + dll + " run outside the image";
                return false;
            }
            if (entry == 0)
                break;
            if (imports.size() >= kMaximumImports) {
                error = "the import table names too many functions";
                return false;
            }
            // The slot RVA is recorded for each import: with slots at 0x2000, the third import of
            // a PE32 module records 0x2008.
            PeImport import{dll, {}, 0, uint32_t(slotsRva + index * slotSize)};
            const uint64_t ordinalFlag = pe32Plus ? uint64_t(1) << 63 : uint64_t(1) << 31;
            // With the top bit set, the low 16 bits are an ordinal. Otherwise the entry is the RVA
            // of a 2-byte hint followed by the name.
            if ((entry & ordinalFlag) != 0) {
                import.ordinal = uint16_t(entry);
            } else if (entry > 0xFFFFFFFFu || !image.Text(entry + 2, import.name) || import.name.empty()) {
                error = "a function name imported from " + dll + " lies outside the image";
                return false;
            }
            imports.push_back(std::move(import));
        }
    }
}

bool ReadExports(const Bytes& image, const Directory& directory, std::vector<PeExport>& exports, std::string& error)
{
    if (directory.rva == 0)
        return true;
    uint32_t base = 0, functionCount = 0, nameCount = 0, functions = 0, names = 0, ordinals = 0;
    // Checks that the three tables fit in the image before the loops, so the unchecked reads below
    // cannot fail.
    if (!image.U32(directory.rva + 16, base) || !image.U32(directory.rva + 20, functionCount) ||
        !image.U32(directory.rva + 24, nameCount) || !image.U32(directory.rva + 28, functions) ||
        !image.U32(directory.rva + 32, names) || !image.U32(directory.rva + 36, ordinals) ||
        functionCount > kMaximumExports || nameCount > kMaximumExports ||
        !image.Holds(functions, uint64_t(functionCount) * 4) || !image.Holds(names, uint64_t(nameCount) * 4) ||
        !image.Holds(ordinals, uint64_t(nameCount) * 2)) {
        error = "the export table lies outside the image";
        return false;
    }
    for (uint32_t index = 0; index < functionCount; ++index) {
        uint32_t rva = 0;
        image.U32(functions + uint64_t(index) * 4, rva);
        if (rva == 0)
            continue;
        // An address inside the export directory forwards to another module: not served here.
        if (rva >= directory.rva && rva - directory.rva < directory.size)
            continue;
        if (!image.Holds(rva, 1)) {
            error = "an exported function at " + Hex(rva) + " lies outside the image";
            return false;
        }
        // The ordinal is base plus the index: base 1 and index 0 give ordinal 1.
        exports.push_back(PeExport{{}, base + index, rva});
    }
    for (uint32_t index = 0; index < nameCount; ++index) {
        uint32_t nameRva = 0;
        uint16_t position = 0;
        image.U32(names + uint64_t(index) * 4, nameRva);
        image.U16(ordinals + uint64_t(index) * 2, position);
        std::string name;
        if (!image.Text(nameRva, name)) {
            error = "an export name at " + Hex(nameRva) + " lies outside the image";
            return false;
        }
        for (PeExport& exported : exports) {
            // A name is attached only to an export kept above. A name whose function was zero or
            // forwarded finds no entry and is dropped.
            if (exported.ordinal == base + position)
                exported.name = name;
        }
    }
    return true;
}

}  // namespace

bool ReadPeImage(std::span<const uint8_t> file, PeImage& image, std::string& error)
{
    const Bytes bytes(file);
    uint16_t mz = 0;
    uint32_t headerOffset = 0, signature = 0;
    // Checks for 0x5A4D, "MZ", at the start; the offset of the PE signature is at 0x3C.
    if (!bytes.U16(0, mz) || mz != 0x5A4D || !bytes.U32(0x3C, headerOffset)) {
        error = "not a PE file: no MZ header";
        return false;
    }
    if (!bytes.U32(headerOffset, signature) || signature != 0x00004550) {
        error = "not a PE file: no PE signature";
        return false;
    }
    // The 20-byte file header follows the 4-byte signature, so the optional header and its magic
    // begin at coff + 20.
    const uint64_t coff = uint64_t(headerOffset) + 4;
    uint16_t machine = 0, sectionCount = 0, optionalSize = 0, characteristics = 0, magic = 0;
    if (!bytes.U16(coff, machine) || !bytes.U16(coff + 2, sectionCount) || !bytes.U16(coff + 16, optionalSize) ||
        !bytes.U16(coff + 18, characteristics) || !bytes.U16(coff + 20, magic)) {
        error = "the file ends inside its PE header";
        return false;
    }
    const uint64_t optional = coff + 20;
    if (magic == kPe32Magic && machine == kMachineI386) {
        image.pe32Plus = false;
    } else if (magic == kPe32PlusMagic && machine == kMachineAmd64) {
        image.pe32Plus = true;
    } else {
        error = "the PE file is for machine " + Hex(machine) + " (" + Hex(magic) +
                "): only x86 PE32 and x64 PE32+ images are loaded";
        return false;
    }
    image.isDll = (characteristics & kDllCharacteristic) != 0;
    uint32_t sizeOfImage = 0, sizeOfHeaders = 0, directoryCount = 0, base32 = 0;
    // The data directories start 96 bytes (PE32) or 112 bytes (PE32+) into the optional header,
    // with their count in the 4 bytes before them.
    const uint64_t directoriesAt = optional + (image.pe32Plus ? 112 : 96);
    // Entry point at +16, image base at +28 (4 bytes) or +24 (8 bytes), SizeOfImage at +56 and
    // SizeOfHeaders at +60.
    const bool headerRead =
        bytes.U32(optional + 16, image.entryRva) && bytes.U32(optional + 56, sizeOfImage) &&
        bytes.U32(optional + 60, sizeOfHeaders) && bytes.U32(directoriesAt - 4, directoryCount) &&
        (image.pe32Plus ? bytes.U64(optional + 24, image.preferredBase) : bytes.U32(optional + 28, base32));
    if (!headerRead || directoriesAt - optional > optionalSize) {
        error = "the file ends inside its optional header";
        return false;
    }
    if (!image.pe32Plus)
        image.preferredBase = base32;
    // The preferred base must be 64 KiB aligned, and the headers must fit both the file and the
    // image.
    if (sizeOfImage == 0 || sizeOfImage > kMaximumImageSize || sizeOfHeaders > sizeOfImage ||
        !bytes.Holds(0, sizeOfHeaders) || (image.preferredBase & 0xFFFF) != 0) {
        error = "the image size " + Hex(sizeOfImage) + ", header size " + Hex(sizeOfHeaders) + " or base " +
                Hex(image.preferredBase) + " is not one the loader maps";
        return false;
    }
    Directory directories[16];
    // At most 16 directories are read; any beyond the count stay zero. Each present directory must
    // lie within SizeOfImage.
    for (uint32_t index = 0; index < 16 && index < directoryCount; ++index) {
        const uint64_t at = directoriesAt + uint64_t(index) * 8;
        if (at + 8 > optional + optionalSize || !bytes.U32(at, directories[index].rva) ||
            !bytes.U32(at + 4, directories[index].size)) {
            error = "the data directories run past the optional header";
            return false;
        }
        if (directories[index].rva != 0 &&
            (directories[index].rva >= sizeOfImage || directories[index].size > sizeOfImage - directories[index].rva)) {
            error = "data directory " + std::to_string(index) + " at " + Hex(directories[index].rva) +
                    " lies outside the image";
            return false;
        }
    }
    try {
        // A zero-filled buffer the size of the image, so any gaps and any part of a section not
        // read from the file stay zero.
        image.bytes.assign(sizeOfImage, 0);
    } catch (const std::bad_alloc&) {
        error = "no memory for the image";
        return false;
    }
    std::memcpy(image.bytes.data(), file.data(), sizeOfHeaders);
    const uint64_t table = optional + optionalSize;
    for (uint16_t index = 0; index < sectionCount; ++index) {
        // Section entries are 40 bytes and follow the optional header, placed by
        // SizeOfOptionalHeader.
        const uint64_t at = table + uint64_t(index) * 40;
        uint32_t virtualSize = 0, virtualAddress = 0, rawSize = 0, rawOffset = 0;
        if (!bytes.U32(at + 8, virtualSize) || !bytes.U32(at + 12, virtualAddress) || !bytes.U32(at + 16, rawSize) ||
            !bytes.U32(at + 20, rawOffset)) {
            error = "the section table runs past the end of the file";
            return false;
        }
        // With raw size 0x400 and virtual size 0x180, 0x180 bytes are copied. A virtual size of 0
        // falls back to the raw size.
        const uint32_t extent = virtualSize != 0 ? virtualSize : rawSize;
        if (virtualAddress < sizeOfHeaders || virtualAddress > sizeOfImage || extent > sizeOfImage - virtualAddress) {
            error = "section " + std::to_string(index) + " at " + Hex(virtualAddress) + " lies outside the image";
            return false;
        }
        const uint32_t copied = std::min(rawSize, extent);
        if (copied != 0 && !bytes.Holds(rawOffset, copied)) {
            error = "section " + std::to_string(index) + "'s data at file offset " + Hex(rawOffset) +
                    " runs past the end of the file";
            return false;
        }
        if (copied != 0)
            std::memcpy(image.bytes.data() + virtualAddress, file.data() + rawOffset, copied);
    }
    if (image.entryRva >= sizeOfImage) {
        error = "the entry point " + Hex(image.entryRva) + " lies outside the image";
        return false;
    }
    // Imports and exports are read from the mapped image, because their RVAs address it rather
    // than the file.
    const Bytes mapped(image.bytes);
    image.imports.clear();
    image.exports.clear();
    if (!ReadImports(mapped, directories[1], image.pe32Plus, image.imports, error) ||
        !ReadExports(mapped, directories[0], image.exports, error))
        return false;
    image.relocationRva = directories[5].rva;
    image.relocationSize = directories[5].size;
    image.tlsRva = directories[9].rva;
    // The thread-local storage directory is 24 bytes in PE32 and 40 in PE32+.
    if (image.tlsRva != 0 && !mapped.Holds(image.tlsRva, image.pe32Plus ? 40 : 24)) {
        error = "the thread-local storage directory lies outside the image";
        return false;
    }
    return true;
}

bool RelocatePeImage(PeImage& image, uint64_t base, std::string& error)
{
    // The wrap-around of unsigned arithmetic makes the delta work for a base below the preferred
    // one too.
    const uint64_t delta = base - image.preferredBase;
    const uint64_t end = uint64_t(image.relocationRva) + image.relocationSize;
    // Each block is a 4-byte page RVA, a 4-byte size that includes this header, and then 2-byte
    // entries with a 4-bit type and a 12-bit offset.
    for (uint64_t block = image.relocationRva; image.relocationRva != 0 && block + 8 <= end;) {
        uint32_t page = 0, blockSize = 0;
        // No bounds check is needed here: ReadPeImage required the relocation directory to lie
        // within the image buffer.
        std::memcpy(&page, image.bytes.data() + block, 4);
        std::memcpy(&blockSize, image.bytes.data() + block + 4, 4);
        if (blockSize < 8 || blockSize > end - block || (blockSize & 1) != 0) {
            error = "the relocation block at " + Hex(block) + " has a bad size " + Hex(blockSize);
            return false;
        }
        for (uint64_t entry = block + 8; entry < block + blockSize; entry += 2) {
            uint16_t value = 0;
            std::memcpy(&value, image.bytes.data() + entry, 2);
            const unsigned kind = value >> 12;
            const uint64_t target = uint64_t(page) + (value & 0xFFF);
            // Type 3 patches 4 bytes and type 10 patches 8. The width must match the image kind.
            const unsigned width = kind == 3 ? 4 : kind == 10 ? 8 : 0;
            if (kind == 0)
                continue;  // padding
            if (width == 0 || (width == 8) != image.pe32Plus) {
                error = "the relocation at " + Hex(entry) + " has kind " + std::to_string(kind) +
                        ", which the loader does not apply";
                return false;
            }
            if (target + width > image.bytes.size()) {
                error = "the relocation at " + Hex(entry) + " patches " + Hex(target) + ", outside the image";
                return false;
            }
            // With a zero delta the entries are still checked but nothing is patched.
            if (delta == 0)
                continue;
            if (width == 4) {
                uint32_t word = 0;
                std::memcpy(&word, image.bytes.data() + target, 4);
                // Preferred base 0x10000000 loaded at 0x20000000 gives a delta of 0x10000000,
                // which turns 0x10001234 into 0x20001234.
                word += uint32_t(delta);
                std::memcpy(image.bytes.data() + target, &word, 4);
            } else {
                uint64_t word = 0;
                std::memcpy(&word, image.bytes.data() + target, 8);
                word += delta;
                std::memcpy(image.bytes.data() + target, &word, 8);
            }
        }
        block += blockSize;
    }
    return true;
}

}  // namespace platform::emulation
