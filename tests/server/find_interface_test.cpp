/*
 * Checks FindInterface against interface tables built case by case, each a list of rows closed by
 * an end row of nulls. A Probe gives the rows real offsets to point at and faces that count their
 * references. The parameterized test runs one lookup per LookupCase and counts resolver calls
 * through the global resolverCalls. It then checks which face came back and that only that face
 * gained a reference. A separate test covers a null out pointer.
 */
#include <InterfaceTable.h>

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Made-up ids for the table rows; only which ones are equal or differ matters here.
const IID IID_First = {0x11111111, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
const IID IID_Second = {0x22222222, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}};
// Differs from IID_Second in its last byte only.
const IID IID_NearSecond = {0x22222222, 0, 0, {0, 0, 0, 0, 0, 0, 0, 3}};

// An interface that only counts AddRef and Release, so the test sees which face, if any,
// FindInterface took a reference on; its QueryInterface answers E_NOTIMPL.
struct CountingFace : IUnknown {
    LONG count = 0;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOTIMPL; }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++count; }
    ULONG STDMETHODCALLTYPE Release() override { return --count; }
};

// An object with two interface pointers, the second one not at offset 0.
struct Probe {
    // first sits at offset 0, so a simple row whose data is 0 points at it.
    CountingFace first;
    CountingFace second;
    CountingFace resolved;  // what the resolver hands out
};

// One resolver call as the resolver saw it, so the test can check each call was given the probe's
// own address.
struct ResolverCall {
    void* base;
    DWORD_PTR data;
};
// Global because a resolver is a plain function pointer with no context; each test clears it
// before its lookup.
std::vector<ResolverCall> resolverCalls;

// Answers with the HRESULT held in its row's data; on S_OK hands out the probe's third face.
HRESULT WINAPI ResolveByData(void* base, REFIID, void** out, DWORD_PTR data)
{
    resolverCalls.push_back({base, data});
    // The HRESULT travels in the row's data as a DWORD, so negative codes such as E_ACCESSDENIED
    // come back unchanged after the trip through DWORD_PTR; Returning does the opposite step.
    HRESULT result = static_cast<HRESULT>(static_cast<DWORD>(data));
    // Only S_OK hands out the resolved face; S_FALSE and failures leave out for FindInterface to
    // deal with.
    if (result == S_OK) {
        auto* probe = static_cast<Probe*>(base);
        probe->resolved.AddRef();
        *out = &probe->resolved;
    }
    return result;
}

DWORD_PTR Returning(HRESULT result)
{
    return static_cast<DWORD>(result);
}

// The byte distance from the probe's start to a face, which is what a simple row's data holds; it
// is computed at run time because the layout depends on the build.
DWORD_PTR OffsetOf(const Probe& probe, const CountingFace& face)
{
    return static_cast<DWORD_PTR>(reinterpret_cast<const BYTE*>(&face) - reinterpret_cast<const BYTE*>(&probe));
}

// Which face the out pointer must hold after the lookup; Nothing means it must be null.
enum class Answer { First, Second, Resolved, Nothing };

struct LookupCase {
    const char* what;
    std::vector<InterfaceEntry> rows;  // without the end row; data of simple Second rows is patched in
    const IID* requested;
    HRESULT expected;
    Answer answer;
    // How many times the resolver must have been called during the lookup.
    size_t resolverCalls;
};

void PrintTo(const LookupCase& c, std::ostream* os)
{
    *os << c.what;
}

class FindInterfaceLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(FindInterfaceLookup, AnswersAsTheRowsSay)
{
    const LookupCase& c = GetParam();
    Probe probe;
    // Simple rows with data 1 stand for the second face, whose offset is known only from a real
    // probe, so the copy is patched here; data 0 already is the first face's offset.
    std::vector<InterfaceEntry> table = c.rows;
    for (InterfaceEntry& row : table) {
        if (row.resolver == INTERFACE_ENTRY_SIMPLE && row.data == 1)
            row.data = OffsetOf(probe, probe.second);
    }
    // The end row the scan stops at.
    table.push_back({nullptr, 0, nullptr});
    resolverCalls.clear();

    // Starts non-null, so a case expecting Answer::Nothing shows that FindInterface set out to
    // null itself.
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(FindInterface(&probe, table.data(), *c.requested, &out), c.expected);

