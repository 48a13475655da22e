/*
 * Tests the error objects made by CreateErrorInfo and the per-thread error slot that SetErrorInfo
 * fills and GetErrorInfo empties. The ErrorInfo fixture empties the calling thread's slot before
 * and after each test and turns injected allocation failures off afterwards, so no test sees
 * another's leftovers. CountedErrorInfo is an error object owned by the test, and its count shows
 * exactly which references the slot takes and hands back. The tests check stored values, interface
 * identity, refused arguments, reference hand-over, injected out-of-memory failures, and that each
 * thread has its own slot, released when that thread ends.
 */
#include <gtest/gtest.h>
#include <numbrel_platform.h>
#include <objbase.h>

#include <string>
#include <thread>

namespace {

// An error object of the caller's own, to watch what SetErrorInfo and GetErrorInfo do with its
// references.
class CountedErrorInfo : public IErrorInfo {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // AddRef and Release only move the count and never delete, so a stack instance outlives
    // whatever SetErrorInfo does with it.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++count; }
    ULONG STDMETHODCALLTYPE Release() override { return --count; }
    HRESULT STDMETHODCALLTYPE GetGUID(GUID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetSource(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDescription(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD*) override { return E_NOTIMPL; }
    // Starts at 1 for the test's own reference, so a value of 2 means the thread slot holds one
    // more.
    ULONG count = 1;
};

std::u16string TextOf(BSTR text)
{
    // Copies exactly SysStringLen characters, so the comparison covers the whole BSTR; a null BSTR
    // reads as empty text.
    return text == nullptr ? std::u16string() : std::u16string(text, SysStringLen(text));
}

class ErrorInfo : public ::testing::Test {
protected:
    // Empties this thread's slot so GetErrorInfo cannot return an object left by an earlier test.
    void SetUp() override { SetErrorInfo(0, nullptr); }
    void TearDown() override
    {
        // -1 is the value the tests use to end injected allocation failures; resetting it here
        // keeps a failed assertion from leaving allocations failing for later tests.
        PlatformFailAllocationsAfter(-1);
        SetErrorInfo(0, nullptr);
    }
};

TEST_F(ErrorInfo, ObjectKeepsWhatIsSetAndHandsOutCopies)
{
    ICreateErrorInfo* create = nullptr;
    ASSERT_EQ(CreateErrorInfo(&create), S_OK);
    ASSERT_NE(create, nullptr);
    const GUID id = {0x8D2B5F46, 0xA13C, 0x4B79, {0x8E, 0x02, 0xF7, 0xC4, 0x19, 0x6D, 0x3B, 0x5A}};
    OLECHAR source[] = u"Numbrel.Arithmetic.1";
    OLECHAR description[] = u"Sqrt(): Argument cannot be negative";
    EXPECT_EQ(create->SetGUID(id), S_OK);
    EXPECT_EQ(create->SetSource(source), S_OK);
    EXPECT_EQ(create->SetDescription(description), S_OK);
    EXPECT_EQ(create->SetHelpContext(7), S_OK);
    source[0] = u'X';  // the object keeps its own copy

    IErrorInfo* info = nullptr;
    ASSERT_EQ(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)), S_OK);
    GUID read{};
    EXPECT_EQ(info->GetGUID(&read), S_OK);
    EXPECT_TRUE(read == id);
    BSTR text = nullptr;
    EXPECT_EQ(info->GetSource(&text), S_OK);
    EXPECT_EQ(TextOf(text), u"Numbrel.Arithmetic.1");
    SysFreeString(text);
    EXPECT_EQ(info->GetDescription(&text), S_OK);
    EXPECT_EQ(TextOf(text), u"Sqrt(): Argument cannot be negative");
    SysFreeString(text);
    // The out pointer is preloaded with a live string to show that GetHelpFile writes null over it
    // rather than leaving it alone; stale keeps the string so it can still be freed.
    text = SysAllocString(u"stale");
    BSTR stale = text;
    EXPECT_EQ(info->GetHelpFile(&text), S_OK);  // never set: a null text
    EXPECT_EQ(text, nullptr);
    SysFreeString(stale);
    DWORD context = 0;
    EXPECT_EQ(info->GetHelpContext(&context), S_OK);
    EXPECT_EQ(context, 7u);

