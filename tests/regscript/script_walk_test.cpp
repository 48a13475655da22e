/*
 * Runs RegistryScriptParser over a fresh registry store for each test, with a ReplacementMap
 * holding a Module variable, and compares sorted Dump pictures of the roots with expected lines.
 * RunScript with TRUE registers: it creates keys, writes values and removes keys marked
 * ForceRemove or Delete, and it undoes a root block that fails. RunScript with FALSE unregisters:
 * it removes listed keys but keeps those marked NoRemove, those after a NoRemove in the same
 * block, and those holding unlisted subkeys. The tests cover the grammar and its error codes,
 * value formats, protected keys, name limits counted in characters under multibyte code pages,
 * nesting depth, and recovery after injected write and allocation failures.
 */
#include "RegistryScriptParser.h"
#include "ReplacementMap.h"
#include "scratch_registry.h"

#include <numbrel_platform.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The component's own registration script, byte for byte: CRLF line ends, tab indentation.
const char kComponentScript[] = "HKCR\r\n"
                                "{\r\n"
                                "\tNumbrel.Arithmetic.1 = s 'Arithmetic Class'\r\n"
                                "\t{\r\n"
                                "\t\tCLSID = s '{3F6A2C81-57D4-4E0B-9A1C-6B2E8D4F7A35}'\r\n"
                                "\t}\r\n"
                                "\tNumbrel.Arithmetic = s 'Arithmetic Class'\r\n"
                                "\t{\r\n"
                                "\t\tCLSID = s '{3F6A2C81-57D4-4E0B-9A1C-6B2E8D4F7A35}'\r\n"
                                "\t\tCurVer = s 'Numbrel.Arithmetic.1'\r\n"
                                "\t}\r\n"
                                "\tNoRemove CLSID\r\n"
                                "\t{\r\n"
                                "\t\tForceRemove {3F6A2C81-57D4-4E0B-9A1C-6B2E8D4F7A35} = s 'Arithmetic Class'\r\n"
                                "\t\t{\r\n"
                                "\t\t\tProgID = s 'Numbrel.Arithmetic.1'\r\n"
                                "\t\t\tVersionIndependentProgID = s 'Numbrel.Arithmetic'\r\n"
                                "\t\t\tForceRemove 'Programmable'\r\n"
                                "\t\t\tInprocServer32 = s '%MODULE%'\r\n"
                                "\t\t\t{\r\n"
                                "\t\t\t\tval ThreadingModel = s 'Apartment'\r\n"
                                "\t\t\t}\r\n"
                                "\t\t\t'TypeLib' = s '{C41E9B07-2D86-4F53-B7A9-0E5C3D18F264}'\r\n"
                                "\t\t}\r\n"
                                "\t}\r\n"
                                "}\r\n";
// Any change to the bytes of the script, even a single line end or tab, stops the build here, so
// kComponentEntries cannot drift from the text it describes.
static_assert(sizeof kComponentScript - 1 == 643, "the registration script is 643 bytes");

using Lines = std::vector<std::string>;

// What the component's script writes into an empty HKEY_CLASSES_ROOT.
const Lines kComponentEntries = {
    "Numbrel.Arithmetic.1",
    "Numbrel.Arithmetic.1 [] = sz:'Arithmetic Class'",
    "Numbrel.Arithmetic.1\\CLSID",
    "Numbrel.Arithmetic.1\\CLSID [] = sz:'{3F6A2C81-57D4-4E0B-9A1C-6B2E8D4F7A35}'",
    "Numbrel.Arithmetic",
    "Numbrel.Arithmetic [] = sz:'Arithmetic Class'",
    "Numbrel.Arithmetic\\CLSID",
    "Numbrel.Arithmetic\\CLSID [] = sz:'{3F6A2C81-57D4-4E0B-9A1C-6B2E8D4F7A35}'",
    "Numbrel.Arithmetic\\CurVer",
    "Numbrel.Arithmetic\\CurVer [] = sz:'Numbrel.Arithmetic.1'",
    "CLSID",
    "CLSID\\{3F6A2C81-57D4-4E0B-9A1C-6B2E8D4F7A35}",
    "CLSID\\{3F6A2C81-57D4-4E0B-9A1C-6B2E8D4F7A35} [] = sz:'Arithmetic Class'",
    "CLSID\\{3F6A2C81-57D4-4E0B-9A1C-6B2E8D4F7A35}\\ProgID",
    "CLSID\\{3F6A2C81-57D4-4E0B-9A1C-6B2E8D4F7A35}\\ProgID [] = sz:'Numbrel.Arithmetic.1'",
    "CLSID\\{3F6A2C81-57D4-4E0B-9A1C-6B2E8D4F7A35}\\VersionIndependentProgID",
    "CLSID\\{3F6A2C81-57D4-4E0B-9A1C-6B2E8D4F7A35}\\VersionIndependentProgID [] = sz:'Numbrel.Arithmetic'",
    "CLSID\\{3F6A2C81-57D4-4E0B-9A1C-6B2E8D4F7A35}\\Programmable",
    "CLSID\\{3F6A2C81-57D4-4E0B-9A1C-6B2E8D4F7A35}\\InprocServer32",
    "CLSID\\{3F6A2C81-57D4-4E0B-9A1C-6B2E8D4F7A35}\\InprocServer32 [] = sz:'/opt/numbrel/lib/Numbrel.so'",
    "CLSID\\{3F6A2C81-57D4-4E0B-9A1C-6B2E8D4F7A35}\\InprocServer32 [ThreadingModel] = sz:'Apartment'",
    "CLSID\\{3F6A2C81-57D4-4E0B-9A1C-6B2E8D4F7A35}\\TypeLib",
    "CLSID\\{3F6A2C81-57D4-4E0B-9A1C-6B2E8D4F7A35}\\TypeLib [] = sz:'{C41E9B07-2D86-4F53-B7A9-0E5C3D18F264}'",
};

