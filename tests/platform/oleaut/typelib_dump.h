// Prints what a loaded type library presents through ITypeLib/ITypeInfo in the line format of
// the shared dumper tlbdump.py (its --dispatch-view output), so that the two can be compared line
// by line. Only the lines both can produce are printed: library, help, typeinfo headers,
// implemented interfaces, variables, functions and dispatch views.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace typelib_test {

std::string Narrow(const OLECHAR* text);
std::string GuidString(const GUID& id);

// The dump of `lib`, one string per line.
std::vector<std::string> DumpTypeLib(ITypeLib* lib);

// The lines of tlbdump.py output that DumpTypeLib also produces.
std::vector<std::string> ComparableLines(const std::string& tlbdumpOutput);

}  // namespace typelib_test
