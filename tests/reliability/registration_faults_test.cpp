// DllRegisterServer and DllUnregisterServer of the real module with the registry refusing every
// write from the n-th on, and with task memory failing from the n-th allocation on, for every n
// until the operation gets through. After each attempt the store file is sound, holds nothing that
// a successful registration would not hold, the code is the one the registration rules give, and a
// new registration (and unregistration) gives exactly the usual store.
#include "reliability_support.h"

#include <gtest/gtest.h>
#include <numbrel_platform.h>
#include <numbrel_registry.h>

#include <cstdio>
#include <set>
#include <string>

using namespace reliability;

namespace {

// How far a walk over the failure points may go before the test gives up on it.
constexpr LONG kMaxFailurePoints = 2000;

const char kClassKey[] = "HKCR\\CLSID\\{3F6A2C81-57D4-4E0B-9A1C-6B2E8D4F7A35}";
const char kTypeLibraryKey[] = "HKCR\\TypeLib\\{C41E9B07-2D86-4F53-B7A9-0E5C3D18F264}";

// The keys the registration script writes, besides the roots.
const std::set<std::string> kScriptKeys = {
    "HKCR\\Numbrel.Arithmetic.1",
    "HKCR\\Numbrel.Arithmetic.1\\CLSID",
    "HKCR\\Numbrel.Arithmetic",
    "HKCR\\Numbrel.Arithmetic\\CLSID",
    "HKCR\\Numbrel.Arithmetic\\CurVer",
    "HKCR\\CLSID",
    std::string(kClassKey),
    std::string(kClassKey) + "\\ProgID",
    std::string(kClassKey) + "\\VersionIndependentProgID",
    std::string(kClassKey) + "\\Programmable",
    std::string(kClassKey) + "\\InprocServer32",
    std::string(kClassKey) + "\\TypeLib",
};

bool HasKeyUnder(const Picture& picture, const std::string& prefix)
{
    for (const auto& [path, values] : picture.keys) {
        if (path.compare(0, prefix.size(), prefix) == 0)
            return true;
    }
    return false;
}

// The part of `picture` that the script wrote (its keys, with their values).
Picture ScriptPart(const Picture& picture)
{
    Picture part;
    for (const auto& [path, values] : picture.keys) {
        if (kScriptKeys.count(path) != 0)
            part.keys[path] = values;
    }
    return part;
}

// Whether every key the script writes is there (values the store refused may be missing: a value
// that cannot be written stops nothing).
bool HasScriptKeys(const Picture& picture)
{
    for (const std::string& key : kScriptKeys) {
        if (picture.keys.count(key) == 0)
            return false;
    }
    return true;
}

std::string Hex(HRESULT code)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", unsigned(code));
    return text;
}

// The codes seen in a walk, for its summary line.
std::string CodeList(const std::set<HRESULT>& codes)
{
    std::string list;
    for (HRESULT code : codes)
        list += Hex(code) + " ";
    return list;
}

class RegistrationFaults : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_NE(Module().handle, nullptr) << "cannot load " << NUMBREL_MODULE_PATH;
        ASSERT_NE(Module().registerServer, nullptr);
        ASSERT_NE(Module().unregisterServer, nullptr);

        // The two stores every attempt is compared with: after a clean registration, and after a
        // clean unregistration of it.
        ASSERT_FALSE(OpenFreshStore("reference").empty());
        empty = new Picture(TakePicture());
        ASSERT_EQ(Module().registerServer(), S_OK);
        registered = new Picture(TakePicture());
        ASSERT_EQ(Module().unregisterServer(), S_OK);
        unregistered = new Picture(TakePicture());
    }

    static void TearDownTestSuite()
    {
        delete empty;
        delete registered;
        delete unregistered;
        PlatformCloseRegistry();
    }

    void TearDown() override
    {
        PlatformFailRegistryWritesAfter(-1);
        PlatformFailAllocationsAfter(-1);
    }

    // The store after an interrupted operation: sound, and nothing in it that a successful
    // registration would not have written.
    static void ExpectSoundPartOfRegistration(const std::string& path, const std::string& context)
    {
        EXPECT_EQ(IntegrityCheck(path), "ok") << context;
        const std::string stray = NotContained(TakePicture(), *registered);
        EXPECT_TRUE(stray.empty()) << context << ": keys or values no registration writes:\n" << stray;
    }

    // A clean registration and unregistration afterwards give exactly the usual stores.
    static void ExpectCleanRunsRestoreTheStore(const std::string& context)
    {
        EXPECT_EQ(Module().registerServer(), S_OK) << context;
        EXPECT_EQ(Differences(*registered, TakePicture()), "") << context << ", registered again";
        EXPECT_EQ(Module().unregisterServer(), S_OK) << context;
        EXPECT_EQ(Differences(*unregistered, TakePicture()), "") << context << ", unregistered again";
    }

    static Picture* empty;
    static Picture* registered;
    static Picture* unregistered;
};

