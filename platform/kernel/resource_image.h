// The resources of one module file, read from its bytes and indexed once: the resource
// directory of a PE file, or the compiled .res stream that an ELF module carries in its
// ".rsrc_numbrel" section. Every offset, size and count is checked while indexing; afterwards
// lookups only walk the index.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace platform {

// The section of an ELF module that holds its compiled .res stream.
inline constexpr char kResourceSectionName[] = ".rsrc_numbrel";

// A resource type or name: an integer id, or a text (compared without regard to case).
struct ResourceKey {
    bool isId = true;
    WORD id = 0;
    std::u16string text;
};

struct ResourceEntry {
    ResourceKey type;
    ResourceKey name;
    WORD language = 0;
    const BYTE* data = nullptr;
    DWORD size = 0;
};

// A file's bytes in memory, zero-filled: the pages come from the system when first touched, so
// reading only some parts of a large file costs only those parts.
class FileBytes {
public:
    FileBytes() = default;
    // `size` zero bytes; Get() is null when they cannot be had.
    explicit FileBytes(size_t size);
    ~FileBytes();
    FileBytes(FileBytes&& other) noexcept;
    FileBytes& operator=(FileBytes&& other) noexcept;
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;

    BYTE* Get() const { return bytes_; }
    size_t Size() const { return size_; }

private:
    BYTE* bytes_ = nullptr;
    size_t size_ = 0;
};

class ResourceImage {
public:
    // Indexes the resources of the first `size` bytes of `bytes`, which the image keeps. Returns
    // ERROR_SUCCESS, ERROR_BAD_EXE_FORMAT for anything that is not a well-formed ELF or PE file
    // (or whose resource data is malformed), or ERROR_NOT_ENOUGH_MEMORY.
    DWORD Parse(FileBytes bytes, size_t size);

    // The entry of that type and name, preferring the neutral language, then US English, then
    // the first one stored. On failure returns null with `error` set to
    // ERROR_RESOURCE_DATA_NOT_FOUND (the file has no resources at all),
    // ERROR_RESOURCE_TYPE_NOT_FOUND or ERROR_RESOURCE_NAME_NOT_FOUND.
    const ResourceEntry* Find(const ResourceKey& type, const ResourceKey& name, DWORD& error) const;

    // True when `entry` points at one of this image's entries.
    bool Owns(const ResourceEntry* entry) const;

    const std::vector<ResourceEntry>& Entries() const { return entries_; }

private:
    FileBytes bytes_;
    size_t size_ = 0;
    bool hasResources_ = false;
    std::vector<ResourceEntry> entries_;
};

// Little-endian fields of a file, read only when they lie wholly inside it.
class ByteView {
public:
    ByteView() = default;
    explicit ByteView(std::span<const BYTE> bytes) : bytes_(bytes) {}

    size_t Size() const { return bytes_.size(); }
    const BYTE* At(size_t offset) const { return bytes_.data() + offset; }

    // True when [offset, offset + length) lies inside the view, without overflow.
    bool Holds(uint64_t offset, uint64_t length) const
    {
        return offset <= bytes_.size() && length <= bytes_.size() - offset;
    }

    bool U16(uint64_t offset, WORD& value) const { return Read(offset, 2, value); }
    bool U32(uint64_t offset, DWORD& value) const { return Read(offset, 4, value); }
    bool U64(uint64_t offset, uint64_t& value) const { return Read(offset, 8, value); }

    // The sub-view [offset, offset + length), or false when it does not lie inside.
    bool Sub(uint64_t offset, uint64_t length, ByteView& part) const
    {
        if (!Holds(offset, length))
            return false;
        part = ByteView(bytes_.subspan(size_t(offset), size_t(length)));
        return true;
    }

private:
    template <typename T>
    bool Read(uint64_t offset, unsigned width, T& value) const
    {
        if (!Holds(offset, width))
            return false;
        uint64_t result = 0;
        for (unsigned i = 0; i < width; ++i)
            result |= uint64_t(bytes_[size_t(offset) + i]) << (8 * i);
        value = T(result);
        return true;
    }

    std::span<const BYTE> bytes_;
};

// Format readers behind ResourceImage::Parse. Each appends the entries it finds (pointing into
// `file`) and sets `hasResources` when the file has a resource section or directory; returns
// false for a malformed file. May throw std::bad_alloc.
bool ReadPeResources(ByteView file, std::vector<ResourceEntry>& entries, bool& hasResources);
bool ReadElfResources(ByteView file, std::vector<ResourceEntry>& entries, bool& hasResources);
// Fills in `file` (zero where not yet read) the parts of an ELF file that ReadElfResources looks
// at: its header, section table, section names and resource section, each read by
// `read(offset, length)` into the view at its own offset. False when the file is not an ELF file
// that ReadElfResources would take, or a read fails: the caller then reads the whole file.
bool ReadElfResourceParts(ByteView file, const std::function<bool(uint64_t offset, uint64_t length)>& read);
// A compiled .res stream: a sequence of headed resources, each aligned to 4 bytes.
bool ReadResStream(ByteView stream, std::vector<ResourceEntry>& entries);

// Reads the file at `path` and indexes its resources: ERROR_SUCCESS or the error code that
// OpenDataFile reports.
DWORD LoadResourceImage(LPCSTR path, std::unique_ptr<ResourceImage>& image);

// The image behind an open data-file handle, or null for any other handle.
const ResourceImage* DataFileImage(HMODULE module);

// The resources of a loaded module (null: the executable), read from its file on disk on first
// use and kept until ForgetModuleResources; null with `error` set when the handle names no
// loaded module or its file cannot be read.
const ResourceImage* LoadedModuleImage(HMODULE module, DWORD& error);

// A resource type or name as FindResourceA receives it: an integer resource id, "#123", or a
// narrow text in the ANSI code page. False for a null text.
bool ResourceKeyFromArgument(LPCSTR argument, ResourceKey& key);

}  // namespace platform
