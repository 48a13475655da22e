/*
 * Exercises the registry key calls against a fresh store for each test, through RegistryTest. It
 * covers how names compare and keep their spelling, how paths, the predefined roots, handles and
 * access rights behave, how deletion and enumeration work, and what RegQueryInfoKey reports. Each
 * test makes keys with the fixture's Create and checks them with Exists or the local SubkeyNames
 * helper. It closes handles with KeyCloser or RegCloseKey. The case-folding test switches the ANSI
 * code page with PlatformSetAnsiCodePage and sets 1252 again at its end. The read-only test locks
 * keys with PlatformSetRegistryKeyReadOnly.
 */
#include "registry_fixture.h"

#include <numbrel_platform.h>

#include <string>
#include <vector>

namespace {

using KeyTest = RegistryTest;

// Lists the direct subkeys of key in enumeration order, stopping at the first index that does not
// succeed. Any code other than ERROR_NO_MORE_ITEMS at that point is a test failure. The 256-byte
// buffer holds a 255-character name, the per-level limit, plus its NUL.
std::vector<std::string> SubkeyNames(HKEY key)
{
    std::vector<std::string> names;
    for (DWORD index = 0;; ++index) {
        char name[256];
        // length goes in as the buffer size and comes back as the name's length without the NUL,
        // which the check below compares with strlen.
        DWORD length = sizeof name;
        const LSTATUS result = RegEnumKeyExA(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (result != ERROR_SUCCESS) {
            EXPECT_EQ(result, ERROR_NO_MORE_ITEMS);
            break;
        }
        EXPECT_EQ(length, strlen(name));
        names.emplace_back(name, length);
    }
    return names;
}

TEST_F(KeyTest, NamesCompareWithoutCaseAndKeepTheirSpelling)
{
    // The first create must report REG_CREATED_NEW_KEY; the second create, with another spelling,
    // must report REG_OPENED_EXISTING_KEY.
    DWORD disposition = 0;
    HKEY created = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, "Numbrel.Arithmetic", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &created,
                              &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, DWORD(REG_CREATED_NEW_KEY));
    RegCloseKey(created);

    HKEY opened = nullptr;
    // Opening in all capitals finds the key that was made in mixed case.
    ASSERT_EQ(Open(HKEY_CLASSES_ROOT, "NUMBREL.ARITHMETIC", KEY_READ, &opened), ERROR_SUCCESS);
    RegCloseKey(opened);

    // Creating under another spelling opens the same key and keeps the first spelling.
    ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, "numbrel.arithmetic", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &created,
                              &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, DWORD(REG_OPENED_EXISTING_KEY));
    RegCloseKey(created);
    // Exactly one entry is listed: the lowercase create neither added a key nor renamed the
    // existing one.
    EXPECT_EQ(SubkeyNames(HKEY_CLASSES_ROOT), std::vector<std::string>{"Numbrel.Arithmetic"});
}

// Folding follows the current ANSI code page, not only ASCII. Under 1252 the accented lowercase
// pair matches its capitals.
TEST_F(KeyTest, CaseFoldingCoversTheAnsiCodePage)
{
    // Windows-1252: e with acute, S with caron, and their capitals.
    KeyCloser key(Create(HKEY_CURRENT_USER, "caf\xE9-\x9A"));
    EXPECT_TRUE(Exists(HKEY_CURRENT_USER, "CAF\xC9-\x8A"));
    // The same letters without accents are a different name, so folding does not strip diacritics.
    EXPECT_FALSE(Exists(HKEY_CURRENT_USER, "CAFE-S"));

    // Shift-JIS full-width letters fold like their ASCII cousins do.
    PlatformSetAnsiCodePage(932);
    {
        KeyCloser wide(Create(HKEY_CURRENT_USER, "\x82\x81\x82\x82"));  // full-width "ab"
        EXPECT_TRUE(Exists(HKEY_CURRENT_USER, "\x82\x60\x82\x61"));     // full-width "AB"
        // The root now holds two subkeys: the 1252 key from above and the full-width one. Index 1
        // is the full-width key, enumerated in the spelling it was created with.
        std::vector<std::string> names = SubkeyNames(HKEY_CURRENT_USER);
        ASSERT_EQ(names.size(), 2u);
        EXPECT_EQ(names[1], "\x82\x81\x82\x82");

        // A double-byte character whose trail byte is 0x5C is one name, not a path of two.
        KeyCloser table(Create(HKEY_LOCAL_MACHINE, "\x95\x5C"));
        // The root gets exactly one subkey with the two-byte name. The splitter must step over the
        // trail byte instead of treating it as a separator.
        EXPECT_EQ(SubkeyNames(HKEY_LOCAL_MACHINE), std::vector<std::string>{"\x95\x5C"});
    }
    PlatformSetAnsiCodePage(1252);
}

