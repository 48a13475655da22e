// Runs every input as a batch file through the host's own command ("numbrel batch FILE", by name
// or through the vtable as the first byte says) against the component registered into a scratch
// registry, with standard output caught in memory. Checked on every input:
//   - nothing crashes, overruns or leaks;
//   - exactly one output line per input line, each ended by a line feed;
//   - a line holding a NUL byte is answered with an error line;
//   - the exit code is 1 exactly when an answer is an error line, 0 otherwise.
#include "host_commands.h"

#include <numbrel_registry.h>
#include <windows.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

std::string scratchFolder;

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "batch_fuzzer: %s\n", what);
    std::abort();
}

void RemoveScratchFolder()
{
    PlatformCloseRegistry();
    for (const char* file :
         {"/registry.db", "/registry.db-wal", "/registry.db-shm", "/registry.db-journal", "/input.txt"})
        unlink((scratchFolder + file).c_str());
    rmdir(scratchFolder.c_str());
}

bool WriteFile(const std::string& path, std::string_view text)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && written;
}

// Runs the host with `arguments`, its standard output into `out`; returns its exit code.
int RunHost(const numbrel::Arguments& arguments, std::string& out)
{
    const int captured = memfd_create("batch-output", MFD_CLOEXEC);
    const int saved = dup(STDOUT_FILENO);
    if (captured < 0 || saved < 0 || dup2(captured, STDOUT_FILENO) < 0)
        Fail("cannot catch standard output");
    const int exitCode = numbrel::RunHost(arguments);
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    out.resize(static_cast<size_t>(lseek(captured, 0, SEEK_END)));
    if (pread(captured, out.data(), out.size(), 0) != static_cast<ssize_t>(out.size()))
        Fail("cannot read the caught output");
    close(captured);
    return exitCode;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const char* temporary = std::getenv("TMPDIR");
    scratchFolder = std::string(temporary != nullptr ? temporary : "/tmp") + "/numbrel-batch-fuzz-XXXXXX";
    if (mkdtemp(scratchFolder.data()) == nullptr)
        Fail("cannot make the scratch folder");
    std::atexit(RemoveScratchFolder);
    if (PlatformOpenRegistry((scratchFolder + "/registry.db").c_str()) != ERROR_SUCCESS)
        Fail("cannot open the scratch registry");
    // The module is instrumented too: libFuzzer keeps writing its coverage counters, so it stays
    // mapped for the whole run whatever the host loads and frees.
    if (LoadLibraryA(NUMBREL_MODULE_PATH) == nullptr)
        Fail("cannot load the module");
    std::string out;
    if (RunHost({"register", NUMBREL_MODULE_PATH}, out) != numbrel::ExitSuccess)
        Fail("cannot register the component");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const bool early = (data[0] & 1) != 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string input = scratchFolder + "/input.txt";
    if (!WriteFile(input, text))
        Fail("cannot write the batch file");
    std::string out;
    const int exitCode =
        RunHost(early ? numbrel::Arguments{"batch", "--early", input} : numbrel::Arguments{"batch", input}, out);

    if (!out.empty() && out.back() != '\n')
        Fail("the last answer has no line end");
    size_t answerStart = 0;
    size_t lineStart = 0;
    bool anyError = false;
    while (lineStart < text.size()) {
        size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string_view::npos)
            lineEnd = text.size();
        if (answerStart >= out.size())
            Fail("an input line has no answer");
        const size_t answerEnd = out.find('\n', answerStart);
        const std::string_view answer(out.data() + answerStart, answerEnd - answerStart);
        const bool error = answer.substr(0, 8) == "error 0x";
        anyError = anyError || error;
        if (text.substr(lineStart, lineEnd - lineStart).find('\0') != std::string_view::npos && !error)
            Fail("a line holding a NUL was answered as if it did not");
        answerStart = answerEnd + 1;
        lineStart = lineEnd + 1;
    }
    if (answerStart != out.size())
        Fail("more answers than input lines");
    if (exitCode != (anyError ? numbrel::ExitFailure : numbrel::ExitSuccess))
        Fail("the exit code does not say whether a line failed");
    return 0;
}
