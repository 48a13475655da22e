// LoadLibraryA of PE files: a DLL mapped and attached under emulation, and the loads that are
// refused (a hostile file, an import the emulation does not provide, an entry point that faults
// or refuses), each with its error code and a message that names the cause.
#include "../../support/temporary_folder.h"
#include "small_pe.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>

namespace {

using namespace small_pe;

class PeLoader : public ::testing::Test {
protected:
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        const std::string path = (folder_.Path() / name).string();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return path;
    }

    test_support::TemporaryFolder folder_{"numbrel-pe-loader"};
};

TEST_F(PeLoader, MapsAttachesAndDetachesADll)
{
    const std::string path = Write("small.dll", Build());
    HMODULE module = LoadLibraryA(path.c_str());
    ASSERT_NE(module, nullptr) << GetLastError();
    EXPECT_EQ(LoadLibraryA(path.c_str()), module) << "a second load counts on the first";
    char name[512] = {};
    EXPECT_EQ(GetModuleFileNameA(module, name, sizeof name), path.size());
    EXPECT_EQ(name, path);
    EXPECT_EQ(GetModuleHandleA(path.c_str()), module);
    EXPECT_EQ(GetProcAddress(module, "DllGetClassObject"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND));
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_EQ(GetModuleFileNameA(module, name, sizeof name), 0u) << "the module has left";
}

struct RefusedLoad {
    const char* what;
    std::vector<uint8_t> file;
    DWORD error;
    const char* message;  // a part of what the loader writes to the standard error stream
};

TEST_F(PeLoader, RefusesAModuleWithTheCauseNamed)
{
    std::vector<uint8_t> truncated = Build();
    truncated.resize(0x280);
    std::vector<uint8_t> badRelocation = Build();
    Put32(badRelocation, SectionFileOffset + RelocationsAt + 4, 0);
    const RefusedLoad cases[] = {
        {"truncated", truncated, ERROR_BAD_EXE_FORMAT, "runs past the end of the file"},
        {"bad relocations", badRelocation, ERROR_BAD_EXE_FORMAT, "bad size"},
        {"an import not provided", Build({0xB8, 1, 0, 0, 0, 0xC2, 0x0C, 0x00}, "NoSuchFunction"), ERROR_PROC_NOT_FOUND,
         "it imports KERNEL32.dll!NoSuchFunction, which the emulation does not provide"},
        // mov eax, [0]: a read of unmapped memory in DllMain.
        {"an entry point that faults", Build({0xA1, 0, 0, 0, 0}), ERROR_DLL_INIT_FAILED,
         "guest code failed at address 0x30001000: Invalid memory read"},
        // jmp 0x7F000000: a jump to no code.
        {"an entry point that jumps nowhere", Build({0xB8, 0, 0, 0, 0x7F, 0xFF, 0xE0}), ERROR_DLL_INIT_FAILED,
         "guest code failed at address 0x7F000000"},
        {"an entry point that refuses", Build({0x31, 0xC0, 0xC2, 0x0C, 0x00}), ERROR_DLL_INIT_FAILED, ""},
    };
    for (const RefusedLoad& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = Write("refused.dll", c.file);
        testing::internal::CaptureStderr();
        SetLastError(ERROR_SUCCESS);
        const HMODULE module = LoadLibraryA(path.c_str());
        const DWORD error = GetLastError();
        const std::string message = testing::internal::GetCapturedStderr();
        EXPECT_EQ(module, nullptr);
        EXPECT_EQ(error, c.error);
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        if (module != nullptr)
            FreeLibrary(module);
    }
}

}  // namespace
