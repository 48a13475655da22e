// Runs every input as a registration script, registering and then unregistering it, against a
// scratch registry file; inputs with bytes above 0x80 run again under the double-byte code page
// 932. Every root holds another program's class beneath CLSID and type library beneath TypeLib:
// a script that does not name them must leave them in place, since "ForceRemove" and "Delete"
// never remove the shared keys, whatever the spelling, or the run aborts. After each input the
// scratch registry is emptied of everything else so that it stays small.
#include "RegistryScriptParser.h"
#include <ReplacementMap.h>

#include <numbrel_owners.h>
#include <numbrel_platform.h>
#include <numbrel_registry.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

using numbrel::UniqueRegistryKey;

const HKEY kRoots[] = {HKEY_CLASSES_ROOT,     HKEY_CURRENT_USER,   HKEY_LOCAL_MACHINE, HKEY_USERS,
                       HKEY_PERFORMANCE_DATA, HKEY_CURRENT_CONFIG, HKEY_DYN_DATA};

ReplacementMap variables;
std::string scratchFolder;

// Room for any name that a script can produce, so that nothing escapes the clean-up.
const DWORD kNameRoom = 1024;

// Another program's entries beneath the shared keys of every root, under a name that scripts do
// not contain. They stay from one input to the next.
const char16_t* const kForeignEntries[] = {u"CLSID\\{F0E1D2C3-Foreign}", u"TypeLib\\{F0E1D2C3-Foreign}\\1.0"};

bool SameName(std::u16string_view a, std::u16string_view b)
{
    const auto fold = [](char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - u'a' + u'A') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char16_t x, char16_t y) { return fold(x) == fold(y); });
}

// Whether the key at `path` (beneath a root) is a foreign entry or one of the keys above one.
bool IsForeign(std::u16string_view path)
{
    for (std::u16string_view entry : kForeignEntries) {
        if (path.size() <= entry.size() && SameName(entry.substr(0, path.size()), path) &&
            (path.size() == entry.size() || entry[path.size()] == u'\\'))
            return true;
    }
    return false;
}

void AddForeignEntries()
{
    for (HKEY root : kRoots) {
        for (const char16_t* path : kForeignEntries) {
            UniqueRegistryKey key;
            if (RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.Put(), nullptr) !=
                ERROR_SUCCESS) {
                std::fprintf(stderr, "cannot write the scratch registry\n");
                std::abort();
            }
        }
    }
}

bool NamesForeignEntries(const std::string& script)
{
    std::string folded = script;
    for (char& c : folded)
        c = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    return folded.find("foreign") != std::string::npos;
}

void CheckForeignEntries()
{
    for (HKEY root : kRoots) {
        for (const char16_t* path : kForeignEntries) {
            UniqueRegistryKey key;
            if (RegOpenKeyExW(root, path, 0, KEY_READ, key.Put()) != ERROR_SUCCESS) {
                std::fprintf(stderr, "the script removed a shared key's entry that it does not name\n");
                std::abort();
            }
        }
    }
}

void EraseContents(HKEY key, const std::u16string& path);

// Empties the subkey `name` of `key`, at `subpath`, and closes it again so that it can be deleted.
void EraseSubkeyContents(HKEY key, const WCHAR* name, const std::u16string& subpath)
{
    UniqueRegistryKey subkey;
    if (RegOpenKeyExW(key, name, 0, KEY_ALL_ACCESS, subkey.Put()) == ERROR_SUCCESS)
        EraseContents(subkey.Get(), subpath);
}

// Removes everything beneath `key`, which is at `path` beneath its root (values of `key` included),
// but not `key` itself and not the foreign entries. Wide names, because a narrow name that does
// not convert in the ANSI code page cannot name its key again.
void EraseContents(HKEY key, const std::u16string& path)
{
    WCHAR name[kNameRoom];
    DWORD length = kNameRoom;
    DWORD index = 0;
    while (RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
        const std::u16string subpath = path.empty() ? std::u16string(name) : path + u"\\" + name;
        EraseSubkeyContents(key, name, subpath);
        if (IsForeign(subpath)) {
            ++index;
        } else if (RegDeleteKeyW(key, name) != ERROR_SUCCESS) {
            std::fprintf(stderr, "cannot empty the scratch registry\n");
            std::abort();
        }
        length = kNameRoom;
    }
    length = kNameRoom;
    while (RegEnumValueW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
        if (RegDeleteValueW(key, name) != ERROR_SUCCESS) {
            std::fprintf(stderr, "cannot remove a value of the scratch registry\n");
            std::abort();
        }
        length = kNameRoom;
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
    const bool named = NamesForeignEntries(script);
    if (!named)
        CheckForeignEntries();
    for (HKEY root : kRoots)
        EraseContents(root, u"");
    if (named)
        AddForeignEntries();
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
    AddForeignEntries();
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