// Each test starts on an empty store opened by the base SetUp, with a map that the parsers of
// every run share.
class ScriptWalkTest : public ScratchRegistryTest {
protected:
    void SetUp() override
    {
        ScratchRegistryTest::SetUp();
        // The script writes %MODULE% while the variable is named Module. The map's lookup ignores
        // case, which is what joins the two.
        ASSERT_EQ(variables.AddVariable(u"Module", u"/opt/numbrel/lib/Numbrel.so"), S_OK);
    }

    HRESULT Register(const std::string& script)
    {
        // A new parser is built for every run, sharing only the fixture's map, so nothing held by
        // one run's parser is seen by the next.
        RegistryScriptParser parser(&variables);
        return parser.RunScript(script.c_str(), TRUE);
    }

    HRESULT Unregister(const std::string& script)
    {
        RegistryScriptParser parser(&variables);
        return parser.RunScript(script.c_str(), FALSE);
    }

    ReplacementMap variables;
};

TEST_F(ScriptWalkTest, RegistersTheComponentScriptIntoAnEmptyStore)
{
    ASSERT_EQ(Register(kComponentScript), S_OK);
    // Both sides are sorted because Dump follows the store's enumeration order. The other roots
    // must stay empty, since every item of the script lies under HKCR.
    EXPECT_EQ(Sorted(Dump(HKEY_CLASSES_ROOT)), Sorted(kComponentEntries));
    for (HKEY other : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS})
        EXPECT_TRUE(Dump(other).empty());
}

TEST_F(ScriptWalkTest, RegisteringAgainRewritesTheEntriesAndClearsTheForceRemoveKeys)
{
    ASSERT_EQ(Register(kComponentScript), S_OK);
    // Leftovers beneath the keys marked ForceRemove go; other keys are reused as they are.
    const char* classKey = "CLSID\\{3F6A2C81-57D4-4E0B-9A1C-6B2E8D4F7A35}";
    // The class key is marked ForceRemove, so a subtree added beneath it must disappear on the
    // next registration. So must a subkey under Programmable, which is also marked ForceRemove,
    // and a named value on the class key itself.
    SetString(HKEY_CLASSES_ROOT, (std::string(classKey) + "\\Stale\\Deeper").c_str(), "", "old");
    SetString(HKEY_CLASSES_ROOT, (std::string(classKey) + "\\Programmable\\Stale").c_str(), "", "old");
    SetString(HKEY_CLASSES_ROOT, classKey, "Stale", "old");
    // CurVer's default value is overwritten with the script's text. The Kept value on its parent
    // key, which is not marked ForceRemove, survives and is added to the expected picture.
    SetString(HKEY_CLASSES_ROOT, "Numbrel.Arithmetic\\CurVer", "", "Numbrel.Arithmetic.0");
    SetString(HKEY_CLASSES_ROOT, "Numbrel.Arithmetic", "Kept", "foreign");

    ASSERT_EQ(Register(kComponentScript), S_OK);
    Lines expected = kComponentEntries;
    expected.push_back("Numbrel.Arithmetic [Kept] = sz:'foreign'");
    EXPECT_EQ(Sorted(Dump(HKEY_CLASSES_ROOT)), Sorted(expected));

    // A third run with no stale data gives the same picture, so registering repeatedly is stable.
    ASSERT_EQ(Register(kComponentScript), S_OK);
    EXPECT_EQ(Sorted(Dump(HKEY_CLASSES_ROOT)), Sorted(expected));
}

TEST_F(ScriptWalkTest, UnregisteringLeavesOnlyTheClassTableAndOtherClasses)
{
    // A foreign class under CLSID must survive unregistration, along with the CLSID key that holds
    // it.
    CreateKey(HKEY_CLASSES_ROOT, "CLSID\\{00000000-1111-2222-3333-444444444444}\\InprocServer32");
    ASSERT_EQ(Register(kComponentScript), S_OK);

    const Lines others = {"CLSID", "CLSID\\{00000000-1111-2222-3333-444444444444}",
                          "CLSID\\{00000000-1111-2222-3333-444444444444}\\InprocServer32"};
    ASSERT_EQ(Unregister(kComponentScript), S_OK);
    EXPECT_EQ(Sorted(Dump(HKEY_CLASSES_ROOT)), Sorted(others));
    // The second run finds every key missing and removes nothing.
    ASSERT_EQ(Unregister(kComponentScript), S_OK);
    EXPECT_EQ(Sorted(Dump(HKEY_CLASSES_ROOT)), Sorted(others));
}

TEST_F(ScriptWalkTest, UnregisteringKeepsTheClassTableEvenWhenEmpty)
{
    ASSERT_EQ(Register(kComponentScript), S_OK);
    ASSERT_EQ(Unregister(kComponentScript), S_OK);
    // CLSID is marked NoRemove, so it stays even with no subkeys left. A second run finds nothing
    // else to remove.
    EXPECT_EQ(Dump(HKEY_CLASSES_ROOT), Lines{"CLSID"});
    ASSERT_EQ(Unregister(kComponentScript), S_OK);
    EXPECT_EQ(Dump(HKEY_CLASSES_ROOT), Lines{"CLSID"});
}

