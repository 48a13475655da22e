// The descriptors of a typeinfo view: TYPEATTR, FUNCDESC and VARDESC are each one task-memory
// block holding every TYPEDESC, ARRAYDESC and PARAMDESCEX they point to; default values and
// constants are VARIANTs in it that the Release* calls clear before freeing the block.
#include "oleaut/typelib/typelib_objects.h"

#include <cstring>

namespace platform::typelib {
namespace {

constexpr size_t kAlign = 8;

size_t Aligned(size_t size)
{
    // Rounds up to a multiple of 8: 13 becomes 16 and 16 stays 16, so every piece taken from a
    // block starts 8-byte aligned.
    return (size + kAlign - 1) & ~(kAlign - 1);
}

// Bump allocation inside one descriptor block whose size was measured beforehand.
class Arena {
public:
    explicit Arena(BYTE* base) : next_(base) {}
    template <class T>
    T* Take(size_t count = 1)
    {
        // The block must have been measured for exactly the pieces taken from it; Take itself only
        // advances next_.
        T* result = reinterpret_cast<T*>(next_);
        // Each piece is zeroed, so pointers not filled in later read as null for FreeFuncDesc,
        // such as pparamdescex of a parameter without a default.
        memset(static_cast<void*>(next_), 0, Aligned(sizeof(T) * count));
        next_ += Aligned(sizeof(T) * count);
        return result;
    }

private:
    BYTE* next_;
};

// Bytes a TYPEDESC for `node` needs beyond itself.
size_t TypeDescExtra(const LibModel& model, int32_t node)
{
    const TypeNode& n = model.nodes[node];
    switch (n.vt) {
    case VT_PTR:
    // This must mirror FillTypeDesc piece for piece: a pointer takes one nested TYPEDESC plus what
    // its target needs.
    case VT_SAFEARRAY: return Aligned(sizeof(TYPEDESC)) + TypeDescExtra(model, n.child);
    case VT_CARRAY: {
        const ArrayModel& array = model.arrays[n.array];
        // ARRAYDESC already holds one SAFEARRAYBOUND, so a 2-dimensional array adds one more
        // bound, plus the element type's own extra.
        return Aligned(sizeof(ARRAYDESC) + sizeof(SAFEARRAYBOUND) * (array.bounds.size() - 1)) +
               TypeDescExtra(model, array.element);
    }
    default: return 0;
    }
}

// A constant as a VARIANT; a text constant gets a new BSTR (throws std::bad_alloc).
void MakeVariant(const ConstantValue& value, VARIANT& out)
{
    VariantInit(&out);
    switch (value.vt) {
    // A null text constant is a VT_BSTR whose pointer is null.
    case VT_BSTR: out.bstrVal = value.nullText ? nullptr : NewBstr(value.text); break;
    case VT_R4: out.fltVal = static_cast<FLOAT>(value.real); break;
    case VT_R8:
    case VT_DATE: out.dblVal = value.real; break;
    case VT_I1:
    case VT_UI1: out.bVal = static_cast<BYTE>(value.integer); break;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL: out.iVal = static_cast<SHORT>(value.integer); break;
    case VT_CY:
    case VT_I8:
    case VT_UI8: out.llVal = value.integer; break;
    // The remaining types, such as VT_I4, VT_UI4, VT_INT and VT_HRESULT, keep 32 bits in lVal.
    default: out.lVal = static_cast<LONG>(value.integer); break;
    }
    // HRESULT constants are not a VARIANT type; they travel as VT_ERROR.
    out.vt = value.vt == VT_HRESULT ? static_cast<VARTYPE>(VT_ERROR) : value.vt;
}

}  // namespace

PresentedShape ShapeOf(const LibModel& model, const FuncModel& func, bool dispatchForm)
{
    // Starts from the stored shape; only the dispatch form of a function not already FUNC_DISPATCH
    // is changed.
    PresentedShape shape{func.params.size(), func.returnType};
    if (!dispatchForm || func.funckind == FUNC_DISPATCH)
        return shape;
    const auto& params = func.params;
    // Take HRESULT Get([in] long, [lcid] long, [out, retval] BSTR*). The retval pointer's target
    // BSTR becomes the return and the count drops to 2. Then the now-last [lcid] drops it to 1.
    if (shape.paramCount > 0 && (params[shape.paramCount - 1].flags & PARAMFLAG_FRETVAL) &&
        model.nodes[params[shape.paramCount - 1].type].vt == VT_PTR) {
        shape.returnNode = model.nodes[params[shape.paramCount - 1].type].child;
        --shape.paramCount;
    } else if (model.nodes[func.returnType].vt == VT_HRESULT) {
        // An HRESULT return without a [retval] shows as no return; BuildFuncDesc writes VT_VOID
        // for -1.
        shape.returnNode = -1;
    }
    if (shape.paramCount > 0 && (params[shape.paramCount - 1].flags & PARAMFLAG_FLCID))
        --shape.paramCount;
    return shape;
}

namespace {

struct DescriptorContext {
    const LibModel& model;
    const TypeInfoView* view;
    TypeLibrary* owner;
};

}  // namespace

// translate maps each VT_USERDEFINED hreftype. GetTypeAttr and GetVarDesc pass hrefs through as
// stored, while BuildFuncDesc maps them through the view's HrefFor.
static void FillTypeDesc(const DescriptorContext& context, int32_t node, TYPEDESC& out, Arena& arena,
                         HREFTYPE (*translate)(const DescriptorContext&, HREFTYPE))
{
    const TypeNode& n = context.model.nodes[node];
    out.vt = n.vt;
    switch (n.vt) {
    case VT_PTR:
    case VT_SAFEARRAY:
        out.lptdesc = arena.Take<TYPEDESC>();
        FillTypeDesc(context, n.child, *out.lptdesc, arena, translate);
        break;
    case VT_CARRAY: {
        const ArrayModel& array = context.model.arrays[n.array];
        const size_t bytes = sizeof(ARRAYDESC) + sizeof(SAFEARRAYBOUND) * (array.bounds.size() - 1);
        // Taken as bytes so the size matches what TypeDescExtra measured for the same array.
        ARRAYDESC* desc = reinterpret_cast<ARRAYDESC*>(arena.Take<BYTE>(bytes));
        desc->cDims = static_cast<USHORT>(array.bounds.size());
        for (size_t d = 0; d < array.bounds.size(); ++d)
            desc->rgbounds[d] = array.bounds[d];
        FillTypeDesc(context, array.element, desc->tdescElem, arena, translate);
        out.lpadesc = desc;
        break;
    }
    case VT_USERDEFINED: out.hreftype = translate(context, n.href); break;
    default: break;
    }
}

HRESULT TypeInfoView::BuildFuncDesc(const FuncEntry& entry, bool dispatchForm, FUNCDESC** result)
{
    *result = nullptr;
    const LibModel& model = entry.owner->Model();
    const FuncModel& func = *entry.func;
    const PresentedShape shape = ShapeOf(model, func, dispatchForm);
    DescriptorContext context{model, this, entry.owner};
    // The lambda captures nothing, so it converts to the function pointer FillTypeDesc takes; the
    // view and the owning library reach it through the context.
    auto translate = [](const DescriptorContext& c, HREFTYPE href) { return c.view->HrefFor(c.owner, href); };

    // This measure must equal the Takes below: the FUNCDESC, the ELEMDESC array, the extras of the
    // return and of each parameter type, and a PARAMDESCEX per default. The return's top TYPEDESC
    // lies inside the FUNCDESC.
    size_t size = Aligned(sizeof(FUNCDESC)) + Aligned(sizeof(ELEMDESC) * shape.paramCount);
    if (shape.returnNode >= 0)
        size += TypeDescExtra(model, shape.returnNode);
    for (size_t p = 0; p < shape.paramCount; ++p) {
        size += TypeDescExtra(model, func.params[p].type);
        if (func.params[p].hasDefault)
            size += Aligned(sizeof(PARAMDESCEX));
    }
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(size));
    if (block == nullptr)
        return E_OUTOFMEMORY;
    Arena arena(block);
    FUNCDESC* desc = arena.Take<FUNCDESC>();
    // With no parameters this takes Aligned(0) = 0 bytes, and lprgelemdescParam is set to null
    // instead.
    ELEMDESC* params = arena.Take<ELEMDESC>(shape.paramCount);
    desc->memid = func.memid;
    desc->funckind = dispatchForm ? FUNC_DISPATCH : func.funckind;
    desc->invkind = func.invkind;
    desc->callconv = func.callconv;
    desc->cParams = static_cast<SHORT>(shape.paramCount);
    desc->cParamsOpt = func.cParamsOpt;
    desc->oVft = func.oVft;
    desc->wFuncFlags = func.flags;
    desc->lprgelemdescParam = shape.paramCount > 0 ? params : nullptr;
    if (shape.returnNode >= 0)
        FillTypeDesc(context, shape.returnNode, desc->elemdescFunc.tdesc, arena, translate);
    else
        desc->elemdescFunc.tdesc.vt = VT_VOID;
    // filled counts the parameters completely written, so a throw from MakeVariant while making a
    // default text leaves it at that parameter.
    size_t filled = 0;
    try {
        for (; filled < shape.paramCount; ++filled) {
            const ParamModel& param = func.params[filled];
            FillTypeDesc(context, param.type, params[filled].tdesc, arena, translate);
            params[filled].paramdesc.wParamFlags = param.flags;
            if (param.hasDefault) {
                PARAMDESCEX* ex = arena.Take<PARAMDESCEX>();
                ex->cBytes = sizeof(PARAMDESCEX);
                MakeVariant(param.defaultValue, ex->varDefaultValue);
                params[filled].paramdesc.pparamdescex = ex;
            }
        }
    } catch (const std::bad_alloc&) {
        // Trimming cParams makes FreeFuncDesc clear only the defaults already made; the parameter
        // that failed is not visited.
        desc->cParams = static_cast<SHORT>(filled);
        ReleaseFuncDesc(desc);
        return E_OUTOFMEMORY;
    }
    *result = desc;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TypeInfoView::GetTypeAttr(TYPEATTR** ppTypeAttr)
{
    if (ppTypeAttr == nullptr)
        return E_INVALIDARG;
    *ppTypeAttr = nullptr;
    const TypeInfoModel& type = Model();
    const LibModel& model = lib_->Model();
    size_t size = Aligned(sizeof(TYPEATTR));
    if (type.aliasType >= 0)
        size += TypeDescExtra(model, type.aliasType);
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(size));
    if (block == nullptr)
        return E_OUTOFMEMORY;
    Arena arena(block);
    TYPEATTR* attr = arena.Take<TYPEATTR>();
    attr->guid = type.guid;
    attr->lcid = model.lcid;
    attr->memidConstructor = MEMBERID_NIL;
    attr->memidDestructor = MEMBERID_NIL;
    attr->cbSizeInstance = type.sizeInstance;
    attr->typekind = PresentedKind();
    attr->cFuncs = static_cast<WORD>(funcs_.size());
    attr->cVars = static_cast<WORD>(type.vars.size());
    attr->cImplTypes = static_cast<WORD>(type.impls.size());
    attr->cbAlignment = type.alignment;
    attr->wMajorVerNum = type.majorVersion;
    attr->wMinorVerNum = type.minorVersion;
    if (kind_ == ViewKind::DualDispatch) {
        // The dispatch view's own vtable is IDispatch's; OLE automation is the interface view's.
        attr->cbSizeVft = static_cast<WORD>(7 * model.PointerSize());
        attr->wTypeFlags = type.flags & ~TYPEFLAG_FOLEAUTOMATION;
    } else {
        attr->cbSizeVft = type.sizeVft;
        attr->wTypeFlags = type.flags;
    }
    if (type.aliasType >= 0) {
        DescriptorContext context{model, this, lib_};
        FillTypeDesc(context, type.aliasType, attr->tdescAlias, arena,
                     [](const DescriptorContext&, HREFTYPE href) { return href; });
    }
    *ppTypeAttr = attr;
    return S_OK;
}

