/*
 * Tests RegistryKey, a holder of one registry handle, and the free functions DeleteTree,
 * HoldsNamedValues and HoldsSubkeys on the scratch store that ScratchRegistryTest provides. A
 * RegistryKey starts empty and takes a new handle only when an open or create succeeds, closing
 * the handle it gives up; on failure it keeps the one it had. Its destructor closes the handle it
 * holds. IsOpen tells whether a raw handle still answers, which is how the tests see that a handle
 * was closed.
 */
#include "RegistryKey.h"
#include "scratch_registry.h"

namespace {

using Lines = std::vector<std::string>;

class RegistryKeyTest : public ScratchRegistryTest {};

// A handle is usable when the store answers a question about it.
bool IsOpen(HKEY key)
{
    // The subkey count is only a probe; its value is not used.
    DWORD subkeys = 0;
    return RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr) == ERROR_SUCCESS;
}

TEST_F(RegistryKeyTest, AFailedOpenKeepsTheKeyHeldBefore)
{
    CreateKey(HKEY_CURRENT_USER, "First");
    RegistryKey key;
    EXPECT_EQ(key.Handle(), nullptr);
    ASSERT_EQ(key.OpenKey(HKEY_CURRENT_USER, "First", KEY_READ), ERROR_SUCCESS);
    const HKEY first = key.Handle();
    // A failed open returns its error and leaves the first handle both held and still open.
    EXPECT_NE(key.OpenKey(HKEY_CURRENT_USER, "Missing", KEY_READ), ERROR_SUCCESS);
    EXPECT_EQ(key.Handle(), first);
    EXPECT_TRUE(IsOpen(first));
}

TEST_F(RegistryKeyTest, ANewKeyReplacesTheOldOneWhichIsClosed)
{
    CreateKey(HKEY_CURRENT_USER, "First");
    RegistryKey key;
    ASSERT_EQ(key.OpenKey(HKEY_CURRENT_USER, "First", KEY_ALL_ACCESS), ERROR_SUCCESS);
    const HKEY first = key.Handle();
    // The new key is opened beneath the old one: the old one is still open while that happens.
    ASSERT_EQ(key.CreateKey(first, "Second"), ERROR_SUCCESS);
    EXPECT_NE(key.Handle(), first);
    // The first handle was closed once the new key under it existed, and the key itself was
    // created in the store.
    EXPECT_FALSE(IsOpen(first));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, "First\\Second"));
    // Opening the empty path under the held handle gives a new handle to the same key, and the
    // handle it was opened from is then closed.
    ASSERT_EQ(key.OpenKey(key.Handle(), "", KEY_READ), ERROR_SUCCESS);
    const HKEY last = key.Handle();
    EXPECT_EQ(key.CloseKey(), ERROR_SUCCESS);
    EXPECT_EQ(key.Handle(), nullptr);
    EXPECT_FALSE(IsOpen(last));
    // Closing a holder that is already empty is not an error.
    EXPECT_EQ(key.CloseKey(), ERROR_SUCCESS);
}

