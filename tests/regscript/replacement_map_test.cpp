/*
 * Tests ReplacementMap as a list of name/value pairs. Each addition copies both texts into storage
 * that starts at ten slots and doubles whenever it is full. A lookup takes a narrow name, compares
 * it without regard to case in the current ANSI code page and returns the value of the first
 * matching entry, or null. Clearing empties the list but keeps the storage. Injected allocation
 * failures show that a failed addition returns E_OUTOFMEMORY and leaves the count, the capacity
 * and every entry as they were.
 */
#include "ReplacementMap.h"

#include <gtest/gtest.h>
#include <numbrel_platform.h>
#include <scoped_ansi_code_page.h>

#include <string>

namespace {

std::u16string Text(LPCOLESTR text)
{
    return text != nullptr ? std::u16string(text) : std::u16string(u"<none>");
}

// Turns injected allocation failures off again whatever the test did.
class ReplacementMapTest : public ::testing::Test {
protected:
    // Passing -1 switches the injection off, so a test that stops early still leaves allocations
    // working for the tests after it.
    void TearDown() override { PlatformFailAllocationsAfter(-1); }
};

TEST_F(ReplacementMapTest, EleventhAdditionDoublesTheCapacityAndKeepsTheOrder)
{
    ReplacementMap map;
    EXPECT_EQ(map.Capacity(), 10);
    const std::u16string names[] = {u"V0", u"V1", u"V2", u"V3", u"V4", u"V5", u"V6", u"V7", u"V8", u"V9", u"V10"};
    for (int i = 0; i < 11; ++i) {
        const std::u16string value = u"value " + names[i];
        ASSERT_EQ(map.AddVariable(names[i].c_str(), value.c_str()), S_OK);
        // The first ten additions fit the initial ten slots. The eleventh (i == 10) finds them
        // full, and the capacity becomes 20.
        EXPECT_EQ(map.Capacity(), i < 10 ? 10 : 20);
    }
    EXPECT_EQ(map.Count(), 11);
    const char* narrowNames[] = {"V0", "V1", "V2", "V3", "V4", "V5", "V6", "V7", "V8", "V9", "V10"};
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(Text(map.FindVariable(narrowNames[i])), u"value " + names[i]) << narrowNames[i];

    // Ten more additions, all under the same name, bring the count to 21. The 21st finds all 20
    // slots used and doubles the capacity again, to 40. Duplicate names are stored as separate
    // entries.
    for (int i = 11; i < 21; ++i)
        ASSERT_EQ(map.AddVariable(u"More", u"x"), S_OK);
    EXPECT_EQ(map.Capacity(), 40);
}

TEST_F(ReplacementMapTest, LooksNamesUpWithoutRegardToCaseAndFindsTheFirstOfDuplicates)
{
    ReplacementMap map;
    ASSERT_EQ(map.AddVariable(u"Module", u"C:\\first.dll"), S_OK);
    ASSERT_EQ(map.AddVariable(u"Other", u"other"), S_OK);
    // This name differs from the first only in case, yet it is added as a third entry rather than
    // merged, as the count below shows.
    ASSERT_EQ(map.AddVariable(u"MODULE", u"C:\\second.dll"), S_OK);
    EXPECT_EQ(map.Count(), 3);
    for (const char* name : {"MODULE", "module", "Module", "mOdUlE"})
        EXPECT_EQ(Text(map.FindVariable(name)), u"C:\\first.dll") << name;
    // Only whole names match: a prefix, a longer name and the empty name all find nothing.
    EXPECT_EQ(map.FindVariable("Modul"), nullptr);
    EXPECT_EQ(map.FindVariable("Modules"), nullptr);
    EXPECT_EQ(map.FindVariable(""), nullptr);
}

TEST_F(ReplacementMapTest, NonAsciiNamesAreComparedInTheAnsiCodePage)
{
    // Pins the ANSI code page for the scope of the test, so the narrow lookup names below are read
    // as Windows-1252 bytes.
    const test_support::ScopedAnsiCodePage windows1252(1252);
    ReplacementMap map;
    ASSERT_EQ(map.AddVariable(u"\u00C4rger", u"umlaut"), S_OK);  // "Ärger"
    EXPECT_EQ(Text(map.FindVariable("\xC4rger")), u"umlaut");
    // A different case of a non-ASCII letter still matches, so case folding follows the code page
    // and is not limited to ASCII.
    EXPECT_EQ(Text(map.FindVariable("\xE4RGER")), u"umlaut");  // "äRGER" in Windows-1252
}

TEST_F(ReplacementMapTest, ValuesAreCopiesOwnedByTheMap)
{
    ReplacementMap map;
    std::u16string name = u"Module";
    std::u16string value = u"/opt/numbrel/Numbrel.so";
    ASSERT_EQ(map.AddVariable(name.c_str(), value.c_str()), S_OK);
    // Both caller buffers are overwritten after the addition. The lookup must still return the
    // original text, so the map holds its own copies of the texts.
    name.assign(u"Xxxxxx");
    value.assign(u"changed afterwards");
    EXPECT_EQ(Text(map.FindVariable("module")), u"/opt/numbrel/Numbrel.so");
}

TEST_F(ReplacementMapTest, ClearingForgetsEveryEntryAndTheMapCanBeFilledAgain)
{
    ReplacementMap map;
    for (int i = 0; i < 12; ++i)
        ASSERT_EQ(map.AddVariable(u"Module", u"x"), S_OK);
    EXPECT_EQ(map.ClearVariables(), S_OK);
    EXPECT_EQ(map.Count(), 0);
    // Twelve additions grew the storage from 10 to 20 slots, and clearing keeps that size.
    EXPECT_EQ(map.Capacity(), 20);  // the storage stays
    EXPECT_EQ(map.FindVariable("Module"), nullptr);
    ASSERT_EQ(map.AddVariable(u"Module", u"again"), S_OK);
    EXPECT_EQ(Text(map.FindVariable("MODULE")), u"again");
}

TEST_F(ReplacementMapTest, FailedAllocationsLeaveTheMapUnchanged)
{
    ReplacementMap map;
    const char* names[] = {"A0", "A1", "A2", "A3", "A4", "A5", "A6", "A7", "A8", "A9"};
    for (const char* name : names) {
        const std::u16string wide(name, name + 2);
        ASSERT_EQ(map.AddVariable(wide.c_str(), wide.c_str()), S_OK);
    }
    ASSERT_EQ(map.Count(), 10);

    // The eleventh addition allocates the entry, its two texts and the grown storage: fail each
    // of those four in turn.
    for (LONG allowed = 0; allowed < 4; ++allowed) {
        // allowed is the number of allocations that succeed before the next one fails. 0 stops at
        // the entry, 1 and 2 at the texts, and 3 at the grown storage.
        PlatformFailAllocationsAfter(allowed);
        EXPECT_EQ(map.AddVariable(u"Eleventh", u"value"), E_OUTOFMEMORY) << allowed;
        // Injection is switched off before the checks, so the lookups and the final addition can
        // allocate.
        PlatformFailAllocationsAfter(-1);
        EXPECT_EQ(map.Count(), 10);
        EXPECT_EQ(map.Capacity(), 10);
        EXPECT_EQ(map.FindVariable("Eleventh"), nullptr);
        for (const char* name : names)
            EXPECT_EQ(Text(map.FindVariable(name)), std::u16string(name, name + 2)) << name;
    }
    // With allocations working, the same addition succeeds and doubles the capacity to 20. None of
    // the four failed attempts left anything that blocks it.
    ASSERT_EQ(map.AddVariable(u"Eleventh", u"value"), S_OK);
    EXPECT_EQ(map.Capacity(), 20);
    EXPECT_EQ(Text(map.FindVariable("eleventh")), u"value");
}

TEST_F(ReplacementMapTest, FirstAdditionThatCannotGetItsStorageFails)
{
    ReplacementMap map;
    // For a first addition, the fourth allocation is the storage itself, so letting three through
    // fails only the storage.
    PlatformFailAllocationsAfter(3);  // entry and texts succeed, the storage does not
    EXPECT_EQ(map.AddVariable(u"Module", u"x"), E_OUTOFMEMORY);
    PlatformFailAllocationsAfter(-1);
    EXPECT_EQ(map.Count(), 0);
    EXPECT_EQ(map.FindVariable("Module"), nullptr);
    // The failed first addition leaves nothing behind that would stop a later one from succeeding.
    EXPECT_EQ(map.AddVariable(u"Module", u"x"), S_OK);
}

}  // namespace