void STDMETHODCALLTYPE TypeInfoView::ReleaseTypeAttr(TYPEATTR* pTypeAttr)
{
    // A TYPEATTR block holds no VARIANT, so freeing the block is enough.
    CoTaskMemFree(pTypeAttr);
}

HRESULT STDMETHODCALLTYPE TypeInfoView::GetFuncDesc(UINT index, FUNCDESC** ppFuncDesc)
{
    if (ppFuncDesc == nullptr)
        return E_INVALIDARG;
    *ppFuncDesc = nullptr;
    if (index >= funcs_.size())
        return TYPE_E_ELEMENTNOTFOUND;
    // Each entry says whether the view presents it in dispatch form.
    return BuildFuncDesc(funcs_[index], funcs_[index].dispatchForm, ppFuncDesc);
}

HRESULT TypeInfoView::GetStoredFuncDesc(UINT index, FUNCDESC** result)
{
    *result = nullptr;
    if (index >= funcs_.size())
        return TYPE_E_ELEMENTNOTFOUND;
    // The form as stored, with [retval], [lcid] and the HRESULT return kept; MakePlan builds its
    // call plan from this.
    return BuildFuncDesc(funcs_[index], false, result);
}

void FreeFuncDesc(FUNCDESC* desc)
{
    if (desc == nullptr)
        return;
    // Only defaults can own memory (a BSTR); parameters without one have a null pparamdescex from
    // the zeroing Take.
    for (SHORT p = 0; p < desc->cParams; ++p) {
        PARAMDESCEX* ex = desc->lprgelemdescParam[p].paramdesc.pparamdescex;
        if (ex != nullptr)
            VariantClear(&ex->varDefaultValue);
    }
    // One free releases every nested TYPEDESC, ARRAYDESC and PARAMDESCEX, all in the same block.
    CoTaskMemFree(desc);
}