TEST_F(ScriptWalkTest, ScriptsThatAreNotValidFailWithTheirCodes)
{
    // The empty script succeeds and writes nothing, while whitespace alone is an error. Parse
    // errors and the unknown variable %Missing% give DISP_E_EXCEPTION. The variable with the long
    // run of N and the odd-length binary text give E_FAIL instead.
    const struct {
        const char* script;
        HRESULT hr;
    } cases[] = {
        {"", S_OK},
        {" ", DISP_E_EXCEPTION},
        {"\r\n\t ", DISP_E_EXCEPTION},
        {"HKCR", DISP_E_EXCEPTION},
        {"HKCR2 { }", DISP_E_EXCEPTION},
        {"HKCR Key", DISP_E_EXCEPTION},
        {"HKCR {", DISP_E_EXCEPTION},
        {"HKCR { Key = s 'x'", DISP_E_EXCEPTION},
        {"HKCR { Key = s", DISP_E_EXCEPTION},
        {"HKCR { Key = q 'x' }", DISP_E_EXCEPTION},
        {"HKCR { Key { val V s 'x' } }", DISP_E_EXCEPTION},
        {"HKCR { Key = s 'unterminated }", DISP_E_EXCEPTION},
        {"HKCR { Key = s '%Missing%' }", DISP_E_EXCEPTION},
        {"HKCR { Key = s '%NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN%' }", E_FAIL},
        {"HKCR { Key = b 'abc' }", E_FAIL},
        {"HKCR { Bad\\Name }", DISP_E_EXCEPTION},
        {"HKCR { ForceRemove Bad\\Name }", DISP_E_EXCEPTION},
        {"HKCR { } HKCU { Key", DISP_E_EXCEPTION},
        {"HKCR { } }", DISP_E_EXCEPTION},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Register(c.script), c.hr) << c.script;
        // Every failing case must leave both roots untouched, whether the failure is found while
        // reading the script or while writing it.
        EXPECT_TRUE(Dump(HKEY_CLASSES_ROOT).empty()) << c.script;
        EXPECT_TRUE(Dump(HKEY_CURRENT_USER).empty()) << c.script;
    }
}

TEST_F(ScriptWalkTest, NoScriptIsAnInvalidArgument)
{
    RegistryScriptParser parser(&variables);
    // A null script is rejected with E_INVALIDARG in both modes.
    EXPECT_EQ(parser.RunScript(nullptr, TRUE), E_INVALIDARG);
    EXPECT_EQ(parser.RunScript(nullptr, FALSE), E_INVALIDARG);
}

TEST_F(ScriptWalkTest, RootBlocksMayFollowEachOtherUnderEveryRootName)
{
    // Root names are accepted in short or long form and without regard to case. "%%" in a text
    // writes one percent sign. A key with neither value nor block, like C, is created empty.
    ASSERT_EQ(Register("hkcu { A = s 'a' } HKEY_CURRENT_USER { B = s '100%%' } HKEY_LOCAL_MACHINE { C }\r\n"), S_OK);
    EXPECT_EQ(Sorted(Dump(HKEY_CURRENT_USER)), Sorted({"A", "A [] = sz:'a'", "B", "B [] = sz:'100%'"}));
    EXPECT_EQ(Dump(HKEY_LOCAL_MACHINE), Lines{"C"});
}

TEST_F(ScriptWalkTest, WritesStringDwordAndBinaryValues)
{
    // The type letters are s for text, d for a 32-bit number given bare or quoted, and b for hex
    // bytes, with the letter's case ignored. Inside quotes, '' gives one quote. As the expected
    // lines show, 4294967296 does not fit in 32 bits and 'not a number' is not a number, so both
    // are written as 0. "zz" becomes a single 00 byte, and an empty b text becomes an empty binary
    // value.
    const char script[] = "HKCU { Values = s '' {\r\n"
                          " val Text = s 'it''s %Module%'\r\n"
                          " val Dword = d 258\r\n"
                          " val Max = d '4294967295'\r\n"
                          " val TooBig = d 4294967296\r\n"
                          " val Words = d 'not a number'\r\n"
                          " val Hex = b 0aFF\r\n"
                          " val Junk = b zz\r\n"
                          " val None = B ''\r\n"
                          " val 'Back\\slash' = S x\r\n"
                          "} }";
    ASSERT_EQ(Register(script), S_OK);
    EXPECT_EQ(Sorted(Dump(HKEY_CURRENT_USER)), Sorted({
                                                   "Values",
                                                   "Values [] = sz:''",
                                                   "Values [Text] = sz:'it's /opt/numbrel/lib/Numbrel.so'",
                                                   "Values [Dword] = dword:0x00000102",
                                                   "Values [Max] = dword:0xffffffff",
                                                   "Values [TooBig] = dword:0x00000000",
                                                   "Values [Words] = dword:0x00000000",
                                                   "Values [Hex] = hex:0a ff",
                                                   "Values [Junk] = hex:00",
                                                   "Values [None] = hex:",
                                                   "Values [Back\\slash] = sz:'x'",
                                               }));
    // Unregistering removes the key with every value, the one with a backslash included.
    ASSERT_EQ(Unregister(script), S_OK);
    EXPECT_TRUE(Dump(HKEY_CURRENT_USER).empty());
}

TEST_F(ScriptWalkTest, AnOddBinaryTextFailsRegistrationButNotUnregistration)
{
    // "abc" has an odd number of hex digits.
    const char script[] = "HKCU { Key { val Odd = b abc } }";
    EXPECT_EQ(Register(script), E_FAIL);
    EXPECT_TRUE(Dump(HKEY_CURRENT_USER).empty()) << "the failed root block is undone";
    CreateKey(HKEY_CURRENT_USER, "Key");
    // The same script unregisters without error and removes the Key made by hand.
    EXPECT_EQ(Unregister(script), S_OK);
    EXPECT_TRUE(Dump(HKEY_CURRENT_USER).empty());
}

