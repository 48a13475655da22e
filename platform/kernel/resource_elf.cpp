// Resources of an ELF module: the compiled .res stream in the section named ".rsrc_numbrel",
// found through the section header table and its name table. 32- and 64-bit little-endian
// files are read; the section is read from the file, so it need not be loaded. A module file is
// read only in the parts the reader looks at (ReadElfResourceParts), not whole.
#include "kernel/resource_image.h"

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

constexpr BYTE kElfClass32 = 1;
constexpr BYTE kElfClass64 = 2;
constexpr BYTE kElfLittleEndian = 1;
constexpr DWORD kSectionNoBits = 8;      // SHT_NOBITS: occupies no bytes of the file
constexpr WORD kExtendedIndex = 0xFFFF;  // SHN_XINDEX

struct Layout {
    uint64_t sectionTableField;  // e_shoff
    uint64_t entrySizeField;     // e_shentsize; e_shnum and e_shstrndx follow
    uint64_t smallestEntry;
    // Offsets inside a section header.
    uint64_t type;
    uint64_t link;
    uint64_t offset;
    uint64_t size;
    bool wide;  // 64-bit address fields
};

constexpr Layout kElf32{0x20, 0x2E, 40, 4, 24, 16, 20, false};
constexpr Layout kElf64{0x28, 0x3A, 64, 4, 40, 24, 32, true};

struct Section {
    DWORD name = 0;
    DWORD type = 0;
    DWORD link = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
};

bool ReadAddress(ByteView file, const Layout& layout, uint64_t at, uint64_t& value)
{
    if (layout.wide)
        return file.U64(at, value);
    DWORD narrow = 0;
    if (!file.U32(at, narrow))
        return false;
    value = narrow;
    return true;
}

bool ReadSection(ByteView file, const Layout& layout, uint64_t at, Section& section)
{
    return file.U32(at, section.name) && file.U32(at + layout.type, section.type) &&
           file.U32(at + layout.link, section.link) && ReadAddress(file, layout, at + layout.offset, section.offset) &&
           ReadAddress(file, layout, at + layout.size, section.size);
}

// The bytes a section occupies in the file; an empty view for SHT_NOBITS.
bool SectionBytes(ByteView file, const Section& section, ByteView& bytes)
{
    if (section.type == kSectionNoBits)
        return file.Sub(0, 0, bytes);
    return file.Sub(section.offset, section.size, bytes);
}

// Reads the bytes `section` occupies in the file into the view; true for SHT_NOBITS.
bool ReadSectionBytes(ByteView file, const Section& section, const std::function<bool(uint64_t, uint64_t)>& read)
{
    if (section.type == kSectionNoBits)
        return true;
    return file.Holds(section.offset, section.size) && read(section.offset, section.size);
}

// Where the section header table lies, how long its entries are, how many there are and which
// holds the section names, with section 0's extended count and index applied.
struct SectionTable {
    uint64_t offset = 0;  // 0: the file has no section table
    uint64_t entrySize = 0;
    uint64_t count = 0;
    uint64_t namesIndex = 0;
};

// Finds the section table; `read` brings in each part of the file before it is looked at.
bool FindSectionTable(ByteView file, const Layout& layout, const std::function<bool(uint64_t, uint64_t)>& read,
                      SectionTable& table)
{
    WORD entrySize = 0;
    WORD count16 = 0;
    WORD namesIndex16 = 0;
    if (!ReadAddress(file, layout, layout.sectionTableField, table.offset) ||
        !file.U16(layout.entrySizeField, entrySize) || !file.U16(layout.entrySizeField + 2, count16) ||
        !file.U16(layout.entrySizeField + 4, namesIndex16))
        return false;
    if (table.offset == 0)
        return true;
    if (entrySize < layout.smallestEntry || !file.Holds(table.offset, entrySize) || !read(table.offset, entrySize))
        return false;
    // Section 0 carries the real count and name-table index when they do not fit 16 bits.
    Section zero;
    if (!ReadSection(file, layout, table.offset, zero))
        return false;
    table.entrySize = entrySize;
    table.count = count16 != 0 ? count16 : zero.size;
    table.namesIndex = namesIndex16 != kExtendedIndex ? namesIndex16 : zero.link;
    return table.count != 0 && table.count <= file.Size() / entrySize &&
           file.Holds(table.offset, table.count * entrySize) && table.namesIndex < table.count &&
           read(table.offset, table.count * entrySize);
}

}  // namespace

bool ReadElfResourceParts(ByteView file, const std::function<bool(uint64_t offset, uint64_t length)>& read)
{
    constexpr uint64_t kHeaderSize = 0x40;
    if (file.Size() < 0x34 || !read(0, std::min<uint64_t>(file.Size(), kHeaderSize)))
        return false;
    const BYTE elfClass = *file.At(4);
    if (*file.At(0) != 0x7F || *file.At(1) != 'E' || *file.At(2) != 'L' || *file.At(3) != 'F' ||
        *file.At(5) != kElfLittleEndian || (elfClass != kElfClass32 && elfClass != kElfClass64))
        return false;
    const Layout& layout = elfClass == kElfClass64 ? kElf64 : kElf32;

    SectionTable table;
    if (!FindSectionTable(file, layout, read, table))
        return false;
    if (table.offset == 0)
        return true;

    Section namesSection;
    if (!ReadSection(file, layout, table.offset + table.namesIndex * table.entrySize, namesSection) ||
        !ReadSectionBytes(file, namesSection, read))
        return false;
    ByteView names;
    if (!SectionBytes(file, namesSection, names))
        return false;
    const size_t wantedLength = sizeof(kResourceSectionName);
    for (uint64_t index = 0; index < table.count; ++index) {
        Section section;
        if (!ReadSection(file, layout, table.offset + index * table.entrySize, section))
            return false;
        if (names.Holds(section.name, wantedLength) &&
            std::memcmp(names.At(section.name), kResourceSectionName, wantedLength) == 0 &&
            !ReadSectionBytes(file, section, read))
            return false;
    }
    return true;
}

bool ReadElfResources(ByteView file, std::vector<ResourceEntry>& entries, bool& hasResources)
{
    hasResources = false;
    if (file.Size() < 0x34)
        return false;
    const BYTE elfClass = *file.At(4);
    if (*file.At(5) != kElfLittleEndian || (elfClass != kElfClass32 && elfClass != kElfClass64))
        return false;
    const Layout& layout = elfClass == kElfClass64 ? kElf64 : kElf32;

    const auto wholeFileIsRead = [](uint64_t, uint64_t) { return true; };
    SectionTable table;
    if (!FindSectionTable(file, layout, wholeFileIsRead, table))
        return false;
    if (table.offset == 0)
        return true;  // no section table: a module without resources

    Section namesSection;
    ByteView names;
    if (!ReadSection(file, layout, table.offset + table.namesIndex * table.entrySize, namesSection) ||
        !SectionBytes(file, namesSection, names))
        return false;

    const size_t wantedLength = sizeof(kResourceSectionName);  // with its NUL
    for (uint64_t index = 0; index < table.count; ++index) {
        Section section;
        if (!ReadSection(file, layout, table.offset + index * table.entrySize, section))
            return false;
        if (!names.Holds(section.name, wantedLength) ||
            std::memcmp(names.At(section.name), kResourceSectionName, wantedLength) != 0)
            continue;
        ByteView stream;
        if (hasResources || !SectionBytes(file, section, stream))
            return false;  // a second resource section, or one outside the file
        hasResources = true;
        if (!ReadResStream(stream, entries))
            return false;
    }
    return true;
}

}  // namespace platform
