// ITypeInfo/ITypeInfo2 over one typeinfo of a parsed library, in one of its views: its names,
// documentation, references and calls. Its descriptors (GetTypeAttr, GetFuncDesc, GetVarDesc)
// are built in typeinfo_descriptors.cpp.
#include "oleaut/typelib/typelib_objects.h"

#include <numbrel_owners.h>

#include <algorithm>

namespace platform::typelib {
namespace {

using numbrel::UniqueBstr;

// Counts OLECHARs up to the terminating zero, so "abc" gives 3; the text must not be null, which
// GetIDsOfNames checks before each call.
size_t WideLength(const OLECHAR* text)
{
    size_t length = 0;
    while (text[length] != 0)
        ++length;
    return length;
}

}  // namespace

// Only stores the library, the typeinfo index and the view kind; funcs_, foreignRefs_, members_
// and callPlans_ stay empty until Build fills them.
TypeInfoView::TypeInfoView(TypeLibrary* lib, uint32_t index, ViewKind kind) : lib_(lib), index_(index), kind_(kind)
{
}

// Fills funcs_ in presented order: for a dual dispatch view, first the inherited chain (root
// first), then this type's own functions. It then records foreign type references, indexes the
// members and sizes the call plans to match funcs_. An allocation failure anywhere becomes
// E_OUTOFMEMORY.
HRESULT TypeInfoView::Build()
{
    try {
        // Only the dual dispatch view flattens its bases, so its funcs_ positions count inherited
        // functions before its own; GetFuncIndexOfMemId and Invoke use those positions.
        if (kind_ == ViewKind::DualDispatch && !Model().impls.empty()) {
            TypeInfoView* base = nullptr;
            // Only the first implemented type is followed; a failed resolve aborts Build with that
            // result.
            const HRESULT hr = lib_->ResolveHref(Model().impls[0].href, true, &base);
            if (FAILED(hr))
                return hr;
            const HRESULT chain = CollectChain(base, 0);
            if (FAILED(chain))
                return chain;
        }
        // The third field marks the dispatch form, set for every own function of a dual dispatch
        // view.
        for (const FuncModel& func : Model().funcs)
            funcs_.push_back({lib_, &func, kind_ == ViewKind::DualDispatch});
        // Types named by functions of other libraries get tokens of this view.
        for (const FuncEntry& entry : funcs_) {
            // Functions owned by this library keep their raw hrefs, matching HrefFor returning
            // href unchanged for lib_.
            if (entry.owner == lib_)
                continue;
            const LibModel& model = entry.owner->Model();
            // Walks one type chain through the owner's nodes, following child links or, for a C
            // array, the array's element node, until a negative index ends it. Each VT_USERDEFINED
            // node adds a pair; the same pair can be added twice, and HrefFor returns the first
            // match.
            auto collect = [&](int32_t node) {
                while (node >= 0) {
                    const TypeNode& n = model.nodes[node];
                    if (n.vt == VT_USERDEFINED)
                        foreignRefs_.push_back({entry.owner, n.href});
                    node = n.vt == VT_CARRAY ? model.arrays[n.array].element : n.child;
                }
            };
            collect(entry.func->returnType);
            for (const ParamModel& param : entry.func->params)
                collect(param.type);
        }
        // members_ is built from funcs_, so the indexes it returns are funcs_ positions, and
        // callPlans_ gets one slot per entry.
        members_.Build(funcs_);
        const HRESULT plans = callPlans_.Allocate(funcs_.size());
        if (FAILED(plans))
            return plans;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// Recursively appends a base and its own bases: each level first recurses into its first
// implemented type, then appends its own functions, so the root's functions come first. depth
// starts at 0, so at most 17 levels are accepted before TYPE_E_CIRCULARTYPE.
HRESULT TypeInfoView::CollectChain(TypeInfoView* base, int depth)
{
    if (depth > 16)
        return TYPE_E_CIRCULARTYPE;
    const TypeInfoModel& model = base->Model();
    // Only interface and dispatch types can be bases; anything else stops the chain with
    // TYPE_E_WRONGTYPEKIND.
    if (model.kind != TKIND_INTERFACE && model.kind != TKIND_DISPATCH)
        return TYPE_E_WRONGTYPEKIND;
    // A plain interface base continues with its first implemented type, resolved in the base's own
    // library.
    if (!model.impls.empty() && model.kind == TKIND_INTERFACE) {
        TypeInfoView* next = nullptr;
        HRESULT hr = base->lib_->ResolveHref(model.impls[0].href, true, &next);
        if (FAILED(hr))
            return hr;
        hr = CollectChain(next, depth + 1);
        if (FAILED(hr))
            return hr;
    } else if (!model.impls.empty()) {
        // A dual base: its interface view's chain, then its own functions.
        TypeInfoView* next = nullptr;
        HRESULT hr = base->lib_->ResolveHref(model.impls[0].href, true, &next);
        if (FAILED(hr))
            return hr;
        hr = CollectChain(next, depth + 1);
        if (FAILED(hr))
            return hr;
    }
    for (const FuncModel& func : model.funcs)
        funcs_.push_back({base->lib_, &func, true});
    return S_OK;
}

// Turns an (owner, href) pair into an href this view's GetRefTypeInfo accepts: same library gives
// the raw href, a recorded foreign pair gives kForeignToken with its position, e.g. the third
// recorded pair gives kForeignToken | 2. An unrecorded pair is returned unchanged.
HREFTYPE TypeInfoView::HrefFor(TypeLibrary* owner, HREFTYPE href) const
{
    if (owner == lib_)
        return href;
    for (size_t k = 0; k < foreignRefs_.size(); ++k) {
        if (foreignRefs_[k].first == owner && foreignRefs_[k].second == href)
            return kForeignToken | static_cast<HREFTYPE>(k);
    }
    return href;
}

TYPEKIND TypeInfoView::PresentedKind() const
{
    // Only the dual interface view reports TKIND_INTERFACE; every other view reports the model's
    // own kind.
    return kind_ == ViewKind::DualInterface ? TKIND_INTERFACE : Model().kind;
}

// --- IUnknown: a view lives as long as its library and shares its count.

HRESULT STDMETHODCALLTYPE TypeInfoView::QueryInterface(REFIID riid, void** ppvObject)
{
    if (ppvObject == nullptr)
        return E_POINTER;
    // All three IIDs get the same ITypeInfo2 pointer, and the reference taken is counted on the
    // library.
    if (riid == IID_IUnknown || riid == IID_ITypeInfo || riid == IID_ITypeInfo2) {
        *ppvObject = static_cast<ITypeInfo2*>(this);
        AddRef();
        return S_OK;
    }
    *ppvObject = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE TypeInfoView::AddRef()
{
    return lib_->AddRef();
}

ULONG STDMETHODCALLTYPE TypeInfoView::Release()
{
    return lib_->Release();
}

// --- names and documentation

const FuncModel* TypeInfoView::FindFunc(MEMBERID memid) const
{
    // The first entry with the id wins, so when a property's get and put share an id, the earlier
    // one in funcs_ order is used.
    for (const FuncEntry& entry : funcs_) {
        if (entry.func->memid == memid)
            return entry.func;
    }
    return nullptr;
}

const VarModel* TypeInfoView::FindVar(MEMBERID memid) const
{
    // Only this type's own variables are searched; the inherited chain holds functions alone.
    for (const VarModel& var : Model().vars) {
        if (var.memid == memid)
            return &var;
    }
    return nullptr;
}

// Fills the member's name, then for a function its parameter names. Counting stops at the first
// unnamed parameter and at cMaxNames, e.g. a three-parameter function with cMaxNames 2 yields the
// name and the first parameter. cMaxNames 0 returns S_OK with no names.
HRESULT STDMETHODCALLTYPE TypeInfoView::GetNames(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames, UINT* pcNames)
{
    if (rgBstrNames == nullptr || pcNames == nullptr)
        return E_INVALIDARG;
    *pcNames = 0;
    Vector<const Text*> names;
    Vector<UniqueBstr> made;
    try {
        const FuncEntry* found = nullptr;
        for (const FuncEntry& entry : funcs_) {
            if (entry.func->memid == memid) {
                found = &entry;
                break;
            }
        }
        if (found != nullptr) {
            names.push_back(&found->func->name);
            // The loop is bounded by the presented shape's paramCount for this entry's form, not
            // by params.size().
            const PresentedShape shape = ShapeOf(found->owner->Model(), *found->func, found->dispatchForm);
            for (size_t p = 0; p < shape.paramCount && found->func->params[p].named; ++p)
                names.push_back(&found->func->params[p].name);
        } else if (const VarModel* var = FindVar(memid)) {
            names.push_back(&var->name);
        } else {
            return TYPE_E_ELEMENTNOTFOUND;
        }
        const size_t count = std::min<size_t>(names.size(), cMaxNames);
        made.reserve(count);
        for (size_t i = 0; i < count; ++i)
            made.emplace_back(NewBstr(*names[i]));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // The caller's array is written only once every name is made.
    for (size_t i = 0; i < made.size(); ++i)
        rgBstrNames[i] = made[i].Detach();
    *pcNames = static_cast<UINT>(made.size());
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TypeInfoView::GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames, MEMBERID* pMemId)
{
    // Every slot is set to DISPID_UNKNOWN before any lookup, so names that are not found keep that
    // value.
    if (rgszNames == nullptr || pMemId == nullptr || cNames == 0)
        return E_INVALIDARG;
    for (UINT i = 0; i < cNames; ++i)
        pMemId[i] = DISPID_UNKNOWN;
    if (rgszNames[0] == nullptr)
        return E_INVALIDARG;
    const size_t length = WideLength(rgszNames[0]);
    // FindByName returns a funcs_ position or a negative value; functions are tried before
    // variables.
    const int named = members_.FindByName(rgszNames[0], length);
    const FuncModel* member = named >= 0 ? funcs_[named].func : nullptr;
    if (member == nullptr) {
        for (const VarModel& var : Model().vars) {
            if (NamesEqual(rgszNames[0], length, var.name.data(), var.name.size())) {
                pMemId[0] = var.memid;
                // A variable has no parameters, so extra names make the call fail, though
                // pMemId[0] is still set.
                return cNames == 1 ? S_OK : DISP_E_UNKNOWNNAME;
            }
        }
        return DISP_E_UNKNOWNNAME;
    }
    pMemId[0] = member->memid;
    HRESULT hr = S_OK;
    // Later names are parameters, and each id is the parameter's position: for names {"Item",
    // "index"} where index is Item's first parameter, pMemId gets the member id, then 0. A missing
    // name sets DISP_E_UNKNOWNNAME but the other names are still looked up.
    for (UINT i = 1; i < cNames; ++i) {
        bool found = false;
        if (rgszNames[i] != nullptr) {
            const size_t nameLength = WideLength(rgszNames[i]);
            // Parameters are looked for in every function of that member id (a property's get and put).
            for (const FuncEntry& entry : funcs_) {
                // Once a name is matched, the remaining entries are skipped, so the first function
                // holding it gives the position.
                if (entry.func->memid != member->memid || found)
                    continue;
                for (size_t p = 0; p < entry.func->params.size(); ++p) {
                    const ParamModel& param = entry.func->params[p];
                    if (param.named && NamesEqual(rgszNames[i], nameLength, param.name.data(), param.name.size())) {
                        pMemId[i] = static_cast<MEMBERID>(p);
                        found = true;
                        break;
                    }
                }
            }
        }
        if (!found)
            hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

// MEMBERID_NIL describes the type itself; other ids are looked for among functions, then
// variables. Every requested string is made before any output is written, so on E_OUTOFMEMORY the
// outputs are untouched and UniqueBstr frees what was made.
HRESULT STDMETHODCALLTYPE TypeInfoView::GetDocumentation(MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString,
                                                         DWORD* pdwHelpContext, BSTR* pBstrHelpFile)
{
    const Text* name = nullptr;
    const OptionalText* doc = nullptr;
    DWORD helpContext = 0;
    if (memid == MEMBERID_NIL) {
        name = &Model().name;
        doc = &Model().docString;
        helpContext = Model().helpContext;
    } else if (const FuncModel* func = FindFunc(memid)) {
        name = &func->name;
        doc = &func->helpString;
        helpContext = func->helpContext;
    } else if (const VarModel* var = FindVar(memid)) {
        name = &var->name;
        doc = &var->helpString;
        helpContext = var->helpContext;
    } else {
        return TYPE_E_ELEMENTNOTFOUND;
    }
    UniqueBstr made[3];
    try {
        if (pBstrName != nullptr)
            made[0].Reset(NewBstr(*name));
        if (pBstrDocString != nullptr)
            made[1].Reset(NewBstr(doc->text, doc->present));
        if (pBstrHelpFile != nullptr)
            made[2].Reset(NewBstr(lib_->Model().helpFile.text, lib_->Model().helpFile.present));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    if (pBstrName != nullptr)
        *pBstrName = made[0].Detach();
    if (pBstrDocString != nullptr)
        *pBstrDocString = made[1].Detach();
    if (pBstrHelpFile != nullptr)
        *pBstrHelpFile = made[2].Detach();
    if (pdwHelpContext != nullptr)
        *pdwHelpContext = helpContext;
    return S_OK;
}

// Follows GetDocumentation's lookup order and all-or-nothing output; the LCID is ignored, and the
// help string DLL is library-wide.
HRESULT STDMETHODCALLTYPE TypeInfoView::GetDocumentation2(MEMBERID memid, LCID, BSTR* pbstrHelpString,
                                                          DWORD* pdwHelpStringContext, BSTR* pbstrHelpStringDll)
{
    const OptionalText* doc = nullptr;
    DWORD context = 0;
    if (memid == MEMBERID_NIL) {
        doc = &Model().docString;
        context = Model().helpStringContext;
    } else if (const FuncModel* func = FindFunc(memid)) {
        doc = &func->helpString;
        context = func->helpStringContext;
    } else if (const VarModel* var = FindVar(memid)) {
        doc = &var->helpString;
        context = var->helpStringContext;
    } else {
        return TYPE_E_ELEMENTNOTFOUND;
    }
    UniqueBstr made[2];
    try {
        if (pbstrHelpString != nullptr)
            made[0].Reset(NewBstr(doc->text, doc->present));
        if (pbstrHelpStringDll != nullptr)
            made[1].Reset(NewBstr(lib_->Model().helpStringDll.text, lib_->Model().helpStringDll.present));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    if (pbstrHelpString != nullptr)
        *pbstrHelpString = made[0].Detach();
    if (pbstrHelpStringDll != nullptr)
        *pbstrHelpStringDll = made[1].Detach();
    if (pdwHelpStringContext != nullptr)
        *pdwHelpStringContext = context;
    return S_OK;
}

// --- implemented interfaces and references

HRESULT STDMETHODCALLTYPE TypeInfoView::GetRefTypeOfImplType(UINT index, HREFTYPE* pRefType)
{
    if (pRefType == nullptr)
        return E_INVALIDARG;
    // Index -1 reaches a dual's paired view: the dispatch view returns the interface-view token
    // with this index, the interface view the dispatch-view token. GetRefTypeInfo accepts these
    // only when the payload equals index_.
    const TypeInfoModel& type = Model();
    if (index == static_cast<UINT>(-1)) {
        if (kind_ == ViewKind::DualDispatch) {
            *pRefType = kInterfaceViewToken | index_;
            return S_OK;
        }
        if (kind_ == ViewKind::DualInterface) {
            *pRefType = kDispatchViewToken | index_;
            return S_OK;
        }
        return TYPE_E_ELEMENTNOTFOUND;
    }
    if (index >= type.impls.size())
        return TYPE_E_ELEMENTNOTFOUND;
    const HREFTYPE dispatchRef = lib_->Model().dispatchRef;
    // A dispatchRef of -1 means the library has none; otherwise a dual dispatch view reports it
    // for every valid index instead of the model's href.
    if (kind_ == ViewKind::DualDispatch && dispatchRef != static_cast<HREFTYPE>(-1))
        *pRefType = dispatchRef;
    else
        *pRefType = type.impls[index].href;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TypeInfoView::GetImplTypeFlags(UINT index, INT* pImplTypeFlags)
{
    if (pImplTypeFlags == nullptr)
        return E_INVALIDARG;
    if (index >= Model().impls.size())
        return TYPE_E_ELEMENTNOTFOUND;
    *pImplTypeFlags = Model().impls[index].flags;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TypeInfoView::GetRefTypeInfo(HREFTYPE hRefType, ITypeInfo** ppTInfo)
{
    if (ppTInfo == nullptr)
        return E_INVALIDARG;
    *ppTInfo = nullptr;
    TypeInfoView* view = nullptr;
    HRESULT hr = TYPE_E_ELEMENTNOTFOUND;
    // The bits under kTokenMask select the kind of reference and the rest is its payload; raw
    // hrefs carry no token bits and fall to case 0.
    const HREFTYPE payload = hRefType & ~kTokenMask;
    switch (hRefType & kTokenMask) {
    case kInterfaceViewToken:
        if (payload == index_)
            hr = lib_->GetView(payload, ViewKind::DualInterface, &view);
        break;
    case kDispatchViewToken:
        if (payload == index_)
            hr = lib_->GetView(payload, ViewKind::DualDispatch, &view);
        break;
    case kForeignToken:
        if (payload < foreignRefs_.size())
            hr = foreignRefs_[payload].first->ResolveHref(foreignRefs_[payload].second, false, &view);
        break;
    // Plain hrefs resolve in this library, with the flag set only when this view presents itself
    // as an interface.
    case 0: hr = lib_->ResolveHref(hRefType, PresentedKind() == TKIND_INTERFACE, &view); break;
    // Unknown token bits leave hr at TYPE_E_ELEMENTNOTFOUND.
    default: break;
    }
    if (FAILED(hr))
        return hr;
    // The returned view's reference is counted on its own library, which for a foreign token is
    // the other library.
    view->AddRef();
    *ppTInfo = view;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TypeInfoView::GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex)
{
    // Either output may be null and is then skipped; the call always succeeds.
    if (ppTLib != nullptr) {
        lib_->AddRef();
        *ppTLib = lib_;
    }
    if (pIndex != nullptr)
        *pIndex = index_;
    return S_OK;
}

// --- calling

HRESULT STDMETHODCALLTYPE TypeInfoView::Invoke(PVOID pvInstance, MEMBERID memid, WORD wFlags, DISPPARAMS* pDispParams,
                                               VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr)
{
    if (pvInstance == nullptr || pDispParams == nullptr)
        return E_INVALIDARG;
    // Any flag outside the four dispatch flags is rejected before lookup.
    if ((wFlags & ~(DISPATCH_METHOD | DISPATCH_PROPERTYGET | DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0)
        return E_INVALIDARG;
    // FindById picks a funcs_ position by id and flags, the same position InvokeFunction uses to
    // reach the entry and its call plan.
    const int index = members_.FindById(memid, wFlags);
    if (index < 0)
        return DISP_E_MEMBERNOTFOUND;
    return InvokeFunction(this, static_cast<UINT>(index), pvInstance, wFlags, pDispParams, pVarResult, pExcepInfo,
                          puArgErr);
}

// --- the rest of ITypeInfo2

HRESULT STDMETHODCALLTYPE TypeInfoView::GetTypeKind(TYPEKIND* pTypeKind)
{
    if (pTypeKind == nullptr)
        return E_INVALIDARG;
    *pTypeKind = PresentedKind();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TypeInfoView::GetTypeFlags(ULONG* pTypeFlags)
{
    if (pTypeFlags == nullptr)
        return E_INVALIDARG;
    const WORD flags = Model().flags;
    *pTypeFlags = kind_ == ViewKind::DualDispatch ? (flags & ~TYPEFLAG_FOLEAUTOMATION) : flags;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TypeInfoView::GetFuncIndexOfMemId(MEMBERID memid, INVOKEKIND invKind, UINT* pFuncIndex)
{
    if (pFuncIndex == nullptr)
        return E_INVALIDARG;
    // The match needs the same id and any shared invoke-kind bit; the index counts inherited
    // entries first in a dual dispatch view.
    for (UINT i = 0; i < funcs_.size(); ++i) {
        if (funcs_[i].func->memid == memid && (funcs_[i].func->invkind & invKind) != 0) {
            *pFuncIndex = i;
            return S_OK;
        }
    }
    return TYPE_E_ELEMENTNOTFOUND;
}

HRESULT STDMETHODCALLTYPE TypeInfoView::GetVarIndexOfMemId(MEMBERID memid, UINT* pVarIndex)
{
    if (pVarIndex == nullptr)
        return E_INVALIDARG;
    const auto& vars = Model().vars;
    // The index is the variable's position in the model's own list.
    for (UINT i = 0; i < vars.size(); ++i) {
        if (vars[i].memid == memid) {
            *pVarIndex = i;
            return S_OK;
        }
    }
    return TYPE_E_ELEMENTNOTFOUND;
}

HRESULT STDMETHODCALLTYPE TypeInfoView::GetTypeComp(ITypeComp** ppTComp)
{
    // The output is cleared so the caller never sees an old value.
    if (ppTComp != nullptr)
        *ppTComp = nullptr;
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE TypeInfoView::GetDllEntry(MEMBERID, INVOKEKIND, BSTR*, BSTR*, WORD*)
{
    // Module types get E_NOTIMPL; every other kind gets TYPE_E_BADMODULEKIND.
    return Model().kind == TKIND_MODULE ? E_NOTIMPL : TYPE_E_BADMODULEKIND;
}

HRESULT STDMETHODCALLTYPE TypeInfoView::AddressOfMember(MEMBERID, INVOKEKIND, PVOID* ppv)
{
    if (ppv != nullptr)
        *ppv = nullptr;
    return Model().kind == TKIND_MODULE ? E_NOTIMPL : TYPE_E_BADMODULEKIND;
}

HRESULT STDMETHODCALLTYPE TypeInfoView::CreateInstance(IUnknown*, REFIID, PVOID* ppvObj)
{
    if (ppvObj != nullptr)
        *ppvObj = nullptr;
    // Only coclasses get E_NOTIMPL; other kinds report TYPE_E_WRONGTYPEKIND.
    return Model().kind == TKIND_COCLASS ? E_NOTIMPL : TYPE_E_WRONGTYPEKIND;
}

HRESULT STDMETHODCALLTYPE TypeInfoView::GetMops(MEMBERID, BSTR* pBstrMops)
{
    if (pBstrMops == nullptr)
        return E_INVALIDARG;
    *pBstrMops = nullptr;
    return S_OK;
}

// Custom data is not kept by the reader.
HRESULT STDMETHODCALLTYPE TypeInfoView::GetCustData(REFGUID, VARIANT*)
{
    return E_NOTIMPL;
}
HRESULT STDMETHODCALLTYPE TypeInfoView::GetFuncCustData(UINT, REFGUID, VARIANT*)
{
    return E_NOTIMPL;
}
HRESULT STDMETHODCALLTYPE TypeInfoView::GetParamCustData(UINT, UINT, REFGUID, VARIANT*)
{
    return E_NOTIMPL;
}
HRESULT STDMETHODCALLTYPE TypeInfoView::GetVarCustData(UINT, REFGUID, VARIANT*)
{
    return E_NOTIMPL;
}
HRESULT STDMETHODCALLTYPE TypeInfoView::GetImplTypeCustData(UINT, REFGUID, VARIANT*)
{
    return E_NOTIMPL;
}
HRESULT STDMETHODCALLTYPE TypeInfoView::GetAllCustData(CUSTDATA*)
{
    return E_NOTIMPL;
}
HRESULT STDMETHODCALLTYPE TypeInfoView::GetAllFuncCustData(UINT, CUSTDATA*)
{
    return E_NOTIMPL;
}
HRESULT STDMETHODCALLTYPE TypeInfoView::GetAllParamCustData(UINT, UINT, CUSTDATA*)
{
    return E_NOTIMPL;
}
HRESULT STDMETHODCALLTYPE TypeInfoView::GetAllVarCustData(UINT, CUSTDATA*)
{
    return E_NOTIMPL;
}
HRESULT STDMETHODCALLTYPE TypeInfoView::GetAllImplTypeCustData(UINT, CUSTDATA*)
{
    return E_NOTIMPL;
}

}  // namespace platform::typelib