void STDMETHODCALLTYPE TypeInfoView::ReleaseFuncDesc(FUNCDESC* pFuncDesc)
{
    FreeFuncDesc(pFuncDesc);
}

HRESULT STDMETHODCALLTYPE TypeInfoView::GetVarDesc(UINT index, VARDESC** ppVarDesc)
{
    if (ppVarDesc == nullptr)
        return E_INVALIDARG;
    *ppVarDesc = nullptr;
    const TypeInfoModel& type = Model();
    if (index >= type.vars.size())
        return TYPE_E_ELEMENTNOTFOUND;
    const VarModel& var = type.vars[index];
    const LibModel& model = lib_->Model();
    const bool constant = var.varkind == VAR_CONST;
    // A constant's VARIANT is one more piece of the same block.
    const size_t size =
        Aligned(sizeof(VARDESC)) + TypeDescExtra(model, var.type) + (constant ? Aligned(sizeof(VARIANT)) : 0);
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(size));
    if (block == nullptr)
        return E_OUTOFMEMORY;
    Arena arena(block);
    VARDESC* desc = arena.Take<VARDESC>();
    desc->memid = var.memid;
    desc->wVarFlags = var.flags;
    desc->varkind = var.varkind;
    DescriptorContext context{model, this, lib_};
    FillTypeDesc(context, var.type, desc->elemdescVar.tdesc, arena,
                 [](const DescriptorContext&, HREFTYPE href) { return href; });
    if (constant) {
        VARIANT* value = arena.Take<VARIANT>();
        try {
            MakeVariant(var.value, *value);
        } catch (const std::bad_alloc&) {
            // The text was not made, so the block is all there is to free.
            CoTaskMemFree(block);
            return E_OUTOFMEMORY;
        }
        desc->lpvarValue = value;
    } else {
        // oInst and lpvarValue share one union in VARDESC, so only one of them is set.
        desc->oInst = var.offset;
    }
    *ppVarDesc = desc;
    return S_OK;
}

void STDMETHODCALLTYPE TypeInfoView::ReleaseVarDesc(VARDESC* pVarDesc)
{
    if (pVarDesc == nullptr)
        return;
    // The varkind check matters because for other kinds the same union holds oInst, not a pointer.
    if (pVarDesc->varkind == VAR_CONST && pVarDesc->lpvarValue != nullptr)
        VariantClear(pVarDesc->lpvarValue);
    CoTaskMemFree(pVarDesc);
}

}  // namespace platform::typelib