TEST_F(ScriptWalkTest, ForceRemoveAndDeleteNeverRemoveTheProtectedKeys)
{
    CreateKey(HKEY_CURRENT_USER, "CLSID\\{Other}");
    CreateKey(HKEY_CURRENT_USER, "A\\TypeLib\\{Lib}");
    CreateKey(HKEY_CURRENT_USER, "Gone\\Deep\\Deeper");
    // ForceRemove on CLSID and Delete on typelib, matched without regard to case, remove nothing,
    // so the other program's class and library stay. Delete Gone removes Gone's whole tree, and
    // the value text after it is not written.
    ASSERT_EQ(Register("HKCU { ForceRemove CLSID { Mine } A { Delete typelib } Delete Gone = s 'skipped' }"), S_OK);
    EXPECT_EQ(Sorted(Dump(HKEY_CURRENT_USER)),
              Sorted({"CLSID", "CLSID\\{Other}", "CLSID\\Mine", "A", "A\\TypeLib", "A\\TypeLib\\{Lib}"}));
}

// The empty key name would stand for the parent key itself: refused in both modes before anything
// is touched, so no spelling walks around the protection of shared keys or reaches a whole root.
TEST_F(ScriptWalkTest, AnEmptyKeyNameIsRefusedAndTouchesNothing)
{
    struct Case {
        bool registerMode;
        const char* script;
    };
    const Case cases[] = {
        {true, "HKCU { NoRemove CLSID { ForceRemove '' } }"},
        {true, "HKCU { NoRemove TypeLib { Delete '' } }"},
        {true, "HKCU { NoRemove TypeLib { Delete '' = s 'x' } }"},
        {true, "HKCU { ForceRemove '' }"},
        {true, "HKCU { Delete '' }"},
        {true, "HKCU { CLSID { '' = s 'written to CLSID' } }"},
        {true, "HKCU { NoRemove Shared { '' { val V = s 'x' } } }"},
        {false, "HKCU { NoRemove Shared { '' } }"},
        {false, "HKCU { NoRemove CLSID { ForceRemove '' } }"},
        {false, "HKCU { '' }"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        // These keys are set up again before each case, so every case starts from the same shared
        // keys.
        SetString(HKEY_CURRENT_USER, "CLSID\\{Other}", "", "another program's class");
        SetString(HKEY_CURRENT_USER, "TypeLib\\{Lib}\\1.0", "", "another program's library");
        CreateKey(HKEY_CURRENT_USER, "Shared");
        const Lines before = Sorted(Dump(HKEY_CURRENT_USER));
        // Both modes must refuse with DISP_E_EXCEPTION and leave the store exactly as it was
        // before.
        EXPECT_EQ(c.registerMode ? Register(c.script) : Unregister(c.script), DISP_E_EXCEPTION);
        EXPECT_EQ(Sorted(Dump(HKEY_CURRENT_USER)), before);
    }
}

TEST_F(ScriptWalkTest, DeleteRemovesInRegisterModeAndIsAKeyItemInUnregisterMode)
{
    SetString(HKEY_CURRENT_USER, "Old\\Sub", "Value", "x");
    // In register mode, Delete removes Old together with its subkey and value. Deleting the
    // missing key Never is not an error.
    ASSERT_EQ(Register("HKCU { Delete Old Delete Never }"), S_OK);
    EXPECT_TRUE(Dump(HKEY_CURRENT_USER).empty());

    CreateKey(HKEY_CURRENT_USER, "Old\\Sub");
    // In unregister mode, Delete is read as an ordinary key item, so Old is removed as a listed
    // key together with its listed subkey Sub.
    ASSERT_EQ(Unregister("HKCU { Delete Old { Sub } }"), S_OK);
    EXPECT_TRUE(Dump(HKEY_CURRENT_USER).empty());
}

TEST_F(ScriptWalkTest, ReservedWordsAfterForceRemoveAreNamesAndTheLaterTestsGoOn)
{
    CreateKey(HKEY_CURRENT_USER, "NoRemove\\Child");
    ASSERT_EQ(Register("HKCU { ForceRemove NoRemove X NoRemove ForceRemove Y }"), S_OK);
    // "ForceRemove NoRemove X" removes a key named NoRemove, then reads X marked NoRemove;
    // "NoRemove ForceRemove" is a key named ForceRemove, followed by the key item Y.
    EXPECT_EQ(Sorted(Dump(HKEY_CURRENT_USER)), Sorted({"X", "ForceRemove", "Y"}));
    // Unregistering keeps all three keys. X and the key named ForceRemove are marked NoRemove, and
    // Y follows a NoRemove in the same block, which the next test shows is kept too.
    ASSERT_EQ(Unregister("HKCU { ForceRemove NoRemove X NoRemove ForceRemove Y }"), S_OK);
    EXPECT_EQ(Sorted(Dump(HKEY_CURRENT_USER)), Sorted({"X", "ForceRemove", "Y"}));
    // Here the first ForceRemove makes the second one a key name, and with no NoRemove present all
    // three listed keys are removed.
    ASSERT_EQ(Unregister("HKCU { X ForceRemove ForceRemove Y }"), S_OK);
    EXPECT_TRUE(Dump(HKEY_CURRENT_USER).empty());
}

TEST_F(ScriptWalkTest, NoRemoveKeepsTheLaterKeysOfItsBlockButNotTheirListedContents)
{
    // First is removed. A is marked NoRemove, so it stays, but its value X and its subkey Inner
    // go. B comes after the NoRemove, so it stays with its default value, while its listed value Y
    // and subkey Sub go.
    const char script[] = "HKCU { First NoRemove A { val X = s 1 Inner } B = s 'b' { val Y = s 2 Sub { } } }";
    ASSERT_EQ(Register(script), S_OK);
    ASSERT_EQ(Unregister(script), S_OK);
    EXPECT_EQ(Sorted(Dump(HKEY_CURRENT_USER)), Sorted({"A", "B", "B [] = sz:'b'"}));
}

TEST_F(ScriptWalkTest, UnregisteringKeepsKeysWithForeignSubkeysAndRemovesTheirListedContents)
{
    const char script[] = "HKCU { Listed = s 'x' { val V = s 1 Child } Plain }";
    ASSERT_EQ(Register(script), S_OK);
    // The foreign subkey keeps Listed and its default value in place, while the listed value V and
    // subkey Child are removed.
    CreateKey(HKEY_CURRENT_USER, "Listed\\Foreign");
    // The script gives no default value for Plain; it goes all the same.
    SetString(HKEY_CURRENT_USER, "Plain", "", "unlisted default");
    ASSERT_EQ(Unregister(script), S_OK);
    EXPECT_EQ(Sorted(Dump(HKEY_CURRENT_USER)), Sorted({"Listed", "Listed [] = sz:'x'", "Listed\\Foreign"}));
}

TEST_F(ScriptWalkTest, KeysHoldingUnlistedNamedValuesAreRemovedWithThem)
{
    // A named value the script does not list does not keep the key.
    SetString(HKEY_CURRENT_USER, "Key", "Unlisted", "x");
    ASSERT_EQ(Unregister("HKCU { Key { val Listed = s 1 } }"), S_OK);
    EXPECT_TRUE(Dump(HKEY_CURRENT_USER).empty());
}

TEST_F(ScriptWalkTest, AMissingKeyHasItsTextReadWithoutRemovingAnything)
{
    CreateKey(HKEY_CURRENT_USER, "Keep");
    SetString(HKEY_CURRENT_USER, "", "V", "root value");
    CreateKey(HKEY_CURRENT_USER, "Present");
    // Had the missing key's block been walked against the root, Keep and V would go.
    ASSERT_EQ(Unregister("HKCU { Missing = s 'x' { Keep { Deeper } val V = s 1 } Present }"), S_OK);
    // Present is removed, while the root value V and the key Keep, which are named only inside
    // Missing's block, remain.
    EXPECT_EQ(Sorted(Dump(HKEY_CURRENT_USER)), Sorted({" [V] = sz:'root value'", "Keep"}));
}

TEST_F(ScriptWalkTest, AFailingSecondRootBlockIsUndoneAndTheFirstStays)
{
    CreateKey(HKEY_CURRENT_USER, "Locked");
    // The read-only Locked key makes creating Child beneath it fail partway through the second
    // block.
    ASSERT_EQ(PlatformSetRegistryKeyReadOnly(HKEY_CURRENT_USER, "Locked", TRUE), ERROR_SUCCESS);
    // An earlier registration left a value in a key of the second block: the undo takes it too.
    SetString(HKEY_CURRENT_USER, "Second\\Sub", "Earlier", "old");

    const char script[] = "HKCU { First = s '1' }\r\n"
                          "HKCU { Second = s '2' { Sub { val V = d 1 } } Locked { Child } After }\r\n"
                          "HKCU { Third }\r\n";
    const Lines expected = {"First", "First [] = sz:'1'", "Locked"};
    // The whole second block is undone: Second goes, including the value an earlier run left, and
    // Third is never reached. First stays, and so does Locked, which existed before.
    EXPECT_EQ(Register(script), DISP_E_EXCEPTION);
    EXPECT_EQ(Sorted(Dump(HKEY_CURRENT_USER)), Sorted(expected));
    // A second run fails the same way and ends with the same picture.
    EXPECT_EQ(Register(script), DISP_E_EXCEPTION);
    EXPECT_EQ(Sorted(Dump(HKEY_CURRENT_USER)), Sorted(expected));
    EXPECT_EQ(PlatformSetRegistryKeyReadOnly(HKEY_CURRENT_USER, "Locked", FALSE), ERROR_SUCCESS);
}

TEST_F(ScriptWalkTest, ValuesOfAKeyThatCanOnlyBeReadAreLostWithoutFailing)
{
    CreateKey(HKEY_CURRENT_USER, "Locked");
    ASSERT_EQ(PlatformSetRegistryKeyReadOnly(HKEY_CURRENT_USER, "Locked", TRUE), ERROR_SUCCESS);
    // Writing values into the read-only key does not fail the run, unlike creating a subkey
    // beneath it. The run reports S_OK and the key holds neither value.
    EXPECT_EQ(Register("HKCU { Locked = s 'x' { val V = s 'y' } }"), S_OK);
    EXPECT_EQ(Dump(HKEY_CURRENT_USER), Lines{"Locked"});
    EXPECT_EQ(PlatformSetRegistryKeyReadOnly(HKEY_CURRENT_USER, "Locked", FALSE), ERROR_SUCCESS);
}

TEST_F(ScriptWalkTest, AKeyNameWithABackslashFailsInBothModes)
{
    // The backslash in the last item fails the run, and the undo removes Good and its value as
    // well.
    EXPECT_EQ(Register("HKCU { Good = s 'x' { val V = s 1 } Bad\\Name }"), DISP_E_EXCEPTION);
    EXPECT_TRUE(Dump(HKEY_CURRENT_USER).empty()) << "the root block is undone";

    CreateKey(HKEY_CURRENT_USER, "Bad\\Name");
    // Unregistering refuses the name too and leaves the two-level key that CreateKey made.
    EXPECT_EQ(Unregister("HKCU { Bad\\Name }"), DISP_E_EXCEPTION);
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, "Bad\\Name"));
}

