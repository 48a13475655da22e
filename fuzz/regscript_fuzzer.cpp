// Runs every input as a registration script, registering and then unregistering it, against a
// scratch registry file; inputs with bytes above 0x80 run again under the double-byte code page
// 932. After each input the scratch registry is emptied so that it stays small.
#include "RegistryScriptParser.h"
#include "ReplacementMap.h"

#include <numbrel_platform.h>
#include <numbrel_registry.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

const HKEY Roots[] = {HKEY_CLASSES_ROOT,     HKEY_CURRENT_USER,   HKEY_LOCAL_MACHINE, HKEY_USERS,
                      HKEY_PERFORMANCE_DATA, HKEY_CURRENT_CONFIG, HKEY_DYN_DATA};

ReplacementMap variables;
std::string scratchFolder;

// Room for any name that a script can produce, so that nothing escapes the clean-up.
const DWORD NameRoom = 1024;

// Removes everything beneath `key` (values of `key` included) but not `key` itself. Wide names,
// because a narrow name that does not convert in the ANSI code page cannot name its key again.
void EraseContents(HKEY key)
{
    WCHAR name[NameRoom];
    DWORD length = NameRoom;
    while (RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
        HKEY subkey = nullptr;
        if (RegOpenKeyExW(key, name, 0, KEY_ALL_ACCESS, &subkey) == ERROR_SUCCESS) {
            EraseContents(subkey);
            RegCloseKey(subkey);
        }
        if (RegDeleteKeyW(key, name) != ERROR_SUCCESS) {
            std::fprintf(stderr, "cannot empty the scratch registry\n");
            std::abort();
        }
        length = NameRoom;
    }
    length = NameRoom;
    while (RegEnumValueW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
        if (RegDeleteValueW(key, name) != ERROR_SUCCESS) {
            std::fprintf(stderr, "cannot remove a value of the scratch registry\n");
            std::abort();
        }
        length = NameRoom;
    }
}

void RemoveScratchFolder()
{
    for (const char* file : {"/registry.db", "/registry.db-wal", "/registry.db-shm", "/registry.db-journal"})
        unlink((scratchFolder + file).c_str());
    rmdir(scratchFolder.c_str());
}

void Run(const std::string& script)
{
    RegistryScriptParser parser(&variables);
    parser.RunScript(script.c_str(), TRUE);
    parser.RunScript(script.c_str(), FALSE);
    for (HKEY root : Roots)
        EraseContents(root);
}

}  // namespace

// Registry calls free large blocks at a high rate; with the default quarantine of 256 MB every
// new block is fresh memory, which makes the run four times slower. Blocks freed within the last
// 32 MB are still caught on use.
extern "C" const char* __asan_default_options()
{
    return "quarantine_size_mb=32";
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const char* temporary = std::getenv("TMPDIR");
    scratchFolder = std::string(temporary != nullptr ? temporary : "/tmp") + "/numbrel-regscript-fuzz-XXXXXX";
    if (mkdtemp(scratchFolder.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    std::atexit(RemoveScratchFolder);
    const std::string path = scratchFolder + "/registry.db";
    if (PlatformOpenRegistry(path.c_str()) != ERROR_SUCCESS) {
        std::fprintf(stderr, "cannot open the scratch registry %s\n", path.c_str());
        std::abort();
    }
    variables.AddVariable(u"Module", u"/opt/numbrel/lib/Numbrel.so");
    variables.AddVariable(u"Quote", u"it''s");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The script is the text up to the first NUL, as a loaded resource would be.
    const std::string script(reinterpret_cast<const char*>(data), size);
    Run(script.c_str());
    bool highBytes = false;
    for (unsigned char byte : script)
        highBytes = highBytes || byte >= 0x80;
    if (highBytes) {
        PlatformSetAnsiCodePage(932);
        Run(script.c_str());
        PlatformSetAnsiCodePage(1252);
    }
    return 0;
}
