// Reading the build's fixture files and opening module files for their resources.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

inline Bytes ReadFileBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    EXPECT_TRUE(file.good()) << path;
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::string& path, const Bytes& bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    ASSERT_TRUE(file.good()) << path;
}

// A module file opened as data, closed at the end of the scope.
class DataFile {
public:
    explicit DataFile(const std::string& path)
        : module_(LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE))
    {
        error_ = module_ == nullptr ? GetLastError() : ERROR_SUCCESS;
    }
    ~DataFile()
    {
        if (module_ != nullptr)
            FreeLibrary(module_);
    }
    DataFile(const DataFile&) = delete;
    DataFile& operator=(const DataFile&) = delete;

    HMODULE Get() const { return module_; }
    DWORD OpenError() const { return error_; }

private:
    HMODULE module_;
    DWORD error_;
};

// The bytes of a resource, or an empty vector with `error` set to the last error.
inline Bytes ResourceBytes(HMODULE module, LPCSTR name, LPCSTR type, DWORD* error = nullptr)
{
    SetLastError(ERROR_SUCCESS);
    HRSRC found = FindResourceA(module, name, type);
    if (error != nullptr)
        *error = found == nullptr ? GetLastError() : ERROR_SUCCESS;
    if (found == nullptr)
        return {};
    HGLOBAL loaded = LoadResource(module, found);
    EXPECT_NE(loaded, nullptr);
    const DWORD size = SizeofResource(module, found);
    const auto* data = static_cast<const uint8_t*>(LockResource(loaded));
    if (data == nullptr)
        return {};
    return Bytes(data, data + size);
}
