/*
 * Checks the mapping between class ids and ProgIDs through HKEY_CLASSES_ROOT, in a fresh registry
 * store for each test. ProgIDFromCLSID reads the class's ProgID key into task memory.
 * CLSIDFromProgID reads a ProgID's CLSID value and follows CurVer links. CLSIDFromString takes
 * braced text or falls back to a ProgID. Each failing lookup is also checked to reset its
 * out-value.
 */
#include "class_registry_fixture.h"

#include <numbrel_platform.h>

#include <string>

namespace {

// {11111111-2222-3333-4444-555566667777} and {AAAAAAAA-BBBB-CCCC-DDDD-EEEEFFFF0000}
constexpr CLSID versionOne = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x66, 0x66, 0x77, 0x77}};
constexpr CLSID versionTwo = {0xAAAAAAAA, 0xBBBB, 0xCCCC, {0xDD, 0xDD, 0xEE, 0xEE, 0xFF, 0xFF, 0x00, 0x00}};
const std::string versionOneText = "{11111111-2222-3333-4444-555566667777}";
const std::string versionTwoText = "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEFFFF0000}";

using ProgIds = class_registry::Test;
using class_registry::ClassKey;
using class_registry::SetClassKey;

// Widens byte by byte, so it is right only for ASCII text, which is all that these tests pass.
std::u16string Wide(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

TEST_F(ProgIds, ProgIDFromCLSIDGivesTheRegisteredProgIDInTaskMemory)
{
    SetClassKey(ClassKey(versionOne, "ProgID"), "Test.Value.1");
    LPOLESTR progId = nullptr;
    ASSERT_EQ(ProgIDFromCLSID(versionOne, &progId), S_OK);
    ASSERT_NE(progId, nullptr);
    EXPECT_EQ(std::u16string(progId), u"Test.Value.1");
    CoTaskMemFree(progId);
}

TEST_F(ProgIds, ProgIDFromCLSIDWithoutAProgIDIsClassNotRegistered)
{
    // Of the two classes, versionOne has no key at all, and versionTwo has a ProgID key with no
    // default value. Both count as having no ProgID.
    SetClassKey(ClassKey(versionTwo, "InprocServer32"), "/nowhere/module.so");  // registered, no ProgID
    class_registry::CreateClassKey(ClassKey(versionTwo, "ProgID"));             // key without value
    for (const CLSID* classId : {&versionOne, &versionTwo}) {
        // The out-value starts as a non-null sentinel so that the check below shows a failure
        // resets it to null.
        LPOLESTR progId = reinterpret_cast<LPOLESTR>(1);
        EXPECT_EQ(ProgIDFromCLSID(*classId, &progId), REGDB_E_CLASSNOTREG);
        EXPECT_EQ(progId, nullptr);
    }
    EXPECT_EQ(ProgIDFromCLSID(versionOne, nullptr), E_INVALIDARG);
}

TEST_F(ProgIds, ProgIDFromCLSIDOutOfTaskMemory)
{
    SetClassKey(ClassKey(versionOne, "ProgID"), "Test.Value.1");
    LPOLESTR progId = reinterpret_cast<LPOLESTR>(1);
    // A countdown of zero makes the very next task-memory allocation fail. Failures are switched
    // off again right after the call, so only this call sees them.
    PlatformFailAllocationsAfter(0);
    const HRESULT result = ProgIDFromCLSID(versionOne, &progId);
    PlatformFailAllocationsAfter(-1);
    EXPECT_EQ(result, E_OUTOFMEMORY);
    EXPECT_EQ(progId, nullptr);
}

TEST_F(ProgIds, CLSIDFromProgIDFollowsCurVer)
{
    SetClassKey("Test.Value\\CLSID", versionOneText);
    SetClassKey("Test.Value\\CurVer", "Test.Value.2");
    SetClassKey("Test.Value.1\\CLSID", versionOneText);
    SetClassKey("Test.Value.2\\CLSID", versionTwoText);
    SetClassKey("Test.Dangling\\CLSID", versionOneText);
    SetClassKey("Test.Dangling\\CurVer", "Test.Dangling.9");  // names no registered ProgID
    SetClassKey("Test.Chain\\CurVer", "Test.Value");          // two links to version two
    SetClassKey("Test.LoopA\\CLSID", versionOneText);
    SetClassKey("Test.LoopA\\CurVer", "Test.LoopB");
    SetClassKey("Test.LoopB\\CurVer", "Test.LoopA");
    SetClassKey("Test.Self\\CLSID", versionTwoText);
    SetClassKey("Test.Self\\CurVer", "test.self");

    const struct {
        const char* progId;
        const CLSID* classId;
    } cases[] = {
        {"Test.Value.1", &versionOne},
        {"Test.Value", &versionTwo},  // the current version's class, not the ProgID's own
        {"test.VALUE", &versionTwo},  // ProgIDs compare without regard to case
        {"Test.Dangling", &versionOne},
        {"Test.Chain", &versionTwo},
        {"Test.LoopA", &versionOne},  // a loop of CurVer links ends at the first CLSID
        {"Test.Self", &versionTwo},
    };
    // Traces: Test.Chain leads to Test.Value, whose CurVer leads to Test.Value.2 and its CLSID,
    // versionTwo. Test.LoopA leads to Test.LoopB and back again, so the walk stops at LoopA's own
    // CLSID. Test.Dangling's CurVer finds nothing, so its own CLSID is used. Test.Self's CurVer
    // names itself in other case.
    for (const auto& test : cases) {
        // Each out-value starts as the other class, so a call that writes nothing cannot pass.
        CLSID classId = versionOne == *test.classId ? versionTwo : versionOne;
        EXPECT_EQ(CLSIDFromProgID(Wide(test.progId).c_str(), &classId), S_OK) << test.progId;
        EXPECT_EQ(classId, *test.classId) << test.progId;
    }
}

TEST_F(ProgIds, CLSIDFromProgIDOfAnUnknownOrBrokenProgIDIsAnInvalidClassString)
{
    SetClassKey("Test.NoClass\\Other", "x");
    SetClassKey("Test.BadText\\CLSID", "{11111111-2222-3333-4444-55556666777}");
    SetClassKey("Test.Braceless\\CLSID", "11111111-2222-3333-4444-555566667777");
    SetClassKey("Test.Number\\CLSID", "1234", REG_DWORD);
    // Cases: no key, a key without CLSID, text one digit short, text without braces, a DWORD where
    // a string belongs, an empty name, and a key path in place of a ProgID.
    for (const char* progId :
         {"Test.Missing", "Test.NoClass", "Test.BadText", "Test.Braceless", "Test.Number", "", "Test.BadText\\CLSID"}) {
        CLSID classId = versionOne;
        EXPECT_EQ(CLSIDFromProgID(Wide(progId).c_str(), &classId), CO_E_CLASSSTRING) << progId;
        // Every failure also writes CLSID_NULL over the preset value.
        EXPECT_EQ(classId, CLSID_NULL) << progId;
    }
    CLSID classId;
    EXPECT_EQ(CLSIDFromProgID(nullptr, &classId), E_INVALIDARG);
    EXPECT_EQ(CLSIDFromProgID(u"Test.Missing", nullptr), E_INVALIDARG);
}

TEST_F(ProgIds, CLSIDFromStringTakesTheBracedFormOrAProgID)
{
    SetClassKey("Test.Value.1\\CLSID", versionOneText);
    const struct {
        const char* text;
        HRESULT result;
        const CLSID* classId;
    } cases[] = {
        {"{AAAAAAAA-BBBB-CCCC-DDDD-EEEEFFFF0000}", S_OK, &versionTwo},
        {"{aaaaaaaa-bbbb-cccc-dddd-eeeeffff0000}", S_OK, &versionTwo},
        {"Test.Value.1", S_OK, &versionOne},
        {"{AAAAAAAA-BBBB-CCCC-DDDD-EEEEFFFF000}", CO_E_CLASSSTRING, &CLSID_NULL},
        {"{AAAAAAAA-BBBB-CCCC-DDDD-EEEEFFFF0000", CO_E_CLASSSTRING, &CLSID_NULL},
        {"AAAAAAAA-BBBB-CCCC-DDDD-EEEEFFFF0000", CO_E_CLASSSTRING, &CLSID_NULL},
        {"Test.Value.7", CO_E_CLASSSTRING, &CLSID_NULL},
        {"", CO_E_CLASSSTRING, &CLSID_NULL},
    };
    for (const auto& test : cases) {
        CLSID classId = versionOne == *test.classId ? versionTwo : versionOne;
        EXPECT_EQ(CLSIDFromString(Wide(test.text).c_str(), &classId), test.result) << test.text;
        EXPECT_EQ(classId, *test.classId) << test.text;
    }
    CLSID classId = versionOne;
    // A null string, unlike an empty one, succeeds and gives CLSID_NULL.
    EXPECT_EQ(CLSIDFromString(nullptr, &classId), S_OK);
    EXPECT_EQ(classId, CLSID_NULL);
    EXPECT_EQ(CLSIDFromString(u"Test.Value.1", nullptr), E_INVALIDARG);
}

}  // namespace
