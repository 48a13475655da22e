// LoadLibraryA of PE files: a DLL mapped and attached under emulation, an import by ordinal bound
// and called, exit handlers run at unload, the runtime's messages formatted, guest code that
// never returns stopped at the time limit, and the loads that are refused (a hostile file, a FIFO,
// an import the emulation does not provide, an entry point that faults or refuses), each with its
// error code and a message that names the cause.
#include "../../support/temporary_folder.h"
#include "small_pe.h"

#include <gtest/gtest.h>
#include <numbrel_platform.h>
#include <windows.h>

#include <sys/stat.h>

#include <fstream>

namespace {

using namespace small_pe;

// An entry point that calls its one import with the DLL's BSTR "abc" and returns TRUE only when
// the import answers 3, as SysStringLen does: call next; pop ecx; lea eax, [ecx + text]; push eax;
// call [ecx + slot]; cmp eax, 3; sete al; movzx eax, al; ret 12.
std::vector<uint8_t> CallImportOnText()
{
    const uint32_t next = kSectionRva + kCodeAt + 5;
    std::vector<uint8_t> code = {0xE8, 0, 0, 0,    0,    0x59, 0x8D, 0x81, 0,    0,    0,    0,    0x50, 0xFF, 0x91, 0,
                                 0,    0, 0, 0x83, 0xF8, 0x03, 0x0F, 0x94, 0xC0, 0x0F, 0xB6, 0xC0, 0xC2, 0x0C, 0x00};
    Put32(code, 8, kSectionRva + kBstrTextAt - next);
    Put32(code, 15, kSectionRva + kAddressTableAt - next);
    return code;
}

std::vector<uint8_t> ImportingOrdinal(const std::string& dll, uint16_t ordinal)
{
    std::vector<uint8_t> file = Build(CallImportOnText());
    ImportByOrdinal(file, dll, ordinal);
    return file;
}

// A DLL whose entry point, at DLL_PROCESS_ATTACH, registers an exit handler with msvcrt's
// _onexit; the handler calls abort(), whose failure message shows that it ran.
std::vector<uint8_t> RegisteringAnExitHandler()
{
    constexpr size_t handlerAt = 0x060;
    const uint32_t onExitSlot = kSectionRva + kAddressTableAt;
    const uint32_t abortSlot = onExitSlot + 4;
    std::vector<uint8_t> entry = {0x83, 0x7C, 0x24, 0x08, 0x01,           // cmp dword [esp + 8], DLL_PROCESS_ATTACH
                                  0x75, 0x16,                             // jne done
                                  0xE8, 0,    0,    0,    0,    0x59,     // call next; next: pop ecx
                                  0x8D, 0x81, 0,    0,    0,    0,        // lea eax, [ecx + handler]
                                  0x50, 0xFF, 0x91, 0,    0,    0,    0,  // push eax; call [ecx + _onexit's slot]
                                  0x83, 0xC4, 0x04,                       // add esp, 4
                                  0xB8, 1,    0,    0,    0,              // done: mov eax, TRUE
                                  0xC2, 0x0C, 0x00};                      // ret 12
    Put32(entry, 15, kSectionRva + handlerAt - (kSectionRva + 12));
    Put32(entry, 22, onExitSlot - (kSectionRva + 12));
    // call next; next: pop ecx; call [ecx + abort's slot]; ret
    std::vector<uint8_t> handler = {0xE8, 0, 0, 0, 0, 0x59, 0xFF, 0x91, 0, 0, 0, 0, 0xC3};
    Put32(handler, 8, abortSlot - (kSectionRva + handlerAt + 5));

    std::vector<uint8_t> file = Build(entry);
    const size_t section = kSectionFileOffset;
    std::memcpy(file.data() + section + handlerAt, handler.data(), handler.size());
    std::memset(file.data() + section + kHintNameAt, 0, kDllNameAt - kHintNameAt);
    std::memcpy(file.data() + section + kHintNameAt + 2, "_onexit", 8);
    std::memcpy(file.data() + section + kHintNameAt + 0x12, "abort", 6);
    for (const size_t table : {kLookupTableAt, kAddressTableAt}) {
        Put32(file, section + table, kSectionRva + kHintNameAt);
        Put32(file, section + table + 4, kSectionRva + kHintNameAt + 0x10);
    }
    std::memset(file.data() + section + kDllNameAt, 0, kRelocatedWordAt - kDllNameAt);
    std::memcpy(file.data() + section + kDllNameAt, "msvcrt.dll", 11);
    return file;
}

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

TEST_F(PeLoader, BindsAnImportByOrdinalToTheFunctionOfThatNumber)
{
    // oleaut32's ordinal 7 is SysStringLen; the entry point refuses the load unless it answers 3.
    const std::string path = Write("ordinal.dll", ImportingOrdinal("OLEAUT32.dll", 7));
    testing::internal::CaptureStderr();
    const HMODULE module = LoadLibraryA(path.c_str());
    const std::string message = testing::internal::GetCapturedStderr();
    ASSERT_NE(module, nullptr) << GetLastError() << ": " << message;
    EXPECT_TRUE(FreeLibrary(module));
    // By name, the same code binds the same function.
    std::vector<uint8_t> byName = Build(CallImportOnText(), "SysStringLen");
    std::memcpy(byName.data() + kSectionFileOffset + kDllNameAt, "oleaut32.dll", 13);
    const HMODULE named = LoadLibraryA(Write("named.dll", byName).c_str());
    ASSERT_NE(named, nullptr) << GetLastError();
    EXPECT_TRUE(FreeLibrary(named));
}

TEST_F(PeLoader, ExitHandlersRunOnceWhenTheModuleUnloads)
{
    const std::string path = Write("onexit.dll", RegisteringAnExitHandler());
    const HMODULE module = LoadLibraryA(path.c_str());
    ASSERT_NE(module, nullptr) << GetLastError();
    ASSERT_EQ(LoadLibraryA(path.c_str()), module);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the module is still loaded";
    testing::internal::CaptureStderr();
    EXPECT_TRUE(FreeLibrary(module));
    const std::string message = testing::internal::GetCapturedStderr();
    const size_t ran = message.find("the module called abort()");
    ASSERT_NE(ran, std::string::npos) << message;
    EXPECT_EQ(message.find("the module called abort()", ran + 1), std::string::npos) << message;
}

TEST_F(PeLoader, ThirtyTwoModulesAreLoadedAtOnceAndTheNextIsRefused)
{
    using CanUnloadNow = HRESULT(STDAPICALLTYPE*)();
    // Module N's DllCanUnloadNow answers N (mov eax, N; ret), so each export reached through
    // GetProcAddress shows which module's code it runs.
    std::vector<HMODULE> modules;
    for (uint8_t index = 0; index < 32; ++index) {
        std::vector<uint8_t> file = Build();
        AddExport(file, "DllCanUnloadNow", {0xB8, index, 0, 0, 0, 0xC3});
        const HMODULE module = LoadLibraryA(Write("module" + std::to_string(index) + ".dll", file).c_str());
        ASSERT_NE(module, nullptr) << "module " << int(index) << ": " << GetLastError();
        modules.push_back(module);
    }
    for (size_t index = 0; index < modules.size(); ++index) {
        const auto canUnloadNow =
            reinterpret_cast<CanUnloadNow>(reinterpret_cast<void*>(GetProcAddress(modules[index], "DllCanUnloadNow")));
        ASSERT_NE(canUnloadNow, nullptr);
        EXPECT_EQ(canUnloadNow(), HRESULT(index)) << "module " << index;
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(LoadLibraryA(Write("one-too-many.dll", Build()).c_str()), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_MEMORY));
    const std::string message = testing::internal::GetCapturedStderr();
    EXPECT_NE(message.find("too many emulated modules"), std::string::npos) << message;
    for (const HMODULE module : modules)
        EXPECT_TRUE(FreeLibrary(module));
    const HMODULE again = LoadLibraryA(Write("again.dll", Build()).c_str());
    EXPECT_NE(again, nullptr) << "the slots are free again";
    if (again != nullptr)
        FreeLibrary(again);
}

TEST_F(PeLoader, TheRuntimesFormattedMessagesCarryTheirArguments)
{
    // The entry point calls vfprintf(stream, format, arguments) with both in the image:
    // call next; next: pop ecx; lea eax, [ecx + arguments]; push eax; lea eax, [ecx + format];
    // push eax; push 0; call [ecx + slot]; add esp, 12; mov eax, TRUE; ret 12.
    constexpr size_t kFormatAt = 0x030;
    constexpr size_t kArgumentsAt = 0x1E0;
    const uint32_t next = kSectionRva + kCodeAt + 5;
    std::vector<uint8_t> code = {0xE8, 0,    0,    0,    0,    0x59, 0x8D, 0x81, 0,    0,    0,    0,    0x50,
                                 0x8D, 0x81, 0,    0,    0,    0,    0x50, 0x6A, 0x00, 0xFF, 0x91, 0,    0,
                                 0,    0,    0x83, 0xC4, 0x0C, 0xB8, 0x01, 0x00, 0x00, 0x00, 0xC2, 0x0C, 0x00};
    Put32(code, 8, kSectionRva + kArgumentsAt - next);
    Put32(code, 15, kSectionRva + kFormatAt - next);
    Put32(code, 24, kSectionRva + kAddressTableAt - next);
    std::vector<uint8_t> file = Build(code, "vfprintf");
    std::memset(file.data() + kSectionFileOffset + kDllNameAt, 0, kRelocatedWordAt - kDllNameAt);
    std::memcpy(file.data() + kSectionFileOffset + kDllNameAt, "msvcrt.dll", 11);
    const char format[] = "%d bit at %p out of range, value %08x, %5.2f, %lld, %s%%\n";
    static_assert(sizeof format <= 0x0D0);
    std::memcpy(file.data() + kSectionFileOffset + kFormatAt, format, sizeof format);
    const size_t arguments = kSectionFileOffset + kArgumentsAt;
    Put32(file, arguments, 32);
    Put32(file, arguments + 4, 0x30001000);
    Put32(file, arguments + 8, 0x1234ABCD);
    const double half = 2.5;
    std::memcpy(file.data() + arguments + 12, &half, 8);
    const int64_t negative = -5;
    std::memcpy(file.data() + arguments + 20, &negative, 8);
    Put32(file, arguments + 28, 0);  // a null text

    testing::internal::CaptureStderr();
    const HMODULE module = LoadLibraryA(Write("prints.dll", file).c_str());
    const std::string message = testing::internal::GetCapturedStderr();
    ASSERT_NE(module, nullptr) << GetLastError() << ": " << message;
    EXPECT_EQ(message, "32 bit at 0x30001000 out of range, value 1234abcd,  2.50, -5, (null)%\n");
    EXPECT_TRUE(FreeLibrary(module));
}

// The time limit for guest code, lowered for a test and set back after it.
class TimeLimit {
public:
    explicit TimeLimit(DWORD milliseconds) : previous_(PlatformSetGuestTimeLimit(milliseconds)) {}
    ~TimeLimit() { PlatformSetGuestTimeLimit(previous_); }
    TimeLimit(const TimeLimit&) = delete;
    TimeLimit& operator=(const TimeLimit&) = delete;

private:
    DWORD previous_;
};

struct EndlessExport {
    const char* what;
    std::vector<uint8_t> code;
};

TEST_F(PeLoader, GuestCodeThatNeverReturnsIsStoppedAndTheMachineGoesOn)
{
    const EndlessExport cases[] = {
        {"jmp $", {0xEB, 0xFE}},
        // call next; pop esi; again: call [esi + slot]; jmp again: the time in the host's
        // GetLastError does not count, the guest's runs between the calls add up.
        {"a loop that calls the host", {0xE8, 0, 0, 0, 0, 0x5E, 0xFF, 0x96, 0, 0, 0, 0, 0xEB, 0xF8}},
    };
    const TimeLimit limit(200);
    for (const EndlessExport& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> code = c.code;
        if (code.size() > 8)
            Put32(code, 8, kSectionRva + kAddressTableAt - (kSectionRva + kExportCodeAt + 5));
        std::vector<uint8_t> file = Build();
        AddExport(file, "DllCanUnloadNow", code);
        const HMODULE module = LoadLibraryA(Write("endless.dll", file).c_str());
        ASSERT_NE(module, nullptr) << GetLastError();
        const auto canUnloadNow = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
            reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
        ASSERT_NE(canUnloadNow, nullptr);
        for (int call = 0; call < 2; ++call) {
            testing::internal::CaptureStderr();
            EXPECT_EQ(canUnloadNow(), RPC_E_SERVERFAULT);
            const std::string message = testing::internal::GetCapturedStderr();
            EXPECT_NE(message.find("guest code did not return within 200 ms"), std::string::npos) << message;
        }
        EXPECT_TRUE(FreeLibrary(module)) << "the entry point runs again to detach";
    }
    const HMODULE after = LoadLibraryA(Write("after.dll", ImportingOrdinal("OLEAUT32.dll", 7)).c_str());
    EXPECT_NE(after, nullptr) << "the next module's guest code runs and calls the host";
    if (after != nullptr)
        FreeLibrary(after);
}

TEST_F(PeLoader, AFifoInTheModulesPlaceIsRefusedWithoutWaiting)
{
    // The program runner hands its path to the PE loader with no check before, so only the
    // loader's own open stands between a FIFO without a writer and a host that waits forever.
    const std::string fifo = (folder_.Path() / "program.exe").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(PlatformRunProgram(fifo.c_str()), -1);
    const std::string message = testing::internal::GetCapturedStderr();
    EXPECT_NE(message.find("the file cannot be read as a module"), std::string::npos) << message;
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
    Put32(badRelocation, kSectionFileOffset + kRelocationsAt + 4, 0);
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
        {"an ordinal the emulation does not provide", ImportingOrdinal("OLEAUT32.dll", 999), ERROR_PROC_NOT_FOUND,
         "it imports OLEAUT32.dll!#999, which the emulation does not provide"},
        {"an ordinal of a library whose ordinals are not bound", ImportingOrdinal("KERNEL32.dll", 7),
         ERROR_PROC_NOT_FOUND,
         "it imports KERNEL32.dll!#7, an import by ordinal, which the emulation binds only from oleaut32"},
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