TEST_F(ScriptWalkTest, DoubleByteKeyNamesWithABackslashTrailByteAreOneLevel)
{
    ASSERT_TRUE(PlatformSetAnsiCodePage(932));
    // U+8868 is 0x95 0x5C, U+30BD is 0x83 0x5C: each trail byte is the byte of a backslash.
    const std::string name = "\x95\x5C\x83\x5C";
    // The same bytes serve as a key name, its default text and a value name.
    const std::string script = "HKCU { '" + name + "' = s '" + name + "' { val " + name + " = s x } }";
    const HRESULT registered = Register(script);
    const Lines dump = Dump(HKEY_CURRENT_USER);
    const HRESULT unregistered = Unregister(script);
    const Lines afterwards = Dump(HKEY_CURRENT_USER);
    // Everything that needs code page 932 runs first. The page is set back before the checks, so
    // the registration below and later tests run under 1252.
    PlatformSetAnsiCodePage(1252);

    EXPECT_EQ(registered, S_OK);
    EXPECT_EQ(Sorted(dump), Sorted({name, name + " [] = sz:'" + name + "'", name + " [" + name + "] = sz:'x'"}));
    EXPECT_EQ(unregistered, S_OK);
    EXPECT_TRUE(afterwards.empty());

    // In Windows-1252 the same bytes hold a backslash.
    EXPECT_EQ(Register(script), DISP_E_EXCEPTION);
    EXPECT_TRUE(Dump(HKEY_CURRENT_USER).empty());
}

