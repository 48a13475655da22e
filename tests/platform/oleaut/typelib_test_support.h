// Shared helpers of the type library tests: the sample libraries built by the test build, files
// in a temporary folder, and a registry store of their own.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace typelib_test {

// Folder holding the .tlb files made by the test build.
std::string SamplesDir();
std::string SamplePath(const char* file);
// The reviewed view of the sample library `name` (typelib-samples/NAME.view in the sources).
std::string ViewPath(const std::string& name);
std::u16string Wide(const std::string& text);

std::vector<uint8_t> ReadBytes(const std::string& path);
std::string ReadText(const std::string& path);
// A new file in the test's temporary folder holding `bytes`; returns its path.
std::string WriteTemp(const std::string& name, const std::vector<uint8_t>& bytes);
std::string TempDir();

HRESULT Load(const std::string& path, ITypeLib** lib);

// Walks everything a library presents; returns the first failure other than the ones a reader
// may answer for data it does not have (E_NOTIMPL, TYPE_E_ELEMENTNOTFOUND...). Every descriptor
// and text is released.
HRESULT WalkLibrary(ITypeLib* lib);

}  // namespace typelib_test
