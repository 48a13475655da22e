// What the reliability tests share: the module file loaded through the platform's loader, a
// registry store file of their own, the whole store as a comparable picture, and the store file's
// own integrity check.
#pragma once

#include <windows.h>

#include <map>
#include <string>

namespace reliability {

typedef HRESULT(STDAPICALLTYPE* RegisterFunction)();
typedef HRESULT(STDAPICALLTYPE* GetClassObjectFunction)(REFCLSID, REFIID, LPVOID*);
typedef HRESULT(STDAPICALLTYPE* CanUnloadNowFunction)();

// Numbrel.so loaded once for the process, with its four exports.
struct LoadedModule {
    HMODULE handle = nullptr;
    RegisterFunction registerServer = nullptr;
    RegisterFunction unregisterServer = nullptr;
    GetClassObjectFunction getClassObject = nullptr;
    CanUnloadNowFunction canUnloadNow = nullptr;
};
const LoadedModule& Module();

// A temporary folder for this process, removed at exit.
const std::string& ScratchFolder();

// Opens a new, empty store file in the scratch folder and returns its path.
std::string OpenFreshStore(const std::string& name);

// One registry value as stored: type and data bytes.
struct Value {
    DWORD type;
    std::string data;
    bool operator==(const Value&) const = default;
};

// The whole store: every key, as "ROOT\\path" in the case first written, with its values.
struct Picture {
    std::map<std::string, std::map<std::string, Value>> keys;
    bool operator==(const Picture&) const = default;
};
Picture TakePicture();

// Differences of `actual` against `expected` as readable lines; empty when they are equal.
std::string Differences(const Picture& expected, const Picture& actual);

// Lines naming every key or value of `part` that `whole` does not hold with the same data;
// empty when `part` is contained in `whole`.
std::string NotContained(const Picture& part, const Picture& whole);

// SQLite's own check of a store file, read without the platform: "ok" when the file is sound.
std::string IntegrityCheck(const std::string& path);

}  // namespace reliability