Picture* RegistrationFaults::empty = nullptr;
Picture* RegistrationFaults::registered = nullptr;
Picture* RegistrationFaults::unregistered = nullptr;

TEST_F(RegistrationFaults, CleanRegistrationWritesTheScriptAndTheTypeLibraryAndUnregistrationRemovesThem)
{
    std::set<std::string> written;
    for (const auto& [path, values] : registered->keys) {
        if (empty->keys.count(path) == 0)
            written.insert(path);
    }
    for (const std::string& key : kScriptKeys)
        EXPECT_EQ(written.count(key), 1u) << key;
    EXPECT_TRUE(HasKeyUnder(*registered, kTypeLibraryKey));
    for (const std::string& key : written) {
        EXPECT_TRUE(kScriptKeys.count(key) != 0 || key.rfind(kTypeLibraryKey, 0) == 0 ||
                    key.rfind("HKCR\\Interface\\", 0) == 0 || key == "HKCR\\TypeLib" || key == "HKCR\\Interface")
            << "written by neither the script nor the type library registration: " << key;
    }
    EXPECT_EQ(registered->keys.at(std::string(kClassKey) + "\\InprocServer32").at("ThreadingModel").type,
              DWORD(REG_SZ));

    // Unregistration leaves only CLSID (marked NoRemove) of what the script wrote, and no
    // registration of the type library's version.
    for (const std::string& key : kScriptKeys) {
        if (key != "HKCR\\CLSID") {
            EXPECT_EQ(unregistered->keys.count(key), 0u) << key;
        }
    }
    EXPECT_EQ(unregistered->keys.count("HKCR\\CLSID"), 1u);
    EXPECT_FALSE(HasKeyUnder(*unregistered, std::string(kTypeLibraryKey) + "\\1.0"));
}

// Writes refused from the n-th on, into an empty store and over an existing registration. A key
// that cannot be created fails the script with DISP_E_EXCEPTION; values that cannot be written
// and subtrees that cannot be removed stop nothing, so the script can also get through and the
// type library's registration then fails with its own code.
TEST_F(RegistrationFaults, RegistrationWithWritesRefusedAtEveryPoint)
{
    for (const bool overExisting : {false, true}) {
        bool succeeded = false;
        std::set<HRESULT> codes;
        LONG n = 0;
        for (; n < kMaxFailurePoints && !succeeded; ++n) {
            const std::string context = std::string(overExisting ? "over a registration" : "into an empty store") +
                                        ", writes refused after " + std::to_string(n);
            const std::string path = OpenFreshStore("refused-writes");
            ASSERT_FALSE(path.empty());
            if (overExisting) {
                ASSERT_EQ(Module().registerServer(), S_OK);
            }
            PlatformFailRegistryWritesAfter(n);
            const HRESULT code = Module().registerServer();
            PlatformFailRegistryWritesAfter(-1);
            const Picture after = TakePicture();
            if (code == S_OK) {
                succeeded = true;
                EXPECT_EQ(Differences(*registered, after), "") << context;
                continue;
            }
            codes.insert(code);
            ExpectSoundPartOfRegistration(path, context);
            if (code == DISP_E_EXCEPTION) {
                // The script failed, so the type library was not registered by this attempt.
                if (!overExisting) {
                    EXPECT_FALSE(HasKeyUnder(after, std::string(kTypeLibraryKey) + "\\1.0"))
                        << context << ": the type library is registered although the script failed";
                }
            } else {
                EXPECT_EQ(HRESULT_FACILITY(code), FACILITY_DISPATCH) << context << ": " << Hex(code);
                EXPECT_TRUE(HasScriptKeys(after)) << context << ": the type library's registration failed with "
                                                  << Hex(code) << " although a key of the script is missing";
            }
            ExpectCleanRunsRestoreTheStore(context);
        }
        EXPECT_TRUE(succeeded) << "registration never got through";
        std::printf("registration %s: %ld write failure points; codes: %s\n",
                    overExisting ? "over a registration" : "into an empty store", long(n), CodeList(codes).c_str());
    }
}

// Unregistration with writes refused from the n-th on always reports S_OK and removes only what
// registration wrote; whatever it leaves, unregistering again removes, so that the store is
// exactly the usual unregistered one.
TEST_F(RegistrationFaults, UnregistrationWithWritesRefusedAtEveryPoint)
{
    bool complete = false;
    LONG n = 0;
    for (; n < kMaxFailurePoints && !complete; ++n) {
        const std::string context = "writes refused after " + std::to_string(n);
        const std::string path = OpenFreshStore("refused-removals");
        ASSERT_FALSE(path.empty());
        ASSERT_EQ(Module().registerServer(), S_OK);
        PlatformFailRegistryWritesAfter(n);
        EXPECT_EQ(Module().unregisterServer(), S_OK) << context;
        PlatformFailRegistryWritesAfter(-1);
        const Picture after = TakePicture();
        complete = after == *unregistered;
        ExpectSoundPartOfRegistration(path, context);
        const std::string removedTooMuch = NotContained(*unregistered, after);
        EXPECT_TRUE(removedTooMuch.empty()) << context << ": removed what unregistration keeps:\n" << removedTooMuch;
        EXPECT_EQ(Module().unregisterServer(), S_OK) << context;
        EXPECT_EQ(Differences(*unregistered, TakePicture()), "") << context << ", unregistered a second time";
        ExpectCleanRunsRestoreTheStore(context);
    }
    EXPECT_TRUE(complete) << "unregistration never got through";
    std::printf("unregistration: %ld write failure points\n", long(n));
}

