// What the test module's DllMain saw, kept in a small library of its own that outlives the
// module, so that a test can read the DLL_PROCESS_DETACH call after the module is gone.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace module_test_log {

struct EntryCall {
    HINSTANCE instance = nullptr;
    DWORD reason = 0;
    bool reservedNull = false;
    std::string fileName;              // GetModuleFileNameA of `instance`, during the call
    BOOL threadCallsDisabled = FALSE;  // DisableThreadLibraryCalls of `instance`, on attach
};

void Record(const EntryCall& call);
std::vector<EntryCall> Calls();
void Clear();

}  // namespace module_test_log
