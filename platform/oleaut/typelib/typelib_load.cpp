// LoadTypeLib and LoadTypeLibEx: a type library file, or the TYPELIB resource 1 of a module
// file opened as data.
#include "oleaut/typelib/typelib_objects.h"

#include <numbrel_owners.h>
#include <windows.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace platform::typelib {
namespace {

// Files larger than this are not type libraries the platform will read.
constexpr long kMaxFileSize = 64L * 1024 * 1024;

// Parses the bytes into a local model and hands that model and `path` to TypeLibrary::Create. On a
// parse failure the error is returned at once and `result` is not written, so callers set it to
// null beforehand.
HRESULT LoadFromBytes(const BYTE* data, size_t size, const OLECHAR* path, TypeLibrary** result)
{
    LibModel model;
    const HRESULT hr = ParseTypeLibrary(data, size, model);
    if (FAILED(hr))
        return hr;
    return TypeLibrary::Create(&model, path, result);
}

// The narrow (ANSI code page) form of a wide path; false when it cannot be made.
bool NarrowPath(const OLECHAR* path, Vector<char>& out)
{
    // Passing -1 as the length makes the first call count the terminating null. That count is used
    // to size `out`, and the second call converts into it. Success needs both calls to agree, so
    // `out` always ends in a null.
    const int needed = WideCharToMultiByte(CP_ACP, 0, path, -1, nullptr, 0, nullptr, nullptr);
    if (needed <= 0)
        return false;
    out.resize(static_cast<size_t>(needed));
    return WideCharToMultiByte(CP_ACP, 0, path, -1, out.data(), needed, nullptr, nullptr) == needed;
}

// The file at `path` for reading when it is a regular file. Opened without waiting, so that a
// FIFO or a device is refused instead of blocking the open.
FILE* OpenRegularFile(const char* path)
{
    // O_CLOEXEC keeps the descriptor out of processes started later. O_NOCTTY stops a terminal
    // device from becoming the controlling terminal before it is refused.
    const int descriptor = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (descriptor < 0)
        return nullptr;
    struct stat status {};
    FILE* file = nullptr;
    if (fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode))
        file = fdopen(descriptor, "rb");
    // Reached when fstat fails, when the file is not regular, or when fdopen fails. In each case
    // the descriptor is still ours to close. On success the FILE owns it, and fclose releases it.
    if (file == nullptr)
        close(descriptor);
    return file;
}

HRESULT LoadFromModule(const char* narrowPath, const OLECHAR* path, TypeLibrary** result)
{
    // The module is freed at every return. The resource bytes live inside it, so they are parsed
    // before this function returns.
    const numbrel::UniqueModule module(LoadLibraryExA(narrowPath, nullptr, LOAD_LIBRARY_AS_DATAFILE));
    if (!module)
        return TYPE_E_CANTLOADLIBRARY;
    HRESULT hr = TYPE_E_CANTLOADLIBRARY;
    // Only the resource of type "TYPELIB" with integer ID 1 is looked at. A module without one
    // gives TYPE_E_CANTLOADLIBRARY.
    HRSRC resource = FindResourceA(module.Get(), MAKEINTRESOURCEA(1), "TYPELIB");
    if (resource != nullptr) {
        HGLOBAL loaded = LoadResource(module.Get(), resource);
        const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
        const DWORD size = SizeofResource(module.Get(), resource);
        if (bytes != nullptr)
            hr = LoadFromBytes(static_cast<const BYTE*>(bytes), size, path, result);
    }
    return hr;
}

}  // namespace

