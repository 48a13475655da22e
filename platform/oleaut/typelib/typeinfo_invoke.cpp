// ITypeInfo::Invoke: maps dispatch arguments (in reverse order, some named) onto a function's
// parameters, coerces each to its parameter's type, and calls the vtable slot through libffi.
// The call is described from the function's types alone, so any function a type library can
// describe with these types can be called: integers, floats, dates, currency, BSTR, interface
// pointers, VARIANT and DECIMAL by value, pointers to any of them, HRESULT or value returns.
#include "oleaut/typelib/typelib_objects.h"

#include <numbrel_owners.h>
#include <ffi.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

namespace platform::typelib {
namespace {

// A parameter or return as the call sees it: a value of type `vt`, or a pointer to one.
struct Slot {
    VARTYPE vt = VT_EMPTY;
    bool byRef = false;
    bool object = false;  // an interface named by VT_USERDEFINED, before a pointer is taken
};

HRESULT ResolveValue(ITypeInfo* context, const TYPEDESC& desc, Slot& slot, int depth);

HRESULT ResolveUserDefined(ITypeInfo* context, HREFTYPE href, Slot& slot, int depth)
{
    ITypeInfo* target = nullptr;
    HRESULT hr = context->GetRefTypeInfo(href, &target);
    if (FAILED(hr))
        return hr;
    TYPEATTR* attr = nullptr;
    hr = target->GetTypeAttr(&attr);
    if (SUCCEEDED(hr)) {
        switch (attr->typekind) {
        case TKIND_ENUM: slot = {VT_I4, false, false}; break;
        case TKIND_ALIAS: hr = ResolveValue(target, attr->tdescAlias, slot, depth + 1); break;
        case TKIND_INTERFACE: slot = {VT_UNKNOWN, false, true}; break;
        case TKIND_DISPATCH: slot = {VT_DISPATCH, false, true}; break;
        default: hr = DISP_E_BADVARTYPE; break;
        }
        target->ReleaseTypeAttr(attr);
    }
    target->Release();
    return hr;
}

HRESULT ResolveValue(ITypeInfo* context, const TYPEDESC& desc, Slot& slot, int depth)
{
    if (depth > 8)
        return DISP_E_BADVARTYPE;
    switch (desc.vt) {
    case VT_USERDEFINED: return ResolveUserDefined(context, desc.hreftype, slot, depth);
    case VT_PTR: {
        Slot inner;
        const HRESULT hr = ResolveValue(context, *desc.lptdesc, inner, depth + 1);
        if (FAILED(hr))
            return hr;
        if (inner.object)
            slot = {inner.vt, false, false};
        else if (inner.byRef || inner.vt == VT_VOID)
            return DISP_E_BADVARTYPE;
        else
            slot = {inner.vt, true, false};
        return S_OK;
    }
    case VT_I1:
    case VT_UI1:
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_ERROR:
    case VT_HRESULT:
    case VT_I8:
    case VT_UI8:
    case VT_CY:
    case VT_R4:
    case VT_R8:
    case VT_DATE:
    case VT_BSTR:
    case VT_UNKNOWN:
    case VT_DISPATCH:
    case VT_VARIANT:
    case VT_DECIMAL:
    case VT_VOID: slot = {desc.vt, false, false}; return S_OK;
    default: return DISP_E_BADVARTYPE;
    }
}

// The by-value structures are described to libffi as whole 8-byte words: only their size,
// alignment and the class of each word decide how they are passed (all integer words here), and
// libffi classifies every structure argument again on each call, so fewer members cost less.
ffi_type* VariantFfiType()
{
    // 24 bytes, 8-byte aligned: the type word and three reserved words, then 16 bytes of value.
    static ffi_type* elements[] = {&ffi_type_uint64, &ffi_type_uint64, &ffi_type_uint64, nullptr};
    static ffi_type type = {0, 0, FFI_TYPE_STRUCT, elements};
    return &type;
}

ffi_type* DecimalFfiType()
{
    // 16 bytes, 8-byte aligned: reserved word, scale, sign and high part, then the low part.
    static ffi_type* elements[] = {&ffi_type_uint64, &ffi_type_uint64, nullptr};
    static ffi_type type = {0, 0, FFI_TYPE_STRUCT, elements};
    return &type;
}

// libffi fills in the sizes of struct types when a call is first prepared with them; do that
// once, before any concurrent use.
void PrepareStructTypes()
{
    static const bool prepared = [] {
        ffi_cif cif;
        ffi_type* args[] = {VariantFfiType(), DecimalFfiType()};
        return ffi_prep_cif(&cif, FFI_DEFAULT_ABI, 2, &ffi_type_void, args) == FFI_OK;
    }();
    (void)prepared;
}

ffi_type* FfiTypeOf(VARTYPE vt)
{
    switch (vt) {
    case VT_I1: return &ffi_type_sint8;
    case VT_UI1: return &ffi_type_uint8;
    case VT_I2:
    case VT_BOOL: return &ffi_type_sint16;
    case VT_UI2: return &ffi_type_uint16;
    case VT_I4:
    case VT_INT:
    case VT_ERROR:
    case VT_HRESULT: return &ffi_type_sint32;
    case VT_UI4:
    case VT_UINT: return &ffi_type_uint32;
    case VT_I8:
    case VT_CY: return &ffi_type_sint64;
    case VT_UI8: return &ffi_type_uint64;
    case VT_R4: return &ffi_type_float;
    case VT_R8:
    case VT_DATE: return &ffi_type_double;
    case VT_BSTR:
    case VT_UNKNOWN:
    case VT_DISPATCH: return &ffi_type_pointer;
    case VT_VARIANT: return VariantFfiType();
    case VT_DECIMAL: return DecimalFfiType();
    case VT_VOID: return &ffi_type_void;
    default: return nullptr;
    }
}

// How a parameter is handed over by a direct call (see DirectCall): as one integer register
// word, widened from its value as its type wants, or as a VARIANT copied to the stack.
enum class DirectKind : unsigned char {
    SignedByte,
    UnsignedByte,
    Signed16,
    Unsigned16,
    Signed32,
    Unsigned32,
    Word,
    Variant
};

// The kind of a resolved slot, or false when a direct call cannot pass it (floating point values
// go in vector registers, a DECIMAL by value in a pair of registers or on the stack).
bool DirectKindOf(const Slot& slot, DirectKind* kind)
{
    if (slot.byRef) {
        *kind = DirectKind::Word;
        return true;
    }
    switch (slot.vt) {
    case VT_I1: *kind = DirectKind::SignedByte; return true;
    case VT_UI1: *kind = DirectKind::UnsignedByte; return true;
    case VT_I2:
    case VT_BOOL: *kind = DirectKind::Signed16; return true;
    case VT_UI2: *kind = DirectKind::Unsigned16; return true;
    case VT_I4:
    case VT_INT:
    case VT_ERROR:
    case VT_HRESULT: *kind = DirectKind::Signed32; return true;
    case VT_UI4:
    case VT_UINT: *kind = DirectKind::Unsigned32; return true;
    case VT_I8:
    case VT_UI8:
    case VT_CY:
    case VT_BSTR:
    case VT_UNKNOWN:
    case VT_DISPATCH: *kind = DirectKind::Word; return true;
    case VT_VARIANT: *kind = DirectKind::Variant; return true;
    default: return false;
    }
}

// A parameter of a direct call: what it is handed, and from where.
struct DirectParam {
    enum class Role : unsigned char { Given, Retval, Lcid };
    Role role;
    DirectKind kind;
    Slot slot;
};

// The register word of an integer-class argument whose value is at `value`: narrower values are
// widened to 32 bits at least, as compilers expect of a caller.
uint64_t WordOf(DirectKind kind, const void* value)
{
    switch (kind) {
    case DirectKind::SignedByte: return static_cast<uint64_t>(*static_cast<const int8_t*>(value));
    case DirectKind::UnsignedByte: return *static_cast<const uint8_t*>(value);
    case DirectKind::Signed16: return static_cast<uint64_t>(*static_cast<const int16_t*>(value));
    case DirectKind::Unsigned16: return *static_cast<const uint16_t*>(value);
    case DirectKind::Signed32: return static_cast<uint64_t>(*static_cast<const int32_t*>(value));
    case DirectKind::Unsigned32: return *static_cast<const uint32_t*>(value);
    default: {
        uint64_t word;
        memcpy(&word, value, sizeof word);
        return word;
    }
    }
}

// The System V AMD64 calling convention passes the first six integer-class arguments in
// registers, in order, and copies every structure larger than 16 bytes (a VARIANT) to the stack,
// in order, apart from the registers. So a function whose parameters are the instance, at most
// five more integer-class values and some VARIANTs, returning an HRESULT, is called exactly by a
// function type of six words and the VARIANTs: the registers it does not read are ignored. Such a
// call needs no libffi, which classifies every structure argument again on each call. Elsewhere,
// or for any other function, libffi makes the call.
#if defined(__x86_64__) && !defined(_WIN32)
constexpr bool kDirectCalls = true;
#else
constexpr bool kDirectCalls = false;
#endif
constexpr size_t kDirectWords = 6;
constexpr size_t kDirectVariants = 4;

template <size_t>
using VariantArgument = VARIANT;

template <size_t... VariantIndex>
uint64_t CallWithVariants(void* function, const uint64_t* words, const VARIANT* const* variants,
                          std::index_sequence<VariantIndex...>)
{
    using Function =
        uint64_t (*)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, VariantArgument<VariantIndex>...);
    return reinterpret_cast<Function>(function)(words[0], words[1], words[2], words[3], words[4], words[5],
                                                *variants[VariantIndex]...);
}

uint64_t DirectCall(void* function, const uint64_t* words, const VARIANT* const* variants, size_t variantCount)
{
    switch (variantCount) {
    case 0: return CallWithVariants(function, words, variants, std::make_index_sequence<0>());
    case 1: return CallWithVariants(function, words, variants, std::make_index_sequence<1>());
    case 2: return CallWithVariants(function, words, variants, std::make_index_sequence<2>());
    case 3: return CallWithVariants(function, words, variants, std::make_index_sequence<3>());
    default: return CallWithVariants(function, words, variants, std::make_index_sequence<kDirectVariants>());
    }
}

// Where a value of type `vt` lives in a VARIANT (a DECIMAL overlays the whole variant).
void* ValueIn(VARIANT& v, VARTYPE vt)
{
    if (vt == VT_VARIANT)
        return &v;
    if (vt == VT_DECIMAL)
        return &v.decVal;
    return &v.llVal;
}

size_t ValueSize(VARTYPE vt)
{
    switch (vt) {
    case VT_I1:
    case VT_UI1: return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL: return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR: return 4;
    case VT_DECIMAL: return sizeof(DECIMAL);
    case VT_VARIANT: return sizeof(VARIANT);
    default: return 8;
    }
}

// A by-value view of an argument: a VT_BYREF argument is read through its pointer (the callee
// gets the value, the caller keeps ownership).
bool Dereference(const VARIANT& arg, VARIANT& out)
{
    memcpy(static_cast<void*>(&out), &arg, sizeof out);
    for (int level = 0; level < 2 && (out.vt & VT_BYREF); ++level) {
        const VARTYPE base = out.vt & ~VT_BYREF;
        const void* source = out.byref;
        if (source == nullptr)
            return false;
        if (base == VT_VARIANT) {
            memcpy(static_cast<void*>(&out), source, sizeof out);
        } else if (base & VT_ARRAY) {
            out.parray = *static_cast<SAFEARRAY* const*>(source);
            out.vt = base;
        } else {
            memcpy(ValueIn(out, base), source, ValueSize(base));
            out.vt = base;
        }
    }
    return (out.vt & VT_BYREF) == 0;
}

bool IsMissing(const VARIANT* arg)
{
    return arg == nullptr || (arg->vt == VT_ERROR && arg->scode == DISP_E_PARAMNOTFOUND);
}

HRESULT CoercionFailure(HRESULT hr)
{
    return hr == DISP_E_OVERFLOW || hr == E_OUTOFMEMORY ? hr : DISP_E_TYPEMISMATCH;
}

void FillException(HRESULT failure, EXCEPINFO* exception)
{
    memset(exception, 0, sizeof *exception);
    exception->scode = failure;
    numbrel::ComPtr<IErrorInfo> error;
    if (GetErrorInfo(0, error.Put()) == S_OK && error) {
        error->GetSource(&exception->bstrSource);
        error->GetDescription(&exception->bstrDescription);
        error->GetHelpFile(&exception->bstrHelpFile);
        error->GetHelpContext(&exception->dwHelpContext);
    }
}

// Room for `count` values of a call: on the stack for the usual few, on the heap beyond.
template <typename T, size_t InlineCount = 8>
class CallBuffer {
public:
    explicit CallBuffer(size_t count) : data_(inline_)
    {
        if (count > InlineCount) {
            heap_.resize(count);
            data_ = heap_.data();
        }
    }
    CallBuffer(const CallBuffer&) = delete;
    CallBuffer& operator=(const CallBuffer&) = delete;
    T& operator[](size_t index) { return data_[index]; }
    T* data() { return data_; }

private:
    T inline_[InlineCount];  // each value is set before it is read
    Vector<T> heap_;
    T* data_;
};

// Left uninitialised by default: a call sets up only the arguments of its own function.
struct Argument {
    VARIANT storage;  // a value passed by value, or the target of a pointer made here
    bool owned;       // storage holds a value converted here, freed when the call is over
    void* pointer;
};

// The arguments of one call; frees the values converted for it on every path out.
class ArgumentList {
public:
    explicit ArgumentList(size_t count) : count_(count), items_(count)
    {
        for (size_t i = 0; i < count_; ++i) {
            items_[i].owned = false;
            items_[i].pointer = nullptr;
        }
    }
    ~ArgumentList()
    {
        for (size_t i = 0; i < count_; ++i) {
            if (items_[i].owned)
                VariantClear(&items_[i].storage);
        }
    }
    Argument& operator[](size_t index) { return items_[index]; }

private:
    size_t count_;
    CallBuffer<Argument> items_;
};

}  // namespace