// Task memory failing from the n-th allocation on. A failure in the script undoes its root block
// (so the script's keys are gone again but CLSID, which is never removed); a failure in the type
// library's registration leaves the script's entries complete. Either way the code is a failure
// code and nothing leaks.
TEST_F(RegistrationFaults, RegistrationWithAllocationsFailingAtEveryPoint)
{
    bool succeeded = false;
    std::set<HRESULT> codes;
    LONG n = 0;
    for (; n < kMaxFailurePoints && !succeeded; ++n) {
        const std::string context = "allocations failing after " + std::to_string(n);
        const std::string path = OpenFreshStore("failed-allocations");
        ASSERT_FALSE(path.empty());
        PlatformFailAllocationsAfter(n);
        const HRESULT code = Module().registerServer();
        PlatformFailAllocationsAfter(-1);
        const Picture after = TakePicture();
        if (code == S_OK) {
            succeeded = true;
            EXPECT_EQ(Differences(*registered, after), "") << context;
            continue;
        }
        codes.insert(code);
        ExpectSoundPartOfRegistration(path, context);
        if (ScriptPart(after) == ScriptPart(*registered)) {
            // The script got through; the type library's registration failed.
            EXPECT_TRUE(code == E_OUTOFMEMORY || HRESULT_FACILITY(code) == FACILITY_DISPATCH)
                << context << ": " << Hex(code);
        } else {
            // The script failed before it wrote anything, or its root block was undone: either way
            // nothing of it is left but CLSID, which is never removed.
            EXPECT_TRUE(code == E_OUTOFMEMORY || code == DISP_E_EXCEPTION) << context << ": " << Hex(code);
            Picture undone = *empty;
            undone.keys["HKCR\\CLSID"];
            EXPECT_TRUE(after == *empty || after == undone) << context << ": the failed root block is not undone:\n"
                                                            << Differences(undone, after);
        }
        ExpectCleanRunsRestoreTheStore(context);
    }
    EXPECT_TRUE(succeeded) << "registration never got through";
    std::printf("registration: %ld allocation failure points; codes: %s\n", long(n), CodeList(codes).c_str());
}

TEST_F(RegistrationFaults, UnregistrationWithAllocationsFailingAtEveryPoint)
{
    bool complete = false;
    LONG n = 0;
    for (; n < kMaxFailurePoints && !complete; ++n) {
        const std::string context = "allocations failing after " + std::to_string(n);
        const std::string path = OpenFreshStore("failed-allocations-removal");
        ASSERT_FALSE(path.empty());
        ASSERT_EQ(Module().registerServer(), S_OK);
        PlatformFailAllocationsAfter(n);
        EXPECT_EQ(Module().unregisterServer(), S_OK) << context;
        PlatformFailAllocationsAfter(-1);
        complete = TakePicture() == *unregistered;
        ExpectSoundPartOfRegistration(path, context);
        ExpectCleanRunsRestoreTheStore(context);
    }
    EXPECT_TRUE(complete) << "unregistration never got through";
    std::printf("unregistration: %ld allocation failure points\n", long(n));
}

// A key the script needs that cannot be created (CLSID read-only): the root block is undone, so
// the ProgID keys written before it are removed again, and DISP_E_EXCEPTION is reported.
TEST_F(RegistrationFaults, AKeyThatCannotBeCreatedUndoesTheRootBlock)
{
    const std::string path = OpenFreshStore("read-only");
    ASSERT_FALSE(path.empty());
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, "CLSID", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    const Picture before = TakePicture();
    ASSERT_EQ(PlatformSetRegistryKeyReadOnly(HKEY_CLASSES_ROOT, "CLSID", TRUE), ERROR_SUCCESS);
    EXPECT_EQ(Module().registerServer(), DISP_E_EXCEPTION);
    EXPECT_EQ(Differences(before, TakePicture()), "");
    ASSERT_EQ(PlatformSetRegistryKeyReadOnly(HKEY_CLASSES_ROOT, "CLSID", FALSE), ERROR_SUCCESS);
    ExpectCleanRunsRestoreTheStore("after CLSID is writable again");
    EXPECT_EQ(IntegrityCheck(path), "ok");
}

}  // namespace
