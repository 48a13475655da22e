/*
 * Exercises the loader's Windows-style calls on Linux shared objects. It covers reference-counted
 * LoadLibraryA and FreeLibrary with their DllMain attach and detach, modules the host opened
 * itself with dlopen, and relative paths. It also checks the error codes for files that are not
 * modules, GetProcAddress lookups and GetModuleFileNameA truncation, along with the executable's
 * null handle, the Windows system library names, data-file loads and concurrent loads. Every
 * observation of DllMain comes from module_test_log, which the fixture clears in SetUp, so each
 * test sees only its own calls, in the order they happened.
 */
#include "module_test_log.h"

#include <temporary_folder.h>

#include <gtest/gtest.h>
#include <windows.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string testModule = NUMBREL_TEST_MODULE;
const std::string refusingModule = NUMBREL_REFUSING_TEST_MODULE;

// Reduces the log to its reasons in order, so a whole call sequence can be compared in one
// expectation.
std::vector<DWORD> Reasons()
{
    std::vector<DWORD> reasons;
    for (const auto& call : module_test_log::Calls())
        reasons.push_back(call.reason);
    return reasons;
}

// Function pointers compared and called through void (*)(void), the type every function pointer
// may be converted through.
void* AddressOf(FARPROC function)
{
    return reinterpret_cast<void*>(function);
}
// A template for any other function pointer type, so the address of a declared function and a
// GetProcAddress result become comparable void pointers.
template <typename Function>
void* AddressOf(Function* function)
{
    return reinterpret_cast<void*>(function);
}

std::string FileNameOf(HMODULE module)
{
    // The buffer is four times MAX_PATH so that long temporary paths fit; the string is built from
    // the returned length, which is 0 on failure and then gives an empty string.
    char name[MAX_PATH * 4] = "";
    const DWORD length = GetModuleFileNameA(module, name, sizeof name);
    return std::string(name, length);
}

class ModuleLoader : public ::testing::Test {
protected:
    void SetUp() override
    {
        module_test_log::Clear();
        ASSERT_FALSE(folder_.empty());
    }

