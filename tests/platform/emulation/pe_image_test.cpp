// The PE reader on a small DLL and on hostile changes of it: each is refused with a text that
// names what is wrong, and nothing is read outside the file.
#include "emulation/pe_image.h"
#include "small_pe.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using platform::emulation::PeImage;
using platform::emulation::ReadPeImage;
using platform::emulation::RelocatePeImage;
using namespace small_pe;

TEST(PeImage, ReadsTheSectionsImportsAndRelocations)
{
    const std::vector<uint8_t> file = Build();
    PeImage image;
    std::string error;
    ASSERT_TRUE(ReadPeImage(file, image, error)) << error;
    EXPECT_FALSE(image.pe32Plus);
    EXPECT_TRUE(image.isDll);
    EXPECT_EQ(image.preferredBase, kImageBase);
    EXPECT_EQ(image.entryRva, kSectionRva + kCodeAt);
    ASSERT_EQ(image.bytes.size(), 0x2000u);
    EXPECT_EQ(image.bytes[kSectionRva + kCodeAt], 0xB8);
    ASSERT_EQ(image.imports.size(), 1u);
    EXPECT_EQ(image.imports[0].dll, "KERNEL32.dll");
    EXPECT_EQ(image.imports[0].name, "GetLastError");
    EXPECT_EQ(image.imports[0].slotRva, kSectionRva + kAddressTableAt);

    ASSERT_TRUE(RelocatePeImage(image, 0x40000000, error)) << error;
    EXPECT_EQ(Get32(image.bytes, kSectionRva + kRelocatedWordAt), 0x40000000u + kSectionRva + kCodeAt);
}

struct HostileCase {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> change;
    const char* error;  // a part of the refusal's text
    bool atRelocation;  // refused when relocated rather than when read
};

const size_t section = kSectionFileOffset;

const HostileCase hostileCases[] = {
    {"truncated inside the DOS header", [](auto& f) { f.resize(0x30); }, "no MZ header", false},
    {"truncated inside the PE header", [](auto& f) { f.resize(kCoffOffset + 10); }, "ends inside its PE header", false},
    {"truncated inside the section", [](auto& f) { f.resize(0x280); }, "runs past the end of the file", false},
    {"no PE signature", [](auto& f) { Put32(f, kHeaderOffset, 0x00004551); }, "no PE signature", false},
    {"PE header offset past the end", [](auto& f) { Put32(f, 0x3C, 0x7FFFFFF0); }, "no PE signature", false},
    {"another machine", [](auto& f) { Put16(f, kCoffOffset, 0x1C0); }, "only x86 PE32 and x64 PE32+", false},
    {"PE32+ magic on an x86 machine", [](auto& f) { Put16(f, kOptionalOffset, 0x20B); }, "only x86 PE32 and x64 PE32+",
     false},
    {"image size of 4 GiB", [](auto& f) { Put32(f, kOptionalOffset + 56, 0xFFFFF000); }, "not one the loader maps",
     false},
    {"section beyond the image", [](auto& f) { Put32(f, kSectionTableOffset + 12, 0x1800); }, "lies outside the image",
     false},
    {"section data past the end", [](auto& f) { Put32(f, kSectionTableOffset + 20, 0x7FFFFF00); },
     "runs past the end of the file", false},
    {"import table outside the image", [](auto& f) { Put32(f, kDirectoriesOffset + 8, 0x9000); }, "data directory 1",
     false},
    {"import table at the image's end",
     [](auto& f) {
         Put32(f, kDirectoriesOffset + 8, 0x1FF8);
         Put32(f, kDirectoriesOffset + 12, 8);
     },
     "the import table at", false},
    {"imported module name outside the image",
     [](auto& f) { Put32(f, section + kImportDescriptorAt + 12, 0x7FFFFFFF); }, "module's name", false},
    {"imported function name outside the image", [](auto& f) { Put32(f, section + kLookupTableAt, 0x00FFFFFF); },
     "function name imported from KERNEL32.dll", false},
    {"import address table outside the image", [](auto& f) { Put32(f, section + kImportDescriptorAt + 16, 0x1FFE); },
     "run outside the image", false},
    {"entry point outside the image", [](auto& f) { Put32(f, kOptionalOffset + 16, 0x5000); }, "entry point", false},
    {"relocation block of size 0", [](auto& f) { Put32(f, section + kRelocationsAt + 4, 0); }, "bad size", true},
    {"relocation block longer than its table", [](auto& f) { Put32(f, section + kRelocationsAt + 4, 0x1000); },
     "bad size", true},
    {"relocation of an unknown kind", [](auto& f) { Put16(f, section + kRelocationsAt + 8, 0x51A0); }, "kind 5", true},
    {"relocation of a 64-bit word in a PE32 image", [](auto& f) { Put16(f, section + kRelocationsAt + 8, 0xA1A0); },
     "kind 10", true},
    {"relocation outside the image", [](auto& f) { Put32(f, section + kRelocationsAt, 0x1FFFF000); },
     "outside the image", true},
};

TEST(PeImage, RefusesHostileFilesWithAClearError)
{
    for (const HostileCase& c : hostileCases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> file = Build();
        c.change(file);
        file.shrink_to_fit();  // so that AddressSanitizer sees a read past a truncated file
        PeImage image;
        std::string error;
        bool accepted = ReadPeImage(file, image, error);
        if (accepted && c.atRelocation)
            accepted = RelocatePeImage(image, 0x40000000, error);
        EXPECT_FALSE(accepted);
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

}  // namespace