    // A null text clears an item.
    EXPECT_EQ(create->SetSource(nullptr), S_OK);
    EXPECT_EQ(info->GetSource(&text), S_OK);
    EXPECT_EQ(text, nullptr);

    // One object behind both interfaces, with one identity.
    IUnknown* fromCreate = nullptr;
    IUnknown* fromInfo = nullptr;
    ASSERT_EQ(create->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&fromCreate)), S_OK);
    ASSERT_EQ(info->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&fromInfo)), S_OK);
    EXPECT_EQ(fromCreate, fromInfo);
    fromCreate->Release();
    fromInfo->Release();
    // Seeded with a non-null address so the check below shows that a refused QueryInterface writes
    // null.
    void* other = &context;
    EXPECT_EQ(info->QueryInterface(IID_IDispatch, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);

    // info holds the reference its QueryInterface added, so releasing it leaves 1; releasing
    // create then drops the last reference and ends the object.
    EXPECT_EQ(info->Release(), 1u);
    EXPECT_EQ(create->Release(), 0u);
}

TEST_F(ErrorInfo, BadArgumentsAreRefused)
{
    EXPECT_EQ(CreateErrorInfo(nullptr), E_INVALIDARG);
    EXPECT_EQ(GetErrorInfo(0, nullptr), E_INVALIDARG);
    CountedErrorInfo mine;
    // A nonzero first argument is refused, and the unchanged count of 1 shows no reference was
    // taken.
    EXPECT_EQ(SetErrorInfo(1, &mine), E_INVALIDARG);
    EXPECT_EQ(mine.count, 1u);
    // Preloaded with a non-null value to show that the refused call still clears the out pointer.
    IErrorInfo* out = &mine;
    EXPECT_EQ(GetErrorInfo(1, &out), E_INVALIDARG);
    EXPECT_EQ(out, nullptr);

    ICreateErrorInfo* create = nullptr;
    ASSERT_EQ(CreateErrorInfo(&create), S_OK);
    IErrorInfo* info = nullptr;
    ASSERT_EQ(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)), S_OK);
    EXPECT_EQ(info->GetGUID(nullptr), E_INVALIDARG);
    EXPECT_EQ(info->GetDescription(nullptr), E_INVALIDARG);
    EXPECT_EQ(info->GetHelpContext(nullptr), E_INVALIDARG);
    EXPECT_EQ(create->QueryInterface(IID_IErrorInfo, nullptr), E_POINTER);
    info->Release();
    create->Release();
}

TEST_F(ErrorInfo, ThreadSlotTakesAReferenceAndGetHandsItOver)
{
    CountedErrorInfo first;
    CountedErrorInfo second;
    EXPECT_EQ(SetErrorInfo(0, &first), S_OK);
    EXPECT_EQ(first.count, 2u);
    EXPECT_EQ(SetErrorInfo(0, &second), S_OK);  // the previous one is released
    EXPECT_EQ(first.count, 1u);
    EXPECT_EQ(second.count, 2u);
    EXPECT_EQ(SetErrorInfo(0, &second), S_OK);  // setting the same object again keeps one reference
    EXPECT_EQ(second.count, 2u);

    // The caller must release what GetErrorInfo returns; after that Release the count is back to
    // the test's single reference.
    IErrorInfo* taken = nullptr;
    EXPECT_EQ(GetErrorInfo(0, &taken), S_OK);
    EXPECT_EQ(taken, &second);
    EXPECT_EQ(second.count, 2u);  // the slot's reference now belongs to the caller
    taken->Release();

    EXPECT_EQ(GetErrorInfo(0, &taken), S_FALSE);  // the slot was cleared
    EXPECT_EQ(taken, nullptr);

    EXPECT_EQ(SetErrorInfo(0, &first), S_OK);
    EXPECT_EQ(SetErrorInfo(0, nullptr), S_OK);  // null clears and releases
    EXPECT_EQ(first.count, 1u);
    EXPECT_EQ(GetErrorInfo(0, &taken), S_FALSE);
}

