// A type library of IArithmetic that records how it is used, installed in place of the
// platform's LoadRegTypeLib for the server's tests. It lets a test see what the type information
// cache asks of the type information (how often, with which locale and names) and make any step
// of loading fail.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

struct FakeFunction {
    const char16_t* name;
    DISPID memberId;
};

class FakeTypeInfo final : public ITypeInfo2 {
public:
    explicit FakeTypeInfo(std::vector<FakeFunction> functions) : functions_(std::move(functions)) {}

    // Configuration.
    ITypeInfo2* offeredTypeInfo2 = nullptr;  // answered for IID_ITypeInfo2 (counted), else refused
    bool failTypeAttr = false;
    LONG failFuncDescAt = -1;        // index whose function description cannot be read
    DISPID failNameOf = 0x7FFFFFFF;  // member whose name cannot be read

    // What happened.
    std::atomic<LONG> references{1};
    LONG typeAttrsOut = 0;
    LONG funcDescsOut = 0;
    LONG idsOfNamesCalls = 0;
    std::vector<std::u16string> lastNames;
    LONG invokeCalls = 0;
    void* lastInstance = nullptr;
    DISPID lastMemberId = 0;
    WORD lastFlags = 0;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--references); }

    HRESULT STDMETHODCALLTYPE GetTypeAttr(TYPEATTR** attributes) override;
    HRESULT STDMETHODCALLTYPE GetFuncDesc(UINT index, FUNCDESC** function) override;
    HRESULT STDMETHODCALLTYPE GetDocumentation(MEMBERID memberId, BSTR* name, BSTR* doc, DWORD* context,
                                               BSTR* helpFile) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) override;
    HRESULT STDMETHODCALLTYPE Invoke(PVOID instance, MEMBERID memberId, WORD flags, DISPPARAMS* parameters,
                                     VARIANT* result, EXCEPINFO* exceptionInfo, UINT* badArgument) override;
    void STDMETHODCALLTYPE ReleaseTypeAttr(TYPEATTR* attributes) override;
    void STDMETHODCALLTYPE ReleaseFuncDesc(FUNCDESC* function) override;

    // Not used by the server.
    HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetVarDesc(UINT, VARDESC**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetNames(MEMBERID, BSTR*, UINT, UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetRefTypeOfImplType(UINT, HREFTYPE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetImplTypeFlags(UINT, INT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDllEntry(MEMBERID, INVOKEKIND, BSTR*, BSTR*, WORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetRefTypeInfo(HREFTYPE, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE AddressOfMember(MEMBERID, INVOKEKIND, PVOID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID, PVOID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMops(MEMBERID, BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetContainingTypeLib(ITypeLib**, UINT*) override { return E_NOTIMPL; }
    void STDMETHODCALLTYPE ReleaseVarDesc(VARDESC*) override {}
    HRESULT STDMETHODCALLTYPE GetTypeKind(TYPEKIND*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeFlags(ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetFuncIndexOfMemId(MEMBERID, INVOKEKIND, UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetVarIndexOfMemId(MEMBERID, UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCustData(REFGUID, VARIANT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetFuncCustData(UINT, REFGUID, VARIANT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetParamCustData(UINT, UINT, REFGUID, VARIANT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetVarCustData(UINT, REFGUID, VARIANT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetImplTypeCustData(UINT, REFGUID, VARIANT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDocumentation2(MEMBERID, LCID, BSTR*, DWORD*, BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetAllCustData(CUSTDATA*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetAllFuncCustData(UINT, CUSTDATA*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetAllParamCustData(UINT, UINT, CUSTDATA*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetAllVarCustData(UINT, CUSTDATA*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetAllImplTypeCustData(UINT, CUSTDATA*) override { return E_NOTIMPL; }

private:
    std::vector<FakeFunction> functions_;
};

class FakeTypeLib final : public ITypeLib {
public:
    explicit FakeTypeLib(FakeTypeInfo* info) : info_(info) {}

    HRESULT typeInfoResult = S_OK;  // a failure here makes GetTypeInfoOfGuid fail
    std::atomic<LONG> references{0};

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--references); }
    HRESULT STDMETHODCALLTYPE GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** out) override;

    UINT STDMETHODCALLTYPE GetTypeInfoCount() override { return 0; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoType(UINT, TYPEKIND*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetLibAttr(TLIBATTR**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDocumentation(INT, BSTR*, BSTR*, DWORD*, BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE IsName(LPOLESTR, ULONG, BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE FindName(LPOLESTR, ULONG, ITypeInfo**, MEMBERID*, USHORT*) override { return E_NOTIMPL; }
    void STDMETHODCALLTYPE ReleaseTLibAttr(TLIBATTR*) override {}

private:
    FakeTypeInfo* info_;
};

// What the fake LoadRegTypeLib answers and saw. With no library set it fails with
// TYPE_E_LIBNOTREGISTERED, as an unregistered library does.
struct FakeRegistration {
    FakeTypeLib* library = nullptr;
    std::atomic<LONG> loadCalls{0};
    GUID lastLibraryId{};
    WORD lastMajor = 0;
    WORD lastMinor = 0;
    LCID lastLocale = 0;
};
extern FakeRegistration fakeRegistration;

// The functions of the dispatch view of IArithmetic: the seven inherited ones, then the 26 members
// with UseSystemSettings twice (get, put).
std::vector<FakeFunction> ArithmeticDispatchFunctions();