TEST_F(RegistryKeyTest, AFailedCreateKeepsTheKeyHeldBefore)
{
    CreateKey(HKEY_CURRENT_USER, "Locked");
    ASSERT_EQ(PlatformSetRegistryKeyReadOnly(HKEY_CURRENT_USER, "Locked", TRUE), ERROR_SUCCESS);
    RegistryKey key;
    ASSERT_EQ(key.OpenKey(HKEY_CURRENT_USER, "Locked", KEY_READ), ERROR_SUCCESS);
    const HKEY locked = key.Handle();
    // A read-only key refuses a child, so CreateKey returns ERROR_ACCESS_DENIED and keeps the
    // locked key's handle open; the lock is lifted again at the end.
    EXPECT_EQ(key.CreateKey(locked, "Child"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(key.Handle(), locked);
    EXPECT_TRUE(IsOpen(locked));
    EXPECT_EQ(PlatformSetRegistryKeyReadOnly(HKEY_CURRENT_USER, "Locked", FALSE), ERROR_SUCCESS);
}

TEST_F(RegistryKeyTest, TheKeyIsClosedWhenItsOwnerEnds)
{
    CreateKey(HKEY_CURRENT_USER, "Key");
    HKEY handle = nullptr;
    {
        RegistryKey key;
        ASSERT_EQ(key.OpenKey(HKEY_CURRENT_USER, "Key", KEY_READ), ERROR_SUCCESS);
        handle = key.Handle();
        EXPECT_TRUE(IsOpen(handle));
    }
    // Leaving the block ran the destructor, so the copied handle no longer answers.
    EXPECT_FALSE(IsOpen(handle));
}

TEST_F(RegistryKeyTest, DeleteTreeRemovesAWholeSubtreeAndNothingElse)
{
    // Sibling and D check that every branch of Tree goes, Other\\A that a key of the same name
    // elsewhere stays.
    SetString(HKEY_CURRENT_USER, "Tree\\A\\B\\C", "Value", "x");
    CreateKey(HKEY_CURRENT_USER, "Tree\\A\\Sibling");
    CreateKey(HKEY_CURRENT_USER, "Tree\\D");
    CreateKey(HKEY_CURRENT_USER, "Other\\A");
    EXPECT_EQ(DeleteTree(HKEY_CURRENT_USER, "Tree"), ERROR_SUCCESS);
    EXPECT_EQ(Sorted(Dump(HKEY_CURRENT_USER)), Sorted({"Other", "Other\\A"}));
    // A missing tree reports ERROR_FILE_NOT_FOUND and leaves the store as it was.
    EXPECT_EQ(DeleteTree(HKEY_CURRENT_USER, "Missing"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Sorted(Dump(HKEY_CURRENT_USER)), Sorted({"Other", "Other\\A"}));
}

TEST_F(RegistryKeyTest, DeleteTreeStopsAtAKeyThatCannotBeRemoved)
{
    CreateKey(HKEY_CURRENT_USER, "Tree\\A\\Locked\\Inner");
    CreateKey(HKEY_CURRENT_USER, "Tree\\B");
    // The read-only key makes the delete fail part way, so at least Locked\\Inner survives; once
    // unlocked, a second DeleteTree removes everything that is left.
    ASSERT_EQ(PlatformSetRegistryKeyReadOnly(HKEY_CURRENT_USER, "Tree\\A\\Locked", TRUE), ERROR_SUCCESS);
    EXPECT_NE(DeleteTree(HKEY_CURRENT_USER, "Tree"), ERROR_SUCCESS);
    const Lines left = Dump(HKEY_CURRENT_USER);
    EXPECT_NE(std::find(left.begin(), left.end(), "Tree\\A\\Locked\\Inner"), left.end());
    EXPECT_EQ(PlatformSetRegistryKeyReadOnly(HKEY_CURRENT_USER, "Tree\\A\\Locked", FALSE), ERROR_SUCCESS);
    EXPECT_EQ(DeleteTree(HKEY_CURRENT_USER, "Tree"), ERROR_SUCCESS);
    EXPECT_TRUE(Dump(HKEY_CURRENT_USER).empty());
}

TEST_F(RegistryKeyTest, HoldsNamedValuesIgnoresALoneDefaultValue)
{
    // Each case gets its own key, Key0 to Key3: a default value alone does not count as a named
    // value, and none of these keys has subkeys.
    const struct {
        const char* defaultValue;
        const char* namedValue;
        bool holds;
    } cases[] = {
        {nullptr, nullptr, false},
        {"default", nullptr, false},
        {nullptr, "named", true},
        {"default", "named", true},
    };
    int index = 0;
    for (const auto& c : cases) {
        const std::string path = "Key" + std::to_string(index++);
        CreateKey(HKEY_CURRENT_USER, path.c_str());
        if (c.defaultValue != nullptr)
            SetString(HKEY_CURRENT_USER, path.c_str(), "", c.defaultValue);
        if (c.namedValue != nullptr)
            SetString(HKEY_CURRENT_USER, path.c_str(), c.namedValue, "x");
        RegistryKey key;
        ASSERT_EQ(key.OpenKey(HKEY_CURRENT_USER, path.c_str(), KEY_READ), ERROR_SUCCESS);
        EXPECT_EQ(HoldsNamedValues(key.Handle()), c.holds) << path;
        EXPECT_FALSE(HoldsSubkeys(key.Handle())) << path;
    }
    // A null handle holds no named values.
    EXPECT_FALSE(HoldsNamedValues(nullptr));
}

TEST_F(RegistryKeyTest, HoldsSubkeysIsFalseOnceTheSubkeysAreGone)
{
    SetString(HKEY_CURRENT_USER, "Key", "Value", "x");
    CreateKey(HKEY_CURRENT_USER, "Key\\Sub");
    RegistryKey key;
    ASSERT_EQ(key.OpenKey(HKEY_CURRENT_USER, "Key", KEY_READ), ERROR_SUCCESS);
    EXPECT_TRUE(HoldsSubkeys(key.Handle()));
    // Deleting through the held handle shows that HoldsSubkeys reads the key's current state and
    // is not affected by its named value.
    ASSERT_EQ(RegDeleteKeyA(key.Handle(), "Sub"), ERROR_SUCCESS);
    EXPECT_FALSE(HoldsSubkeys(key.Handle()));
    EXPECT_TRUE(HoldsNamedValues(key.Handle()));
    EXPECT_FALSE(HoldsSubkeys(nullptr));
}

}  // namespace
