// Indexes every input as a module file's resources: as it is, as an ELF file, as a PE file and as
// a bare .res stream (the magic bytes forced on, so the fuzzer reaches each reader), then reads
// the ends of every resource found and looks up the ones a module is asked for. A malformed input
// must be refused; nothing may be read outside it.
#include "kernel/resource_image.h"

#include <cstdint>
#include <cstring>
#include <memory>

namespace {

// Every resource's data is one range of the input: reading its first and last byte is enough for
// AddressSanitizer to catch a range that leaves the input (reading every byte of every resource
// would make inputs with many overlapping resources quadratic).
void TouchEnds(const platform::ResourceEntry& entry)
{
    if (entry.size == 0)
        return;
    volatile BYTE first = entry.data[0];
    volatile BYTE last = entry.data[entry.size - 1];
    (void)first;
    (void)last;
}

void ReadEverything(const platform::ResourceImage& image)
{
    for (const platform::ResourceEntry& entry : image.Entries())
        TouchEnds(entry);
    platform::ResourceKey type;
    platform::ResourceKey name;
    for (const char* typeName : {"REGISTRY", "TYPELIB", "#16", "registry"}) {
        platform::ResourceKeyFromArgument(typeName, type);
        for (WORD id : {1, 7, 101}) {
            platform::ResourceKeyFromArgument(MAKEINTRESOURCEA(id), name);
            DWORD error = 0;
            const platform::ResourceEntry* found = image.Find(type, name, error);
            if (found != nullptr && !image.Owns(found))
                __builtin_trap();
        }
    }
}

void IndexAs(const uint8_t* data, size_t size, const char* magic, size_t magicLength)
{
    platform::FileBytes bytes(size);
    if (bytes.Get() == nullptr)
        return;
    std::memcpy(bytes.Get(), data, size);
    std::memcpy(bytes.Get(), magic, std::min(size, magicLength));
    platform::ResourceImage image;
    if (image.Parse(std::move(bytes), size) == ERROR_SUCCESS)
        ReadEverything(image);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    IndexAs(data, size, "", 0);
    IndexAs(data, size, "\177ELF", 4);
    IndexAs(data, size, "MZ", 2);

    std::vector<platform::ResourceEntry> entries;
    try {
        platform::ReadResStream(platform::ByteView(std::span<const BYTE>(data, size)), entries);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    for (const platform::ResourceEntry& entry : entries)
        TouchEnds(entry);
    return 0;
}
