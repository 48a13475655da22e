// The type library and type information objects built over a LibModel.
//
// One TypeLibrary owns its typeinfo views and shares its reference count with them, so a view
// keeps its library alive and the library hands out the same view every time. A dual interface
// has two views: the dispatch view, found by index and by GUID, whose
// functions are the inherited IUnknown/IDispatch ones followed by its own; and the interface view,
// reached through GetRefTypeOfImplType(-1). HREFTYPEs handed out for things the file does not
// name (the other view of a dual, a type of a library the inherited functions come from) are
// tokens with the top bit set; file HREFTYPEs are below 2^31 since files are far smaller.
#pragma once

#include "oleaut/typelib/member_index.h"
#include "oleaut/typelib/typelib_model.h"

#include <atomic>
#include <mutex>

namespace platform::typelib {

class TypeLibrary;
class TypeInfoView;

enum class ViewKind { Plain, DualDispatch, DualInterface };

// One function as a view presents it: the stored function, the library its types belong to,
// and whether it is shown the dispatch way ([retval] as the return type, FUNC_DISPATCH).
struct FuncEntry {
    TypeLibrary* owner = nullptr;
    const FuncModel* func = nullptr;
    bool dispatchForm = false;
};

constexpr HREFTYPE kTokenMask = 0xF0000000;
constexpr HREFTYPE kInterfaceViewToken = 0xA0000000;
constexpr HREFTYPE kDispatchViewToken = 0xB0000000;
constexpr HREFTYPE kForeignToken = 0x90000000;

class TypeLibrary final : public ITypeLib {
public:
    // Takes the parsed model; `path` is the file it came from (empty when none), beside which
    // imported libraries are looked for.
    static HRESULT Create(LibModel* model, const OLECHAR* path, TypeLibrary** result);

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    // ITypeLib
    UINT STDMETHODCALLTYPE GetTypeInfoCount() override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, ITypeInfo** ppTInfo) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfoType(UINT index, TYPEKIND* pTKind) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** ppTinfo) override;
    HRESULT STDMETHODCALLTYPE GetLibAttr(TLIBATTR** ppTLibAttr) override;
    HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp** ppTComp) override;
    HRESULT STDMETHODCALLTYPE GetDocumentation(INT index, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext,
                                               BSTR* pBstrHelpFile) override;
    HRESULT STDMETHODCALLTYPE IsName(LPOLESTR szNameBuf, ULONG lHashVal, BOOL* pfName) override;
    HRESULT STDMETHODCALLTYPE FindName(LPOLESTR szNameBuf, ULONG lHashVal, ITypeInfo** ppTInfo, MEMBERID* rgMemId,
                                       USHORT* pcFound) override;
    void STDMETHODCALLTYPE ReleaseTLibAttr(TLIBATTR* pTLibAttr) override;

    const LibModel& Model() const { return model_; }

    // The view of typeinfo `index` (Plain for everything but duals), made on first use.
    HRESULT GetView(uint32_t index, ViewKind kind, TypeInfoView** result);
    // The view a file HREFTYPE of this library names; `interfaceSide` picks the interface view
    // of a dual (a base interface seen from an interface).
    HRESULT ResolveHref(HREFTYPE href, bool interfaceSide, TypeInfoView** result);

private:
    TypeLibrary(LibModel* model, Text&& path);
    ~TypeLibrary();
    HRESULT LoadImport(uint32_t file, TypeLibrary** result);
    HRESULT FindImportedType(const ImportRefModel& ref, TypeLibrary** lib, uint32_t* index);

    std::atomic<ULONG> refs_{1};
    LibModel model_;
    Text path_;
    std::recursive_mutex lock_;
    Vector<TypeInfoView*> views_;           // per typeinfo: Plain or DualDispatch
    Vector<TypeInfoView*> interfaceViews_;  // per typeinfo: DualInterface, duals only
    Vector<TypeLibrary*> imports_;          // per import file, null until loaded

    friend class TypeInfoView;
};

// Calls prepared from a view's stored functions (the FUNCDESC, the parameter types resolved, the
// libffi call interface), one per function, made on its first Invoke and kept until the view goes.
struct CallPlan;

