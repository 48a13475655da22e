// A small x86 DLL written byte by byte, for the PE reader's and the loader's tests: one section
// at RVA 0x1000 holding the entry point's code, an import of KERNEL32.dll!GetLastError, a data
// word with the address of the entry point and a base relocation for it, a BSTR of three
// characters and, when asked, an export.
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
constexpr size_t ExportCodeAt = 0x080;
constexpr size_t ImportDescriptorAt = 0x100;
constexpr size_t LookupTableAt = 0x140;
constexpr size_t AddressTableAt = 0x150;
constexpr size_t HintNameAt = 0x160;
constexpr size_t DllNameAt = 0x180;
constexpr size_t RelocatedWordAt = 0x1A0;
constexpr size_t RelocationsAt = 0x1C0;
constexpr size_t BstrTextAt = 0x1D4;  // "abc", its byte length in the 4 bytes before
constexpr size_t ExportDirectoryAt = 0x200;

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
    std::vector<uint8_t> file(0x600, 0);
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
    Put32(file, SectionTableOffset + 16, 0x400);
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
    Put32(file, section + BstrTextAt - 4, 6);
    std::memcpy(file.data() + section + BstrTextAt, u"abc", 8);
    return file;
}

// The DLL's import becomes one of ordinal `ordinal` from `dll`.
inline void ImportByOrdinal(std::vector<uint8_t>& file, const std::string& dll, uint16_t ordinal)
{
    Put32(file, SectionFileOffset + LookupTableAt, 0x80000000u | ordinal);
    Put32(file, SectionFileOffset + AddressTableAt, 0x80000000u | ordinal);
    std::memset(file.data() + SectionFileOffset + DllNameAt, 0, RelocatedWordAt - DllNameAt);
    std::memcpy(file.data() + SectionFileOffset + DllNameAt, dll.c_str(), dll.size() + 1);
}

// The DLL exports `name` (up to 31 characters), whose code is `code`.
inline void AddExport(std::vector<uint8_t>& file, const std::string& name, const std::vector<uint8_t>& code)
{
    const size_t directory = SectionFileOffset + ExportDirectoryAt;
    const uint32_t directoryRva = SectionRva + ExportDirectoryAt;
    Put32(file, DirectoriesOffset, directoryRva);
    Put32(file, DirectoriesOffset + 4, 0x60);
    Put32(file, directory + 16, 1);                    // ordinal base
    Put32(file, directory + 20, 1);                    // functions
    Put32(file, directory + 24, 1);                    // names
    Put32(file, directory + 28, directoryRva + 0x30);  // function addresses
    Put32(file, directory + 32, directoryRva + 0x34);  // name addresses
    Put32(file, directory + 36, directoryRva + 0x38);  // name ordinals
    Put32(file, directory + 0x30, SectionRva + ExportCodeAt);
    Put32(file, directory + 0x34, directoryRva + 0x40);
    std::memcpy(file.data() + directory + 0x40, name.c_str(), name.size() + 1);
    std::memcpy(file.data() + SectionFileOffset + ExportCodeAt, code.data(), code.size());
}

}  // namespace small_pe
