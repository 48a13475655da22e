// The checks of a module file before dlopen: everything the dynamic linker reads from the file
// before the module's own code runs, or writes on the file's say, is where the file says it is.
#include "kernel/elf_image_check.h"

#include <elf.h>
#include <link.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <type_traits>
#include <vector>

namespace platform {
namespace {

#if defined(__x86_64__)
constexpr ElfW(Half) kMachine = EM_X86_64;
constexpr uint32_t kIndirectRelocation = R_X86_64_IRELATIVE;
#elif defined(__aarch64__)
constexpr ElfW(Half) kMachine = EM_AARCH64;
constexpr uint32_t kIndirectRelocation = R_AARCH64_IRELATIVE;
#else
#error "unknown machine"
#endif

// Linkers write about ten program headers and thirty dynamic entries; version chains name a few
// libraries. The bounds only keep a hostile file from making the check itself long.
constexpr size_t kMaxProgramHeaders = 512;
constexpr size_t kMaxDynamicEntries = 4096;
constexpr size_t kMaxVersionRecords = 4096;

bool FitsIn(uint64_t offset, uint64_t size, uint64_t limit)
{
    return offset <= limit && size <= limit - offset;
}

bool PowerOfTwo(uint64_t value)
{
    return value != 0 && (value & (value - 1)) == 0;
}

// The image as the loader will lay it out: its loadable segments, in address order.
class Layout {
public:
    explicit Layout(const ImageBytes& file) : file_(file) {}

    bool AddSegment(const ElfW(Phdr) & segment)
    {
        if (segment.p_filesz > segment.p_memsz || !FitsIn(segment.p_offset, segment.p_filesz, file_.Size()) ||
            !FitsIn(segment.p_vaddr, segment.p_memsz, UINT64_MAX))
            return false;
        if (segment.p_align > 1 &&
            (!PowerOfTwo(segment.p_align) || (segment.p_vaddr - segment.p_offset) % segment.p_align != 0))
            return false;
        if (!segments_.empty() && segment.p_vaddr < segments_.back().p_vaddr + segments_.back().p_memsz)
            return false;  // segments come in address order and do not overlap
        segments_.push_back(segment);
        return true;
    }

    bool Empty() const { return segments_.empty(); }

    // The segment whose memory holds [address, address + size), if one does.
    const ElfW(Phdr) * SegmentOf(uint64_t address, uint64_t size) const
    {
        for (const ElfW(Phdr) & segment : segments_) {
            if (address >= segment.p_vaddr && FitsIn(address - segment.p_vaddr, size, segment.p_memsz))
                return &segment;
        }
        return nullptr;
    }

    // The file offset of [address, address + size) when those bytes of the image come from the file.
    std::optional<uint64_t> FileOffsetOf(uint64_t address, uint64_t size) const
    {
        const ElfW(Phdr)* segment = SegmentOf(address, size);
        if (segment == nullptr || !FitsIn(address - segment->p_vaddr, size, segment->p_filesz))
            return std::nullopt;
        return segment->p_offset + (address - segment->p_vaddr);
    }

    // How many bytes from `address` to the end of the file part of its segment.
    uint64_t FileBytesFrom(uint64_t address) const
    {
        const ElfW(Phdr)* segment = SegmentOf(address, 1);
        if (segment == nullptr || address - segment->p_vaddr >= segment->p_filesz)
            return 0;
        return segment->p_filesz - (address - segment->p_vaddr);
    }

    // Reads `count` records of type T that the image holds at `address`.
    template <typename T>
    bool ReadAt(uint64_t address, uint64_t count, std::vector<T>& out) const
    {
        if (count > file_.Size() / sizeof(T))
            return false;
        const std::optional<uint64_t> offset = FileOffsetOf(address, count * sizeof(T));
        if (!offset)
            return false;
        out.resize(count);
        return count == 0 || file_.Read(*offset, out.data(), count * sizeof(T));
    }

private:
    const ImageBytes& file_;
    std::vector<ElfW(Phdr)> segments_;
};

// The dynamic entries the loader acts on before the module's code runs (the last of each tag
// counts, as for the loader).
struct Dynamic {
    std::optional<uint64_t> values[DT_NUM];
    std::optional<uint64_t> gnuHash, versym, verneed, verneedCount, verdef, verdefCount;
    std::vector<uint64_t> names;  // string table offsets: needed libraries, soname, search paths
    bool textRelocations = false;

