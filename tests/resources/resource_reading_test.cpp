// FindResourceA and its companions on data files: how types and names are matched, the error
// codes Windows gives, and files that are damaged in the places a reader trusts.
#include "test_files.h"

#include <temporary_folder.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>

namespace {

// Scratch files in memory when the system offers a memory file system: the damaged-file sweeps
// write thousands of them. They live in a folder of the program's own, removed at exit, so that a
// test that stops early leaves none behind.
std::string TempPath(const char* name)
{
    // The folder is worked out once, on the first call, and every test in the program shares it.
    // access with W_OK picks /dev/shm only when it exists and can be written; otherwise the
    // standard temporary directory is used.
    static const std::filesystem::path folder = test_support::ProgramFolder(
        "numbrel-resources", access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::filesystem::temp_directory_path());
    // Names are not made unique, so two callers that pass the same name write the same file. Each
    // test here uses names that no other test passes.
    return (folder / name).string();
}

// One row of the lookup table. Type and name are given as FindResourceA takes them: either text or
// an integer made with MAKEINTRESOURCEA. `error` is checked only when it is not ERROR_SUCCESS.
struct Lookup {
    LPCSTR type;
    LPCSTR name;
    DWORD error;  // ERROR_SUCCESS: found
    const char* label;
};

TEST(FindResourceA, MatchesTypesAndNamesAsWindowsDoes)
{
    // Type names match without regard to case. "#101" is read as the integer 101, and "#16" names
    // the same type as RT_VERSION. A string block number n holds ids 16(n-1) to 16n-1, so block 7
    // holds ids 96 to 111. When the type is missing, the error is ERROR_RESOURCE_TYPE_NOT_FOUND
    // even if the name would exist under another type.
    const Lookup lookups[] = {
        {"REGISTRY", MAKEINTRESOURCEA(101), ERROR_SUCCESS, "type by name"},
        {"registry", MAKEINTRESOURCEA(101), ERROR_SUCCESS, "type name in another case"},
        {"Registry", "#101", ERROR_SUCCESS, "id written as #101"},
        {"TYPELIB", MAKEINTRESOURCEA(1), ERROR_SUCCESS, "type library"},
        {RT_VERSION, MAKEINTRESOURCEA(1), ERROR_SUCCESS, "integer type"},
        {"#16", "#1", ERROR_SUCCESS, "integer type written as #16"},
        {RT_STRING, MAKEINTRESOURCEA(7), ERROR_SUCCESS, "string block"},
        {"REGISTRY", MAKEINTRESOURCEA(102), ERROR_RESOURCE_NAME_NOT_FOUND, "missing id"},
        {"REGISTRY", "SCRIPT", ERROR_RESOURCE_NAME_NOT_FOUND, "name where the resource has an id"},
        {"TYPELIB", "#1x", ERROR_RESOURCE_NAME_NOT_FOUND, "not a number after #"},
        {RT_STRING, MAKEINTRESOURCEA(8), ERROR_RESOURCE_NAME_NOT_FOUND, "missing string block"},
        {"REGISTRYX", MAKEINTRESOURCEA(101), ERROR_RESOURCE_TYPE_NOT_FOUND, "missing type name"},
        {RT_RCDATA, MAKEINTRESOURCEA(101), ERROR_RESOURCE_TYPE_NOT_FOUND, "missing integer type"},
        {"#101", MAKEINTRESOURCEA(101), ERROR_RESOURCE_TYPE_NOT_FOUND, "integer type 101"},
    };
    // The same table runs against the ELF module and both PE DLLs, so every reader must give
    // identical answers and error codes.
    for (const char* path : {NUMBREL_TEST_MODULE, NUMBREL_TEST_DLL_32, NUMBREL_TEST_DLL_64}) {
        DataFile file(path);
        ASSERT_NE(file.Get(), nullptr) << path << ": " << file.OpenError();
        for (const Lookup& lookup : lookups) {
            // A marker is set before each lookup. A failing call that leaves the last error
            // untouched then shows up as a mismatch, instead of passing on a value left by the row
            // before.
            SetLastError(0xDEAD);
            HRSRC found = FindResourceA(file.Get(), lookup.name, lookup.type);
            if (lookup.error == ERROR_SUCCESS) {
                // On success only the handle is checked. The error is printed only to help
                // diagnose a lookup that should have found something.
                EXPECT_NE(found, nullptr) << path << ": " << lookup.label << ", error " << GetLastError();
            } else {
                EXPECT_EQ(found, nullptr) << path << ": " << lookup.label;
                EXPECT_EQ(GetLastError(), lookup.error) << path << ": " << lookup.label;
            }
        }
    }
}

TEST(FindResourceA, ModuleWithoutResourcesHasNoResourceData)
{
    // The platform library is an ELF module without a resource section.
    char self[4096] = {};
    // readlink writes no terminator, so the buffer starts zeroed and one byte is held back for it.
    // A result of 0 or -1 stops the test.
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    DataFile file(self);
    ASSERT_NE(file.Get(), nullptr) << file.OpenError();
    DWORD error = 0;
    EXPECT_TRUE(ResourceBytes(file.Get(), MAKEINTRESOURCEA(101), "REGISTRY", &error).empty());
    // ERROR_RESOURCE_DATA_NOT_FOUND marks a file with no resources at all, which is distinct from
    // the type and name errors in the table above.
    EXPECT_EQ(error, DWORD(ERROR_RESOURCE_DATA_NOT_FOUND));
}

TEST(FindResourceA, ReadsALoadedModuleFromItsFile)
{
    HMODULE module = LoadLibraryA(NUMBREL_TEST_MODULE);
    ASSERT_NE(module, nullptr) << GetLastError();
    const Bytes script = ResourceBytes(module, MAKEINTRESOURCEA(101), "REGISTRY");
    // The resource must come back byte for byte equal to the script file the fixture was built
    // from.
    EXPECT_EQ(script, ReadFileBytes(NUMBREL_TEST_RGS));
    DWORD error = 0;
    EXPECT_TRUE(ResourceBytes(module, MAKEINTRESOURCEA(102), "REGISTRY", &error).empty());
    EXPECT_EQ(error, DWORD(ERROR_RESOURCE_NAME_NOT_FOUND));
    EXPECT_TRUE(FreeLibrary(module));

    // The executable (a null handle) is read the same way; it carries no resources.
    EXPECT_TRUE(ResourceBytes(nullptr, MAKEINTRESOURCEA(101), "REGISTRY", &error).empty());
    EXPECT_EQ(error, DWORD(ERROR_RESOURCE_DATA_NOT_FOUND));
}

TEST(LoadLibraryExA, RefusesWhatIsNoModuleFile)
{
    const std::string text = TempPath("text.dll");
    WriteFileBytes(text, Bytes{'H', 'K', 'C', 'R', '\r', '\n'});
    const std::string empty = TempPath("empty.dll");
    WriteFileBytes(empty, Bytes{});
    const std::string bigEndian = TempPath("bigendian.so");
    // Starting from the real module means the byte-order flag is the only thing wrong, so refusing
    // this file must rest on that flag alone.
    Bytes elf = ReadFileBytes(NUMBREL_TEST_MODULE);
    elf[5] = 2;  // ELFDATA2MSB
    WriteFileBytes(bigEndian, elf);

    // A folder path gives ERROR_ACCESS_DENIED. A path below a missing folder gives
    // ERROR_FILE_NOT_FOUND, but a path below an existing regular file gives ERROR_PATH_NOT_FOUND.
    const struct {
        std::string path;
        DWORD error;
    } cases[] = {
        {TempPath("missing.dll"), ERROR_FILE_NOT_FOUND},
        {testing::TempDir(), ERROR_ACCESS_DENIED},
        {TempPath("missing") + "/folder.dll", ERROR_FILE_NOT_FOUND},
        {text + "/below_a_file.dll", ERROR_PATH_NOT_FOUND},  // a folder
        {text, ERROR_BAD_EXE_FORMAT},
        {empty, ERROR_BAD_EXE_FORMAT},
        {bigEndian, ERROR_BAD_EXE_FORMAT},
    };
    for (const auto& c : cases) {
        DataFile file(c.path);
        EXPECT_EQ(file.Get(), nullptr) << c.path;
        // DataFile captures GetLastError right after LoadLibraryExA fails, so nothing can
        // overwrite the code before this check.
        EXPECT_EQ(file.OpenError(), c.error) << c.path;
    }
    // Only these three files were written; the missing paths were never created.
    unlink(text.c_str());
    unlink(empty.c_str());
    unlink(bigEndian.c_str());
}

TEST(LoadResource, RefusesResourceHandlesOfAnotherFile)
{
    DataFile first(NUMBREL_TEST_DLL_32);
    DataFile second(NUMBREL_TEST_DLL_64);
    ASSERT_NE(first.Get(), nullptr);
    ASSERT_NE(second.Get(), nullptr);
    HRSRC found = FindResourceA(first.Get(), MAKEINTRESOURCEA(1), "TYPELIB");
    ASSERT_NE(found, nullptr);
    SetLastError(ERROR_SUCCESS);
    // The handle found in the first file is offered with the second file's module. It must be
    // refused with ERROR_INVALID_HANDLE and size 0, while the right module still loads it.
    EXPECT_EQ(LoadResource(second.Get(), found), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_EQ(SizeofResource(second.Get(), found), 0u);
    EXPECT_NE(LoadResource(first.Get(), found), nullptr);
}

TEST(FreeLibrary, ClosesADataFileOnce)
{
    HMODULE module = LoadLibraryExA(NUMBREL_TEST_DLL_32, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr);
    EXPECT_TRUE(FreeLibrary(module));
    // Cleared first so the check below sees an error set by FindResourceA on the freed handle; the
    // exact code is not fixed.
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(FindResourceA(module, MAKEINTRESOURCEA(1), "TYPELIB"), nullptr);
    EXPECT_NE(GetLastError(), DWORD(ERROR_SUCCESS));
}

// --- damaged files -----------------------------------------------------------------------------

// Opens `bytes` as a data file and reads every resource that can be found. A damaged file must be
// refused with ERROR_BAD_EXE_FORMAT or read within its bounds (AddressSanitizer checks the reads).
DWORD OpenAndReadEverything(const std::string& path, const Bytes& bytes)
{
    // Each call overwrites the file at `path`, and DataFile keeps it open only until this function
    // returns.
    WriteFileBytes(path, bytes);
    DataFile file(path);
    if (file.Get() == nullptr)
        return file.OpenError();
    const std::pair<LPCSTR, LPCSTR> resources[] = {
        {"REGISTRY", MAKEINTRESOURCEA(101)},
        {"TYPELIB", MAKEINTRESOURCEA(1)},
        {RT_STRING, MAKEINTRESOURCEA(7)},
        {RT_VERSION, MAKEINTRESOURCEA(1)},
    };
    // Adding up every byte forces each one to be read, so AddressSanitizer reports any read past
    // the mapped data. The cast marks the sum as deliberately unused.
    unsigned sum = 0;
    for (const auto& [type, name] : resources) {
        for (uint8_t byte : ResourceBytes(file.Get(), name, type))
            sum += byte;
    }
    (void)sum;
    // Success means the file opened and every lookup stayed in bounds, even if some resources were
    // not found and came back empty.
    return ERROR_SUCCESS;
}

size_t Find(const Bytes& haystack, const Bytes& needle)
{
    const auto at = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end());
    // An empty needle matches at offset 0, because std::search returns the start.
    return at == haystack.end() ? std::string::npos : size_t(at - haystack.begin());
}

void PutDword(Bytes& bytes, size_t at, DWORD value)
{
    // Writes little-endian, low byte first. The caller must keep at+3 inside the vector, since
    // operator[] does not check.
    for (int i = 0; i < 4; ++i)
        bytes[at + size_t(i)] = uint8_t(value >> (8 * i));
}

DWORD GetDword(const Bytes& bytes, size_t at)
{
    return DWORD(bytes[at]) | DWORD(bytes[at + 1]) << 8 | DWORD(bytes[at + 2]) << 16 | DWORD(bytes[at + 3]) << 24;
}

WORD GetWord(const Bytes& bytes, size_t at)
{
    return WORD(bytes[at] | bytes[at + 1] << 8);
}

// File offset of a PE file's resource directory, found through its headers.
size_t ResourceDirectoryOffset(const Bytes& pe)
{
    // Offset 0x3C holds the position of the PE signature. The optional header starts 24 bytes
    // later, after the 4-byte signature and the 20-byte file header.
    const size_t header = GetDword(pe, 0x3C);
    const size_t optional = header + 24;
    const bool plus = GetWord(pe, optional) == 0x20B;
    // Data directories begin 96 bytes into a PE32 optional header and 112 into PE32+ (magic
    // 0x20B). Each entry is 8 bytes and entry 2 is the resource table, so its RVA is at
    // optional+112 or optional+128.
    const DWORD rva = GetDword(pe, optional + (plus ? 112 : 96) + 2 * 8);
    // The 40-byte section headers follow the optional header, whose size is the word at header+20.
    // The section count is the word at header+6.
    const size_t table = optional + GetWord(pe, header + 20);
    for (size_t i = 0; i < GetWord(pe, header + 6); ++i) {
        const size_t section = table + 40 * i;
        const DWORD address = GetDword(pe, section + 12);
        // The RVA is matched against each section's virtual address and raw size, then mapped to a
        // file offset. For example, RVA 0x5000 in a section at 0x4000 whose raw data starts at
        // 0x2400 gives 0x3400.
        if (rva >= address && rva < address + GetDword(pe, section + 16))
            return GetDword(pe, section + 20) + (rva - address);
    }
    // ADD_FAILURE lets the caller go on. The returned 0 then makes the damage offsets count from
    // the start of the file.
    ADD_FAILURE() << "no section holds the resource directory";
    return 0;
}

TEST(DamagedFiles, TruncatedFilesAreRefusedOrReadWithinBounds)
{
    const std::string path = TempPath("truncated");
    for (const char* source : {NUMBREL_TEST_MODULE, NUMBREL_TEST_DLL_32, NUMBREL_TEST_DLL_64}) {
        const Bytes whole = ReadFileBytes(source);
        size_t refused = 0;
        // Every length below 512 is tried, then every 13th: 512, 525, 538 and so on. The whole,
        // undamaged file is never tried.
        for (size_t length = 1; length < whole.size(); length += length < 512 ? 1 : 13) {
            const DWORD error = OpenAndReadEverything(path, Bytes(whole.begin(), whole.begin() + long(length)));
            EXPECT_TRUE(error == ERROR_SUCCESS || error == ERROR_BAD_EXE_FORMAT) << source << " cut at " << length;
            refused += error == ERROR_BAD_EXE_FORMAT;
        }
        // At least one cut must be refused, so the sweep cannot pass just because every cut
        // happened to open.
        EXPECT_GT(refused, 0u) << source;
    }
    unlink(path.c_str());
}

TEST(DamagedFiles, ElfResourceStreamWithBadSizesIsRefused)
{
    const Bytes module = ReadFileBytes(NUMBREL_TEST_MODULE);
    const Bytes stream = ReadFileBytes(NUMBREL_TEST_RES);
    const size_t start = Find(module, stream);
    ASSERT_NE(start, std::string::npos) << "the module carries the .res stream unchanged";
    const size_t registry = start + 32;  // after the stream's empty leading resource
    // Checked before any damage so that the offsets below point at the header of the REGISTRY
    // resource and not at other bytes.
    ASSERT_EQ(GetDword(module, registry), 643u);

    const struct {
        size_t at;
        DWORD value;
        const char* label;
    } damages[] = {
        {registry, 0x7FFFFFF0, "data size past the section"},
        {registry, 0xFFFFFFFF, "data size that wraps"},
        {registry + 4, 8, "header smaller than its fields"},
        {registry + 4, 0xFFFFFFF0, "header size past the section"},
        {registry + 8, 0x00450052, "type text without terminator in its header"},
    };
    const std::string path = TempPath("damaged.so");
    for (const auto& damage : damages) {
        Bytes damaged = module;
        PutDword(damaged, damage.at, damage.value);
        if (damage.at == registry + 8) {
            // Make the whole header a text without terminator.
            for (size_t i = registry + 8; i < registry + 48; i += 2)
                damaged[i] = 'A', damaged[i + 1] = 0;
        }
        EXPECT_EQ(OpenAndReadEverything(path, damaged), DWORD(ERROR_BAD_EXE_FORMAT)) << damage.label;
    }
    unlink(path.c_str());
}

TEST(DamagedFiles, PeResourceDirectoryWithBadLinksIsRefused)
{
    const std::string path = TempPath("damaged.dll");
    for (const char* source : {NUMBREL_TEST_DLL_32, NUMBREL_TEST_DLL_64}) {
        const Bytes dll = ReadFileBytes(source);
        const size_t root = ResourceDirectoryOffset(dll);
        // The undamaged copy must read cleanly first, so each refusal below comes from its own
        // damage.
        ASSERT_EQ(OpenAndReadEverything(path, dll), DWORD(ERROR_SUCCESS)) << source;
        // The resource directory header is 16 bytes, followed by 8-byte entries: a name or id
        // dword, then an offset dword whose high bit marks a subdirectory. Writing 0xFFFF0000 at
        // root+12 leaves 0 named entries and 0xFFFF id entries.
        const size_t firstEntry = root + 16;

        const struct {
            size_t at;
            DWORD value;
            const char* label;
        } damages[] = {
            {root + 12, 0xFFFF0000, "more entries than the directory holds"},
            {firstEntry + 4, 0x80000000, "a subdirectory that is the root again"},
            {firstEntry + 4, 0x8FFFFFF0, "a subdirectory past the section"},
            {firstEntry + 4, 0x00000010, "a leaf where a subdirectory belongs"},
            {firstEntry, 0x8FFFFFF0, "a type name past the section"},
            {0x3C, 0x7FFFFFF0, "PE header past the end"},
        };
        for (const auto& damage : damages) {
            Bytes damaged = dll;
            PutDword(damaged, damage.at, damage.value);
            EXPECT_EQ(OpenAndReadEverything(path, damaged), DWORD(ERROR_BAD_EXE_FORMAT))
                << source << ": " << damage.label;
        }
    }
    unlink(path.c_str());
}

TEST(DamagedFiles, EveryByteOfTheHeadersAndDirectoryMayBeWrong)
{
    const std::string path = TempPath("flipped");
    for (const char* source : {NUMBREL_TEST_DLL_32, NUMBREL_TEST_DLL_64, NUMBREL_TEST_MODULE}) {
        const Bytes whole = ReadFileBytes(source);
        // The headers, then the resource directory of a DLL, or the start of the resource stream.
        std::vector<std::pair<size_t, size_t>> regions = {{0, 0x400}};
        if (std::string(source) == NUMBREL_TEST_MODULE)
            regions.push_back({Find(whole, ReadFileBytes(NUMBREL_TEST_RES)), 0x100});
        else
            regions.push_back({ResourceDirectoryOffset(whole), 0x200});
        for (const auto& [start, length] : regions) {
            // Each region is cut off at the end of the file. Each byte is set to 0x00, to 0xFF and
            // to its own value with the high bit flipped. That gives (0x400+0x200)×3 = 4608 files
            // per DLL and (0x400+0x100)×3 = 3840 for the module.
            for (size_t at = start; at < std::min(whole.size(), start + length); ++at) {
                for (uint8_t value : {uint8_t(0x00), uint8_t(0xFF), uint8_t(whole[at] ^ 0x80)}) {
                    Bytes damaged = whole;
                    damaged[at] = value;
                    const DWORD error = OpenAndReadEverything(path, damaged);
                    EXPECT_TRUE(error == ERROR_SUCCESS || error == ERROR_BAD_EXE_FORMAT)
                        << source << " byte " << at << " = " << int(value) << ": " << error;
                }
            }
        }
    }
    unlink(path.c_str());
}

}  // namespace
