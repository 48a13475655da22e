// The compiled resource (.res) stream: the resource compiler's output, carried unchanged in an
// ELF module's resource section. Each resource is a header then its data, both aligned to 4:
//   DWORD DataSize, DWORD HeaderSize, type, name (each 0xFFFF + WORD id, or a NUL-terminated
//   UTF-16 text), padding to 4, DWORD DataVersion, WORD MemoryFlags, WORD LanguageId,
//   DWORD Version, DWORD Characteristics.
// The stream starts with an empty resource of type 0 that marks the format; it is skipped.
#include "kernel/resource_image.h"

namespace platform {

namespace {

constexpr uint64_t Align4(uint64_t value)
{
    return (value + 3) & ~uint64_t(3);
}

// Reads an id or a text starting at `offset` and ending before `limit`; moves `offset` past it.
bool ReadKey(ByteView header, uint64_t limit, uint64_t& offset, ResourceKey& key)
{
    WORD first = 0;
    if (offset + 2 > limit || !header.U16(offset, first))
        return false;
    if (first == 0xFFFF) {
        if (offset + 4 > limit || !header.U16(offset + 2, key.id))
            return false;
        key.isId = true;
        offset += 4;
        return true;
    }
    key.isId = false;
    key.text.clear();
    for (;;) {
        WORD unit = 0;
        if (offset + 2 > limit || !header.U16(offset, unit))
            return false;
        offset += 2;
        if (unit == 0)
            return true;
        key.text.push_back(char16_t(unit));
    }
}

}  // namespace

bool ReadResStream(ByteView stream, std::vector<ResourceEntry>& entries)
{
    constexpr uint64_t kSmallestHeader = 32;  // two sizes, two ids, the fixed fields
    uint64_t position = 0;
    while (position < stream.Size()) {
        DWORD dataSize = 0;
        DWORD headerSize = 0;
        if (!stream.U32(position, dataSize) || !stream.U32(position + 4, headerSize))
            return false;
        if (headerSize < kSmallestHeader || !stream.Holds(position, headerSize))
            return false;
        const uint64_t headerEnd = position + headerSize;
        if (!stream.Holds(headerEnd, dataSize))
            return false;

        ResourceEntry entry;
        uint64_t field = position + 8;
        if (!ReadKey(stream, headerEnd, field, entry.type) || !ReadKey(stream, headerEnd, field, entry.name))
            return false;
        field = Align4(field);
        // DataVersion, MemoryFlags, LanguageId, Version, Characteristics.
        if (field + 16 > headerEnd || !stream.U16(field + 6, entry.language))
            return false;
        entry.data = stream.At(size_t(headerEnd));
        entry.size = dataSize;
        const bool marker = entry.type.isId && entry.type.id == 0;
        if (!marker)
            entries.push_back(std::move(entry));
        position = Align4(headerEnd + dataSize);
    }
    return true;
}

}  // namespace platform
