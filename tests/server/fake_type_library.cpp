/*
 * Stands in for the platform's LoadRegTypeLib and for the type library and type information it
 * hands back, so server tests can script each answer and read back what was asked. LoadRegTypeLib
 * records its arguments in the global fakeRegistration and, when a library is set, hands out that
 * FakeTypeLib with a reference added. The library's GetTypeInfoOfGuid hands out its one
 * FakeTypeInfo, and only for IID_IArithmetic. The type information answers from the function list
 * it was built with. It counts the attribute and function descriptions still handed out and fails
 * at whichever step its configuration fields name.
 */
#include "fake_type_library.h"

#include <NumbrelIds.h>
#include <IArithmetic.h>

// The one shared record: a test sets library before the code under test loads, then reads
// loadCalls and the last* fields afterwards.
FakeRegistration fakeRegistration;

// Records every call, failing ones included, so a test can check the version and locale asked for;
// *out is cleared first so a failure never leaves an old pointer behind.
PLATFORMAPI HRESULT STDAPICALLTYPE LoadRegTypeLib(REFGUID libraryId, WORD major, WORD minor, LCID locale,
                                                  ITypeLib** out)
{
    ++fakeRegistration.loadCalls;
    fakeRegistration.lastLibraryId = libraryId;
    fakeRegistration.lastMajor = major;
    fakeRegistration.lastMinor = minor;
    fakeRegistration.lastLocale = locale;
    *out = nullptr;
    // With no library installed the load fails as an unregistered library does; otherwise the
    // caller receives a reference of its own, so a balanced caller leaves library->references
    // where the test put it.
    if (fakeRegistration.library == nullptr)
        return TYPE_E_LIBNOTREGISTERED;
    fakeRegistration.library->AddRef();
    *out = fakeRegistration.library;
    return S_OK;
}

// Builds the list in dispatch order: the seven IUnknown and IDispatch methods, then one entry per
// member NUMBREL_ARITHMETIC_MEMBERS expands to, with u"" #name turning each token into a char16_t
// literal. Positions in this list are the indices GetFuncDesc takes.
std::vector<FakeFunction> ArithmeticDispatchFunctions()
{
    return {{u"QueryInterface", 0x60000000},
            {u"AddRef", 0x60000001},
            {u"Release", 0x60000002},
            {u"GetTypeInfoCount", 0x60010000},
            {u"GetTypeInfo", 0x60010001},
            {u"GetIDsOfNames", 0x60010002},
            {u"Invoke", 0x60010003},
#define MEMBER_NAME(name, dispid, shape) {u"" #name, dispid},
            NUMBREL_ARITHMETIC_MEMBERS(MEMBER_NAME)
#undef MEMBER_NAME
    };
}

namespace {

// Lowers A-Z only; every other character, non-ASCII letters included, is compared as it is.
char16_t Lower(char16_t c)
{
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// Walks both strings together and stops at the first mismatch; the final test needs both to end at
// the same index, so "Add" matches neither "Ad" nor "Addx". b must be NUL-terminated.
bool SameNameIgnoringCase(const std::u16string& a, const char16_t* b)
{
    size_t i = 0;
    for (; i < a.size() && b[i] != 0; ++i) {
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    }
    return i == a.size() && b[i] == 0;
}

}  // namespace

// IID_ITypeInfo2 is answered only with the object a test put in offeredTypeInfo2, whose own count
// goes up; with none set the request falls through to E_NOINTERFACE.
HRESULT STDMETHODCALLTYPE FakeTypeInfo::QueryInterface(REFIID id, void** out)
{
    *out = nullptr;
    if (IsEqualIID(id, IID_ITypeInfo2) && offeredTypeInfo2 != nullptr) {
        offeredTypeInfo2->AddRef();
        *out = offeredTypeInfo2;
        return S_OK;
    }
    if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, IID_ITypeInfo)) {
        AddRef();
        *out = static_cast<ITypeInfo*>(this);
        return S_OK;
    }
    return E_NOINTERFACE;
}

// Each TYPEATTR is a fresh heap object with only guid, typekind and cFuncs filled; typeAttrsOut
// rises here and falls in ReleaseTypeAttr, so zero after a load means every attribute block was
// given back.
HRESULT STDMETHODCALLTYPE FakeTypeInfo::GetTypeAttr(TYPEATTR** attributes)
{
    if (failTypeAttr)
        return E_OUTOFMEMORY;
    auto* made = new TYPEATTR{};
    made->guid = IID_IArithmetic;
    made->typekind = TKIND_DISPATCH;
    made->cFuncs = static_cast<WORD>(functions_.size());
    *attributes = made;
    ++typeAttrsOut;
    return S_OK;
}

void STDMETHODCALLTYPE FakeTypeInfo::ReleaseTypeAttr(TYPEATTR* attributes)
{
    --typeAttrsOut;
    delete attributes;
}