    EXPECT_EQ(resolverCalls.size(), c.resolverCalls);
    // Every resolver call must be given the object's base address, not an adjusted one.
    for (const ResolverCall& call : resolverCalls)
        EXPECT_EQ(call.base, &probe);
    switch (c.answer) {
    case Answer::First: EXPECT_EQ(out, static_cast<IUnknown*>(&probe.first)); break;
    case Answer::Second: EXPECT_EQ(out, static_cast<IUnknown*>(&probe.second)); break;
    case Answer::Resolved: EXPECT_EQ(out, static_cast<IUnknown*>(&probe.resolved)); break;
    case Answer::Nothing: EXPECT_EQ(out, nullptr); break;
    }
    // The one reference taken belongs to the answer; nothing else was counted.
    EXPECT_EQ(probe.first.count, c.answer == Answer::First ? 1 : 0);
    EXPECT_EQ(probe.second.count, c.answer == Answer::Second ? 1 : 0);
    EXPECT_EQ(probe.resolved.count, c.answer == Answer::Resolved ? 1 : 0);
}

// Data 1 in a simple row stands for the offset of the probe's second face.
const InterfaceEntry kFirstRow = {&IID_First, 0, INTERFACE_ENTRY_SIMPLE};
const InterfaceEntry kSecondRow = {&IID_Second, 1, INTERFACE_ENTRY_SIMPLE};

// Among the cases: IUnknown is answered from the first row whatever its id, so the blind row after
// it is never called; S_FALSE from a named row and any failure from a blind row (null id) let the
// scan go on, while a named row's failure ends it.
INSTANTIATE_TEST_SUITE_P(
    Rows, FindInterfaceLookup,
    ::testing::Values(
        LookupCase{"simple row at offset 0", {kFirstRow, kSecondRow}, &IID_First, S_OK, Answer::First, 0},
        LookupCase{"simple row at an offset", {kFirstRow, kSecondRow}, &IID_Second, S_OK, Answer::Second, 0},
        LookupCase{"IUnknown comes from the first row without a scan",
                   {kSecondRow, {nullptr, Returning(S_OK), ResolveByData}},
                   &IID_IUnknown,
                   S_OK,
                   Answer::Second,
                   0},
        LookupCase{"an id differing in one byte is not answered",
                   {kFirstRow, kSecondRow},
                   &IID_NearSecond,
                   E_NOINTERFACE,
                   Answer::Nothing,
                   0},
        LookupCase{"named resolver row that answers",
                   {kFirstRow, {&IID_Second, Returning(S_OK), ResolveByData}},
                   &IID_Second,
                   S_OK,
                   Answer::Resolved,
                   1},
        LookupCase{"named resolver row's failure ends the scan",
                   {kFirstRow, {&IID_Second, Returning(E_ACCESSDENIED), ResolveByData}, kSecondRow},
                   &IID_Second,
                   E_ACCESSDENIED,
                   Answer::Nothing,
                   1},
        LookupCase{"named resolver row's S_FALSE moves on",
                   {kFirstRow, {&IID_Second, Returning(S_FALSE), ResolveByData}, kSecondRow},
                   &IID_Second,
                   S_OK,
                   Answer::Second,
                   1},
        LookupCase{"named resolver row for another id is not called",
                   {kFirstRow, {&IID_First, Returning(S_OK), ResolveByData}, kSecondRow},
                   &IID_Second,
                   S_OK,
                   Answer::Second,
                   0},
        LookupCase{"blind row's failure moves on",
                   {kFirstRow, {nullptr, Returning(E_ACCESSDENIED), ResolveByData}, kSecondRow},
                   &IID_Second,
                   S_OK,
                   Answer::Second,
                   1},
        LookupCase{"blind row is asked for every id",
                   {kFirstRow, {nullptr, Returning(S_OK), ResolveByData}, kSecondRow},
                   &IID_NearSecond,
                   S_OK,
                   Answer::Resolved,
                   1},
        LookupCase{
            "every blind row refusing gives E_NOINTERFACE",
            {kFirstRow, {nullptr, Returning(E_FAIL), ResolveByData}, {nullptr, Returning(S_FALSE), ResolveByData}},
            &IID_Second,
            E_NOINTERFACE,
            Answer::Nothing,
            2}),
    [](const ::testing::TestParamInfo<LookupCase>& row) {
        // Turns each description into a test name by replacing every character that is not a
        // letter or digit with an underscore, as gtest names allow only those.
        std::string name;
        for (const char* c = row.param.what; *c != 0; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

// With no place for the result FindInterface answers E_POINTER, even for IUnknown, before any
// resolver runs or any reference is taken.
TEST(FindInterface, WithoutPlaceForTheResultAnswersEPointerAndDoesNothing)
{
    Probe probe;
    const InterfaceEntry table[] = {{nullptr, Returning(S_OK), ResolveByData}, {nullptr, 0, nullptr}};
    resolverCalls.clear();
    EXPECT_EQ(FindInterface(&probe, table, IID_First, nullptr), E_POINTER);
    EXPECT_EQ(FindInterface(&probe, table, IID_IUnknown, nullptr), E_POINTER);
    EXPECT_TRUE(resolverCalls.empty());
    EXPECT_EQ(probe.resolved.count, 0);
}

}  // namespace