class CallPlanTable {
public:
    CallPlanTable() = default;
    CallPlanTable(const CallPlanTable&) = delete;
    CallPlanTable& operator=(const CallPlanTable&) = delete;
    ~CallPlanTable();
    // Room for the plans of `count` functions, all empty.
    HRESULT Allocate(size_t count);
    // The plan of function `index`, or null when none is kept yet.
    const CallPlan* Find(size_t index) const
    {
        return index < count_ ? slots_[index].load(std::memory_order_acquire) : nullptr;
    }
    // Keeps `plan` for function `index` unless another thread kept one first; returns the one kept
    // (freeing `plan` when it lost the race).
    const CallPlan* Keep(size_t index, CallPlan* plan);

private:
    std::atomic<CallPlan*>* slots_ = nullptr;
    size_t count_ = 0;
};

class TypeInfoView final : public ITypeInfo2 {
public:
    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    // ITypeInfo
    HRESULT STDMETHODCALLTYPE GetTypeAttr(TYPEATTR** ppTypeAttr) override;
    HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp** ppTComp) override;
    HRESULT STDMETHODCALLTYPE GetFuncDesc(UINT index, FUNCDESC** ppFuncDesc) override;
    HRESULT STDMETHODCALLTYPE GetVarDesc(UINT index, VARDESC** ppVarDesc) override;
    HRESULT STDMETHODCALLTYPE GetNames(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames, UINT* pcNames) override;
    HRESULT STDMETHODCALLTYPE GetRefTypeOfImplType(UINT index, HREFTYPE* pRefType) override;
    HRESULT STDMETHODCALLTYPE GetImplTypeFlags(UINT index, INT* pImplTypeFlags) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames, MEMBERID* pMemId) override;
    HRESULT STDMETHODCALLTYPE Invoke(PVOID pvInstance, MEMBERID memid, WORD wFlags, DISPPARAMS* pDispParams,
                                     VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;
    HRESULT STDMETHODCALLTYPE GetDocumentation(MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString,
                                               DWORD* pdwHelpContext, BSTR* pBstrHelpFile) override;
    HRESULT STDMETHODCALLTYPE GetDllEntry(MEMBERID memid, INVOKEKIND invKind, BSTR* pBstrDllName, BSTR* pBstrName,
                                          WORD* pwOrdinal) override;
    HRESULT STDMETHODCALLTYPE GetRefTypeInfo(HREFTYPE hRefType, ITypeInfo** ppTInfo) override;
    HRESULT STDMETHODCALLTYPE AddressOfMember(MEMBERID memid, INVOKEKIND invKind, PVOID* ppv) override;
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid, PVOID* ppvObj) override;
    HRESULT STDMETHODCALLTYPE GetMops(MEMBERID memid, BSTR* pBstrMops) override;
    HRESULT STDMETHODCALLTYPE GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) override;
    void STDMETHODCALLTYPE ReleaseTypeAttr(TYPEATTR* pTypeAttr) override;
    void STDMETHODCALLTYPE ReleaseFuncDesc(FUNCDESC* pFuncDesc) override;
    void STDMETHODCALLTYPE ReleaseVarDesc(VARDESC* pVarDesc) override;
    // ITypeInfo2
    HRESULT STDMETHODCALLTYPE GetTypeKind(TYPEKIND* pTypeKind) override;
    HRESULT STDMETHODCALLTYPE GetTypeFlags(ULONG* pTypeFlags) override;
    HRESULT STDMETHODCALLTYPE GetFuncIndexOfMemId(MEMBERID memid, INVOKEKIND invKind, UINT* pFuncIndex) override;
    HRESULT STDMETHODCALLTYPE GetVarIndexOfMemId(MEMBERID memid, UINT* pVarIndex) override;
    HRESULT STDMETHODCALLTYPE GetCustData(REFGUID guid, VARIANT* pVarVal) override;
    HRESULT STDMETHODCALLTYPE GetFuncCustData(UINT index, REFGUID guid, VARIANT* pVarVal) override;
    HRESULT STDMETHODCALLTYPE GetParamCustData(UINT indexFunc, UINT indexParam, REFGUID guid,
                                               VARIANT* pVarVal) override;
    HRESULT STDMETHODCALLTYPE GetVarCustData(UINT index, REFGUID guid, VARIANT* pVarVal) override;
    HRESULT STDMETHODCALLTYPE GetImplTypeCustData(UINT index, REFGUID guid, VARIANT* pVarVal) override;
    HRESULT STDMETHODCALLTYPE GetDocumentation2(MEMBERID memid, LCID lcid, BSTR* pbstrHelpString,
                                                DWORD* pdwHelpStringContext, BSTR* pbstrHelpStringDll) override;
    HRESULT STDMETHODCALLTYPE GetAllCustData(CUSTDATA* pCustData) override;
    HRESULT STDMETHODCALLTYPE GetAllFuncCustData(UINT index, CUSTDATA* pCustData) override;
    HRESULT STDMETHODCALLTYPE GetAllParamCustData(UINT indexFunc, UINT indexParam, CUSTDATA* pCustData) override;
    HRESULT STDMETHODCALLTYPE GetAllVarCustData(UINT index, CUSTDATA* pCustData) override;
    HRESULT STDMETHODCALLTYPE GetAllImplTypeCustData(UINT index, CUSTDATA* pCustData) override;

    const TypeInfoModel& Model() const { return lib_->model_.types[index_]; }
    ViewKind Kind() const { return kind_; }
    const Vector<FuncEntry>& Functions() const { return funcs_; }
    // The FUNCDESC of function `index` as stored (interface form), for calling it.
    HRESULT GetStoredFuncDesc(UINT index, FUNCDESC** result);
    unsigned PointerSize() const { return lib_->model_.PointerSize(); }
    CallPlanTable& CallPlans() { return callPlans_; }