// `count` characters of code page 932 of two bytes each (U+3042, 0x82 0xA0).
std::string DoubleByteName(int count)
{
    std::string name;
    for (int i = 0; i < count; ++i)
        name += "\x82\xA0";
    return name;
}

// Key names are limited to 255 characters, as the registry limits them, not to 255 bytes: under a
// double-byte code page a name of up to 510 bytes is registered, removed by "ForceRemove" and
// "Delete" with what lies beneath it, and unregistered under its whole name.
TEST_F(ScriptWalkTest, KeyNamesAreMeasuredInCharactersUnderADoubleByteCodePage)
{
    // 129 and 130 characters are 258 and 260 bytes, just past 255 and 259 bytes. 255 characters
    // (510 bytes) is the longest name accepted. 256 characters, and "a" plus 255 characters (511
    // bytes), are refused.
    const std::string last = DoubleByteName(255);
    const std::string tooLong = DoubleByteName(256);
    struct Case {
        std::string name;
        HRESULT code;
    } const cases[] = {{DoubleByteName(129), S_OK}, {DoubleByteName(130), S_OK},
                       {DoubleByteName(200), S_OK}, {last, S_OK},
                       {tooLong, DISP_E_EXCEPTION}, {"a" + last, DISP_E_EXCEPTION}};
    ASSERT_TRUE(PlatformSetAnsiCodePage(932));
    for (const Case& c : cases) {
        const std::string size = std::to_string(c.name.size()) + " bytes";
        // The name is used both for a key and for its subkey, so every step handles two long names
        // at once.
        const std::string script = "HKCU { '" + c.name + "' = s x { '" + c.name + "' } }";
        EXPECT_EQ(Register(script), c.code) << size;
        if (c.code == S_OK) {
            EXPECT_EQ(Dump(HKEY_CURRENT_USER), Lines({c.name, c.name + " [] = sz:'x'", c.name + "\\" + c.name}))
                << size;
            // Registering again removes the key with its long-named subkey and writes it anew.
            SetString(HKEY_CURRENT_USER, (c.name + "\\" + c.name).c_str(), "Other", "y");
            EXPECT_EQ(Register("HKCU { ForceRemove '" + c.name + "' = s x { '" + c.name + "' } }"), S_OK) << size;
            EXPECT_EQ(Dump(HKEY_CURRENT_USER), Lines({c.name, c.name + " [] = sz:'x'", c.name + "\\" + c.name}))
                << size;
        }
        // A refused name also fails unregistration with the same code, and the store stays empty.
        EXPECT_EQ(Unregister(script), c.code) << size;
        EXPECT_TRUE(Dump(HKEY_CURRENT_USER).empty()) << size;

        if (c.code == S_OK) {
            CreateKey(HKEY_CURRENT_USER, (c.name + "\\" + c.name).c_str());
            // Delete removes the long-named key together with the long-named subkey CreateKey made
            // beneath it.
            EXPECT_EQ(Register("HKCU { Delete '" + c.name + "' }"), S_OK) << size;
            EXPECT_TRUE(Dump(HKEY_CURRENT_USER).empty()) << size;
        }
    }
    // A key beside one of the longest names is not taken for it.
    CreateKey(HKEY_CURRENT_USER, DoubleByteName(254).c_str());
    EXPECT_EQ(Unregister("HKCU { '" + last + "' }"), S_OK);
    EXPECT_EQ(Dump(HKEY_CURRENT_USER), Lines{DoubleByteName(254)});
    PlatformSetAnsiCodePage(1252);
}

