// Indexing a module file's resources and looking them up by type, name and language.
#include "kernel/resource_image.h"

#include "kernel/icu_libraries.h"

#include <sys/mman.h>

#include <algorithm>
#include <new>
#include <utility>

namespace platform {

namespace {

// Resource texts compare as Windows compares them: both sides upper-cased, then exactly.
bool SameText(const std::u16string& a, const std::u16string& b)
{
    // Lengths are compared first, so texts of different lengths fail before any case folding. Each
    // UTF-16 unit then goes through UpperCase on its own, not as part of a surrogate pair.
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (UpperCase(int32_t(a[i])) != UpperCase(int32_t(b[i])))
            return false;
    }
    return true;
}

// An id key never equals a text key. A "#123" argument already arrives here as id 123, because
// ResourceKeyFromArgument converts it.
bool SameKey(const ResourceKey& a, const ResourceKey& b)
{
    if (a.isId != b.isId)
        return false;
    return a.isId ? a.id == b.id : SameText(a.text, b.text);
}

// The languages tried when the caller names none, in order; after them the first one stored.
constexpr WORD kPreferredLanguages[] = {
    0x0000,  // neutral
    0x0400,  // neutral, process default
    0x0409,  // English (United States): the platform's user and system language
    0x0800,  // neutral, system default
};

}  // namespace

// The bytes are an anonymous private mapping with MAP_NORESERVE, so no swap is reserved up front.
// On size zero or a failed mmap the object stays empty, with Get() null and Size() 0.
FileBytes::FileBytes(size_t size)
{
    if (size == 0)
        return;
    void* bytes = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (bytes == MAP_FAILED)
        return;
    bytes_ = static_cast<BYTE*>(bytes);
    size_ = size;
}

// size_ is only ever set together with bytes_, so munmap always gets the length that mmap was
// given.
FileBytes::~FileBytes()
{
    if (bytes_ != nullptr)
        munmap(bytes_, size_);
}

FileBytes::FileBytes(FileBytes&& other) noexcept
    : bytes_(std::exchange(other.bytes_, nullptr)), size_(std::exchange(other.size_, 0))
{
}