// Wide calls keep characters outside the BMP intact and fold non-ASCII letters, so the sigma name
// opens with its capital.
TEST_F(KeyTest, WideFormsKeepEveryCharacter)
{
    // U+1D11E (a surrogate pair) and Greek small sigma, whose capital is U+03A3.
    const char16_t name[] = u"clef-\U0001D11E-\u03C3";
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition),
              ERROR_SUCCESS);
    RegCloseKey(key);
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"CLEF-\U0001D11E-\u03A3", 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);

    char16_t found[32];
    DWORD length = 32;
    ASSERT_EQ(RegEnumKeyExW(HKEY_CURRENT_USER, 0, found, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    // Enumeration gives back the name as created, surrogate pair included; length comes back in
    // UTF-16 units without the NUL.
    EXPECT_EQ(std::u16string(found, length), std::u16string(name));
    DWORD maxName = 0;
    ASSERT_EQ(RegQueryInfoKeyW(HKEY_CURRENT_USER, nullptr, nullptr, nullptr, nullptr, &maxName, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    // The longest subkey name is counted in UTF-16 units, so the surrogate pair counts as two. The
    // expected value is the u16string size, not the number of code points.
    EXPECT_EQ(maxName, DWORD(std::u16string(name).size()));

    // A lone surrogate has no form the store can keep.
    const char16_t lone[] = {u'x', char16_t(0xD800), 0};
    // A key name and a value name that hold an unpaired high surrogate are both refused. The data
    // size 4 covers u"v" and its NUL.
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, lone, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegSetValueExW(HKEY_CURRENT_USER, lone, 0, REG_SZ, reinterpret_cast<const BYTE*>(u"v"), 4),
              ERROR_INVALID_PARAMETER);
}

// The class given at create is stored and returned both by RegQueryInfoKeyA and by RegEnumKeyExA.
TEST_F(KeyTest, KeyClassesAreKept)
{
    char keyClass[] = "NumbrelClass";
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Classy", 0, keyClass, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    KeyCloser closeKey(key);
    char found[32];
    DWORD length = sizeof found;
    ASSERT_EQ(RegQueryInfoKeyA(key, found, &length, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_STREQ(found, "NumbrelClass");
    // The class length comes back without the NUL: 12 characters for "NumbrelClass".
    EXPECT_EQ(length, 12u);
    char name[32];
    DWORD nameLength = sizeof name;
    // A class buffer of 4 cannot hold 12 characters plus the NUL, so enumeration reports
    // ERROR_MORE_DATA even though the name buffer is large enough.
    length = 4;
    EXPECT_EQ(RegEnumKeyExA(HKEY_CURRENT_USER, 0, name, &nameLength, nullptr, found, &length, nullptr),
              ERROR_MORE_DATA);
    length = sizeof found;
    FILETIME written{};
    ASSERT_EQ(RegEnumKeyExA(HKEY_CURRENT_USER, 0, name, &nameLength, nullptr, found, &length, &written), ERROR_SUCCESS);
    EXPECT_STREQ(found, "NumbrelClass");
    // The last-write time is filled in; a nonzero high word shows a real timestamp rather than a
    // zeroed FILETIME.
    EXPECT_NE(written.dwHighDateTime, 0u);
}

// Each of the seven predefined roots holds a tree of its own. A key made under root i is found
// from root i and from no other root.
TEST_F(KeyTest, RootsAreSevenSeparateTrees)
{
    const HKEY roots[] = {HKEY_CLASSES_ROOT,     HKEY_CURRENT_USER,   HKEY_LOCAL_MACHINE, HKEY_USERS,
                          HKEY_PERFORMANCE_DATA, HKEY_CURRENT_CONFIG, HKEY_DYN_DATA};
    for (size_t i = 0; i < std::size(roots); ++i) {
        // KeyCloser closes each handle at the end of its pass, but the keys stay in the store,
        // which is why Root0 is still found after the loop.
        KeyCloser key(Create(roots[i], ("Root" + std::to_string(i)).c_str()));
        for (size_t j = 0; j < std::size(roots); ++j)
            EXPECT_EQ(Exists(roots[j], ("Root" + std::to_string(i)).c_str()), i == j) << i << " in " << j;
    }
    // Closing a predefined root is allowed and changes nothing.
    EXPECT_EQ(RegCloseKey(HKEY_CLASSES_ROOT), ERROR_SUCCESS);
    EXPECT_TRUE(Exists(HKEY_CLASSES_ROOT, "Root0"));
}

// A single create makes every missing level of a multi-level path, and lookups fold case at each
// level.
TEST_F(KeyTest, PathsWalkSeveralLevels)
{
    DWORD disposition = 0;
    HKEY deep = nullptr;
    ASSERT_EQ(
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, "A\\B\\C", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &deep, &disposition),
        ERROR_SUCCESS);
    EXPECT_EQ(disposition, DWORD(REG_CREATED_NEW_KEY));
    RegCloseKey(deep);
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, "a\\b"));
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, "A\\B\\C\\"));  // one trailing backslash is allowed

    HKEY a = nullptr;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "A", KEY_READ, &a), ERROR_SUCCESS);
    KeyCloser closeA(a);
    EXPECT_TRUE(Exists(a, "B\\C"));
    EXPECT_TRUE(Exists(a, ""));  // the key itself, through a new handle

    struct Case {
        const char* path;
        LSTATUS expected;
    };
    // A missing level anywhere in the path gives ERROR_FILE_NOT_FOUND. A leading backslash, or an
    // empty level between two backslashes, gives ERROR_BAD_PATHNAME.
    const Case cases[] = {
        {"Missing", ERROR_FILE_NOT_FOUND},
        {"A\\Missing\\C", ERROR_FILE_NOT_FOUND},
        {"\\A", ERROR_BAD_PATHNAME},
        {"A\\\\B", ERROR_BAD_PATHNAME},
    };
    for (const Case& c : cases) {
        // key starts out non-null so that the check below proves a failed open writes nullptr into
        // it.
        HKEY key = reinterpret_cast<HKEY>(1);
        EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, c.path, KEY_READ, &key), c.expected) << c.path;
        EXPECT_EQ(key, nullptr) << c.path;
    }
    HKEY key = nullptr;
    // A malformed path is refused before anything is made, so no X appears under the root.
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "\\X", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_BAD_PATHNAME);
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, "X"));
}

