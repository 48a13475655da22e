// A second process for the store's process tests. Uses the store named by NUMBREL_REGISTRY.
//   registry_writer keys ID COUNT   creates Writers\ID\Key0..COUNT-1, each with two values, and
//                                   adds to the shared key Writers\Shared; exits 0 when every
//                                   call succeeded
//   registry_writer churn           rewrites a large value and creates and removes keys without
//                                   end; writes one byte to standard output after its first
//                                   committed write, so that the parent knows it is writing
#include <numbrel_registry.h>
#include <windows.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr DWORD kPayloadSize = 64 * 1024;

bool Check(LSTATUS result, const char* what)
{
    if (result != ERROR_SUCCESS)
        std::fprintf(stderr, "registry_writer: %s failed with %ld\n", what, long(result));
    return result == ERROR_SUCCESS;
}

int WriteKeys(const std::string& id, int count)
{
    for (int i = 0; i < count; ++i) {
        const std::string path = "Writers\\" + id + "\\Key" + std::to_string(i);
        HKEY key = nullptr;
        if (!Check(
                RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                "create"))
            return 1;
        const DWORD index = DWORD(i);
        const bool written =
            Check(RegSetValueExA(key, "Index", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&index), sizeof index),
                  "set Index") &&
            Check(RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(id.c_str()),
                                 DWORD(id.size() + 1)),
                  "set default");
        RegCloseKey(key);
        if (!written)
            return 1;
        HKEY shared = nullptr;
        if (!Check(RegCreateKeyExA(HKEY_CURRENT_USER, "Writers\\Shared", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                   &shared, nullptr),
                   "create shared"))
            return 1;
        const std::string name = id + "-" + std::to_string(i);
        const bool sharedWritten = Check(
            RegSetValueExA(shared, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&index), sizeof index),
            "set shared");
        RegCloseKey(shared);
        if (!sharedWritten)
            return 1;
    }
    return 0;
}

// Every byte of the payload is the round number's low byte: a torn write would mix two rounds.
int Churn()
{
    HKEY churn = nullptr;
    if (!Check(RegCreateKeyExA(HKEY_CURRENT_USER, "Churn", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &churn, nullptr),
               "create Churn"))
        return 1;
    std::vector<BYTE> payload(kPayloadSize);
    bool announced = false;
    for (unsigned round = 0;; ++round) {
        payload.assign(kPayloadSize, BYTE(round));
        if (!Check(RegSetValueExA(churn, "Payload", 0, REG_BINARY, payload.data(), kPayloadSize), "set Payload"))
            return 1;
        if (!announced) {
            announced = write(STDOUT_FILENO, "w", 1) == 1;
        }
        const std::string path = "Gen" + std::to_string(round) + "\\A\\B\\C";
        HKEY key = nullptr;
        if (!Check(RegCreateKeyExA(churn, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                   "create chain"))
            return 1;
        RegCloseKey(key);
        if (round >= 3) {
            const std::string old = "Gen" + std::to_string(round - 3);
            for (const char* tail : {"\\A\\B\\C", "\\A\\B", "\\A", ""}) {
                // An earlier writer, killed half way through, may have removed part of the chain.
                const LSTATUS removed = RegDeleteKeyA(churn, (old + tail).c_str());
                if (removed != ERROR_FILE_NOT_FOUND && !Check(removed, "delete"))
                    return 1;
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == "keys")
        return WriteKeys(argv[2], std::atoi(argv[3]));
    if (argc == 2 && std::string(argv[1]) == "churn")
        return Churn();
    std::fprintf(stderr, "usage: registry_writer keys ID COUNT | registry_writer churn\n");
    return 2;
}