// The self-check keeps a self-move from unmapping its own bytes. The old mapping is released
// before the other's is taken over.
FileBytes& FileBytes::operator=(FileBytes&& other) noexcept
{
    if (this != &other) {
        if (bytes_ != nullptr)
            munmap(bytes_, size_);
        bytes_ = std::exchange(other.bytes_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

// The view covers min(size, bytes_.Size()) bytes. If mapping failed, Size() is 0, so the view is
// empty, matches neither signature and returns ERROR_BAD_EXE_FORMAT. Entries point into bytes_,
// which this image keeps alongside them.
DWORD ResourceImage::Parse(FileBytes bytes, size_t size)
{
    bytes_ = std::move(bytes);
    size_ = std::min(size, bytes_.Size());
    entries_.clear();
    hasResources_ = false;
    const BYTE* data = bytes_.Get();
    const ByteView file(std::span<const BYTE>(data, size_));
    try {
        bool wellFormed = false;
        // The first bytes choose the reader: 0x7F 'E' 'L' 'F' for ELF, 'M' 'Z' for PE. Anything
        // else stays not well formed.
        if (size_ >= 4 && data[0] == 0x7F && data[1] == 'E' && data[2] == 'L' && data[3] == 'F')
            wellFormed = ReadElfResources(file, entries_, hasResources_);
        else if (size_ >= 2 && data[0] == 'M' && data[1] == 'Z')
            wellFormed = ReadPeResources(file, entries_, hasResources_);
        // A reader that fails partway may already have appended entries. They are dropped so that
        // no half-built index remains.
        if (!wellFormed) {
            entries_.clear();
            hasResources_ = false;
            return ERROR_BAD_EXE_FORMAT;
        }
    } catch (const std::bad_alloc&) {
        entries_.clear();
        hasResources_ = false;
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    return ERROR_SUCCESS;
}

// This is a single pass over all entries. `first` keeps the earliest type-and-name match in stored
// order, and `best` keeps the match whose language ranks highest. The inner loop only tries ranks
// below bestRank, so a later entry replaces best only with a strictly better language. Example:
// stored languages 0x0409, 0x0407, 0x0000 give best 0x0409 (rank 2), then 0x0000 (rank 0). With
// only 0x0407 and 0x040C, neither ranks, and first (0x0407) is returned.
const ResourceEntry* ResourceImage::Find(const ResourceKey& type, const ResourceKey& name, DWORD& error) const
{
    if (!hasResources_) {
        error = ERROR_RESOURCE_DATA_NOT_FOUND;
        return nullptr;
    }
    bool typeSeen = false;
    const ResourceEntry* first = nullptr;
    const ResourceEntry* best = nullptr;
    size_t bestRank = std::size(kPreferredLanguages);
    for (const ResourceEntry& entry : entries_) {
        if (!SameKey(entry.type, type))
            continue;
        typeSeen = true;
        if (!SameKey(entry.name, name))
            continue;
        if (first == nullptr)
            first = &entry;
        for (size_t rank = 0; rank < bestRank; ++rank) {
            if (entry.language == kPreferredLanguages[rank]) {
                best = &entry;
                bestRank = rank;
                break;
            }
        }
    }
    // typeSeen tells the two failures apart: the type occurs under other names, or it does not
    // occur at all.
    if (first == nullptr) {
        error = typeSeen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND;
        return nullptr;
    }
    error = ERROR_SUCCESS;
    return best != nullptr ? best : first;
}

// The pointer is checked by address against the vector's storage. It must lie inside that storage
// and on an entry boundary, so a pointer into the middle of an entry, or into another image's
// entries, is rejected.
bool ResourceImage::Owns(const ResourceEntry* entry) const
{
    if (entry == nullptr || entries_.empty())
        return false;
    const auto address = reinterpret_cast<uintptr_t>(entry);
    const auto begin = reinterpret_cast<uintptr_t>(entries_.data());
    const auto end = reinterpret_cast<uintptr_t>(entries_.data() + entries_.size());
    return address >= begin && address < end && (address - begin) % sizeof(ResourceEntry) == 0;
}

bool ResourceKeyFromArgument(LPCSTR argument, ResourceKey& key)
{
    if (argument == nullptr)
        return false;
    // Integer ids are pointer values that IS_INTRESOURCE accepts. The low 16 bits become the id.
    if (IS_INTRESOURCE(argument)) {
        key.isId = true;
        key.id = WORD(reinterpret_cast<ULONG_PTR>(argument));
        key.text.clear();
        return true;
    }
    // "#123" names the integer id 123, as on Windows.
    if (argument[0] == '#') {
        // The loop stops once value exceeds 0xFFFF, so the DWORD cannot overflow. The check after
        // it needs at least one digit, nothing after the digits, and a value in range. "#65535"
        // gives id 65535; "#65536", "#" and "#12a" fall through and are kept as text.
        DWORD value = 0;
        const char* digit = argument + 1;
        for (; *digit >= '0' && *digit <= '9' && value <= 0xFFFF; ++digit)
            value = value * 10 + DWORD(*digit - '0');
        if (digit != argument + 1 && *digit == '\0' && value <= 0xFFFF) {
            key.isId = true;
            key.id = WORD(value);
            key.text.clear();
            return true;
        }
    }
    // The text is converted from the ANSI code page into a buffer of one UTF-16 unit per input
    // byte, then cut to the count produced. A conversion returning 0 leaves an empty text.
    const int length = lstrlenA(argument);
    key.isId = false;
    key.id = 0;
    key.text.assign(size_t(length), u'\0');
    if (length > 0) {
        const int produced =
            MultiByteToWideChar(CP_ACP, 0, argument, length, reinterpret_cast<LPWSTR>(key.text.data()), length);
        key.text.resize(size_t(produced > 0 ? produced : 0));
    }
    return true;
}

}  // namespace platform
