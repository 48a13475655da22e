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
constexpr size_t kHeaderOffset = 0x40;
constexpr size_t kCoffOffset = kHeaderOffset + 4;
constexpr size_t kOptionalOffset = kCoffOffset + 20;
constexpr size_t kDirectoriesOffset = kOptionalOffset + 96;
constexpr size_t kSectionTableOffset = kOptionalOffset + 0xE0;
constexpr size_t kSectionFileOffset = 0x200;
constexpr uint32_t kSectionRva = 0x1000;
constexpr uint32_t kImageBase = 0x30000000;
// Within the section (RVA = kSectionRva + offset, file offset = kSectionFileOffset + offset).
constexpr size_t kCodeAt = 0x000;
constexpr size_t kExportCodeAt = 0x080;
constexpr size_t kImportDescriptorAt = 0x100;
constexpr size_t kLookupTableAt = 0x140;
constexpr size_t kAddressTableAt = 0x150;
constexpr size_t kHintNameAt = 0x160;
constexpr size_t kDllNameAt = 0x180;
constexpr size_t kRelocatedWordAt = 0x1A0;
constexpr size_t kRelocationsAt = 0x1C0;
constexpr size_t kBstrTextAt = 0x1D4;  // "abc", its byte length in the 4 bytes before
constexpr size_t kExportDirectoryAt = 0x200;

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
    Put32(file, 0x3C, kHeaderOffset);
    Put32(file, kHeaderOffset, 0x00004550);
    Put16(file, kCoffOffset, 0x14C);        // i386
    Put16(file, kCoffOffset + 2, 1);        // one section
    Put16(file, kCoffOffset + 16, 0xE0);    // optional header size
    Put16(file, kCoffOffset + 18, 0x2102);  // DLL, 32-bit, executable
    Put16(file, kOptionalOffset, 0x10B);    // PE32
    Put32(file, kOptionalOffset + 16, kSectionRva + kCodeAt);
    Put32(file, kOptionalOffset + 28, kImageBase);
    Put32(file, kOptionalOffset + 32, 0x1000);  // section alignment
    Put32(file, kOptionalOffset + 36, 0x200);   // file alignment
    Put32(file, kOptionalOffset + 56, 0x2000);  // image size
    Put32(file, kOptionalOffset + 60, 0x200);   // header size
    Put32(file, kOptionalOffset + 92, 16);      // data directories
    Put32(file, kDirectoriesOffset + 8, kSectionRva + kImportDescriptorAt);
    Put32(file, kDirectoriesOffset + 12, 40);
    Put32(file, kDirectoriesOffset + 40, kSectionRva + kRelocationsAt);
    Put32(file, kDirectoriesOffset + 44, 12);
    std::memcpy(file.data() + kSectionTableOffset, ".text", 5);
    Put32(file, kSectionTableOffset + 8, 0x1000);
    Put32(file, kSectionTableOffset + 12, kSectionRva);
    Put32(file, kSectionTableOffset + 16, 0x400);
    Put32(file, kSectionTableOffset + 20, kSectionFileOffset);

    const size_t section = kSectionFileOffset;
    std::memcpy(file.data() + section + kCodeAt, code.data(), code.size());
    Put32(file, section + kImportDescriptorAt, kSectionRva + kLookupTableAt);
    Put32(file, section + kImportDescriptorAt + 12, kSectionRva + kDllNameAt);
    Put32(file, section + kImportDescriptorAt + 16, kSectionRva + kAddressTableAt);
    Put32(file, section + kLookupTableAt, kSectionRva + kHintNameAt);
    Put32(file, section + kAddressTableAt, kSectionRva + kHintNameAt);
    std::memcpy(file.data() + section + kHintNameAt + 2, function.c_str(), function.size() + 1);
    std::memcpy(file.data() + section + kDllNameAt, "KERNEL32.dll", 13);
    Put32(file, section + kRelocatedWordAt, kImageBase + kSectionRva + kCodeAt);
    Put32(file, section + kRelocationsAt, kSectionRva);
    Put32(file, section + kRelocationsAt + 4, 12);
    Put16(file, section + kRelocationsAt + 8, uint16_t(0x3000 | kRelocatedWordAt));
    Put32(file, section + kBstrTextAt - 4, 6);
    std::memcpy(file.data() + section + kBstrTextAt, u"abc", 8);
    return file;
}

// The DLL's import becomes one of ordinal `ordinal` from `dll`.
inline void ImportByOrdinal(std::vector<uint8_t>& file, const std::string& dll, uint16_t ordinal)
{
    Put32(file, kSectionFileOffset + kLookupTableAt, 0x80000000u | ordinal);
    Put32(file, kSectionFileOffset + kAddressTableAt, 0x80000000u | ordinal);
    std::memset(file.data() + kSectionFileOffset + kDllNameAt, 0, kRelocatedWordAt - kDllNameAt);
    std::memcpy(file.data() + kSectionFileOffset + kDllNameAt, dll.c_str(), dll.size() + 1);
}

// The DLL exports `name` (up to 31 characters), whose code is `code`.
inline void AddExport(std::vector<uint8_t>& file, const std::string& name, const std::vector<uint8_t>& code)
{
    const size_t directory = kSectionFileOffset + kExportDirectoryAt;
    const uint32_t directoryRva = kSectionRva + kExportDirectoryAt;
    Put32(file, kDirectoriesOffset, directoryRva);
    Put32(file, kDirectoriesOffset + 4, 0x60);
    Put32(file, directory + 16, 1);                    // ordinal base
    Put32(file, directory + 20, 1);                    // functions
    Put32(file, directory + 24, 1);                    // names
    Put32(file, directory + 28, directoryRva + 0x30);  // function addresses
    Put32(file, directory + 32, directoryRva + 0x34);  // name addresses
    Put32(file, directory + 36, directoryRva + 0x38);  // name ordinals
    Put32(file, directory + 0x30, kSectionRva + kExportCodeAt);
    Put32(file, directory + 0x34, directoryRva + 0x40);
    std::memcpy(file.data() + directory + 0x40, name.c_str(), name.size() + 1);
    std::memcpy(file.data() + kSectionFileOffset + kExportCodeAt, code.data(), code.size());
}

}  // namespace small_pe
