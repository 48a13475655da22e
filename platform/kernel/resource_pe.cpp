// Resources of a PE file (PE32 or PE32+): the resource directory named by data directory 2,
// a tree of three levels (type, name, language) whose leaves give each resource's address and
// size. Addresses are relative virtual addresses, mapped to file offsets through the section
// table; the file is read as it lies on disk, never mapped as an image.
#include "kernel/resource_image.h"

#include <set>

namespace platform {

namespace {

// These optional-header magic values tell PE32 from PE32+. The two formats place the
// data-directory count at offsets 92 and 108.
constexpr WORD kPe32Magic = 0x10B;
constexpr WORD kPe32PlusMagic = 0x20B;
// Data directory 2 describes the resource directory.
constexpr uint64_t kResourceDirectoryIndex = 2;
// In a directory entry, this bit marks a name field as an offset to a text, and a target as a
// subdirectory rather than a leaf.
constexpr DWORD kHighBit = 0x80000000u;

// SectionSpan records where a section lies in memory and in the file, so that RVAs can be turned
// into file offsets.
struct SectionSpan {
    DWORD virtualAddress = 0;
    DWORD virtualSize = 0;
    DWORD rawSize = 0;
    DWORD rawOffset = 0;
};

// Read fills sections_ and tree_ before calling ReadDirectory, which depends on both. Entries are
// appended to the caller's vector.
class PeReader {
public:
    PeReader(ByteView file, std::vector<ResourceEntry>& entries) : file_(file), entries_(entries) {}

    bool Read(bool& hasResources);

private:
    // The file bytes that hold [rva, rva + length): within one section's raw data.
    bool Map(DWORD rva, DWORD length, ByteView& bytes) const;
    // The file bytes from `rva` to the end of its section's raw data.
    bool MapToSectionEnd(DWORD rva, ByteView& bytes) const;
    bool ReadDirectory(DWORD offset, int level, ResourceEntry& path);
    bool ReadName(DWORD field, ResourceKey& key) const;
    bool ReadLeaf(DWORD offset, ResourceEntry& path);