TEST_F(KeyTest, NameLengthLimits)
{
    // 255 characters is the longest name one level may have; 256 is refused by create and by open
    // alike.
    const std::string longest(255, 'k');
    KeyCloser key(Create(HKEY_CURRENT_USER, longest.c_str()));
    EXPECT_TRUE(Exists(HKEY_CURRENT_USER, longest.c_str()));

    const std::string tooLong(256, 'k');
    HKEY refused = nullptr;
    EXPECT_EQ(
        RegCreateKeyExA(HKEY_CURRENT_USER, tooLong.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &refused, nullptr),
        ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Open(HKEY_CURRENT_USER, tooLong.c_str(), KEY_READ, &refused), ERROR_INVALID_PARAMETER);

    // The limit holds per level, not for the whole path.
    const std::string path = longest + "\\" + longest;
    KeyCloser deep(Create(HKEY_CURRENT_USER, path.c_str()));
    EXPECT_TRUE(Exists(HKEY_CURRENT_USER, path.c_str()));
}

// The rights asked for at open are checked again on each call made through that handle.
TEST_F(KeyTest, AccessRightsAreEnforced)
{
    KeyCloser parent(Create(HKEY_CURRENT_USER, "Rights"));
    KeyCloser child(Create(HKEY_CURRENT_USER, "Rights\\Child"));

    HKEY reader = nullptr;
    ASSERT_EQ(Open(HKEY_CURRENT_USER, "Rights", KEY_READ, &reader), ERROR_SUCCESS);
    KeyCloser closeReader(reader);
    // A KEY_READ handle cannot set or delete values or create subkeys, and the refused create
    // leaves nothing behind.
    const DWORD one = 1;
    EXPECT_EQ(RegSetValueExA(reader, "v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValueA(reader, "v"), ERROR_ACCESS_DENIED);
    HKEY refused = nullptr;
    EXPECT_EQ(RegCreateKeyExA(reader, "New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &refused, nullptr),
              ERROR_ACCESS_DENIED);
    EXPECT_FALSE(Exists(HKEY_CURRENT_USER, "Rights\\New"));
    // An existing subkey is opened through the create, without the right to create.
    HKEY existing = nullptr;
    EXPECT_EQ(RegCreateKeyExA(reader, "Child", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &existing, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(existing);
    // There is still one subkey, so the create made through the reader opened Child rather than
    // adding a key.
    EXPECT_EQ(SubkeyNames(reader), std::vector<std::string>{"Child"});

    HKEY setter = nullptr;
    // KEY_SET_VALUE alone allows writing a value but none of the reading calls. Value query, both
    // enumerations and RegQueryInfoKeyA are all refused through it.
    ASSERT_EQ(Open(HKEY_CURRENT_USER, "Rights", KEY_SET_VALUE, &setter), ERROR_SUCCESS);
    KeyCloser closeSetter(setter);
    EXPECT_EQ(RegSetValueExA(setter, "v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one),
              ERROR_SUCCESS);
    DWORD type = 0;
    EXPECT_EQ(RegQueryValueExA(setter, "v", nullptr, &type, nullptr, nullptr), ERROR_ACCESS_DENIED);
    char name[16];
    DWORD length = sizeof name;
    EXPECT_EQ(RegEnumKeyExA(setter, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegEnumValueA(setter, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_ACCESS_DENIED);
    DWORD count = 0;
    EXPECT_EQ(RegQueryInfoKeyA(setter, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr),
              ERROR_ACCESS_DENIED);

    // Generic rights map to the key's own.
    HKEY generic = nullptr;
    // GENERIC_READ grants reading, so the value written above can be queried, but deleting it is
    // still denied.
    ASSERT_EQ(Open(HKEY_CURRENT_USER, "Rights", 0x80000000u /* GENERIC_READ */, &generic), ERROR_SUCCESS);
    KeyCloser closeGeneric(generic);
    EXPECT_EQ(RegQueryValueExA(generic, "v", nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(type, DWORD(REG_DWORD));
    EXPECT_EQ(RegDeleteValueA(generic, "v"), ERROR_ACCESS_DENIED);
}

// Four kinds of handle are each refused with ERROR_INVALID_HANDLE by close, open, set and delete:
// one already closed, an arbitrary number, null, and a value offset from a predefined root.
TEST_F(KeyTest, BogusAndClosedHandlesAreRefused)
{
    HKEY key = Create(HKEY_CURRENT_USER, "Handles");
    ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    const HKEY bogus[] = {key, reinterpret_cast<HKEY>(0x1234), nullptr,
                          reinterpret_cast<HKEY>(uintptr_t(HKEY_CLASSES_ROOT) + 7)};
    for (HKEY handle : bogus) {
        HKEY out = nullptr;
        EXPECT_EQ(RegCloseKey(handle), ERROR_INVALID_HANDLE);
        EXPECT_EQ(Open(handle, "x", KEY_READ, &out), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegSetValueExA(handle, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("a"), 2), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegDeleteKeyA(handle, "x"), ERROR_INVALID_HANDLE);
    }
    // A slot that is reused does not bring the old handle back to life.
    KeyCloser another(Create(HKEY_CURRENT_USER, "Other"));
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
}

// Only keys without subkeys can be deleted. A key with a subkey is refused with
// ERROR_ACCESS_DENIED and left whole, paths are folded as elsewhere, and deleting a key already
// gone gives ERROR_FILE_NOT_FOUND.
TEST_F(KeyTest, DeleteRefusesKeysWithSubkeys)
{
    KeyCloser deep(Create(HKEY_CLASSES_ROOT, "Tree\\Leaf"));
    EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "Tree"), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(Exists(HKEY_CLASSES_ROOT, "Tree\\Leaf"));
    // deep still holds an open handle to Leaf here; deleting a key does not wait for its handles
    // to be closed.
    EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "TREE\\leaf"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "Tree\\Leaf"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "Tree"), ERROR_SUCCESS);
    EXPECT_FALSE(Exists(HKEY_CLASSES_ROOT, "Tree"));
    // Roots cannot be removed.
    EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, ""), ERROR_ACCESS_DENIED);
}

TEST_F(KeyTest, DeleteNeedsNoRightsOnTheParentHandle)
{
    // The parent is opened with KEY_READ only, and deleting Child through it still succeeds. The
    // open handle to Child from the create does not block the delete.
    KeyCloser made(Create(HKEY_CLASSES_ROOT, "Parent\\Child"));
    HKEY parent = nullptr;
    ASSERT_EQ(Open(HKEY_CLASSES_ROOT, "Parent", KEY_READ, &parent), ERROR_SUCCESS);
    KeyCloser closeParent(parent);
    EXPECT_EQ(RegDeleteKeyA(parent, "Child"), ERROR_SUCCESS);
    EXPECT_FALSE(Exists(HKEY_CLASSES_ROOT, "Parent\\Child"));
}

// Once a key is deleted, every handle to it fails each call with ERROR_KEY_DELETED. That holds for
// the handle create returned and for one opened later, yet each handle can still be closed
// normally.
TEST_F(KeyTest, HandlesToADeletedKeyFail)
{
    HKEY doomed = Create(HKEY_CURRENT_USER, "Doomed");
    HKEY second = nullptr;
    ASSERT_EQ(Open(HKEY_CURRENT_USER, "Doomed", KEY_ALL_ACCESS, &second), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Doomed"), ERROR_SUCCESS);

    const DWORD one = 1;
    HKEY out = nullptr;
    DWORD count = 0;
    char name[16];
    DWORD length = sizeof name;
    for (HKEY handle : {doomed, second}) {
        EXPECT_EQ(RegSetValueExA(handle, "v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one),
                  ERROR_KEY_DELETED);
        EXPECT_EQ(RegQueryValueExA(handle, "v", nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
        EXPECT_EQ(RegCreateKeyExA(handle, "Sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &out, nullptr),
                  ERROR_KEY_DELETED);
        // Even reopening the key itself through an empty path is refused.
        EXPECT_EQ(Open(handle, "", KEY_READ, &out), ERROR_KEY_DELETED);
        EXPECT_EQ(RegEnumKeyExA(handle, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
        EXPECT_EQ(RegQueryInfoKeyA(handle, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr),
                  ERROR_KEY_DELETED);
    }
    // A key made again under the same name is another key: the old handles stay dead.
    KeyCloser reborn(Create(HKEY_CURRENT_USER, "Doomed"));
    EXPECT_EQ(RegQueryValueExA(doomed, "v", nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
    // The dead handles were not wrapped in KeyCloser, so they are closed by hand, and closing them
    // succeeds.
    EXPECT_EQ(RegCloseKey(doomed), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(second), ERROR_SUCCESS);
}

// Subkeys are enumerated in case-insensitive alphabetical order whatever order they were made in,
// and index 0 stays valid while keys are deleted one after another.
TEST_F(KeyTest, EnumerationIsSortedAndStable)
{
    for (const char* name : {"zeta", "Alpha", "beta", "Gamma"})
        RegCloseKey(Create(HKEY_CURRENT_USER, (std::string("E\\") + name).c_str()));
    HKEY e = nullptr;
    ASSERT_EQ(Open(HKEY_CURRENT_USER, "E", KEY_READ, &e), ERROR_SUCCESS);
    KeyCloser closeE(e);
    // Alpha, beta, Gamma, zeta: the sort uses the folded names, and each name keeps its own
    // spelling.
    EXPECT_EQ(SubkeyNames(e), (std::vector<std::string>{"Alpha", "beta", "Gamma", "zeta"}));

    // A short buffer: ERROR_MORE_DATA, the length left as it was.
    char name[5];
    // A 5-byte buffer cannot hold Alpha's five characters and the NUL.
    DWORD length = sizeof name;
    EXPECT_EQ(RegEnumKeyExA(e, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    EXPECT_EQ(length, DWORD(sizeof name));
    length = 6;  // "Alpha" and its NUL
    char exact[6];
    EXPECT_EQ(RegEnumKeyExA(e, 0, exact, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_STREQ(exact, "Alpha");
    // Index 4 is past the four subkeys.
    EXPECT_EQ(RegEnumKeyExA(e, 4, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    // A null name buffer is refused rather than taken as a request for the length.
    EXPECT_EQ(RegEnumKeyExA(e, 0, nullptr, &length, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_PARAMETER);

    // Removing index 0 again and again empties the key, as a depth-first tree removal does.
    for (char removed[256];;) {
        // size is set again on each pass because each call overwrites it with the found name's
        // length.
        DWORD size = sizeof removed;
        if (RegEnumKeyExA(e, 0, removed, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        ASSERT_EQ(RegDeleteKeyA(e, removed), ERROR_SUCCESS);
    }
    EXPECT_TRUE(SubkeyNames(e).empty());
}

// RegQueryInfoKeyA counts subkeys and values and reports the longest subkey name, value name and
// value data, each without a NUL.
TEST_F(KeyTest, QueryInfoCountsSubkeysAndValues)
{
    HKEY key = Create(HKEY_CURRENT_USER, "Info");
    KeyCloser closeKey(key);
    RegCloseKey(Create(key, "Short"));
    RegCloseKey(Create(key, "AMuchLongerName"));

    // Every output starts at 99 so that a field left unwritten would show up.
    DWORD subkeys = 99, maxSubkey = 99, values = 99, maxValueName = 99, maxValueData = 99;
    auto query = [&] {
        return RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subkeys, &maxSubkey, nullptr, &values, &maxValueName,
                                &maxValueData, nullptr, nullptr);
    };
    ASSERT_EQ(query(), ERROR_SUCCESS);
    EXPECT_EQ(subkeys, 2u);
    // 15 is the length of AMuchLongerName, the longer of the two subkeys.
    EXPECT_EQ(maxSubkey, 15u);
    EXPECT_EQ(values, 0u);
    EXPECT_EQ(maxValueName, 0u);
    EXPECT_EQ(maxValueData, 0u);

    // The default value counts as a value once it is set.
    ASSERT_EQ(RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>("default"), 8), ERROR_SUCCESS);
    ASSERT_EQ(query(), ERROR_SUCCESS);
    EXPECT_EQ(values, 1u);
    EXPECT_EQ(maxValueName, 0u);
    // Eight narrow characters, NUL included, take 16 bytes once widened.
    EXPECT_EQ(maxValueData, 16u);  // kept as UTF-16
    const BYTE blob[40] = {};
    ASSERT_EQ(RegSetValueExA(key, "Named", 0, REG_BINARY, blob, sizeof blob), ERROR_SUCCESS);
    ASSERT_EQ(query(), ERROR_SUCCESS);
    EXPECT_EQ(values, 2u);
    // Named's 5 characters and the 40-byte blob now set both maxima.
    EXPECT_EQ(maxValueName, 5u);
    EXPECT_EQ(maxValueData, 40u);

    ASSERT_EQ(RegDeleteKeyA(key, "Short"), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteKeyA(key, "AMuchLongerName"), ERROR_SUCCESS);
    ASSERT_EQ(query(), ERROR_SUCCESS);
    EXPECT_EQ(subkeys, 0u);
    // Deleting the subkeys leaves the value count as it was.
    EXPECT_EQ(values, 2u);
    // A class length pointer passed without a class buffer is refused with
    // ERROR_INVALID_PARAMETER.
    EXPECT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, reinterpret_cast<LPDWORD>(&subkeys), &subkeys, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, nullptr),
              ERROR_INVALID_PARAMETER);
}

// A read-only key locks itself and everything below it. Opens that ask for write rights, creates
// beneath it and deletes are refused, while reading still works.
TEST_F(KeyTest, ReadOnlyKeysRefuseChangesBeneathThem)
{
    KeyCloser made(Create(HKEY_CLASSES_ROOT, "Locked\\Inner"));
    ASSERT_EQ(PlatformSetRegistryKeyReadOnly(HKEY_CLASSES_ROOT, "Locked", TRUE), ERROR_SUCCESS);

    HKEY key = nullptr;
    EXPECT_EQ(Open(HKEY_CLASSES_ROOT, "Locked", KEY_ALL_ACCESS, &key), ERROR_ACCESS_DENIED);
    // Asking for any write right fails on the locked key and on its subkey alike.
    EXPECT_EQ(Open(HKEY_CLASSES_ROOT, "Locked\\Inner", KEY_SET_VALUE, &key), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, "Locked\\New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_ACCESS_DENIED);
    // A create beneath the lock is refused even when it asks only for KEY_READ, because the key
    // would have to be made.
    EXPECT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, "Locked\\Inner\\New", 0, nullptr, 0, KEY_READ, nullptr, &key, nullptr),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "Locked\\Inner"), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(Exists(HKEY_CLASSES_ROOT, "Locked\\Inner"));

    // Reading still works, and so does a handle that asks for the most it can have.
    ASSERT_EQ(Open(HKEY_CLASSES_ROOT, "Locked", KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(SubkeyNames(key), std::vector<std::string>{"Inner"});
    RegCloseKey(key);
    // MAXIMUM_ALLOWED opens the key, but the handle it yields cannot set a value.
    ASSERT_EQ(Open(HKEY_CLASSES_ROOT, "Locked", 0x02000000u /* MAXIMUM_ALLOWED */, &key), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(key, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2), ERROR_ACCESS_DENIED);
    RegCloseKey(key);

    // Writing through a root handle, which has every right, is refused too.
    ASSERT_EQ(PlatformSetRegistryKeyReadOnly(HKEY_USERS, nullptr, TRUE), ERROR_SUCCESS);
    // A null path locked the root itself, so value writes and creates through HKEY_USERS both
    // fail.
    EXPECT_EQ(RegSetValueExA(HKEY_USERS, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegCreateKeyExA(HKEY_USERS, "New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_ACCESS_DENIED);

    ASSERT_EQ(PlatformSetRegistryKeyReadOnly(HKEY_CLASSES_ROOT, "Locked", FALSE), ERROR_SUCCESS);
    // With Locked unlocked, the delete of Inner that was refused above now goes through.
    EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "Locked\\Inner"), ERROR_SUCCESS);
    // Locking a key that does not exist reports ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(PlatformSetRegistryKeyReadOnly(HKEY_CLASSES_ROOT, "Missing", TRUE), ERROR_FILE_NOT_FOUND);
}

}  // namespace