private:
    TypeInfoView(TypeLibrary* lib, uint32_t index, ViewKind kind);
    // Fills funcs_: for the dispatch view of a dual, the base chain's functions first.
    HRESULT Build();
    HRESULT CollectChain(TypeInfoView* base, int depth);
    HRESULT BuildFuncDesc(const FuncEntry& entry, bool dispatchForm, FUNCDESC** result);
    HREFTYPE HrefFor(TypeLibrary* owner, HREFTYPE href) const;
    TYPEKIND PresentedKind() const;
    const VarModel* FindVar(MEMBERID memid) const;
    const FuncModel* FindFunc(MEMBERID memid) const;

    TypeLibrary* lib_;
    uint32_t index_;
    ViewKind kind_;
    Vector<FuncEntry> funcs_;
    Vector<std::pair<TypeLibrary*, HREFTYPE>> foreignRefs_;
    MemberIndex members_;
    CallPlanTable callPlans_;

    friend class TypeLibrary;
};

// Loads a type library from a .tlb file or from the TYPELIB resource 1 of a module file.
HRESULT LoadTypeLibrary(const OLECHAR* path, TypeLibrary** result);
// Parses type library bytes held in memory (no file, so imports are looked up only by registration).
HRESULT LoadTypeLibraryFromMemory(const BYTE* data, size_t size, TypeLibrary** result);

// Calls function `index` of `view` on `instance` with the dispatch rules.
HRESULT InvokeFunction(TypeInfoView* view, UINT index, void* instance, WORD flags, DISPPARAMS* params, VARIANT* result,
                       EXCEPINFO* exception, UINT* argError);

// Which parameters a function shows, and what it returns, in the dispatch form: a trailing
// [retval] parameter becomes the return type, otherwise an HRESULT return becomes void; then a
// trailing [lcid] parameter is dropped.
struct PresentedShape {
    size_t paramCount = 0;
    int32_t returnNode = -1;  // -1: VT_VOID
};
PresentedShape ShapeOf(const LibModel& model, const FuncModel& func, bool dispatchForm);

// Frees a FUNCDESC that BuildFuncDesc made, with the default values it holds.
void FreeFuncDesc(FUNCDESC* desc);

// A new BSTR holding `text`, or null when `present` is false. Throws std::bad_alloc when
// memory runs out.
BSTR NewBstr(const Text& text, bool present = true);

}  // namespace platform::typelib
