// A small x86 DLL written byte by byte, for the PE reader's and the loader's tests: one section
// at RVA 0x1000 holding the entry point's code, an import of KERNEL32.dll!GetLastError, a data
// word with the address of the entry point and a base relocation for it.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace small_pe {

// File offsets of the fields the tests change.
constexpr size_t HeaderOffset = 0x40;
constexpr size_t CoffOffset = HeaderOffset + 4;
constexpr size_t OptionalOffset = CoffOffset + 20;
constexpr size_t DirectoriesOffset = OptionalOffset + 96;
constexpr size_t SectionTableOffset = OptionalOffset + 0xE0;
constexpr size_t SectionFileOffset = 0x200;
constexpr uint32_t SectionRva = 0x1000;
constexpr uint32_t ImageBase = 0x30000000;
// Within the section (RVA = SectionRva + offset, file offset = SectionFileOffset + offset).
constexpr size_t CodeAt = 0x000;
constexpr size_t ImportDescriptorAt = 0x100;
constexpr size_t LookupTableAt = 0x140;
constexpr size_t AddressTableAt = 0x150;
constexpr size_t HintNameAt = 0x160;
constexpr size_t DllNameAt = 0x180;
constexpr size_t RelocatedWordAt = 0x1A0;
constexpr size_t RelocationsAt = 0x1C0;

inline void Put16(std::vector<uint8_t>& file, size_t at, uint16_t value)
{
    std::memcpy(file.data() + at, &value, 2);
}

inline void Put32(std::vector<uint8_t>& file, size_t at, uint32_t value)
{
    std::memcpy(file.data() + at, &value, 4);
}

inline uint32_t Get32(const std::vector<uint8_t>& file, size_t at)
{
    uint32_t value = 0;
    std::memcpy(&value, file.data() + at, 4);
    return value;
}

// The DLL, whose entry point runs `code` (default: return TRUE) and which imports `function`.
inline std::vector<uint8_t> Build(std::vector<uint8_t> code = {0xB8, 1, 0, 0, 0, 0xC2, 0x0C, 0x00},
                                  const std::string& function = "GetLastError")
{
    std::vector<uint8_t> file(0x400, 0);
    file[0] = 'M';
    file[1] = 'Z';
    Put32(file, 0x3C, HeaderOffset);
    Put32(file, HeaderOffset, 0x00004550);
    Put16(file, CoffOffset, 0x14C);        // i386
    Put16(file, CoffOffset + 2, 1);        // one section
    Put16(file, CoffOffset + 16, 0xE0);    // optional header size
    Put16(file, CoffOffset + 18, 0x2102);  // DLL, 32-bit, executable
    Put16(file, OptionalOffset, 0x10B);    // PE32
    Put32(file, OptionalOffset + 16, SectionRva + CodeAt);
    Put32(file, OptionalOffset + 28, ImageBase);
    Put32(file, OptionalOffset + 32, 0x1000);  // section alignment
    Put32(file, OptionalOffset + 36, 0x200);   // file alignment
    Put32(file, OptionalOffset + 56, 0x2000);  // image size
    Put32(file, OptionalOffset + 60, 0x200);   // header size
    Put32(file, OptionalOffset + 92, 16);      // data directories
    Put32(file, DirectoriesOffset + 8, SectionRva + ImportDescriptorAt);
    Put32(file, DirectoriesOffset + 12, 40);
    Put32(file, DirectoriesOffset + 40, SectionRva + RelocationsAt);
    Put32(file, DirectoriesOffset + 44, 12);
    std::memcpy(file.data() + SectionTableOffset, ".text", 5);
    Put32(file, SectionTableOffset + 8, 0x1000);
    Put32(file, SectionTableOffset + 12, SectionRva);
    Put32(file, SectionTableOffset + 16, 0x200);
    Put32(file, SectionTableOffset + 20, SectionFileOffset);

    const size_t section = SectionFileOffset;
    std::memcpy(file.data() + section + CodeAt, code.data(), code.size());
    Put32(file, section + ImportDescriptorAt, SectionRva + LookupTableAt);
    Put32(file, section + ImportDescriptorAt + 12, SectionRva + DllNameAt);
    Put32(file, section + ImportDescriptorAt + 16, SectionRva + AddressTableAt);
    Put32(file, section + LookupTableAt, SectionRva + HintNameAt);
    Put32(file, section + AddressTableAt, SectionRva + HintNameAt);
    std::memcpy(file.data() + section + HintNameAt + 2, function.c_str(), function.size() + 1);
    std::memcpy(file.data() + section + DllNameAt, "KERNEL32.dll", 13);
    Put32(file, section + RelocatedWordAt, ImageBase + SectionRva + CodeAt);
    Put32(file, section + RelocationsAt, SectionRva);
    Put32(file, section + RelocationsAt + 4, 12);
    Put16(file, section + RelocationsAt + 8, uint16_t(0x3000 | RelocatedWordAt));
    return file;
}

}  // namespace small_pe