// The first four bytes decide the path. "MSFT" reads the whole file into task memory and parses
// it. "SLTG" is refused. Anything else, including a file shorter than four bytes, is tried as a
// module holding a TYPELIB resource.
HRESULT LoadTypeLibrary(const OLECHAR* path, TypeLibrary** result)
{
    *result = nullptr;
    Vector<char> narrow;
    try {
        if (!NarrowPath(path, narrow))
            return TYPE_E_CANTLOADLIBRARY;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    FILE* file = OpenRegularFile(narrow.data());
    if (file == nullptr)
        return TYPE_E_CANTLOADLIBRARY;
    char magic[4] = {};
    const size_t magicRead = fread(magic, 1, sizeof magic, file);
    if (magicRead == sizeof magic && memcmp(magic, "MSFT", 4) == 0) {
        HRESULT hr = TYPE_E_INVDATAREAD;
        BYTE* data = nullptr;
        // If seeking to the end or ftell fails, `size` stays -1. No branch below runs and
        // TYPE_E_INVDATAREAD is returned.
        long size = -1;
        if (fseek(file, 0, SEEK_END) == 0)
            size = ftell(file);
        // For example, a 70 MiB file gives size 73400320, which is above 67108864, so the result
        // is TYPE_E_SIZETOOBIG and nothing is allocated.
        if (size > kMaxFileSize) {
            hr = TYPE_E_SIZETOOBIG;
        } else if (size >= 0 && fseek(file, 0, SEEK_SET) == 0) {
            data = static_cast<BYTE*>(CoTaskMemAlloc(static_cast<SIZE_T>(size)));
            if (data == nullptr)
                hr = E_OUTOFMEMORY;
            else if (fread(data, 1, static_cast<size_t>(size), file) == static_cast<size_t>(size))
                hr = LoadFromBytes(data, static_cast<size_t>(size), path, result);
        }
        // Runs on every outcome of the MSFT branch. `data` is still null when it was never
        // allocated.
        CoTaskMemFree(data);
        fclose(file);
        return hr;
    }
    // The file is closed before the module path, which opens the file again by name through
    // LoadLibraryExA.
    fclose(file);
    if (magicRead == sizeof magic && memcmp(magic, "SLTG", 4) == 0)
        return TYPE_E_UNSUPFORMAT;
    return LoadFromModule(narrow.data(), path, result);
}

HRESULT LoadTypeLibraryFromMemory(const BYTE* data, size_t size, TypeLibrary** result)
{
    *result = nullptr;
    return LoadFromBytes(data, size, nullptr, result);
}

}  // namespace platform::typelib

using platform::typelib::TypeLibrary;

HRESULT WINAPI LoadTypeLibEx(LPCOLESTR szFile, REGKIND regkind, ITypeLib** pptlib)
{
    // `*pptlib` is cleared before anything else can fail, so every failure after this check leaves
    // it null.
    if (pptlib == nullptr)
        return E_INVALIDARG;
    *pptlib = nullptr;
    if (szFile == nullptr)
        return E_INVALIDARG;
    numbrel::ComPtr<TypeLibrary> lib;
    HRESULT hr = platform::typelib::LoadTypeLibrary(szFile, lib.Put());
    if (FAILED(hr))
        return hr;
    // Only REGKIND_REGISTER registers. Any other value just loads. If registration fails, `lib`
    // releases the library and the error is returned.
    if (regkind == REGKIND_REGISTER) {
        // Registered with the path it was loaded from and that path's folder as help directory.
        size_t cut = 0;
        // `cut` ends up just past the last '\\', '/' or ':'. For "C:\\libs\\a.tlb" it becomes 8,
        // giving the help directory "C:\\libs\\". With no separator it stays 0 and the help
        // directory is an empty string.
        for (size_t i = 0; szFile[i] != 0; ++i) {
            if (szFile[i] == u'\\' || szFile[i] == u'/' || szFile[i] == u':')
                cut = i + 1;
        }
        const numbrel::UniqueBstr path(SysAllocString(szFile));
        const numbrel::UniqueBstr helpDir(SysAllocStringLen(szFile, static_cast<UINT>(cut)));
        // If either string could not be allocated, registration is skipped and E_OUTOFMEMORY is
        // returned.
        hr = path && helpDir ? RegisterTypeLib(lib.Get(), path.Get(), helpDir.Get()) : E_OUTOFMEMORY;
        if (FAILED(hr))
            return hr;
    }
    *pptlib = lib.Detach();
    return S_OK;
}

// Loads with REGKIND_DEFAULT and the same argument checks as LoadTypeLibEx.
HRESULT WINAPI LoadTypeLib(const OLECHAR* szFile, ITypeLib** pptlib)
{
    return LoadTypeLibEx(szFile, REGKIND_DEFAULT, pptlib);
}