// How a function is called, worked out from its stored FUNCDESC once. A failure found while
// resolving the types is kept and reported at the point of the call where it was met before.
struct CallPlan {
    CallPlan() = default;
    CallPlan(const CallPlan&) = delete;
    CallPlan& operator=(const CallPlan&) = delete;
    ~CallPlan() { FreeFuncDesc(desc); }

    FUNCDESC* desc = nullptr;
    Vector<size_t> visible;  // the parameters a caller supplies: all but [retval] and [lcid]
    Vector<Slot> slots;      // per parameter, up to failedAt
    size_t failedAt = 0;     // the parameter whose type could not be resolved, or cParams
    HRESULT failure = S_OK;
    Slot returnSlot;
    HRESULT returnFailure = S_OK;
    HRESULT callFailure = S_OK;  // the call interface could not be prepared
    Vector<ffi_type*> types;     // the instance, then each parameter
    ffi_cif cif = {};
    bool cacheable = true;             // false when a type was not resolved for want of memory
    bool direct = false;               // called by DirectCall rather than libffi
    Vector<DirectParam> directParams;  // per parameter, when direct
    size_t vtableSlot = 0;             // oVft in pointers, when direct
};

namespace {

void DestroyPlan(CallPlan* plan)
{
    if (plan == nullptr)
        return;
    plan->~CallPlan();
    CoTaskMemFree(plan);
}

// Marks `plan` for DirectCall when the function's shape allows it: an HRESULT return, the
// instance and at most five other integer-class parameters, at most kDirectVariants VARIANTs.
// Its vtable offset was checked when the plan was made.
void PlanDirectCall(CallPlan& plan, unsigned pointerSize)
{
    if (!kDirectCalls || plan.returnSlot.vt != VT_HRESULT || plan.returnSlot.byRef)
        return;
    const size_t total = plan.slots.size();
    size_t words = 1;
    size_t variants = 0;
    Vector<DirectParam> params(total);
    for (size_t p = 0; p < total; ++p) {
        DirectParam& param = params[p];
        param.slot = plan.slots[p];
        if (!DirectKindOf(param.slot, &param.kind))
            return;
        const USHORT flags = plan.desc->lprgelemdescParam[p].paramdesc.wParamFlags;
        param.role = (flags & PARAMFLAG_FRETVAL) ? DirectParam::Role::Retval
                     : (flags & PARAMFLAG_FLCID) ? DirectParam::Role::Lcid
                                                 : DirectParam::Role::Given;
        if (param.kind == DirectKind::Variant)
            ++variants;
        else
            ++words;
    }
    if (words > kDirectWords || variants > kDirectVariants)
        return;
    plan.directParams = std::move(params);
    plan.vtableSlot = static_cast<size_t>(plan.desc->oVft) / pointerSize;
    plan.direct = true;
}

// Resolves the parameter and return types of `plan.desc` and prepares its call interface.
void PreparePlan(TypeInfoView* view, CallPlan& plan)
{
    const FUNCDESC& desc = *plan.desc;
    const unsigned pointerSize = view->PointerSize();
    if (desc.funckind == FUNC_DISPATCH || desc.cParamsOpt == -1 ||
        (desc.callconv != CC_STDCALL && desc.callconv != CC_CDECL) || desc.oVft < 0 || desc.oVft % pointerSize != 0 ||
        static_cast<size_t>(desc.oVft) >= view->Model().sizeVft)
        return;  // refused (or dispatched) before any parameter is looked at
    const size_t total = static_cast<size_t>(desc.cParams);
    for (size_t p = 0; p < total; ++p) {
        if ((desc.lprgelemdescParam[p].paramdesc.wParamFlags & (PARAMFLAG_FRETVAL | PARAMFLAG_FLCID)) == 0)
            plan.visible.push_back(p);
    }
    plan.slots.resize(total);
    plan.types.resize(total + 1);
    plan.types[0] = &ffi_type_pointer;
    plan.failedAt = total;
    for (size_t p = 0; p < total; ++p) {
        const USHORT paramFlags = desc.lprgelemdescParam[p].paramdesc.wParamFlags;
        Slot slot;
        HRESULT hr = ResolveValue(view, desc.lprgelemdescParam[p].tdesc, slot, 0);
        if (SUCCEEDED(hr)) {
            const ffi_type* valueType = FfiTypeOf(slot.vt);
            // No call passes a type without a calling form, a void, a [retval] by value or an [lcid] by reference.
            const bool retval = (paramFlags & PARAMFLAG_FRETVAL) != 0, lcid = (paramFlags & PARAMFLAG_FLCID) != 0;
            if (valueType == nullptr || slot.vt == VT_VOID || (retval && !slot.byRef) ||
                (!retval && lcid && slot.byRef))
                hr = DISP_E_BADVARTYPE;
        }
        if (FAILED(hr)) {
            plan.failedAt = p;
            plan.failure = hr;
            plan.cacheable = hr != E_OUTOFMEMORY;
            return;
        }
        plan.slots[p] = slot;
        plan.types[p + 1] = slot.byRef ? &ffi_type_pointer : FfiTypeOf(slot.vt);
    }
    const HRESULT hr = ResolveValue(view, desc.elemdescFunc.tdesc, plan.returnSlot, 0);
    ffi_type* returnType = SUCCEEDED(hr) && !plan.returnSlot.byRef ? FfiTypeOf(plan.returnSlot.vt) : nullptr;
    if (returnType == nullptr) {
        plan.returnFailure = DISP_E_BADVARTYPE;
        plan.cacheable = hr != E_OUTOFMEMORY;
        return;
    }
    PrepareStructTypes();
    if (ffi_prep_cif(&plan.cif, FFI_DEFAULT_ABI, static_cast<unsigned>(total + 1), returnType, plan.types.data()) !=
        FFI_OK)
        plan.callFailure = DISP_E_BADCALLEE;
    else
        PlanDirectCall(plan, pointerSize);
}

HRESULT MakePlan(TypeInfoView* view, UINT index, CallPlan** result)
{
    *result = nullptr;
    FUNCDESC* desc = nullptr;
    const HRESULT hr = view->GetStoredFuncDesc(index, &desc);
    if (FAILED(hr))
        return hr;
    void* memory = CoTaskMemAlloc(sizeof(CallPlan));
    if (memory == nullptr) {
        FreeFuncDesc(desc);
        return E_OUTOFMEMORY;
    }
    CallPlan* plan = new (memory) CallPlan;
    plan->desc = desc;
    try {
        PreparePlan(view, *plan);
    } catch (const std::bad_alloc&) {
        DestroyPlan(plan);
        return E_OUTOFMEMORY;
    }
    *result = plan;
    return S_OK;
}

HRESULT CallThroughVtable(TypeInfoView* view, const CallPlan& plan, void* instance, DISPPARAMS* params, VARIANT* result,
                          EXCEPINFO* exception, UINT* argError);
bool CallAsGiven(const CallPlan& plan, void* instance, const DISPPARAMS& params, VARIANT* result, EXCEPINFO* exception,
                 HRESULT* hr);

}  // namespace

