// Prints what a loaded type library presents through ITypeLib/ITypeInfo, one line per fact:
// library, help, typeinfo headers, implemented interfaces, variables, functions with their
// vtable offsets, and the dispatch views of dual interfaces. The reviewed views of the sample
// libraries (typelib-samples/*.view) are this output.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace typelib_test {

std::string Narrow(const OLECHAR* text);
std::string GuidString(const GUID& id);

// The dump of `lib`, one string per line.
std::vector<std::string> DumpTypeLib(ITypeLib* lib);

// `text` split into lines, without their line ends.
std::vector<std::string> Lines(const std::string& text);

}  // namespace typelib_test
