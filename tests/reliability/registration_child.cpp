// A client process for the process tests: loads the module and registers and unregisters it
// against the store file it is given.
//   registration_child loop STORE
//       registers and unregisters until it is killed.
//   registration_child race STORE SECONDS COUNT
//       registers and unregisters COUNT times or for SECONDS, whichever ends first; prints the
//       operations done and every code other than S_OK, and exits with 1 when a code is one the
//       registration rules do not give.
#include "reliability_support.h"

#include <numbrel_registry.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

using namespace reliability;

int main(int argc, char** argv)
{
    if (argc < 3 || PlatformOpenRegistry(argv[2]) != ERROR_SUCCESS || Module().registerServer == nullptr) {
        std::fprintf(stderr, "usage: registration_child loop|race STORE [SECONDS COUNT]\n");
        return 2;
    }
    if (std::strcmp(argv[1], "loop") == 0) {
        for (;;) {
            Module().registerServer();
            Module().unregisterServer();
        }
    }
    if (std::strcmp(argv[1], "race") != 0 || argc < 5)
        return 2;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[3]));
    const long count = std::atol(argv[4]);
    std::map<HRESULT, long> registerCodes;
    std::map<HRESULT, long> unregisterCodes;
    long operations = 0;
    for (long i = 0; i < count && std::chrono::steady_clock::now() < end; ++i) {
        ++registerCodes[Module().registerServer()];
        ++unregisterCodes[Module().unregisterServer()];
        operations += 2;
    }
    bool unexpected = false;
    for (const auto& [code, times] : registerCodes) {
        // Another process's walk can remove a key between this walk's steps: a key that cannot be
        // created then fails the script (DISP_E_EXCEPTION), or the type library's registration
        // fails with its own code (facility FACILITY_DISPATCH).
        const bool expected = code == S_OK || code == DISP_E_EXCEPTION || HRESULT_FACILITY(code) == FACILITY_DISPATCH;
        unexpected = unexpected || !expected;
        if (code != S_OK)
            std::printf("register 0x%08X x%ld%s\n", unsigned(code), times, expected ? "" : " (unexpected)");
    }
    for (const auto& [code, times] : unregisterCodes) {
        unexpected = unexpected || code != S_OK;
        if (code != S_OK)
            std::printf("unregister 0x%08X x%ld (unexpected)\n", unsigned(code), times);
    }
    std::printf("operations %ld\n", operations);
    return unexpected ? 1 : 0;
}
