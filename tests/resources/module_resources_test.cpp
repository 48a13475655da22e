// The four resources read back through the platform's resource functions from each kind of
// module file that carries them: the Linux module (the .res stream in its ELF section) and the
// 32- and 64-bit DLLs (the same resource script compiled to COFF and linked by mingw).
#include "test_files.h"

#include <map>
#include <utility>

namespace {

// One file under test, naming its test instance and the type library its resource must equal.
struct ModuleFile {
    const char* label;
    const char* path;
    const char* typeLibrary;  // the type library of the module's pointer size
};

// Lets gtest print a parameter as its label only.
void PrintTo(const ModuleFile& file, std::ostream* out)
{
    *out << file.label;
}

// The Linux module is compared with the 64-bit type library.
const ModuleFile kModuleFiles[] = {
    {"LinuxModule", NUMBREL_TEST_MODULE, NUMBREL_TEST_TLB_WIN64},
    {"Pe32Dll", NUMBREL_TEST_DLL_32, NUMBREL_TEST_TLB_WIN32},
    {"Pe32PlusDll", NUMBREL_TEST_DLL_64, NUMBREL_TEST_TLB_WIN64},
#ifdef NUMBREL_TEST_NUMBREL_MODULE
    {"NumbrelModule", NUMBREL_TEST_NUMBREL_MODULE, NUMBREL_TEST_TLB_WIN64},
#endif
};

class ModuleResources : public testing::TestWithParam<ModuleFile> {
protected:
    // Opened afresh for every test from that test's parameter; each test first asserts the open
    // succeeded.
    DataFile file{GetParam().path};
};

// Widens each byte to one UTF-16 unit, so only ASCII input keeps its meaning.
std::u16string Utf16(const char* ascii)
{
    return std::u16string(ascii, ascii + std::char_traits<char>::length(ascii));
}

TEST_P(ModuleResources, RegistryScriptIsTheScriptFile)
{
    ASSERT_NE(file.Get(), nullptr) << file.OpenError();
    const Bytes script = ResourceBytes(file.Get(), MAKEINTRESOURCEA(101), "REGISTRY");
    EXPECT_EQ(script.size(), 643u);
    // The resource must equal the script file byte for byte; the size check makes a short read
    // show up separately.
    EXPECT_EQ(script, ReadFileBytes(NUMBREL_TEST_RGS));
}

TEST_P(ModuleResources, TypeLibraryIsTheCompiledLibraryOfTheModulesPointerSize)
{
    ASSERT_NE(file.Get(), nullptr) << file.OpenError();
    const Bytes library = ResourceBytes(file.Get(), MAKEINTRESOURCEA(1), "TYPELIB");
    // The size is asserted first, so the four-byte signature read below stays inside the data.
    ASSERT_GE(library.size(), 0x18u);
    EXPECT_EQ(library, ReadFileBytes(GetParam().typeLibrary));
    EXPECT_EQ(std::string(library.begin(), library.begin() + 4), "MSFT");
}

TEST_P(ModuleResources, StringHundredIsTheProjectName)
{
    ASSERT_NE(file.Get(), nullptr) << file.OpenError();
    // Strings are stored sixteen to a block: block 100 / 16 + 1, position 100 % 16.
    const Bytes block = ResourceBytes(file.Get(), MAKEINTRESOURCEA(100 / 16 + 1), RT_STRING);
    std::vector<std::u16string> strings;
    size_t at = 0;
    while (strings.size() < 16 && at + 2 <= block.size()) {
        // Each entry is a 16-bit little-endian count of UTF-16 units and then those units; an
        // empty string is a zero count alone.
        const size_t length = block[at] | size_t(block[at + 1]) << 8;
        at += 2;
        // The string must fit inside the block before its units are read.
        ASSERT_LE(at + 2 * length, block.size());
        std::u16string text;
        for (size_t i = 0; i < length; ++i, at += 2)
            text.push_back(char16_t(block[at] | block[at + 1] << 8));
        strings.push_back(text);
    }
    ASSERT_EQ(strings.size(), 16u);
    for (size_t i = 0; i < 16; ++i)
        EXPECT_EQ(strings[i], i == 100 % 16 ? u"Numbrel" : u"") << i;
}

// One node of a version resource: wLength, wValueLength, wType, key, then the value and the
// children, each aligned to 4.
struct VersionNode {
    std::u16string key;
    WORD type = 0;
    Bytes value;  // text values: UTF-16 with their terminator, as stored
    std::vector<VersionNode> children;
};

bool ParseVersionNode(const Bytes& bytes, size_t at, size_t end, VersionNode& node, size_t& next)
{
    // Reads a little-endian 16-bit value at an absolute offset into bytes.
    auto word = [&](size_t offset) { return WORD(bytes[offset] | bytes[offset + 1] << 8); };
    if (at + 6 > end)
        return false;
    const size_t length = word(at);
    const size_t valueLength = word(at + 2);
    node.type = word(at + 4);
    // A node must cover at least its six-byte header and must end within its parent.
    if (length < 6 || at + length > end)
        return false;
    const size_t nodeEnd = at + length;
    size_t cursor = at + 6;
    for (;;) {
        if (cursor + 2 > nodeEnd)
            return false;
        const WORD unit = word(cursor);
        cursor += 2;
        if (unit == 0)
            break;
        node.key.push_back(char16_t(unit));
    }
    // Rounds up to a multiple of 4 measured from the start of bytes, e.g. 38 becomes 40.
    cursor = (cursor + 3) & ~size_t(3);
    // Type 1 marks a text value, whose length is counted in UTF-16 units; any other type counts
    // bytes.
    const size_t valueBytes = node.type == 1 ? 2 * valueLength : valueLength;
    if (cursor + valueBytes > nodeEnd)
        return false;
    node.value.assign(bytes.begin() + long(cursor), bytes.begin() + long(cursor + valueBytes));
    cursor = (cursor + valueBytes + 3) & ~size_t(3);
    while (cursor < nodeEnd) {
        VersionNode child;
        size_t after = 0;
        if (!ParseVersionNode(bytes, cursor, nodeEnd, child, after))
            return false;
        node.children.push_back(std::move(child));
        // Each child may be followed by padding, so the cursor is rounded up to 4 again.
        cursor = (after + 3) & ~size_t(3);
    }
    // The end reported is the node's unpadded end.
    next = nodeEnd;
    return true;
}

std::u16string TextValue(const Bytes& value)
{
    std::u16string text;
    // Pairs bytes little-endian; an odd last byte is dropped.
    for (size_t i = 0; i + 1 < value.size(); i += 2)
        text.push_back(char16_t(value[i] | value[i + 1] << 8));
    return text;
}

DWORD Dword(const Bytes& bytes, size_t at)
{
    return DWORD(bytes[at]) | DWORD(bytes[at + 1]) << 8 | DWORD(bytes[at + 2]) << 16 | DWORD(bytes[at + 3]) << 24;
}

TEST_P(ModuleResources, VersionInformationHoldsEveryField)
{
    ASSERT_NE(file.Get(), nullptr) << file.OpenError();
    const Bytes resource = ResourceBytes(file.Get(), MAKEINTRESOURCEA(1), RT_VERSION);
    VersionNode root;
    size_t end = 0;
    // The root must cover the whole resource exactly, with nothing left over.
    ASSERT_TRUE(ParseVersionNode(resource, 0, resource.size(), root, end));
    EXPECT_EQ(end, resource.size());
    EXPECT_EQ(root.key, u"VS_VERSION_INFO");

    // VS_FIXEDFILEINFO.
    ASSERT_EQ(root.value.size(), 52u);
    const std::pair<size_t, DWORD> fixed[] = {
        {0, 0xFEEF04BD},                              // signature
        {8, 0x00010001},  {12, 0x00000002},           // file version 1.1.0.2
        {16, 0x00010001}, {20, 0x00000002},           // product version 1.1.0.2
        {24, 0x3F},       {28, 0},                    // flags mask, flags
        {32, 4},          {36, 2},                    // VOS__WINDOWS32, VFT_DLL
        {40, 0},          {44, 0},          {48, 0},  // subtype, date
    };
    for (const auto& [offset, value] : fixed)
        EXPECT_EQ(Dword(root.value, offset), value) << "offset " << offset;

    ASSERT_EQ(root.children.size(), 2u);
    const VersionNode& strings = root.children[0];
    EXPECT_EQ(strings.key, u"StringFileInfo");
    ASSERT_EQ(strings.children.size(), 1u);
    const VersionNode& table = strings.children[0];
    EXPECT_EQ(table.key, u"040904b0");

    const std::pair<const char*, const char*> values[] = {
        {"Comments", nullptr},  // the maker's: checked for presence and content below
        {"CompanyName", "Numbrel project"},
        {"FileDescription", "Numbrel COM library"},
        {"FileVersion", "1, 1, 0, 2"},
        {"InternalName", "Numbrel"},
        {"LegalCopyright", nullptr},
        {"LegalTrademarks", ""},
        {"OLESelfRegister", ""},
        {"OriginalFilename", "Numbrel.DLL"},
        {"PrivateBuild", ""},
        {"ProductName", "Numbrel COM library"},
        {"ProductVersion", "1, 1, 0, 2"},
        {"SpecialBuild", ""},
    };
    ASSERT_EQ(table.children.size(), std::size(values));
    for (size_t i = 0; i < std::size(values); ++i) {
        const VersionNode& entry = table.children[i];
        EXPECT_EQ(entry.key, Utf16(values[i].first));
        EXPECT_EQ(entry.type, 1) << values[i].first;
        const std::u16string text = TextValue(entry.value);
        ASSERT_FALSE(text.empty()) << values[i].first << ": a text value keeps its terminator";
        EXPECT_EQ(text.back(), u'\0');
        const std::u16string shown = text.substr(0, text.size() - 1);
        // A null expected value marks a field that is checked only for containing "Numbrel".
        if (values[i].second != nullptr)
            EXPECT_EQ(shown, Utf16(values[i].second)) << values[i].first;
        else
            EXPECT_NE(shown.find(u"Numbrel"), std::u16string::npos) << values[i].first;
    }

    const VersionNode& variables = root.children[1];
    EXPECT_EQ(variables.key, u"VarFileInfo");
    ASSERT_EQ(variables.children.size(), 1u);
    EXPECT_EQ(variables.children[0].key, u"Translation");
    // Read as two little-endian words, these bytes are 0x0409 and 0x04B0, the same digits as the
    // string table key "040904b0".
    EXPECT_EQ(variables.children[0].value, (Bytes{0x09, 0x04, 0xB0, 0x04}));
}

INSTANTIATE_TEST_SUITE_P(Files, ModuleResources, testing::ValuesIn(kModuleFiles),
                         [](const testing::TestParamInfo<ModuleFile>& param) {
                             // The label names each instance, e.g.
                             // Files/ModuleResources.RegistryScriptIsTheScriptFile/Pe32Dll.
                             return std::string(param.param.label);
                         });

}  // namespace