CallPlanTable::~CallPlanTable()
{
    for (size_t i = 0; i < count_; ++i)
        DestroyPlan(slots_[i].load(std::memory_order_relaxed));
    CoTaskMemFree(slots_);
}

HRESULT CallPlanTable::Allocate(size_t count)
{
    if (count == 0)
        return S_OK;
    void* memory = CoTaskMemAlloc(count * sizeof(std::atomic<CallPlan*>));
    if (memory == nullptr)
        return E_OUTOFMEMORY;
    slots_ = static_cast<std::atomic<CallPlan*>*>(memory);
    for (size_t i = 0; i < count; ++i)
        new (&slots_[i]) std::atomic<CallPlan*>(nullptr);
    count_ = count;
    return S_OK;
}

const CallPlan* CallPlanTable::Keep(size_t index, CallPlan* plan)
{
    if (index >= count_)
        return nullptr;
    CallPlan* expected = nullptr;
    if (slots_[index].compare_exchange_strong(expected, plan, std::memory_order_acq_rel, std::memory_order_acquire))
        return plan;
    DestroyPlan(plan);
    return expected;
}

HRESULT InvokeFunction(TypeInfoView* view, UINT index, void* instance, WORD flags, DISPPARAMS* params, VARIANT* result,
                       EXCEPINFO* exception, UINT* argError)
{
    if ((params->cArgs > 0 && params->rgvarg == nullptr) || params->cNamedArgs > params->cArgs ||
        (params->cNamedArgs > 0 && params->rgdispidNamedArgs == nullptr))
        return E_INVALIDARG;
    const CallPlan* plan = view->CallPlans().Find(index);
    CallPlan* unkept = nullptr;  // a plan for this call only, freed when it is over
    if (plan == nullptr) {
        CallPlan* made = nullptr;
        const HRESULT hr = MakePlan(view, index, &made);
        if (FAILED(hr))
            return hr;
        plan = made->cacheable ? view->CallPlans().Keep(index, made) : nullptr;
        if (plan == nullptr)
            plan = unkept = made;
    }
    HRESULT hr;
    if (plan->desc->funckind == FUNC_DISPATCH) {
        // A pure dispinterface has no vtable of its own: the object dispatches the call itself.
        const MEMBERID memid = plan->desc->memid;
        DestroyPlan(unkept);
        return static_cast<IDispatch*>(instance)->Invoke(memid, IID_NULL, LOCALE_USER_DEFAULT, flags, params, result,
                                                         exception, argError);
    }
    try {
        if (result != nullptr)
            VariantInit(result);
        if (!plan->direct || !CallAsGiven(*plan, instance, *params, result, exception, &hr))
            hr = CallThroughVtable(view, *plan, instance, params, result, exception, argError);
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    }
    DestroyPlan(unkept);
    return hr;
}