    std::optional<uint64_t> operator[](size_t tag) const { return values[tag]; }
};

bool ReadDynamic(const Layout& layout, const ElfW(Phdr) & section, Dynamic& dynamic)
{
    if (section.p_filesz % sizeof(ElfW(Dyn)) != 0 || section.p_filesz / sizeof(ElfW(Dyn)) > kMaxDynamicEntries)
        return false;
    std::vector<ElfW(Dyn)> entries;
    if (!layout.ReadAt(section.p_vaddr, section.p_filesz / sizeof(ElfW(Dyn)), entries))
        return false;
    for (const ElfW(Dyn) & entry : entries) {
        const uint64_t value = entry.d_un.d_val;
        switch (entry.d_tag) {
        case DT_NULL: return true;
        case DT_NEEDED:
        case DT_SONAME:
        case DT_RPATH:
        case DT_RUNPATH: dynamic.names.push_back(value); break;
        case DT_TEXTREL: dynamic.textRelocations = true; break;
        case DT_FLAGS: dynamic.textRelocations = dynamic.textRelocations || (value & DF_TEXTREL) != 0; break;
        case DT_GNU_HASH: dynamic.gnuHash = value; break;
        case DT_VERSYM: dynamic.versym = value; break;
        case DT_VERNEED: dynamic.verneed = value; break;
        case DT_VERNEEDNUM: dynamic.verneedCount = value; break;
        case DT_VERDEF: dynamic.verdef = value; break;
        case DT_VERDEFNUM: dynamic.verdefCount = value; break;
        default:
            if (entry.d_tag >= 0 && entry.d_tag < DT_NUM)
                dynamic.values[entry.d_tag] = value;
            break;
        }
    }
    return false;  // no DT_NULL: the loader would read on past the section
}

class DynamicCheck {
public:
    DynamicCheck(const Layout& layout, const Dynamic& dynamic) : layout_(layout), dynamic_(dynamic) {}

    bool Run()
    {
        return Strings() && Symbols() && Tables() && Hashes() && Versions() &&
               Relocations(DT_RELA, DT_RELASZ, DT_RELAENT, true) && Relocations(DT_REL, DT_RELSZ, DT_RELENT, false) &&
               PltRelocations();
    }

private:
    bool Strings()
    {
        const std::optional<uint64_t> table = dynamic_[DT_STRTAB];
        const std::optional<uint64_t> size = dynamic_[DT_STRSZ];
        if (!table || !size || !layout_.ReadAt(*table, *size, strings_))
            return false;
        for (const uint64_t name : dynamic_.names) {
            if (!Terminated(name))
                return false;
        }
        return true;
    }

    // A name at `offset` ends inside the string table.
    bool Terminated(uint64_t offset) const
    {
        return offset < strings_.size() &&
               std::memchr(strings_.data() + offset, 0, strings_.size() - offset) != nullptr;
    }

    // The symbol table has no size of its own: every symbol the relocations and the hash tables
    // name must lie in the file part of its segment.
    bool Symbols()
    {
        const std::optional<uint64_t> table = dynamic_[DT_SYMTAB];
        if (!table || (dynamic_[DT_SYMENT] && *dynamic_[DT_SYMENT] != sizeof(ElfW(Sym))))
            return false;
        return layout_.ReadAt(*table, layout_.FileBytesFrom(*table) / sizeof(ElfW(Sym)), symbols_) && !symbols_.empty();
    }

    bool Symbol(uint64_t index) const
    {
        if (index >= symbols_.size())
            return false;
        const ElfW(Sym)& symbol = symbols_[index];
        if (!Terminated(symbol.st_name))
            return false;
        if (dynamic_.versym && !layout_.FileOffsetOf(*dynamic_.versym + 2 * index, 2))
            return false;
        // An indirect function is called by the loader: it must at least be code of the image.
        return ELF64_ST_TYPE(symbol.st_info) != STT_GNU_IFUNC || symbol.st_shndx == SHN_UNDEF || Code(symbol.st_value);
    }