// Under UTF-8 a character of the name takes up to three bytes: 255 of them are still one name.
TEST_F(ScriptWalkTest, KeyNamesOfThreeByteCharactersAreMeasuredInCharactersUnderUtf8)
{
    std::string longest;
    for (int i = 0; i < 255; ++i)
        longest += "\xE6\x95\xB0";  // U+6570
    ASSERT_TRUE(PlatformSetAnsiCodePage(CP_UTF8));
    const std::string script = "HKCU { '" + longest + "' { '" + longest + "' } }";
    const HRESULT registered = Register(script);
    const Lines dump = Dump(HKEY_CURRENT_USER);
    const HRESULT unregistered = Unregister(script);
    const Lines afterwards = Dump(HKEY_CURRENT_USER);
    // "a" plus the 255 characters makes 256 characters, one too many.
    const HRESULT tooLong = Register("HKCU { 'a" + longest + "' }");
    PlatformSetAnsiCodePage(1252);

    EXPECT_EQ(registered, S_OK);
    EXPECT_EQ(dump, Lines({longest, longest + "\\" + longest}));
    EXPECT_EQ(unregistered, S_OK);
    EXPECT_TRUE(afterwards.empty());
    EXPECT_EQ(tooLong, DISP_E_EXCEPTION);
}

TEST_F(ScriptWalkTest, OverlongNamesAndTokensFailWithoutOverrunningAnything)
{
    // 259 characters is the longest value name accepted, and 260 is refused.
    const std::string name259(259, 'v');
    const std::string name260(260, 'v');
    ASSERT_EQ(Register("HKCU { Key { val " + name259 + " = s x } }"), S_OK);
    EXPECT_EQ(Sorted(Dump(HKEY_CURRENT_USER)), Sorted({"Key", "Key [" + name259 + "] = sz:'x'"}));
    ASSERT_EQ(Unregister("HKCU { Key { val " + name259 + " = s x } }"), S_OK);
    EXPECT_TRUE(Dump(HKEY_CURRENT_USER).empty());

    // The cases are an unquoted value name, a quoted value name, a 4096-character bare token, a
    // 4095-character quoted text, a 5000-character key name and a 260-character subkey name. Each
    // must fail with nothing written.
    const std::string cases[] = {
        "HKCU { Key { val " + name260 + " = s x } }",      "HKCU { Key { val '" + name260 + "' = s x } }",
        "HKCU { Key = s " + std::string(4096, 't') + " }", "HKCU { Key = s '" + std::string(4095, 't') + "' }",
        "HKCU { " + std::string(5000, 'k') + " }",         "HKCU { Key { " + name260 + " } }",
    };
    for (const std::string& script : cases) {
        EXPECT_EQ(Register(script), DISP_E_EXCEPTION) << script.size();
        EXPECT_TRUE(Dump(HKEY_CURRENT_USER).empty()) << script.size();
    }
    // A key name too long to be remembered is refused rather than removed under a cut name.
    CreateKey(HKEY_CURRENT_USER, std::string(255, 'k').c_str());
    // The 255-character key is removed first, and the 261-character name after it then fails the
    // run.
    EXPECT_EQ(Unregister("HKCU { " + std::string(255, 'k') + " " + std::string(261, 'k') + " }"), DISP_E_EXCEPTION);
    EXPECT_TRUE(Dump(HKEY_CURRENT_USER).empty()) << "the key before it was removed as usual";

    // The longest quoted value text.
    const std::string longText(4094, 't');
    ASSERT_EQ(Register("HKCU { Key = s '" + longText + "' }"), S_OK);
    EXPECT_EQ(Sorted(Dump(HKEY_CURRENT_USER)), Sorted({"Key", "Key [] = sz:'" + longText + "'"}));
}

TEST_F(ScriptWalkTest, BlocksAfterNamedValuesAndDeleteItemsAreRefused)
{
    // In register mode, a block may follow neither a named value nor a Delete item, whether or not
    // the item has a value text.
    const char* cases[] = {
        "HKCU { Key { val V = s x { Sub } } }",
        "HKCU { val V = s x { Sub } }",
        "HKCU { Delete Key { Sub } }",
        "HKCU { Delete Key = s x { Sub } }",
    };
    for (const char* script : cases) {
        EXPECT_EQ(Register(script), DISP_E_EXCEPTION) << script;
        EXPECT_TRUE(Dump(HKEY_CURRENT_USER).empty()) << script;
        EXPECT_TRUE(Dump(HKEY_CLASSES_ROOT).empty()) << script;
    }
    // Unregistering reads such a block without removing anything in it.
    CreateKey(HKEY_CURRENT_USER, "Key\\Sub");
    SetString(HKEY_CURRENT_USER, "Key", "V", "x");
    // Key's own Sub is removed as a listed subkey, and Key goes with its value V. The Sub inside
    // the block after the value is only read.
    EXPECT_EQ(Unregister("HKCU { Key { Sub val V = s x { Sub } } }"), S_OK);
    EXPECT_TRUE(Dump(HKEY_CURRENT_USER).empty());
    CreateKey(HKEY_CURRENT_USER, "Sub");
    // At the root, the only Sub named is inside the value's block, so the root's Sub stays.
    EXPECT_EQ(Unregister("HKCU { val V = s x { Sub } }"), S_OK);
    EXPECT_EQ(Dump(HKEY_CURRENT_USER), Lines{"Sub"});
}

TEST_F(ScriptWalkTest, NestingDeeperThanTheLimitFailsInsteadOfExhaustingTheStack)
{
    std::string deep = "HKCU {";
    // 100000 open blocks must fail with DISP_E_EXCEPTION in both modes.
    for (int level = 0; level < 100000; ++level)
        deep += " k {";
    EXPECT_EQ(Unregister(deep), DISP_E_EXCEPTION);
    EXPECT_EQ(Register(deep), DISP_E_EXCEPTION);

    // The deepest script that is allowed: the root block and 127 nested blocks.
    std::string allowed = "HKCU {";
    // level starts at 1, so MaxBlockDepth - 1 key blocks open inside the root block, and the
    // second loop closes all MaxBlockDepth of them.
    for (int level = 1; level < RegistryScriptParser::MaxBlockDepth; ++level)
        allowed += " k {";
    for (int level = 0; level < RegistryScriptParser::MaxBlockDepth; ++level)
        allowed += " }";
    EXPECT_EQ(Register(allowed), S_OK);
    EXPECT_EQ(Unregister(allowed), S_OK);
    EXPECT_TRUE(Dump(HKEY_CURRENT_USER).empty());
}

