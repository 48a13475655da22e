// An ELF module's resources read from only the parts of the file the reader looks at (its header,
// section table, section names and resource section) index exactly as the whole file does: for
// the module as built, cut short, and with each byte of its section table and name table wrong.
#include "kernel/resource_image.h"

#include "test_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <tuple>
#include <vector>

namespace {

using platform::ByteView;
using platform::FileBytes;
using platform::ResourceEntry;
using platform::ResourceImage;

// What an index says: its code and, for each entry, the keys, language and data bytes.
struct Index {
    DWORD error = ERROR_SUCCESS;
    std::vector<std::tuple<bool, WORD, std::u16string, bool, WORD, std::u16string, WORD, Bytes>> entries;

    bool operator==(const Index&) const = default;
};

Index Indexed(ResourceImage& image, FileBytes bytes, size_t size)
{
    Index index;
    index.error = image.Parse(std::move(bytes), size);
    for (const ResourceEntry& entry : image.Entries())
        index.entries.emplace_back(entry.type.isId, entry.type.id, entry.type.text, entry.name.isId, entry.name.id,
                                   entry.name.text, entry.language, Bytes(entry.data, entry.data + entry.size));
    return index;
}

Index WholeFile(const Bytes& file)
{
    FileBytes bytes(file.size());
    std::memcpy(bytes.Get(), file.data(), file.size());
    ResourceImage image;
    return Indexed(image, std::move(bytes), file.size());
}

// Null when the parts reader turns the file down (the whole file is then read instead).
bool PartsOnly(const Bytes& file, Index& index)
{
    FileBytes bytes(file.size());
    const ByteView view(std::span<const BYTE>(bytes.Get(), file.size()));
    const bool taken = platform::ReadElfResourceParts(view, [&](uint64_t offset, uint64_t length) {
        if (offset > file.size() || length > file.size() - offset)
            return false;
        std::memcpy(bytes.Get() + offset, file.data() + offset, size_t(length));
        return true;
    });
    if (!taken)
        return false;
    ResourceImage image;
    index = Indexed(image, std::move(bytes), file.size());
    return true;
}

// Where the section table and the section-name table lie in a 64-bit module.
struct Tables {
    size_t sectionTable;
    size_t sectionTableSize;
    size_t names;
    size_t namesSize;
};

Tables TablesOf(const Bytes& file)
{
    auto read = [&](size_t at, size_t width) {
        uint64_t value = 0;
        std::memcpy(&value, file.data() + at, width);
        return size_t(value);
    };
    const size_t table = read(0x28, 8);
    const size_t entrySize = read(0x3A, 2);
    const size_t count = read(0x3C, 2);
    const size_t names = table + read(0x3E, 2) * entrySize;
    return {table, entrySize * count, read(names + 24, 8), read(names + 32, 8)};
}

TEST(ElfResourceParts, IndexAsTheWholeFileDoes)
{
    for (const char* source : {NUMBREL_TEST_MODULE, NUMBREL_TEST_NUMBREL_MODULE}) {
        const Bytes whole = ReadFileBytes(source);
        Index parts;
        ASSERT_TRUE(PartsOnly(whole, parts)) << source;
        const Index expected = WholeFile(whole);
        ASSERT_EQ(expected.error, DWORD(ERROR_SUCCESS)) << source;
        EXPECT_FALSE(expected.entries.empty()) << source;
        EXPECT_EQ(parts, expected) << source;
    }
}

TEST(ElfResourceParts, DamagedFilesIndexAsTheWholeFileDoes)
{
    const Bytes whole = ReadFileBytes(NUMBREL_TEST_MODULE);
    const Tables tables = TablesOf(whole);
    ASSERT_LE(tables.sectionTable + tables.sectionTableSize, whole.size());
    ASSERT_LE(tables.names + tables.namesSize, whole.size());

    size_t compared = 0;
    auto check = [&](const Bytes& damaged, const std::string& label) {
        Index parts;
        if (!PartsOnly(damaged, parts))
            return;
        ++compared;
        EXPECT_EQ(parts, WholeFile(damaged)) << label;
    };
    for (size_t length = 1; length < whole.size(); length += length < 128 ? 1 : 97)
        check(Bytes(whole.begin(), whole.begin() + long(length)), "cut at " + std::to_string(length));
    const std::pair<size_t, size_t> regions[] = {
        {0, 0x40}, {tables.sectionTable, tables.sectionTableSize}, {tables.names, tables.namesSize}};
    for (const auto& [start, length] : regions) {
        for (size_t at = start; at < start + length; ++at) {
            for (uint8_t value : {uint8_t(0x00), uint8_t(0xFF), uint8_t(whole[at] ^ 0x80)}) {
                Bytes damaged = whole;
                damaged[at] = value;
                check(damaged, "byte " + std::to_string(at) + " = " + std::to_string(value));
            }
        }
    }
    EXPECT_GT(compared, tables.sectionTableSize) << "the parts reader took most damaged files";
}

}  // namespace