    ByteView file_;
    std::vector<ResourceEntry>& entries_;
    std::vector<SectionSpan> sections_;
    ByteView tree_;            // the resource directory, its names and its leaves
    std::set<DWORD> visited_;  // directories already read: a tree, never a cycle or a lattice
};

// The steps run in order: the signature at the offset stored at 0x3C, the COFF header, the
// optional header (whose size the COFF header gives), the section table just after it, and then
// the resource tree. A file with too few data directories, or a zero resource RVA or size, is well
// formed but has no resources.
bool PeReader::Read(bool& hasResources)
{
    hasResources = false;
    DWORD headerOffset = 0;
    DWORD signature = 0;
    if (!file_.U32(0x3C, headerOffset) || !file_.U32(headerOffset, signature) || signature != 0x00004550)
        return false;
    const uint64_t coff = uint64_t(headerOffset) + 4;
    WORD sectionCount = 0;
    WORD optionalSize = 0;
    if (!file_.U16(coff + 2, sectionCount) || !file_.U16(coff + 16, optionalSize))
        return false;
    const uint64_t optional = coff + 20;
    ByteView optionalHeader;
    WORD magic = 0;
    if (!file_.Sub(optional, optionalSize, optionalHeader) || !optionalHeader.U16(0, magic))
        return false;
    uint64_t countField = 0;
    if (magic == kPe32Magic)
        countField = 92;
    else if (magic == kPe32PlusMagic)
        countField = 108;
    else
        return false;
    DWORD directoryCount = 0;
    if (!optionalHeader.U32(countField, directoryCount))
        return false;

    const uint64_t table = optional + optionalSize;
    // Each section header is 40 bytes. The whole table is checked at once, so the unchecked U32
    // reads below cannot fail.
    if (!file_.Holds(table, uint64_t(sectionCount) * 40))
        return false;
    sections_.reserve(sectionCount);
    for (WORD index = 0; index < sectionCount; ++index) {
        const uint64_t at = table + uint64_t(index) * 40;
        SectionSpan section;
        file_.U32(at + 8, section.virtualSize);
        file_.U32(at + 12, section.virtualAddress);
        file_.U32(at + 16, section.rawSize);
        file_.U32(at + 20, section.rawOffset);
        // Every section's raw data must lie inside the file, so later mappings only need checks
        // within a single section.
        if (!file_.Holds(section.rawOffset, section.rawSize))
            return false;
        sections_.push_back(section);
    }

    if (directoryCount <= kResourceDirectoryIndex)
        return true;
    // The directories follow the count field as 8-byte (RVA, size) pairs. Entry 2 is at countField
    // + 4 + 16: 112 for PE32 and 128 for PE32+.
    const uint64_t directory = countField + 4 + kResourceDirectoryIndex * 8;
    DWORD rva = 0;
    DWORD size = 0;
    if (!optionalHeader.U32(directory, rva) || !optionalHeader.U32(directory + 4, size))
        return false;
    if (rva == 0 || size == 0)
        return true;
    // tree_ runs from the directory start to the end of its section, not just `size` bytes. All
    // tree offsets are relative to its start.
    if (!MapToSectionEnd(rva, tree_))
        return false;
    hasResources = true;
    ResourceEntry path;
    return ReadDirectory(0, 0, path);
}

// The first section whose virtual range holds rva wins; the range uses virtualSize, or rawSize
// when that is zero. Example: a section at 0x1000 with virtualSize 0x800, rawSize 0x600 and
// rawOffset 0x400. rva 0x1200 maps to file offset 0x600 with 0x400 bytes left. rva 0x1700 fails.
bool PeReader::MapToSectionEnd(DWORD rva, ByteView& bytes) const
{
    for (const SectionSpan& section : sections_) {
        const uint64_t extent = section.virtualSize != 0 ? section.virtualSize : section.rawSize;
        if (rva < section.virtualAddress || rva - section.virtualAddress >= extent)
            continue;
        const DWORD inside = rva - section.virtualAddress;
        if (inside >= section.rawSize)
            return false;  // in the section's zero-filled tail: nothing of it is in the file
        return file_.Sub(uint64_t(section.rawOffset) + inside, section.rawSize - inside, bytes);
    }
    return false;
}

// The whole length must lie in the raw data of the one section holding rva. A range running into
// the next section fails.
bool PeReader::Map(DWORD rva, DWORD length, ByteView& bytes) const
{
    ByteView rest;
    if (!MapToSectionEnd(rva, rest))
        return false;
    return rest.Sub(0, length, bytes);
}

// Without the high bit, the field's low 16 bits are an id. With it, the remaining bits give a
// tree_ offset of a 16-bit count followed by that many UTF-16 units, all checked before the
// unchecked reads.
bool PeReader::ReadName(DWORD field, ResourceKey& key) const
{
    if ((field & kHighBit) == 0) {
        key.isId = true;
        key.id = WORD(field);
        return true;
    }
    const DWORD offset = field & ~kHighBit;
    WORD length = 0;
    if (!tree_.U16(offset, length) || !tree_.Holds(uint64_t(offset) + 2, uint64_t(length) * 2))
        return false;
    key.isId = false;
    key.text.resize(length);
    for (WORD i = 0; i < length; ++i) {
        WORD unit = 0;
        tree_.U16(uint64_t(offset) + 2 + uint64_t(i) * 2, unit);
        key.text[i] = char16_t(unit);
    }
    return true;
}

// A leaf is an (RVA, size) pair. For size zero, data points at the RVA's mapped position if it
// maps, or else at the start of tree_.
bool PeReader::ReadLeaf(DWORD offset, ResourceEntry& path)
{
    DWORD rva = 0;
    DWORD size = 0;
    if (!tree_.U32(offset, rva) || !tree_.U32(uint64_t(offset) + 4, size))
        return false;
    ByteView data;
    if (size == 0) {
        if (!MapToSectionEnd(rva, data) && !tree_.Sub(0, 0, data))
            return false;
    } else if (!Map(rva, size, data)) {
        return false;
    }
    // The entry copies the type, name and language set on the way down.
    ResourceEntry entry = path;
    entry.data = data.At(0);
    entry.size = size;
    entries_.push_back(std::move(entry));
    return true;
}

// A directory has a 16-byte header ending with the named and id entry counts, followed by 8-byte
// (name, target) entries, all checked to fit in tree_. Levels 0 and 1 set type and name and must
// lead to subdirectories; level 2 sets the language and must lead to a leaf. Any other shape
// rejects the file. `path` is filled in place as the walk descends.
bool PeReader::ReadDirectory(DWORD offset, int level, ResourceEntry& path)
{
    // Reaching the same directory offset a second time fails the whole read, so no directory is
    // indexed twice.
    if (!visited_.insert(offset).second)
        return false;
    WORD namedCount = 0;
    WORD idCount = 0;
    if (!tree_.U16(uint64_t(offset) + 12, namedCount) || !tree_.U16(uint64_t(offset) + 14, idCount))
        return false;
    const uint64_t count = uint64_t(namedCount) + idCount;
    const uint64_t first = uint64_t(offset) + 16;
    if (!tree_.Holds(first, count * 8))
        return false;
    for (uint64_t index = 0; index < count; ++index) {
        DWORD nameField = 0;
        DWORD target = 0;
        tree_.U32(first + index * 8, nameField);
        tree_.U32(first + index * 8 + 4, target);
        const bool subdirectory = (target & kHighBit) != 0;
        const DWORD targetOffset = target & ~kHighBit;
        switch (level) {
        case 0:
            if (!subdirectory || !ReadName(nameField, path.type) || !ReadDirectory(targetOffset, 1, path))
                return false;
            break;
        case 1:
            if (!subdirectory || !ReadName(nameField, path.name) || !ReadDirectory(targetOffset, 2, path))
                return false;
            break;
        default:
            path.language = WORD(nameField);
            // A language entry must be an id that points to a leaf. A named language or a
            // subdirectory at this depth is malformed.
            if (subdirectory || (nameField & kHighBit) != 0 || !ReadLeaf(targetOffset, path))
                return false;
            break;
        }
    }
    return true;
}

}  // namespace

bool ReadPeResources(ByteView file, std::vector<ResourceEntry>& entries, bool& hasResources)
{
    PeReader reader(file, entries);
    return reader.Read(hasResources);
}

}  // namespace platform