// A root block of `nested` nested blocks, each the block of a key "k".
std::string NestedKeys(int nested)
{
    // The script holds nested + 1 blocks, the root block and nested key blocks, and closes every
    // one.
    std::string script = "HKCU {";
    for (int level = 0; level < nested; ++level)
        script += " k {";
    for (int level = 0; level <= nested; ++level)
        script += " }";
    return script;
}

// A script nesting deeper than the limit is refused before anything is written, whatever the
// registry held and wherever the deep block stands; unregistering it passes over the blocks past
// the limit, which registration never writes, and succeeds.
TEST_F(ScriptWalkTest, AScriptNestedTooDeeplyChangesNothingAndUnregistersCleanly)
{
    const int limit = RegistryScriptParser::MaxBlockDepth;
    // NestedKeys(limit) is one block deeper than the deepest allowed script.
    const std::string tooDeep = NestedKeys(limit);
    // The chain has limit levels of k, every key the deep script names, so unregistering finds all
    // of them present.
    std::string existingChain = "k";
    for (int level = 1; level < limit; ++level)
        existingChain += "\\k";
    struct Case {
        std::string script;
        const char* existing;  // a key path made before, with the value V on its first key
        Lines afterUnregistering;
    } const cases[] = {
        {tooDeep, nullptr, {}},
        {"HKCU { First = s x } " + tooDeep, nullptr, {}},
        {"HKCU { k = s x { val V = s y k { Other } } } HKCU { Other } " + tooDeep, nullptr, {}},
        {tooDeep, "k\\k\\Foreign", {"k", "k [V] = sz:'y'", "k\\k", "k\\k\\Foreign"}},
        {tooDeep, existingChain.c_str(), {}},
    };
    for (const Case& c : cases) {
        // A new, empty store for each case; the variables stay.
        ScratchRegistryTest::SetUp();  // NOLINT(bugprone-parent-virtual-call)
        if (c.existing != nullptr) {
            CreateKey(HKEY_CURRENT_USER, c.existing);
            SetString(HKEY_CURRENT_USER, "k", "V", "y");
        }
        const Lines before = Dump(HKEY_CURRENT_USER);
        // Only the first 60 characters of the script go into failure messages, since the deep
        // scripts run to hundreds of characters.
        EXPECT_EQ(Register(c.script), DISP_E_EXCEPTION) << c.script.substr(0, 60);
        EXPECT_EQ(Dump(HKEY_CURRENT_USER), before) << c.script.substr(0, 60);
        EXPECT_EQ(Unregister(c.script), S_OK) << c.script.substr(0, 60);
        EXPECT_EQ(Sorted(Dump(HKEY_CURRENT_USER)), Sorted(c.afterUnregistering)) << c.script.substr(0, 60);
    }
}

TEST_F(ScriptWalkTest, ARegistrationCutShortAnywhereIsRepairedByTheNextRuns)
{
    // Every registry write from the n-th on fails: the run stops wherever that is, and the next
    // unregistration and registration give the expected registry whatever was left.
    bool completed = false;
    // writes is the number of registry writes let through. The loop stops at the first count at
    // which the whole script completes, and 200 bounds it.
    for (LONG writes = 0; !completed && writes < 200; ++writes) {
        PlatformFailRegistryWritesAfter(writes);
        const HRESULT hr = Register(kComponentScript);
        PlatformFailRegistryWritesAfter(-1);
        // A run cut short must report DISP_E_EXCEPTION and no other code.
        EXPECT_TRUE(hr == S_OK || hr == DISP_E_EXCEPTION) << writes << ": " << hr;
        completed = hr == S_OK && Sorted(Dump(HKEY_CLASSES_ROOT)) == Sorted(kComponentEntries);

        // From whatever the cut run left, one unregistration and one registration must give
        // exactly kComponentEntries.
        ASSERT_EQ(Unregister(kComponentScript), S_OK) << writes;
        const Lines left = Dump(HKEY_CLASSES_ROOT);
        EXPECT_TRUE(left.empty() || left == Lines{"CLSID"}) << writes;  // CLSID, once made, stays
        ASSERT_EQ(Register(kComponentScript), S_OK) << writes;
        EXPECT_EQ(Sorted(Dump(HKEY_CLASSES_ROOT)), Sorted(kComponentEntries)) << writes;
        ASSERT_EQ(Unregister(kComponentScript), S_OK) << writes;
    }
    // This confirms the loop reached a count large enough for a full registration, so every cut
    // point before it was tried.
    EXPECT_TRUE(completed);
}

TEST_F(ScriptWalkTest, FailsCleanlyWithoutMemoryForTheExpansion)
{
    // No allocation succeeds, so the run fails with E_OUTOFMEMORY and writes nothing under HKCR.
    PlatformFailAllocationsAfter(0);
    const HRESULT hr = Register(kComponentScript);
    PlatformFailAllocationsAfter(-1);
    EXPECT_EQ(hr, E_OUTOFMEMORY);
    EXPECT_TRUE(Dump(HKEY_CLASSES_ROOT).empty());
}

}  // namespace
