// The type library dump on files whose bytes say one thing of a type and another of its members:
// every value it shows is read only where the member's own kind says there is one.
#include "typelib_dump.h"

#include <temporary_registry.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace numbrel {
namespace {

std::vector<char> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::vector<char>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

uint32_t Word(const std::vector<char>& bytes, size_t at)
{
    uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

// The file offsets of the typeinfo records' kind bytes (the low four bits of their first word):
// the typeinfo offsets follow the 0x54-byte header (and the help string DLL word when flag 0x100
// says there is one), the segment directory follows them, and its first entry is the typeinfo
// segment.
std::vector<size_t> TypeKindOffsets(const std::vector<char>& file)
{
    const uint32_t count = Word(file, 0x20);
    const size_t offsets = 0x54 + ((Word(file, 0x14) & 0x100) != 0 ? 4 : 0);
    const size_t directory = offsets + 4 * size_t(count);
    const size_t segment = Word(file, directory);
    std::vector<size_t> kinds;
    for (uint32_t i = 0; i < count; ++i)
        kinds.push_back(segment + Word(file, offsets + 4 * size_t(i)));
    return kinds;
}

class TypeLibraryDump : public test_support::TemporaryRegistryTest {
protected:
    const std::string library_ = NUMBREL_TEST_STDOLE_TLB;
    const std::string changed_ = (test_support::TemporaryRegistryFolder() / "changed.tlb").string();
};

TEST_F(TypeLibraryDump, ARecordMadeAnEnumShowsNoValueForItsFields)
{
    std::vector<char> file = ReadFile(library_);
    ASSERT_GT(file.size(), 0x54u);
    bool madeEnum = false;
    for (const size_t kind : TypeKindOffsets(file)) {
        ASSERT_LT(kind, file.size());
        if ((file[kind] & 0xF) == TKIND_RECORD) {
            file[kind] = char((file[kind] & ~0xF) | TKIND_ENUM);
            madeEnum = true;
        }
    }
    ASSERT_TRUE(madeEnum);
    WriteFile(changed_, file);

    std::string text;
    CallFailure failure;
    ASSERT_EQ(DumpTypeLibrary(changed_, text, failure), S_OK) << failure.description;
    // GUID's fields are instance members: an enum of them has no constant to show.
    EXPECT_NE(text.find("    typedef enum GUID {\n        Data1 = ?,\n        Data2 = ?,\n"), std::string::npos)
        << text;
}

TEST_F(TypeLibraryDump, EveryKindOfEveryTypeDumpsOrFails)
{
    const std::vector<char> original = ReadFile(library_);
    ASSERT_GT(original.size(), 0x54u);
    for (const size_t kind : TypeKindOffsets(original)) {
        for (int to = TKIND_ENUM; to < TKIND_MAX; ++to) {
            SCOPED_TRACE("kind byte at " + std::to_string(kind) + " set to " + std::to_string(to));
            std::vector<char> file = original;
            file[kind] = char((file[kind] & ~0xF) | to);
            WriteFile(changed_, file);
            std::string text;
            CallFailure failure;
            const HRESULT hr = DumpTypeLibrary(changed_, text, failure);
            if (SUCCEEDED(hr))
                EXPECT_EQ(text.substr(text.size() - 3), "};\n");
            else
                EXPECT_EQ(failure.code, hr);
        }
    }
}

}  // namespace
}  // namespace numbrel
