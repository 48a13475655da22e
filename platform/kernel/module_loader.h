// The module list, as the other parts of the platform see it.
#pragma once

#include <windows.h>

#include <string>

namespace platform {

// The full path of a loaded module's file (null: the executable). Empty for a handle that
// names no loaded module (data-file handles included).
std::string ModuleFilePath(HMODULE module);

}  // namespace platform
