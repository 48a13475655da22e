// Damaged module files: each is refused with ERROR_BAD_EXE_FORMAT before the dynamic linker maps
// it, and nothing of it runs. Each case changes one thing in a copy of the test module, the way a
// cut-off download or a flipped byte would.
#include "module_test_log.h"

#include <temporary_folder.h>

#include <gtest/gtest.h>
#include <windows.h>

#include <elf.h>
#include <link.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<char>;

// Typed views into a copy of the module's bytes.
struct Image {
    // Refers to the caller's buffer, so every write through the views changes the bytes that are
    // later written to disk. Resizing the vector moves its storage, so references taken before a
    // resize must not be used after it.
    Bytes& bytes;

    template <typename T>
    T& At(uint64_t offset)
    {
        // The caller must keep offset plus sizeof(T) inside the buffer; each damage reads what it
        // needs from the intact copy before changing anything.
        return *reinterpret_cast<T*>(bytes.data() + offset);
    }
    ElfW(Ehdr) & Header() { return At<ElfW(Ehdr)>(0); }
    // Program header i sits at e_phoff + i × sizeof(Phdr), read from the current header, so a
    // damage that changes e_phoff also changes where later lookups look.
    ElfW(Phdr) & Segment(size_t index) { return At<ElfW(Phdr)>(Header().e_phoff + index * sizeof(ElfW(Phdr))); }

    // Returns the first program header of the given type, or null when none has it; the damages
    // dereference the result directly and rely on the intact module having that type.
    ElfW(Phdr) * FirstOfType(uint32_t type)
    {
        for (size_t i = 0; i < Header().e_phnum; ++i) {
            if (Segment(i).p_type == type)
                return &Segment(i);
        }
        return nullptr;
    }

    // The file offset of an address of the image.
    uint64_t OffsetOf(uint64_t address)
    {
        for (size_t i = 0; i < Header().e_phnum; ++i) {
            const ElfW(Phdr)& segment = Segment(i);
            // Maps a virtual address to a file offset through the PT_LOAD segment whose file bytes
            // hold it. For example, address p_vaddr+0x10 in a segment at file offset 0x1000 gives
            // 0x1010. Addresses in a segment's memory-only tail, between p_filesz and p_memsz,
            // match no segment.
            if (segment.p_type == PT_LOAD && address >= segment.p_vaddr && address < segment.p_vaddr + segment.p_filesz)
                return segment.p_offset + (address - segment.p_vaddr);
        }
        // Records a test failure and returns offset 0, so the caller can still go on.
        ADD_FAILURE() << "address " << address << " is not in the file";
        return 0;
    }

    // The dynamic entries, up to and with the first DT_NULL.
    std::vector<ElfW(Dyn) *> Dynamic()
    {
        std::vector<ElfW(Dyn)*> entries;
        const ElfW(Phdr)* section = FirstOfType(PT_DYNAMIC);
        // Steps through the PT_DYNAMIC segment's file bytes one entry at a time and stops after
        // DT_NULL, so padding after the terminator is not taken for entries.
        for (uint64_t at = section->p_offset; at < section->p_offset + section->p_filesz; at += sizeof(ElfW(Dyn))) {
            entries.push_back(&At<ElfW(Dyn)>(at));
            if (entries.back()->d_tag == DT_NULL)
                break;
        }
        return entries;
    }

    ElfW(Dyn) & Entry(int64_t tag)
    {
        for (ElfW(Dyn) * entry : Dynamic()) {
            if (entry->d_tag == tag)
                return *entry;
        }
        ADD_FAILURE() << "no dynamic entry " << tag;
        // After the failure is recorded, falls back to the last entry collected, so the caller
        // still has a reference to write through.
        return *Dynamic().back();
    }
};

Bytes ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file through stream iterators; a missing file gives an empty vector, which
    // the size check in SetUp then rejects.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Damage {
    const char* what;
    std::function<void(Image&)> apply;
};