namespace {

// The [retval] target `returned`, which the callee has just filled, handed to `result` as a
// VARIANT of type `vt` (a VARIANT as the callee wrote it, anything else with its type word set).
// The callee wrote parts of it in stores of its own widths, and a load that spans a narrower store
// waits until that store reaches the cache: each word is loaded as a whole from `returned`, whose
// type word is not written here but set in a register on its way to `result`.
void HandOverRetval(VARTYPE vt, const VARIANT& returned, VARIANT* result)
{
    static_assert(sizeof(VARIANT) == 3 * sizeof(uint64_t));
    const volatile uint64_t* from = reinterpret_cast<const volatile uint64_t*>(&returned);
    volatile uint64_t* to = reinterpret_cast<volatile uint64_t*>(result);
    const uint64_t first = from[0], second = from[1], third = from[2];
    to[0] = vt == VT_VARIANT ? first : (first & ~uint64_t(0xFFFF)) | vt;
    to[1] = second;
    to[2] = third;
}

// What a made call answers: the member's failure with its error information, or its result
// (the return value, or the [retval] target `returned` whose type `retvalSlot` gives) in `result`.
HRESULT FinishCall(const CallPlan& plan, const unsigned char* returnBuffer, VARIANT& returned, const Slot* retvalSlot,
                   VARIANT* result, EXCEPINFO* exception)
{
    const Slot& returnSlot = plan.returnSlot;
    if (returnSlot.vt == VT_HRESULT) {
        int64_t widened;
        memcpy(&widened, returnBuffer, sizeof widened);
        const auto memberResult = static_cast<HRESULT>(widened);
        if (FAILED(memberResult)) {
            if (exception != nullptr)
                FillException(memberResult, exception);
            return DISP_E_EXCEPTION;
        }
    } else if (returnSlot.vt != VT_VOID && result != nullptr) {
        VariantInit(result);
        if (returnSlot.vt == VT_VARIANT || returnSlot.vt == VT_DECIMAL || returnSlot.vt == VT_R4 ||
            returnSlot.vt == VT_R8 || returnSlot.vt == VT_DATE) {
            memcpy(ValueIn(*result, returnSlot.vt), returnBuffer, ValueSize(returnSlot.vt));
        } else {
            // Integer results come back widened to a full register.
            memcpy(&result->llVal, returnBuffer, sizeof result->llVal);
        }
        if (returnSlot.vt != VT_VARIANT)
            result->vt = returnSlot.vt == VT_HRESULT ? static_cast<VARTYPE>(VT_ERROR) : returnSlot.vt;
    }
    if (retvalSlot != nullptr) {
        if (result != nullptr) {
            HandOverRetval(retvalSlot->vt, returned, result);
        } else {
            if (retvalSlot->vt != VT_VARIANT)
                returned.vt = retvalSlot->vt;
            VariantClear(&returned);
        }
    }
    return S_OK;
}

// The call of a function planned for DirectCall, when its arguments are all given by position,
// none by reference, and each already of its parameter's type (any VARIANT for a VARIANT
// parameter): nothing is converted or copied aside. Answers false, having done nothing, when the
// call needs the general way; else answers in `hr` the call's answer (what FinishCall answers),
// or DISP_E_BADPARAMCOUNT for more arguments by position than the function takes. A function of
// its own, apart from the general way's large frame.
[[gnu::noinline]] bool CallAsGiven(const CallPlan& plan, void* instance, const DISPPARAMS& params, VARIANT* result,
                                   EXCEPINFO* exception, HRESULT* hr)
{
    // Its calling convention and vtable offset were checked when the plan was made.
    if (params.cArgs - params.cNamedArgs > plan.visible.size()) {
        *hr = DISP_E_BADPARAMCOUNT;
        return true;
    }
    if (params.cNamedArgs != 0 || params.cArgs != plan.visible.size())
        return false;
    void* function = (*static_cast<void***>(instance))[plan.vtableSlot];
    // Each word is written on its own: the call loads every one of them as a whole, which a
    // wider zeroing store would make wait.
    uint64_t words[kDirectWords];
    words[0] = reinterpret_cast<uintptr_t>(instance);
    const VARIANT* variants[kDirectVariants];  // DirectCall reads only the first variantCount
    size_t wordCount = 1;
    size_t variantCount = 0;
    size_t position = 0;
    VARIANT returned;
    memset(static_cast<void*>(&returned), 0, sizeof returned);
    const Slot* retvalSlot = nullptr;
    const LONG64 userLocale = LOCALE_USER_DEFAULT;
    for (const DirectParam& param : plan.directParams) {
        const Slot& slot = param.slot;
        const DirectKind kind = param.kind;
        if (param.role == DirectParam::Role::Retval) {
            retvalSlot = &slot;
            words[wordCount++] = reinterpret_cast<uintptr_t>(ValueIn(returned, slot.vt));
            continue;
        }
        if (param.role == DirectParam::Role::Lcid) {
            words[wordCount++] = WordOf(kind, &userLocale);
            continue;
        }
        const VARIANT& given = params.rgvarg[params.cArgs - 1 - position++];
        if ((given.vt & VT_BYREF) != 0 || IsMissing(&given))
            return false;
        if (kind == DirectKind::Variant)
            variants[variantCount++] = &given;
        else if (!slot.byRef && given.vt == slot.vt)
            words[wordCount++] = WordOf(kind, &given.llVal);
        else
            return false;
    }
    static_assert(kDirectWords == 6);
    switch (wordCount) {  // the words after the last argument's, each its own store
    case 1: words[1] = 0; [[fallthrough]];
    case 2: words[2] = 0; [[fallthrough]];
    case 3: words[3] = 0; [[fallthrough]];
    case 4: words[4] = 0; [[fallthrough]];
    case 5: words[5] = 0; break;
    default: break;
    }
    const uint64_t answer = DirectCall(function, words, variants, variantCount);
    // A direct call returns an HRESULT, all that FinishCall reads of the buffer.
    alignas(8) unsigned char returnBuffer[sizeof answer];
    memcpy(returnBuffer, &answer, sizeof answer);
    *hr = FinishCall(plan, returnBuffer, returned, retvalSlot, result, exception);
    return true;
}

HRESULT CallThroughVtable(TypeInfoView* view, const CallPlan& plan, void* instance, DISPPARAMS* params, VARIANT* result,
                          EXCEPINFO* exception, UINT* argError)
{
    auto fail = [&](HRESULT hr, UINT at) {
        if (argError != nullptr)
            *argError = at;
        return hr;
    };
    const FUNCDESC& desc = *plan.desc;
    if (desc.cParamsOpt == -1)
        return E_NOTIMPL;  // [vararg] needs a SAFEARRAY of the trailing arguments
    if (desc.callconv != CC_STDCALL && desc.callconv != CC_CDECL)
        return DISP_E_BADCALLEE;
    const unsigned pointerSize = view->PointerSize();
    const size_t vftSize = view->Model().sizeVft;
    if (desc.oVft < 0 || desc.oVft % pointerSize != 0 || static_cast<size_t>(desc.oVft) >= vftSize)
        return DISP_E_MEMBERNOTFOUND;

    const size_t total = static_cast<size_t>(desc.cParams);
    const Vector<size_t>& visible = plan.visible;
    const UINT argCount = params->cArgs;
    const UINT namedCount = params->cNamedArgs;
    const UINT positional = argCount - namedCount;
    if (positional > visible.size())
        return DISP_E_BADPARAMCOUNT;

    // assigned[p]: index in rgvarg of the argument for stored parameter p, or -1.
    CallBuffer<int64_t> assigned(total);
    for (size_t p = 0; p < total; ++p)
        assigned[p] = -1;
    for (UINT k = 0; k < positional; ++k)
        assigned[visible[k]] = argCount - 1 - k;
    const bool put = (desc.invkind & (INVOKE_PROPERTYPUT | INVOKE_PROPERTYPUTREF)) != 0;
    for (UINT j = 0; j < namedCount; ++j) {
        const DISPID id = params->rgdispidNamedArgs[j];
        size_t target;
        if (id == DISPID_PROPERTYPUT) {
            if (!put || visible.empty())
                return fail(DISP_E_PARAMNOTFOUND, j);
            target = visible.back();
        } else if (id >= 0 && static_cast<size_t>(id) < total &&
                   (desc.lprgelemdescParam[id].paramdesc.wParamFlags & (PARAMFLAG_FRETVAL | PARAMFLAG_FLCID)) == 0) {
            target = static_cast<size_t>(id);
        } else {
            return fail(DISP_E_PARAMNOTFOUND, j);
        }
        if (assigned[target] >= 0)
            return fail(DISP_E_PARAMNOTFOUND, j);
        assigned[target] = j;
    }

    ArgumentList args(total + 1);
    CallBuffer<void*> values(total + 1);
    void* self = instance;
    values[0] = &self;

    VARIANT returned;  // the [retval] target
    memset(static_cast<void*>(&returned), 0, sizeof returned);
    Slot retvalSlot;
    bool hasRetval = false;

    for (size_t p = 0; p < total; ++p) {
        if (p == plan.failedAt)
            return plan.failure;
        const ELEMDESC& elem = desc.lprgelemdescParam[p];
        const USHORT paramFlags = elem.paramdesc.wParamFlags;
        const Slot& slot = plan.slots[p];
        Argument& arg = args[p + 1];
        VariantInit(&arg.storage);

        if (paramFlags & PARAMFLAG_FRETVAL) {
            hasRetval = true;
            retvalSlot = slot;
            arg.pointer = ValueIn(returned, slot.vt);
            values[p + 1] = &arg.pointer;
        } else if (paramFlags & PARAMFLAG_FLCID) {
            arg.storage.vt = slot.vt;
            arg.storage.lVal = LOCALE_USER_DEFAULT;
            values[p + 1] = ValueIn(arg.storage, slot.vt);
        } else {
            const int64_t at = assigned[p];
            VARIANT* given = at >= 0 ? &params->rgvarg[at] : nullptr;
            const bool optional = (paramFlags & (PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT)) != 0;
            const UINT errorIndex = at >= 0 ? static_cast<UINT>(at) : 0;
            if (IsMissing(given) && !optional) {
                if (given == nullptr)
                    return namedCount == 0 ? DISP_E_BADPARAMCOUNT : DISP_E_PARAMNOTOPTIONAL;
                if (slot.vt != VT_VARIANT)
                    return fail(DISP_E_PARAMNOTOPTIONAL, errorIndex);
            }
            // The value the callee is to see, before coercion.
            VARIANT source;
            VariantInit(&source);
            if (IsMissing(given) && optional) {
                const PARAMDESCEX* ex = elem.paramdesc.pparamdescex;
                if ((paramFlags & PARAMFLAG_FHASDEFAULT) && ex != nullptr) {
                    source = ex->varDefaultValue;
                } else if (slot.vt == VT_VARIANT) {
                    source.vt = VT_ERROR;
                    source.scode = DISP_E_PARAMNOTFOUND;
                } else {
                    return fail(DISP_E_PARAMNOTOPTIONAL, errorIndex);
                }
            } else if (slot.byRef) {
                const VARTYPE wanted = static_cast<VARTYPE>(VT_BYREF | slot.vt);
                if (given->vt == wanted) {
                    arg.pointer = given->byref;
                } else if (slot.vt == VT_VARIANT) {
                    arg.pointer = given;
                } else if ((paramFlags & PARAMFLAG_FOUT) != 0) {
                    return fail(DISP_E_TYPEMISMATCH, errorIndex);
                }
                if (arg.pointer != nullptr) {
                    values[p + 1] = &arg.pointer;
                    continue;
                }
                source = *given;
            } else {
                source = *given;
            }
            VARIANT value;
            if (!Dereference(source, value))
                return fail(DISP_E_TYPEMISMATCH, errorIndex);
            if (slot.vt == VT_VARIANT || value.vt == slot.vt) {
                // A shallow copy of the caller's value: the caller keeps ownership.
                arg.storage = value;
            } else {
                const HRESULT hr = VariantChangeType(&arg.storage, &value, 0, slot.vt);
                if (FAILED(hr))
                    return fail(CoercionFailure(hr), errorIndex);
                arg.owned = true;
            }
            if (slot.byRef) {
                // An [in] pointer to a value coerced here.
                arg.pointer = ValueIn(arg.storage, slot.vt);
                values[p + 1] = &arg.pointer;
            } else {
                values[p + 1] = ValueIn(arg.storage, slot.vt);
            }
        }
    }

    // The return: an HRESULT to check, nothing, or a value for pVarResult.
    if (FAILED(plan.returnFailure))
        return plan.returnFailure;
    if (FAILED(plan.callFailure))
        return plan.callFailure;
    void** vtable = *static_cast<void***>(instance);
    void* function = vtable[desc.oVft / pointerSize];
    alignas(16) unsigned char returnBuffer[32] = {};
    if (plan.direct) {
        uint64_t words[kDirectWords] = {reinterpret_cast<uintptr_t>(instance)};
        const VARIANT* variants[kDirectVariants] = {};
        size_t wordCount = 1;
        size_t variantCount = 0;
        for (size_t p = 0; p < total; ++p) {
            const DirectKind kind = plan.directParams[p].kind;
            if (kind == DirectKind::Variant)
                variants[variantCount++] = static_cast<const VARIANT*>(values[p + 1]);
            else
                words[wordCount++] = WordOf(kind, values[p + 1]);
        }
        const uint64_t answer = DirectCall(function, words, variants, variantCount);
        memcpy(returnBuffer, &answer, sizeof answer);
    } else {
        // libffi only reads the prepared interface, so threads share it.
        ffi_call(const_cast<ffi_cif*>(&plan.cif), FFI_FN(function), returnBuffer, values.data());
    }

    return FinishCall(plan, returnBuffer, returned, hasRetval ? &retvalSlot : nullptr, result, exception);
}

}  // namespace

}  // namespace platform::typelib
