/*
 * Reads the whole PE file into memory and decodes it in the constructor. The DOS header leads to
 * the PE signature. The COFF header gives the machine, section count and characteristics. The
 * optional header gives the entry point and the data directories. The section table is kept so
 * that relative virtual addresses can be turned into file offsets, and the export and import
 * directories are walked through that mapping, so sections must be read before either. Every read
 * goes through Read16, Read32 or ReadString, which check bounds and throw std::runtime_error, so a
 * malformed file makes construction throw.
 */
#include "pe_image.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

PeImage::PeImage(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::runtime_error("cannot open " + path);
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());

    if (Read16(0) != 0x5A4D)
        throw std::runtime_error("no MZ header");
    // The DOS header's word at 0x3C holds the file offset of the PE signature.
    const size_t pe = Read32(0x3C);
    if (Read32(pe) != 0x00004550)
        throw std::runtime_error("no PE signature");
    machine = Read16(pe + 4);
    const uint16_t sectionCount = Read16(pe + 6);
    const uint16_t optionalSize = Read16(pe + 20);
    characteristics = Read16(pe + 22);
    // The optional header follows the 4-byte signature and the 20-byte COFF header. The section
    // table is placed by the size the COFF header declares, not by the size the magic implies.
    const size_t optional = pe + 24;
    const uint16_t magic = Read16(optional);
    if (magic != 0x10B && magic != 0x20B)
        throw std::runtime_error("unknown optional header");
    pe32Plus = magic == 0x20B;
    entryPointRva = Read32(optional + 16);
    // The fixed optional-header fields are 96 bytes for PE32 and 112 for PE32+, and the directory
    // count is the word just before the directories.
    const size_t directories = optional + (pe32Plus ? 112 : 96);
    const uint32_t directoryCount = Read32(optional + (pe32Plus ? 108 : 92));

    const size_t sectionTable = optional + optionalSize;
    for (uint16_t i = 0; i < sectionCount; ++i) {
        const size_t s = sectionTable + i * 40u;
        // Each 40-byte section header holds virtual size at 8, virtual address at 12, raw size at
        // 16 and raw offset at 20. The braces reorder them to match Section's fields.
        sections.push_back({Read32(s + 12), Read32(s + 8), Read32(s + 20), Read32(s + 16)});
    }

    // Directory 0 is the export table. A zero RVA leaves the module name, both maps and the count
    // empty.
    if (directoryCount > 0 && Read32(directories) != 0) {
        const size_t exportDirectory = FileOffsetOfRva(Read32(directories));
        exportName = ReadString(FileOffsetOfRva(Read32(exportDirectory + 12)));
        const uint32_t ordinalBase = Read32(exportDirectory + 16);
        exportCount = Read32(exportDirectory + 20);
        const uint32_t nameCount = Read32(exportDirectory + 24);
        const size_t functions = FileOffsetOfRva(Read32(exportDirectory + 28));
        const size_t names = FileOffsetOfRva(Read32(exportDirectory + 32));
        const size_t ordinals = FileOffsetOfRva(Read32(exportDirectory + 36));
        // The name and ordinal arrays run in parallel. The i-th ordinal entry indexes the function
        // array, and the public ordinal is that index plus the base: a base of 1 and index 2 give
        // ordinal 3. When two names share an RVA, the later name wins in exportRvas.
        for (uint32_t i = 0; i < nameCount; ++i) {
            const std::string name = ReadString(FileOffsetOfRva(Read32(names + 4u * i)));
            const uint16_t index = Read16(ordinals + 2u * i);
            exports[name] = ordinalBase + index;
            exportRvas[Read32(functions + 4u * index)] = name;
        }
    }
    // Directory 1 is the import table, 8 bytes after the first. It is a run of 20-byte descriptors
    // with the DLL name's RVA at offset 12, ended by one whose name RVA is zero.
    if (directoryCount > 1 && Read32(directories + 8) != 0) {
        for (size_t descriptor = FileOffsetOfRva(Read32(directories + 8));; descriptor += 20) {
            const uint32_t nameRva = Read32(descriptor + 12);
            if (nameRva == 0)
                break;
            imports.push_back(ReadString(FileOffsetOfRva(nameRva)));
        }
    }
}

std::string PeImage::ExportAt(uint32_t rva) const
{
    auto found = exportRvas.find(rva);
    return found == exportRvas.end() ? std::string() : found->second;
}

size_t PeImage::FileOffsetOfRva(uint32_t rva) const
{
    for (const Section& section : sections) {
        // Subtracting before comparing keeps the bound check from overflowing. Only rawSize is
        // tested, so an RVA past a section's raw data matches no section and throws.
        if (rva >= section.virtualAddress && rva - section.virtualAddress < section.rawSize)
            return section.rawOffset + (rva - section.virtualAddress);
    }
    throw std::runtime_error("address outside every section");
}

uint16_t PeImage::Read16(size_t offset) const
{
    if (offset + 2 > bytes.size())
        throw std::runtime_error("read past the end");
    // Little-endian: the first byte is the low byte.
    return uint16_t(bytes[offset] | bytes[offset + 1] << 8);
}

uint32_t PeImage::Read32(size_t offset) const
{
    if (offset + 4 > bytes.size())
        throw std::runtime_error("read past the end");
    return uint32_t(bytes[offset]) | uint32_t(bytes[offset + 1]) << 8 | uint32_t(bytes[offset + 2]) << 16 |
           uint32_t(bytes[offset + 3]) << 24;
}

std::string PeImage::ReadString(size_t offset) const
{
    std::string text;
    // Stops at the first NUL. Reaching the end of the buffer without one throws rather than
    // returning a cut-off name.
    for (; offset < bytes.size() && bytes[offset] != 0; ++offset)
        text.push_back(char(bytes[offset]));
    if (offset >= bytes.size())
        throw std::runtime_error("unterminated string");
    return text;
}