// The bounds check comes first, so an index past the list gives TYPE_E_ELEMENTNOTFOUND even if
// failFuncDescAt names it; the default -1 matches no index. Only memid is filled, and funcDescsOut
// pairs with ReleaseFuncDesc like typeAttrsOut.
HRESULT STDMETHODCALLTYPE FakeTypeInfo::GetFuncDesc(UINT index, FUNCDESC** function)
{
    if (index >= functions_.size())
        return TYPE_E_ELEMENTNOTFOUND;
    if (static_cast<LONG>(index) == failFuncDescAt)
        return E_OUTOFMEMORY;
    auto* made = new FUNCDESC{};
    made->memid = functions_[index].memberId;
    *function = made;
    ++funcDescsOut;
    return S_OK;
}

void STDMETHODCALLTYPE FakeTypeInfo::ReleaseFuncDesc(FUNCDESC* function)
{
    --funcDescsOut;
    delete function;
}

// The BSTR is newly allocated and belongs to the caller. A member equal to failNameOf fails before
// the search, and an id not in the list gives TYPE_E_ELEMENTNOTFOUND.
HRESULT STDMETHODCALLTYPE FakeTypeInfo::GetDocumentation(MEMBERID memberId, BSTR* name, BSTR* doc, DWORD* context,
                                                         BSTR* helpFile)
{
    if (doc != nullptr || context != nullptr || helpFile != nullptr)
        return E_INVALIDARG;  // the cache asks for the name only
    if (memberId == failNameOf)
        return E_OUTOFMEMORY;
    for (const FakeFunction& function : functions_) {
        if (function.memberId == memberId) {
            *name = SysAllocString(function.name);
            return S_OK;
        }
    }
    return TYPE_E_ELEMENTNOTFOUND;
}

// Records every call and its names, even with count zero. Unmatched slots get DISPID_UNKNOWN and
// make the whole call DISP_E_UNKNOWNNAME, while matched slots keep their ids: {"add", "Left",
// "Top"} gives {Add's id, 0, DISPID_UNKNOWN}.
HRESULT STDMETHODCALLTYPE FakeTypeInfo::GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids)
{
    ++idsOfNamesCalls;
    lastNames.assign(names, names + count);
    if (count == 0)
        return S_OK;
    // The member name first (in any letter case), then the parameter names of the two-operand
    // members.
    HRESULT result = S_OK;
    ids[0] = DISPID_UNKNOWN;
    for (const FakeFunction& function : functions_) {
        if (SameNameIgnoringCase(function.name, names[0])) {
            ids[0] = function.memberId;
            break;
        }
    }
    if (ids[0] == DISPID_UNKNOWN)
        result = DISP_E_UNKNOWNNAME;
    for (UINT i = 1; i < count; ++i) {
        if (SameNameIgnoringCase(u"Left", names[i])) {
            ids[i] = 0;
        } else if (SameNameIgnoringCase(u"Right", names[i])) {
            ids[i] = 1;
        } else {
            ids[i] = DISPID_UNKNOWN;
            result = DISP_E_UNKNOWNNAME;
        }
    }
    return result;
}

// Only a property get of member 11 with a place for the result is carried out, by calling
// get_UseSystemSettings on the instance taken as IArithmetic; the getter's HRESULT is passed on
// and result is filled even when it fails. Every other call is only recorded.
HRESULT STDMETHODCALLTYPE FakeTypeInfo::Invoke(PVOID instance, MEMBERID memberId, WORD flags, DISPPARAMS*,
                                               VARIANT* result, EXCEPINFO*, UINT*)
{
    ++invokeCalls;
    lastInstance = instance;
    lastMemberId = memberId;
    lastFlags = flags;
    // Reads UseSystemSettings through the instance's slot, as the real type information would.
    if (memberId == 11 && (flags & DISPATCH_PROPERTYGET) != 0 && result != nullptr) {
        VARIANT_BOOL value = VARIANT_FALSE;
        HRESULT hr = static_cast<IArithmetic*>(instance)->get_UseSystemSettings(&value);
        result->vt = VT_BOOL;
        result->boolVal = value;
        return hr;
    }
    return DISP_E_MEMBERNOTFOUND;
}

// A failure set in typeInfoResult is answered before the GUID is checked; on success every caller
// gets the same FakeTypeInfo, with a reference added, and so shares its counters.
HRESULT STDMETHODCALLTYPE FakeTypeLib::GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** out)
{
    *out = nullptr;
    if (FAILED(typeInfoResult))
        return typeInfoResult;
    if (!IsEqualGUID(guid, IID_IArithmetic))
        return TYPE_E_ELEMENTNOTFOUND;
    info_->AddRef();
    *out = info_;
    return S_OK;
}
