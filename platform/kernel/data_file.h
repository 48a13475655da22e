// Module files opened for their resources only (LoadLibraryExA with LOAD_LIBRARY_AS_DATAFILE):
// the file is read once, its resources indexed, and nothing of it runs. ELF modules carry their
// resources as a compiled .res stream in a section of their own; PE files in their resource
// directory.
#pragma once

#include <windows.h>

namespace platform {

// Opens `path` as a data file. Returns a handle that FindResourceA and its companions accept
// and that only CloseDataFile releases; on failure returns null with the last error set:
// ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND / ERROR_ACCESS_DENIED when the file cannot be
// read, ERROR_BAD_EXE_FORMAT when it is neither a well-formed ELF nor PE file,
// ERROR_NOT_ENOUGH_MEMORY when it does not fit in memory. Thread-safe.
HMODULE OpenDataFile(LPCSTR path);

// True for a handle that OpenDataFile returned and CloseDataFile has not yet closed. Such
// handles have their lowest bit set, as data-file handles on Windows do, so they never equal a
// loaded module's handle.
bool IsDataFile(HMODULE module);

// Closes a data-file handle: TRUE, or FALSE with ERROR_INVALID_HANDLE for anything else.
// Pointers obtained from its resources are invalid afterwards.
BOOL CloseDataFile(HMODULE module);

// For the loader, when a loaded module leaves the process: the resources that FindResourceA read
// from its file on disk are dropped, so that a module loaded later at the same address is read
// afresh. Harmless for handles whose resources were never looked up.
void ForgetModuleResources(HMODULE module);

}  // namespace platform