    bool Code(uint64_t address) const
    {
        const ElfW(Phdr)* segment = layout_.SegmentOf(address, 1);
        return segment != nullptr && (segment->p_flags & PF_X) != 0;
    }

    // Arrays of addresses the loader calls, and the places of the code it calls first.
    bool Tables() const
    {
        for (const auto& [array, size] : {std::pair{DT_INIT_ARRAY, DT_INIT_ARRAYSZ},
                                          {DT_FINI_ARRAY, DT_FINI_ARRAYSZ},
                                          {DT_PREINIT_ARRAY, DT_PREINIT_ARRAYSZ}}) {
            if (dynamic_[array].has_value() != dynamic_[size].has_value())
                return false;
            if (dynamic_[array] &&
                (*dynamic_[size] % sizeof(ElfW(Addr)) != 0 || !layout_.FileOffsetOf(*dynamic_[array], *dynamic_[size])))
                return false;
        }
#ifdef DT_RELR
        if (dynamic_[DT_RELR].has_value() != dynamic_[DT_RELRSZ].has_value() ||
            (dynamic_[DT_RELR] && !layout_.FileOffsetOf(*dynamic_[DT_RELR], *dynamic_[DT_RELRSZ])))
            return false;
#endif
        for (const size_t code : {DT_INIT, DT_FINI}) {
            if (dynamic_[code] && !Code(*dynamic_[code]))
                return false;
        }
        return !dynamic_[DT_PLTGOT] || layout_.SegmentOf(*dynamic_[DT_PLTGOT], sizeof(ElfW(Addr))) != nullptr;
    }

    // A lookup reads a bucket, then a chain of symbols: divisions by the bucket count, indexes
    // masked with the filter's size, and walks that must end inside the tables.
    bool Hashes() const
    {
        if (!dynamic_.gnuHash && !dynamic_[DT_HASH])
            return false;
        if (dynamic_.gnuHash && !GnuHash(*dynamic_.gnuHash))
            return false;
        return !dynamic_[DT_HASH] || SysvHash(*dynamic_[DT_HASH]);
    }

    bool GnuHash(uint64_t address) const
    {
        std::vector<uint32_t> head;
        if (!layout_.ReadAt(address, 4, head))
            return false;
        const uint64_t buckets = head[0], first = head[1], filterWords = head[2];
        if (buckets == 0 || !PowerOfTwo(filterWords) || first > symbols_.size() ||
            !layout_.FileOffsetOf(address, 16 + filterWords * sizeof(ElfW(Addr)) + buckets * 4))
            return false;
        const uint64_t bucketsAt = address + 16 + filterWords * sizeof(ElfW(Addr));
        std::vector<uint32_t> starts;
        if (!layout_.ReadAt(bucketsAt, buckets, starts))
            return false;
        // Each chain runs from its bucket's symbol to the first entry with its low bit set; the
        // chain of the highest start ends last.
        uint32_t last = 0;
        for (const uint32_t start : starts) {
            if (start != 0 && (start < first || start >= symbols_.size()))
                return false;
            last = std::max(last, start);
        }
        if (last == 0)
            return true;
        const uint64_t chainsAt = bucketsAt + buckets * 4;
        std::vector<uint32_t> chain;
        const uint64_t chainCount = std::min<uint64_t>(symbols_.size() - first, layout_.FileBytesFrom(chainsAt) / 4);
        if (!layout_.ReadAt(chainsAt, chainCount, chain))
            return false;
        for (uint64_t index = last; index < first + chainCount; ++index) {
            if ((chain[index - first] & 1) != 0) {
                for (uint64_t symbol = first; symbol <= index; ++symbol) {
                    if (!Symbol(symbol))
                        return false;
                }
                return true;
            }
        }
        return false;
    }