    std::string WriteFile(const char* name, const std::string& bytes)
    {
        const std::string path = folder_ + "/" + name;
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before a test loads it.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    const test_support::TemporaryFolder temporary_{"numbrel-loader"};
    // Depends on temporary_ being initialized first, which its earlier declaration ensures.
    const std::string folder_ = temporary_.Path().string();
};

TEST_F(ModuleLoader, LoadingTwiceIsOneModuleAttachedOnceAndDetachedAtTheLastFree)
{
    const HMODULE first = LoadLibraryA(testModule.c_str());
    ASSERT_NE(first, nullptr) << GetLastError();
    const HMODULE second = LoadLibraryA(testModule.c_str());
    EXPECT_EQ(second, first);
    // Two loads give one DLL_PROCESS_ATTACH: the second LoadLibraryA only adds a reference.
    EXPECT_EQ(Reasons(), std::vector<DWORD>{DLL_PROCESS_ATTACH});

    const auto attach = module_test_log::Calls().at(0);
    EXPECT_EQ(attach.instance, first);  // DllMain receives the handle LoadLibraryA returns
    EXPECT_TRUE(attach.reservedNull);   // a dynamic load
    EXPECT_EQ(attach.fileName, testModule);
    // The test module's DllMain calls DisableThreadLibraryCalls on attach and logs the result.
    EXPECT_TRUE(attach.threadCallsDisabled);
    EXPECT_EQ(FileNameOf(first), testModule);
    EXPECT_EQ(GetModuleHandleA(testModule.c_str()), first);

    EXPECT_TRUE(FreeLibrary(second));
    // The first free drops one of two references, so the module stays loaded and no detach is
    // logged.
    EXPECT_EQ(Reasons(), std::vector<DWORD>{DLL_PROCESS_ATTACH});
    EXPECT_EQ(GetModuleHandleA(testModule.c_str()), first);
    EXPECT_TRUE(FreeLibrary(first));
    EXPECT_EQ(Reasons(), (std::vector<DWORD>{DLL_PROCESS_ATTACH, DLL_PROCESS_DETACH}));
    const auto detach = module_test_log::Calls().at(1);
    EXPECT_EQ(detach.instance, first);
    EXPECT_EQ(detach.fileName, testModule);  // still known while its DllMain runs

    // Gone: the handle names nothing any more.
    EXPECT_EQ(GetModuleHandleA(testModule.c_str()), nullptr);
    SetLastError(0);
    // Freeing the same handle once its last reference is gone fails with ERROR_MOD_NOT_FOUND, as
    // does asking for its file name below.
    EXPECT_FALSE(FreeLibrary(first));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
    char name[MAX_PATH] = "unchanged";
    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameA(first, name, MAX_PATH), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
}

TEST_F(ModuleLoader, AModuleTheHostLoadsItselfIsAttachedAndKnownByTheSameHandle)
{
    // dlopen does not go through LoadLibraryA, yet the module's DllMain still runs on attach, so
    // the handle is taken from the log.
    void* library = dlopen(testModule.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    ASSERT_EQ(Reasons(), std::vector<DWORD>{DLL_PROCESS_ATTACH});
    const HMODULE attached = module_test_log::Calls().at(0).instance;
    EXPECT_EQ(GetModuleHandleA(testModule.c_str()), attached);
    // Both the full path and the bare file name find the module the host opened.
    EXPECT_EQ(GetModuleHandleA(std::filesystem::path(testModule).filename().c_str()), attached);
    EXPECT_EQ(FileNameOf(attached), testModule);

    const HMODULE loaded = LoadLibraryA(testModule.c_str());
    EXPECT_EQ(loaded, attached);
    // A bare file name finds the module already loaded, as on Windows.
    const HMODULE byFileName = LoadLibraryA(std::filesystem::path(testModule).filename().c_str());
    EXPECT_EQ(byFileName, attached);
    EXPECT_TRUE(FreeLibrary(byFileName));
    EXPECT_TRUE(FreeLibrary(loaded));
    // FreeLibrary beyond the loader's own references leaves the host's reference alone.
    EXPECT_TRUE(FreeLibrary(loaded));
    // Still only the attach: the host's dlopen reference keeps the module loaded, and its exports
    // stay reachable.
    EXPECT_EQ(Reasons(), std::vector<DWORD>{DLL_PROCESS_ATTACH});
    EXPECT_NE(GetProcAddress(attached, "DllCanUnloadNow"), nullptr);

    dlclose(library);
    // Closing the host's own reference unloads the module, and the detach is logged with the same
    // handle.
    EXPECT_EQ(Reasons(), (std::vector<DWORD>{DLL_PROCESS_ATTACH, DLL_PROCESS_DETACH}));
    EXPECT_EQ(module_test_log::Calls().at(1).instance, attached);
    EXPECT_EQ(GetModuleHandleA(testModule.c_str()), nullptr);
}

TEST_F(ModuleLoader, RelativePathsAreMadeFull)
{
    const std::filesystem::path module(testModule);
    const std::string before = std::filesystem::current_path();
    std::filesystem::current_path(module.parent_path());
    // With the module's folder as the working directory, "./sub/../name" resolves only when sub
    // exists, which the next line ensures; FileNameOf must then give the full path with no "." or
    // "..".
    const std::string relative = "./sub/../" + module.filename().string();
    std::filesystem::create_directory("sub");
    const HMODULE handle = LoadLibraryA(relative.c_str());
    std::filesystem::remove("sub");
    // The working directory is restored and sub removed before the assertion, so a failed load
    // does not leave later tests running in the module's folder.
    std::filesystem::current_path(before);
    ASSERT_NE(handle, nullptr) << GetLastError();
    EXPECT_EQ(FileNameOf(handle), testModule);
    EXPECT_TRUE(FreeLibrary(handle));
}

TEST_F(ModuleLoader, FilesThatAreNotLoadableModulesGiveWindowsErrorCodes)
{
    const std::string directory = folder_ + "/folder.so";
    ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
    // Covers missing files and folders, an unqualified name found nowhere, an empty name, a
    // directory, text, an empty file, a truncated ELF magic, a Windows MZ header, the test
    // executable itself, and a module with an unresolved symbol.
    const struct {
        std::string path;
        DWORD error;
    } cases[] = {
        {folder_ + "/missing.so", ERROR_MOD_NOT_FOUND},
        {folder_ + "/no-such-folder/missing.so", ERROR_MOD_NOT_FOUND},
        {"no-such-module-anywhere.so", ERROR_MOD_NOT_FOUND},
        {"", ERROR_MOD_NOT_FOUND},
        {directory, ERROR_ACCESS_DENIED},
        {WriteFile("text.so", "not a module at all\n"), ERROR_BAD_EXE_FORMAT},
        {WriteFile("empty.so", ""), ERROR_BAD_EXE_FORMAT},
        {WriteFile("short.so", "\177ELF"), ERROR_BAD_EXE_FORMAT},
        {WriteFile("mz.dll", std::string("MZ\x90\0", 4) + std::string(200, '\0')), ERROR_BAD_EXE_FORMAT},
        // An executable is an ELF file but not a module that can be loaded.
        {FileNameOf(nullptr), ERROR_BAD_EXE_FORMAT},
        {NUMBREL_UNRESOLVED_TEST_MODULE, ERROR_PROC_NOT_FOUND},
    };
    for (const auto& test : cases) {
        // Zeroing first ties the checked code to this failed load.
        SetLastError(0);
        EXPECT_EQ(LoadLibraryA(test.path.c_str()), nullptr) << test.path;
        EXPECT_EQ(GetLastError(), test.error) << test.path;
    }
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    // None of these failed loads reached any DllMain.
    EXPECT_TRUE(module_test_log::Calls().empty());
}

TEST_F(ModuleLoader, AModuleWhoseDllMainRefusesToAttachIsDetachedAndNotLoaded)
{
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA(refusingModule.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DLL_INIT_FAILED));
    // A DllMain that returns FALSE on attach makes the load fail with ERROR_DLL_INIT_FAILED, and
    // the loader still calls it with DLL_PROCESS_DETACH afterwards.
    EXPECT_EQ(Reasons(), (std::vector<DWORD>{DLL_PROCESS_ATTACH, DLL_PROCESS_DETACH}));
    EXPECT_EQ(GetModuleHandleA(refusingModule.c_str()), nullptr);
    // RTLD_NOLOAD only finds an object that is already loaded, so null shows the refused module
    // was unmapped; a non-null result is closed to drop the reference this check took.
    void* stillMapped = dlopen(refusingModule.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(stillMapped, nullptr);
    if (stillMapped != nullptr)
        dlclose(stillMapped);
}

TEST_F(ModuleLoader, GetProcAddressFindsOnlyTheModulesOwnExports)
{
    const HMODULE module = LoadLibraryA(testModule.c_str());
    ASSERT_NE(module, nullptr) << GetLastError();
    // The FARPROC is converted through void (*)() to the export's real signature.
    const auto canUnloadNow =
        reinterpret_cast<HRESULT (*)()>(reinterpret_cast<void (*)()>(GetProcAddress(module, "DllCanUnloadNow")));
    ASSERT_NE(canUnloadNow, nullptr);
    // No objects, factory references or server locks exist yet, so the module reports that it can
    // unload.
    EXPECT_EQ(canUnloadNow(), S_OK);

    // Also covers ordinal 1 passed in place of a name pointer, and a handle value that names no
    // module, which gives ERROR_MOD_NOT_FOUND instead.
    const struct {
        HMODULE module;
        LPCSTR name;
        DWORD error;
    } cases[] = {
        {module, "NoSuchFunction", ERROR_PROC_NOT_FOUND},
        {module, "DllMain", ERROR_PROC_NOT_FOUND},          // the glue needs no export
        {module, "dllcanunloadnow", ERROR_PROC_NOT_FOUND},  // names compare exactly
        {module, "malloc", ERROR_PROC_NOT_FOUND},           // a library the module uses is not the module
        {module, reinterpret_cast<LPCSTR>(1), ERROR_PROC_NOT_FOUND},
        {reinterpret_cast<HMODULE>(0x1000), "DllCanUnloadNow", ERROR_MOD_NOT_FOUND},
    };
    for (const auto& test : cases) {
        SetLastError(0);
        EXPECT_EQ(GetProcAddress(test.module, test.name), nullptr);
        EXPECT_EQ(GetLastError(), test.error);
    }
    EXPECT_TRUE(FreeLibrary(module));
}

TEST_F(ModuleLoader, GetModuleFileNameTruncatesAsWindowsDoes)
{
    const HMODULE module = LoadLibraryA(testModule.c_str());
    ASSERT_NE(module, nullptr) << GetLastError();
    const DWORD length = DWORD(testModule.size());
    // A buffer of size n takes at most n-1 characters plus a terminator. When the path does not
    // fit, the call returns n and sets ERROR_INSUFFICIENT_BUFFER. For a 40-character path, size 41
    // returns 40 with no error, size 40 returns 40 with 39 characters, and size 2 returns 2 with
    // one character.
    const struct {
        DWORD size;
        DWORD result;
        std::string text;
        DWORD error;
    } cases[] = {
        {length + 10, length, testModule, 0},
        {length + 1, length, testModule, 0},
        {length, length, testModule.substr(0, length - 1), ERROR_INSUFFICIENT_BUFFER},
        {2, 2, testModule.substr(0, 1), ERROR_INSUFFICIENT_BUFFER},
        {1, 1, "", ERROR_INSUFFICIENT_BUFFER},
    };
    for (const auto& test : cases) {
        // Filled with '#' past any case's size, so the byte at index size shows whether anything
        // was written beyond the buffer, and c_str stops at the written terminator.
        std::string buffer(length + 16, '#');
        SetLastError(0);
        EXPECT_EQ(GetModuleFileNameA(module, buffer.data(), test.size), test.result) << test.size;
        EXPECT_EQ(GetLastError(), test.error) << test.size;
        EXPECT_EQ(std::string(buffer.c_str()), test.text) << test.size;
        EXPECT_EQ(buffer[test.size], '#') << "nothing written past the buffer of " << test.size;
    }
    char untouched = '#';
    SetLastError(0);
    // Size 0 writes nothing, not even a terminator, and returns 0.
    EXPECT_EQ(GetModuleFileNameA(module, &untouched, 0), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(untouched, '#');
    EXPECT_TRUE(FreeLibrary(module));
}

TEST_F(ModuleLoader, TheExecutableIsTheNullModule)
{
    const HMODULE executable = GetModuleHandleA(nullptr);
    ASSERT_NE(executable, nullptr);
    // Compared with the canonical path of /proc/self/exe, so symbolic links in the path the test
    // runs from do not matter.
    const std::string path = std::filesystem::canonical("/proc/self/exe");
    EXPECT_EQ(FileNameOf(nullptr), path);
    EXPECT_EQ(FileNameOf(executable), path);
    EXPECT_TRUE(DisableThreadLibraryCalls(executable));
    SetLastError(0);
    EXPECT_EQ(GetModuleHandleA("no-such-module.so"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
    SetLastError(0);
    // A handle that names no module fails with ERROR_MOD_NOT_FOUND.
    EXPECT_FALSE(DisableThreadLibraryCalls(reinterpret_cast<HMODULE>(0x1000)));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
}

TEST_F(ModuleLoader, WindowsSystemLibraryNamesAreThePlatformLibrary)
{
    const HMODULE oleaut = LoadLibraryA("oleaut32.dll");
    ASSERT_NE(oleaut, nullptr);
    // Every one of these Windows system names, in any case and with or without ".dll", gives the
    // same handle; a ".so" spelling and an unlisted system name give null.
    for (const char* name : {"OLEAUT32.DLL", "ole32.dll", "Kernel32.dll", "advapi32", "user32.DLL"})
        EXPECT_EQ(LoadLibraryA(name), oleaut) << name;
    EXPECT_EQ(GetModuleHandleA("kernel32.dll"), oleaut);
    EXPECT_EQ(LoadLibraryA("oleaut32.so"), nullptr);
    EXPECT_EQ(LoadLibraryA("gdi32.dll"), nullptr);

    // Exports from both the COM and the kernel sets resolve to the very functions the test links
    // against.
    EXPECT_EQ(AddressOf(GetProcAddress(oleaut, "CoTaskMemAlloc")), AddressOf(&CoTaskMemAlloc));
    EXPECT_EQ(AddressOf(GetProcAddress(oleaut, "GetModuleFileNameA")), AddressOf(&GetModuleFileNameA));
    SetLastError(0);
    // A libc function is not found among the platform library's exports.
    EXPECT_EQ(GetProcAddress(oleaut, "malloc"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND));
    EXPECT_NE(FileNameOf(oleaut).find("libnumbrelplatform.so"), std::string::npos);
    // The platform library stays, however often it is freed.
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(FreeLibrary(oleaut));
    // After eight frees the handle still resolves exports, so freeing never unloaded it.
    EXPECT_EQ(AddressOf(GetProcAddress(oleaut, "CoTaskMemFree")), AddressOf(&CoTaskMemFree));
}

TEST_F(ModuleLoader, ADataFileRunsNothingAndIsClosedByFreeLibrary)
{
    const HMODULE data = LoadLibraryExA(testModule.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(data, nullptr) << GetLastError();
    // A data-file load logs no DllMain call, cannot be found by GetModuleHandleA, and its handle
    // is no module for GetProcAddress; the first free closes it and a second fails.
    EXPECT_TRUE(module_test_log::Calls().empty());
    EXPECT_EQ(GetModuleHandleA(testModule.c_str()), nullptr);
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(data, "DllCanUnloadNow"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
    EXPECT_TRUE(FreeLibrary(data));
    EXPECT_FALSE(FreeLibrary(data));

    SetLastError(0);
    // DONT_RESOLVE_DLL_REFERENCES is refused with ERROR_INVALID_PARAMETER, while flags 0 loads and
    // attaches like LoadLibraryA.
    EXPECT_EQ(LoadLibraryExA(testModule.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    const HMODULE loaded = LoadLibraryExA(testModule.c_str(), nullptr, 0);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(Reasons(), std::vector<DWORD>{DLL_PROCESS_ATTACH});
    EXPECT_TRUE(FreeLibrary(loaded));
}

TEST_F(ModuleLoader, ConcurrentLoadsAndFreesAttachAndDetachInPairs)
{
    constexpr int threads = 8;
    constexpr int rounds = 50;
    // Failures from any thread are counted atomically and checked once after the join.
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < rounds; ++i) {
                const HMODULE module = LoadLibraryA(testModule.c_str());
                if (module == nullptr || GetProcAddress(module, "DllGetClassObject") == nullptr || !FreeLibrary(module))
                    ++failures;
            }
        });
    }
    for (auto& worker : workers)
        worker.join();
    EXPECT_EQ(failures.load(), 0);
    const std::vector<DWORD> reasons = Reasons();
    ASSERT_FALSE(reasons.empty());
    // Threads may unload and reload the module many times, but the log must alternate attach,
    // detach, attach and so on, starting with attach; an even count then ends in a detach for
    // every attach.
    for (size_t i = 0; i < reasons.size(); ++i)
        EXPECT_EQ(reasons[i], i % 2 == 0 ? DWORD(DLL_PROCESS_ATTACH) : DWORD(DLL_PROCESS_DETACH)) << i;
    EXPECT_EQ(reasons.size() % 2, 0u);
    // Once every thread has freed its references, the module is no longer loaded.
    EXPECT_EQ(GetModuleHandleA(testModule.c_str()), nullptr);
}

}  // namespace
