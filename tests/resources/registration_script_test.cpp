// The registration script as committed: its bytes are the resource, so line ends, tabs and the
// absence of a terminator must survive checkout and editing.
#include "test_files.h"

namespace {

// The checks go from coarse to fine: size, no zero byte, final byte, and then the full text.
TEST(RegistrationScript, IsTheCommittedBytesExactly)
{
    const Bytes script = ReadFileBytes(NUMBREL_TEST_RGS);
    ASSERT_EQ(script.size(), 643u);
    // No zero byte anywhere, so a terminator added by an editor or a build step is caught.
    EXPECT_EQ(std::count(script.begin(), script.end(), uint8_t(0)), 0);
    EXPECT_EQ(script.back(), '\n');

    struct Line {
        int tabs;
        const char* text;
    } const lines[] = {
        {0, "HKCR"},
        {0, "{"},
        {1, "Numbrel.Arithmetic.1 = s 'Arithmetic Class'"},
        {1, "{"},
        {2, "CLSID = s '{3F6A2C81-57D4-4E0B-9A1C-6B2E8D4F7A35}'"},
        {1, "}"},
        {1, "Numbrel.Arithmetic = s 'Arithmetic Class'"},
        {1, "{"},
        {2, "CLSID = s '{3F6A2C81-57D4-4E0B-9A1C-6B2E8D4F7A35}'"},
        {2, "CurVer = s 'Numbrel.Arithmetic.1'"},
        {1, "}"},
        {1, "NoRemove CLSID"},
        {1, "{"},
        {2, "ForceRemove {3F6A2C81-57D4-4E0B-9A1C-6B2E8D4F7A35} = s 'Arithmetic Class'"},
        {2, "{"},
        {3, "ProgID = s 'Numbrel.Arithmetic.1'"},
        {3, "VersionIndependentProgID = s 'Numbrel.Arithmetic'"},
        {3, "ForceRemove 'Programmable'"},
        {3, "InprocServer32 = s '%MODULE%'"},
        {3, "{"},
        {4, "val ThreadingModel = s 'Apartment'"},
        {3, "}"},
        {3, "'TypeLib' = s '{C41E9B07-2D86-4F53-B7A9-0E5C3D18F264}'"},
        {2, "}"},
        {1, "}"},
        {0, "}"},
    };
    std::string expected;
    for (const Line& line : lines)
        expected += std::string(size_t(line.tabs), '\t') + line.text + "\r\n";
    EXPECT_EQ(std::string(script.begin(), script.end()), expected);
}

}  // namespace
