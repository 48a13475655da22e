/*
 * Gives the reliability tests their shared setup and checks. Module and ScratchFolder each build
 * their value once, on first call, and keep it for the whole process. OpenFreshStore deletes any
 * earlier store file of the given name in the scratch folder before opening it. TakePicture walks
 * every registry root recursively into a Picture, which Differences and NotContained compare key
 * by key and value by value. IntegrityCheck reads the store file through SQLite directly.
 */
#include "reliability_support.h"

#include <temporary_folder.h>

#include <numbrel_registry.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <vector>

namespace reliability {
namespace {

// Hands back whatever GetProcAddress returns, null included, unchecked, cast through void* to the
// wanted function pointer type.
template <typename Function>
Function Export(HMODULE module, LPCSTR name)
{
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// UTF-16 names as text; units outside ASCII written as \uXXXX, so no conversion can fail.
std::string Readable(const WCHAR* text, DWORD length)
{
    std::string out;
    for (DWORD i = 0; i < length; ++i) {
        if (text[i] >= 0x20 && text[i] < 0x7F) {
            out.push_back(char(text[i]));
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", unsigned(text[i]));
            out += escape;
        }
    }
    return out;
}

void Walk(HKEY key, const std::string& path, Picture& picture)
{
    // Indexing with operator[] records the key even when it has no values, so empty keys still
    // take part in comparisons.
    std::map<std::string, Value>& values = picture.keys[path];
    WCHAR name[16384];
    std::vector<BYTE> data(1 << 16);
    for (DWORD index = 0;; ++index) {
        DWORD nameLength = sizeof name / sizeof name[0];
        DWORD type = 0;
        DWORD size = DWORD(data.size());
        const LSTATUS status = RegEnumValueW(key, index, name, &nameLength, nullptr, &type, data.data(), &size);
        // The listing ends at the first status other than ERROR_SUCCESS.
        if (status != ERROR_SUCCESS)
            break;
        values[Readable(name, nameLength)] = Value{type, std::string(reinterpret_cast<char*>(data.data()), size)};
    }
    // Subkey names are gathered before any subkey is opened, so this key's enumeration finishes
    // before the recursion starts.
    std::vector<std::u16string> subkeys;
    for (DWORD index = 0;; ++index) {
        DWORD nameLength = sizeof name / sizeof name[0];
        if (RegEnumKeyExW(key, index, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        subkeys.emplace_back(name, nameLength);
    }
    for (const std::u16string& subkeyName : subkeys) {
        HKEY subkey = nullptr;
        if (RegOpenKeyExW(key, subkeyName.c_str(), 0, KEY_READ, &subkey) != ERROR_SUCCESS) {
            // A subkey that cannot be opened is still recorded, as an empty key whose path carries
            // a marker, so it shows up in comparisons.
            picture.keys[path + "\\" + Readable(subkeyName.data(), DWORD(subkeyName.size())) + " (cannot be opened)"];
            continue;
        }
        Walk(subkey, path + "\\" + Readable(subkeyName.data(), DWORD(subkeyName.size())), picture);
        RegCloseKey(subkey);
    }
}

std::string Describe(const Value& value)
{
    std::ostringstream out;
    out << "type " << value.type << ", " << value.data.size() << " bytes";
    return out.str();
}

}  // namespace

const LoadedModule& Module()
{
    // A function-local static is initialised once, even with several threads calling at the same
    // time. If loading fails, the handle and all four export pointers stay null.
    static const LoadedModule module = [] {
        LoadedModule loaded;
        loaded.handle = LoadLibraryA(NUMBREL_MODULE_PATH);
        if (loaded.handle != nullptr) {
            loaded.registerServer = Export<RegisterFunction>(loaded.handle, "DllRegisterServer");
            loaded.unregisterServer = Export<RegisterFunction>(loaded.handle, "DllUnregisterServer");
            loaded.getClassObject = Export<GetClassObjectFunction>(loaded.handle, "DllGetClassObject");
            loaded.canUnloadNow = Export<CanUnloadNowFunction>(loaded.handle, "DllCanUnloadNow");
        }
        return loaded;
    }();
    return module;
}

const std::string& ScratchFolder()
{
    static const std::string folder = test_support::ProgramFolder("numbrel-reliability").string();
    return folder;
}

std::string OpenFreshStore(const std::string& name)
{
    const std::string path = ScratchFolder() + "/" + name + ".db";
    std::error_code ignored;
    // The SQLite side files are removed too, so no journal or WAL from an earlier run is replayed
    // into the new store. A file that does not exist only sets the ignored error code.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        std::filesystem::remove(path + suffix, ignored);
    // Any result other than ERROR_SUCCESS gives an empty path, which callers test for.
    if (PlatformOpenRegistry(path.c_str()) != ERROR_SUCCESS)
        return std::string();
    return path;
}

Picture TakePicture()
{
    Picture picture;
    // Each root's short name starts every path under it, for example "HKCU\\Software".
    const std::pair<HKEY, const char*> roots[] = {{HKEY_CLASSES_ROOT, "HKCR"},     {HKEY_CURRENT_USER, "HKCU"},
                                                  {HKEY_LOCAL_MACHINE, "HKLM"},    {HKEY_USERS, "HKU"},
                                                  {HKEY_PERFORMANCE_DATA, "HKPD"}, {HKEY_CURRENT_CONFIG, "HKCC"},
                                                  {HKEY_DYN_DATA, "HKDD"}};
    for (const auto& [root, name] : roots)
        Walk(root, name, picture);
    return picture;
}

std::string Differences(const Picture& expected, const Picture& actual)
{
    // A value whose data differs shows up in both sections, described once from each side.
    std::string missing = NotContained(expected, actual);
    std::string extra = NotContained(actual, expected);
    std::string out;
    if (!missing.empty())
        out += "missing or different:\n" + missing;
    if (!extra.empty())
        out += "unexpected or different:\n" + extra;
    return out;
}

std::string NotContained(const Picture& part, const Picture& whole)
{
    std::string out;
    for (const auto& [path, values] : part.keys) {
        const auto key = whole.keys.find(path);
        // A key that is absent is reported once; its values are not listed separately.
        if (key == whole.keys.end()) {
            out += "  key " + path + "\n";
            continue;
        }
        for (const auto& [name, value] : values) {
            const auto other = key->second.find(name);
            if (other == key->second.end())
                out += "  value " + path + " [" + name + "] " + Describe(value) + "\n";
            else if (!(other->second == value))
                out += "  value " + path + " [" + name + "] " + Describe(value) + " against " +
                       Describe(other->second) + "\n";
        }
    }
    return out;
}

std::string IntegrityCheck(const std::string& path)
{
    sqlite3* database = nullptr;
    // The file is opened read-write without SQLITE_OPEN_CREATE, so a missing file gives an error
    // message instead of a new empty database.
    if (sqlite3_open_v2(path.c_str(), &database, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        const std::string message = database != nullptr ? sqlite3_errmsg(database) : "cannot open";
        // SQLite can hand back a handle even when the open fails, so it is closed here; closing a
        // null handle does nothing.
        sqlite3_close(database);
        return message;
    }
    std::string result;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(database, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK) {
        // Each row is one report line, joined with "; ". A sound file gives the single row "ok".
        while (sqlite3_step(statement) == SQLITE_ROW) {
            if (!result.empty())
                result += "; ";
            result += reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        }
    } else {
        result = sqlite3_errmsg(database);
    }
    // Finalising a null statement, left by a failed prepare, does nothing.
    sqlite3_finalize(statement);
    sqlite3_close(database);
    return result;
}

}  // namespace reliability