    bool SysvHash(uint64_t address) const
    {
        std::vector<uint32_t> head;
        if (!layout_.ReadAt(address, 2, head))
            return false;
        const uint64_t buckets = head[0], chains = head[1];
        std::vector<uint32_t> entries;
        if (buckets == 0 || chains > symbols_.size() || !layout_.ReadAt(address + 8, buckets + chains, entries))
            return false;
        for (const uint32_t entry : entries) {
            if (entry >= chains)
                return false;
        }
        // A chain that comes back to a symbol it has passed would never end.
        std::vector<bool> reached(chains, false);
        for (uint64_t bucket = 0; bucket < buckets; ++bucket) {
            for (uint32_t symbol = entries[bucket]; symbol != 0; symbol = entries[buckets + symbol]) {
                if (reached[symbol] || !Symbol(symbol))
                    return false;
                reached[symbol] = true;
            }
        }
        return true;
    }

    // The version records the loader walks to check the libraries a module needs and what it
    // defines: chains of records by relative offsets, each naming a string.
    bool Versions() const
    {
        if (dynamic_.versym && !layout_.FileOffsetOf(*dynamic_.versym, 2))
            return false;
        if (dynamic_.verneed.has_value() != dynamic_.verneedCount.has_value() ||
            dynamic_.verdef.has_value() != dynamic_.verdefCount.has_value())
            return false;
        if (dynamic_.verneed && !VersionChain<ElfW(Verneed), ElfW(Vernaux)>(*dynamic_.verneed, *dynamic_.verneedCount))
            return false;
        return !dynamic_.verdef || VersionChain<ElfW(Verdef), ElfW(Verdaux)>(*dynamic_.verdef, *dynamic_.verdefCount);
    }

    static uint64_t Count(const ElfW(Verneed) & record)
    {
        return record.vn_cnt;
    }
    static uint64_t Count(const ElfW(Verdef) & record)
    {
        return record.vd_cnt;
    }
    static uint64_t AuxOffset(const ElfW(Verneed) & record)
    {
        return record.vn_aux;
    }
    static uint64_t AuxOffset(const ElfW(Verdef) & record)
    {
        return record.vd_aux;
    }
    static uint64_t Next(const ElfW(Verneed) & record)
    {
        return record.vn_next;
    }
    static uint64_t Next(const ElfW(Verdef) & record)
    {
        return record.vd_next;
    }
    static uint64_t Next(const ElfW(Vernaux) & record)
    {
        return record.vna_next;
    }
    static uint64_t Next(const ElfW(Verdaux) & record)
    {
        return record.vda_next;
    }
    static uint64_t Name(const ElfW(Vernaux) & record)
    {
        return record.vna_name;
    }
    static uint64_t Name(const ElfW(Verdaux) & record)
    {
        return record.vda_name;
    }

    bool NeededFile(const ElfW(Verneed) & record) const
    {
        return Terminated(record.vn_file);
    }
    bool NeededFile(const ElfW(Verdef) &) const
    {
        return true;
    }

    template <typename Record, typename Aux>
    bool VersionChain(uint64_t address, uint64_t count) const
    {
        if (count == 0 || count > kMaxVersionRecords)
            return false;
        uint64_t seen = 0;
        for (uint64_t at = address;; ++seen) {
            std::vector<Record> record;
            if (seen == kMaxVersionRecords || !layout_.ReadAt(at, 1, record) || !NeededFile(record[0]) ||
                Count(record[0]) > kMaxVersionRecords)
                return false;
            uint64_t auxAt = at + AuxOffset(record[0]);
            for (uint64_t i = 0; i < Count(record[0]); ++i) {
                std::vector<Aux> aux;
                if (auxAt < at || !layout_.ReadAt(auxAt, 1, aux) || !Terminated(Name(aux[0])))
                    return false;
                if (Next(aux[0]) == 0)
                    break;
                auxAt += Next(aux[0]);
            }
            if (Next(record[0]) == 0)
                return seen + 1 == count;
            at += Next(record[0]);
        }
    }

