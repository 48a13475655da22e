// A small reader of PE image headers for the checks of the Windows DLLs: machine, export
// directory (module name, names and ordinals) and imported DLL names. Every offset is checked
// against the file; a malformed image throws std::runtime_error (test code only).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class PeImage {
public:
    explicit PeImage(const std::string& path);

    uint16_t Machine() const { return machine; }
    bool IsPe32Plus() const { return pe32Plus; }
    uint16_t Characteristics() const { return characteristics; }
    uint32_t EntryPointRva() const { return entryPointRva; }
    const std::string& ExportModuleName() const { return exportName; }
    // Export name -> ordinal.
    const std::map<std::string, uint32_t>& ExportedNames() const { return exports; }
    uint32_t ExportCount() const { return exportCount; }
    const std::vector<std::string>& ImportedDlls() const { return imports; }
    // The name of the export at `rva`, or "" (to name the entry point's function when exported).
    std::string ExportAt(uint32_t rva) const;

private:
    size_t FileOffsetOfRva(uint32_t rva) const;
    uint16_t Read16(size_t offset) const;
    uint32_t Read32(size_t offset) const;
    std::string ReadString(size_t offset) const;

    struct Section {
        uint32_t virtualAddress;
        uint32_t virtualSize;
        uint32_t rawOffset;
        uint32_t rawSize;
    };

    std::vector<uint8_t> bytes;
    std::vector<Section> sections;
    uint16_t machine = 0;
    uint16_t characteristics = 0;
    bool pe32Plus = false;
    uint32_t entryPointRva = 0;
    std::string exportName;
    std::map<std::string, uint32_t> exports;
    std::map<uint32_t, std::string> exportRvas;
    uint32_t exportCount = 0;
    std::vector<std::string> imports;
};