// Each entry changes one thing in a fresh copy of the intact module; their order only decides the
// damaged-N file names.
const Damage damages[] = {
    {"cut to 4096 bytes", [](Image& image) { image.bytes.resize(4096); }},
    {"cut inside its last segment",
     [](Image& image) {
         // Takes the file end of the last PT_LOAD in header order; cutting one byte below it
         // leaves that segment one byte short.
         uint64_t end = 0;
         for (size_t i = 0; i < image.Header().e_phnum; ++i) {
             if (image.Segment(i).p_type == PT_LOAD)
                 end = image.Segment(i).p_offset + image.Segment(i).p_filesz;
         }
         image.bytes.resize(end - 1);
     }},
    {"cut before its program headers end",
     [](Image& image) { image.bytes.resize(image.Header().e_phoff + sizeof(ElfW(Phdr))); }},
    {"first program header's type zeroed", [](Image& image) { image.Segment(0).p_type = PT_NULL; }},
    {"program headers past the end", [](Image& image) { image.Header().e_phoff = image.bytes.size(); }},
    {"65535 program headers", [](Image& image) { image.Header().e_phnum = 0xFFFF; }},
    {"no program headers", [](Image& image) { image.Header().e_phnum = 0; }},
    {"big-endian", [](Image& image) { image.Header().e_ident[EI_DATA] = ELFDATA2MSB; }},
    {"a segment's bytes past the end",
     [](Image& image) { image.FirstOfType(PT_LOAD)->p_filesz += image.bytes.size(); }},
    {"a segment's offset past the end", [](Image& image) { image.FirstOfType(PT_LOAD)->p_offset = 1ull << 62; }},
    {"more bytes in the file than in memory", [](Image& image) { image.FirstOfType(PT_LOAD)->p_memsz = 16; }},
    {"no dynamic section", [](Image& image) { image.FirstOfType(PT_DYNAMIC)->p_type = PT_NULL; }},
    {"dynamic section outside every segment",
     [](Image& image) { image.FirstOfType(PT_DYNAMIC)->p_vaddr = 1ull << 40; }},
    {"dynamic section without its end",
     [](Image& image) {
         // Overwriting every collected tag, DT_NULL included, leaves no terminator inside the
         // dynamic segment.
         for (ElfW(Dyn) * entry : image.Dynamic())
             entry->d_tag = DT_DEBUG;
     }},
    {"string table outside the image", [](Image& image) { image.Entry(DT_STRTAB).d_un.d_ptr = 1ull << 40; }},
    {"string table longer than the image", [](Image& image) { image.Entry(DT_STRSZ).d_un.d_val = 1ull << 40; }},
    {"a needed library's name past the string table",
     [](Image& image) { image.Entry(DT_NEEDED).d_un.d_val = image.Entry(DT_STRSZ).d_un.d_val; }},
    {"symbol table outside the image", [](Image& image) { image.Entry(DT_SYMTAB).d_un.d_ptr = 1ull << 40; }},
    {"no hash table", [](Image& image) { image.Entry(DT_GNU_HASH).d_tag = DT_DEBUG; }},
    {"hash table without buckets",
     [](Image& image) { image.At<uint32_t>(image.OffsetOf(image.Entry(DT_GNU_HASH).d_un.d_ptr)) = 0; }},
    {"relocation table outside the image", [](Image& image) { image.Entry(DT_RELA).d_un.d_ptr = 1ull << 40; }},
    {"a relocation writing outside the image",
     [](Image& image) { image.At<ElfW(Rela)>(image.OffsetOf(image.Entry(DT_RELA).d_un.d_ptr)).r_offset = 1ull << 40; }},
    {"a relocation writing into code",
     [](Image& image) {
         // Points the first RELA relocation at DT_INIT's address, which lies inside the image but
         // in code.
         image.At<ElfW(Rela)>(image.OffsetOf(image.Entry(DT_RELA).d_un.d_ptr)).r_offset =
             image.Entry(DT_INIT).d_un.d_ptr;
     }},
    {"a relocation naming a symbol past the table",
     [](Image& image) {
         ElfW(Rela)& first = image.At<ElfW(Rela)>(image.OffsetOf(image.Entry(DT_JMPREL).d_un.d_ptr));
         // Keeps the relocation's type and only replaces its symbol index with one far beyond the
         // symbols the table holds.
         first.r_info = ELF64_R_INFO(0xFFFFFF, ELF64_R_TYPE(first.r_info));
     }},
    {"version chain leaving the image",
     [](Image& image) {
         // Sets the first Verneed record's offset to its auxiliary entries so that following it
         // leads out of the file.
         image.At<ElfW(Verneed)>(image.OffsetOf(image.Entry(DT_VERNEED).d_un.d_ptr)).vn_aux = 0x7FFFFFF0;
     }},
};

class DamagedModule : public ::testing::Test {
protected:
    void SetUp() override
    {
        module_test_log::Clear();
        ASSERT_FALSE(folder_.empty());
        // A copy no larger than two 4096-byte pages could make "cut to 4096 bytes" too small a cut
        // to test, so the module must be bigger.
        ASSERT_GT(original_.size(), 4096u * 2);
    }

    std::string Write(const std::string& name, const Bytes& bytes)
    {
        const std::string path = folder_ + "/" + name;
        // Writes through a temporary stream, which is flushed and closed at the end of this
        // statement, so the file is complete before it is loaded.
        std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        return path;
    }

    // Members are initialized in declaration order, and folder_ reads temporary_, so temporary_
    // must stay declared first.
    const test_support::TemporaryFolder temporary_{"numbrel-damaged"};
    const std::string folder_ = temporary_.Path().string();
    const Bytes original_ = ReadFile(NUMBREL_TEST_MODULE);
};

TEST_F(DamagedModule, IsRefusedAsABadImageAndRunsNothing)
{
    // The copy itself loads, so what is refused below is the damage.
    const HMODULE intact = LoadLibraryA(Write("intact.so", original_).c_str());
    ASSERT_NE(intact, nullptr) << GetLastError();
    EXPECT_TRUE(FreeLibrary(intact));
    // Clears the attach and detach of the intact copy, so the final check sees only calls made by
    // damaged loads.
    module_test_log::Clear();

    int number = 0;
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.what);
        // A fresh copy for each case keeps one damage from adding to another.
        Bytes bytes = original_;
        Image image{bytes};
        damage.apply(image);
        const std::string path = Write("damaged-" + std::to_string(++number) + ".so", bytes);
        // Zeroing first shows that the failed load itself set ERROR_BAD_EXE_FORMAT.
        SetLastError(0);
        EXPECT_EQ(LoadLibraryA(path.c_str()), nullptr);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_BAD_EXE_FORMAT));
    }
    // No DllMain call was logged for any damaged copy, so none of their code ran.
    EXPECT_TRUE(module_test_log::Calls().empty());
}

TEST_F(DamagedModule, FilesThatAreNotRegularAreRefusedWithoutWaiting)
{
    const std::string fifo = folder_ + "/fifo.so";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A FIFO with no writer, a device that reads empty, and a device that reads zeros without end.
    // Opening or reading any of these as a module could wait forever, so each must be refused by
    // its file type.
    for (const std::string& path : {fifo, std::string("/dev/null"), std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        SetLastError(0);
        EXPECT_EQ(LoadLibraryA(path.c_str()), nullptr);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_BAD_EXE_FORMAT));
        SetLastError(0);
        // A data-file load goes through the same check and gives the same error.
        EXPECT_EQ(LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE), nullptr);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_BAD_EXE_FORMAT));
    }
}

}  // namespace