    // Every relocation writes inside the image (in a writable segment unless the module asks
    // for its text to be relocated) and names a symbol of the table; an indirect one calls code
    // of the image.
    template <typename Entry>
    bool RelocationEntries(uint64_t address, uint64_t size, bool withAddend) const
    {
        if (size % sizeof(Entry) != 0)
            return false;
        std::vector<Entry> entries;
        if (!layout_.ReadAt(address, size / sizeof(Entry), entries))
            return false;
        for (const Entry& entry : entries) {
            const ElfW(Phdr)* target = layout_.SegmentOf(entry.r_offset, sizeof(ElfW(Addr)));
            if (target == nullptr || ((target->p_flags & PF_W) == 0 && !dynamic_.textRelocations))
                return false;
            const uint64_t symbol = ELF64_R_SYM(entry.r_info);
            if (symbol != 0 && !Symbol(symbol))
                return false;
            if constexpr (std::is_same_v<Entry, ElfW(Rela)>) {
                if (withAddend && ELF64_R_TYPE(entry.r_info) == kIndirectRelocation && !Code(entry.r_addend))
                    return false;
            }
        }
        return true;
    }

    bool Relocations(size_t table, size_t size, size_t entrySize, bool withAddend) const
    {
        if (dynamic_[table].has_value() != dynamic_[size].has_value())
            return false;
        if (!dynamic_[table])
            return true;
        const size_t expected = withAddend ? sizeof(ElfW(Rela)) : sizeof(ElfW(Rel));
        if (dynamic_[entrySize] && *dynamic_[entrySize] != expected)
            return false;
        return withAddend ? RelocationEntries<ElfW(Rela)>(*dynamic_[table], *dynamic_[size], true)
                          : RelocationEntries<ElfW(Rel)>(*dynamic_[table], *dynamic_[size], false);
    }

    bool PltRelocations() const
    {
        if (dynamic_[DT_JMPREL].has_value() != dynamic_[DT_PLTRELSZ].has_value())
            return false;
        if (!dynamic_[DT_JMPREL])
            return true;
        if (dynamic_[DT_PLTREL] == std::optional<uint64_t>(DT_RELA))
            return RelocationEntries<ElfW(Rela)>(*dynamic_[DT_JMPREL], *dynamic_[DT_PLTRELSZ], true);
        if (dynamic_[DT_PLTREL] == std::optional<uint64_t>(DT_REL))
            return RelocationEntries<ElfW(Rel)>(*dynamic_[DT_JMPREL], *dynamic_[DT_PLTRELSZ], false);
        return false;
    }

    const Layout& layout_;
    const Dynamic& dynamic_;
    std::vector<char> strings_;
    std::vector<ElfW(Sym)> symbols_;
};

bool HeaderFits(const ElfW(Ehdr) & header)
{
    return std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 && header.e_ident[EI_CLASS] == ELFCLASS64 &&
           header.e_ident[EI_DATA] == ELFDATA2LSB && header.e_ident[EI_VERSION] == EV_CURRENT &&
           header.e_type == ET_DYN && header.e_machine == kMachine && header.e_phentsize == sizeof(ElfW(Phdr)) &&
           header.e_phnum != 0 && header.e_phnum <= kMaxProgramHeaders;
}

bool ImageFits(const ImageBytes& file)
{
    ElfW(Ehdr) header{};
    if (!file.Read(0, &header, sizeof header) || !HeaderFits(header))
        return false;
    std::vector<ElfW(Phdr)> headers(header.e_phnum);
    if (!file.Read(header.e_phoff, headers.data(), headers.size() * sizeof(ElfW(Phdr))))
        return false;
    Layout layout(file);
    const ElfW(Phdr)* dynamicSection = nullptr;
    for (const ElfW(Phdr) & segment : headers) {
        if (segment.p_type == PT_LOAD && !layout.AddSegment(segment))
            return false;
        if (segment.p_type == PT_DYNAMIC) {
            if (dynamicSection != nullptr)
                return false;
            dynamicSection = &segment;
        }
    }
    if (layout.Empty() || dynamicSection == nullptr)
        return false;
    Dynamic dynamic;
    if (!ReadDynamic(layout, *dynamicSection, dynamic))
        return false;
    return DynamicCheck(layout, dynamic).Run();
}

}  // namespace

DWORD CheckElfImage(const ImageBytes& file)
{
    try {
        return ImageFits(file) ? ERROR_SUCCESS : ERROR_BAD_EXE_FORMAT;
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

}  // namespace platform