TEST_F(ErrorInfo, CreatedObjectLivesOnInTheSlotAfterTheCreatorReleasesIt)
{
    ICreateErrorInfo* create = nullptr;
    ASSERT_EQ(CreateErrorInfo(&create), S_OK);
    create->SetDescription(const_cast<LPOLESTR>(u"kept"));
    IErrorInfo* info = nullptr;
    ASSERT_EQ(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)), S_OK);
    // The slot adds its own reference, so after the two Release calls below it holds the only one
    // left.
    ASSERT_EQ(SetErrorInfo(0, info), S_OK);
    info->Release();
    create->Release();

    IErrorInfo* taken = nullptr;
    ASSERT_EQ(GetErrorInfo(0, &taken), S_OK);
    BSTR text = nullptr;
    EXPECT_EQ(taken->GetDescription(&text), S_OK);
    EXPECT_EQ(TextOf(text), u"kept");
    SysFreeString(text);
    // The return of 0 shows that the reference GetErrorInfo passed out was the last one, so this
    // Release ends the object.
    EXPECT_EQ(taken->Release(), 0u);
}

TEST_F(ErrorInfo, FailedAllocationsAreReportedAndLoseNothing)
{
    // Seeded with a non-null pointer that is not an interface, so the check below shows that the
    // failing call writes null.
    ICreateErrorInfo* create = reinterpret_cast<ICreateErrorInfo*>(this);
    // With 0, the allocation the next call needs fails, as the E_OUTOFMEMORY results below show.
    PlatformFailAllocationsAfter(0);
    EXPECT_EQ(CreateErrorInfo(&create), E_OUTOFMEMORY);
    EXPECT_EQ(create, nullptr);
    PlatformFailAllocationsAfter(-1);

    ASSERT_EQ(CreateErrorInfo(&create), S_OK);
    ASSERT_EQ(create->SetDescription(const_cast<LPOLESTR>(u"first")), S_OK);
    PlatformFailAllocationsAfter(0);
    // The failed replacement must leave the earlier text in place, and GetDescription reads back
    // "first" below.
    EXPECT_EQ(create->SetDescription(const_cast<LPOLESTR>(u"second")), E_OUTOFMEMORY);
    PlatformFailAllocationsAfter(-1);

    IErrorInfo* info = nullptr;
    ASSERT_EQ(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)), S_OK);
    BSTR text = nullptr;
    PlatformFailAllocationsAfter(0);
    // Copying the description out needs an allocation, so the call fails and leaves text null.
    EXPECT_EQ(info->GetDescription(&text), E_OUTOFMEMORY);
    EXPECT_EQ(text, nullptr);
    PlatformFailAllocationsAfter(-1);
    EXPECT_EQ(info->GetDescription(&text), S_OK);
    EXPECT_EQ(TextOf(text), u"first");
    SysFreeString(text);
    info->Release();
    create->Release();
}

TEST_F(ErrorInfo, EachThreadHasItsOwnSlotReleasedWhenTheThreadEnds)
{
    CountedErrorInfo mine;
    ASSERT_EQ(SetErrorInfo(0, &mine), S_OK);

    CountedErrorInfo theirs;
    HRESULT seenByOtherThread = E_FAIL;
    // The new thread starts with an empty slot of its own, so its GetErrorInfo returns S_FALSE
    // even though this thread's slot is set; it then leaves theirs in its own slot when it ends.
    std::thread other([&] {
        IErrorInfo* taken = nullptr;
        seenByOtherThread = GetErrorInfo(0, &taken);
        SetErrorInfo(0, &theirs);
    });
    other.join();
    EXPECT_EQ(seenByOtherThread, S_FALSE);
    EXPECT_EQ(theirs.count, 1u);  // the ended thread gave its reference back

    IErrorInfo* taken = nullptr;
    ASSERT_EQ(GetErrorInfo(0, &taken), S_OK);
    EXPECT_EQ(taken, &mine);
    taken->Release();
    EXPECT_EQ(mine.count, 1u);
}

}  // namespace
