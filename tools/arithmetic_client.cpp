/*
 * Wraps one Numbrel.Arithmetic object for a host that calls its members by name. Create makes the
 * object, and under early binding also fetches IArithmetic. Call resolves a name through the
 * bounded members_ map (Resolve, then LookUp) and passes the Member it finds to InvokeLate or
 * CallEarly, according to the binding chosen at Create. Late calls go through IDispatch::Invoke
 * and turn DISP_E_EXCEPTION into a CallFailure; early calls take their description from the
 * thread's error information. GetSetting and PutSetting skip names and use the IArithmetic slots,
 * fetching that interface on first use when binding is late.
 */
#include "arithmetic_client.h"

#include "NumbrelIds.h"
#include "early_members.h"
#include "system_messages.h"
#include "text_encoding.h"

#include <cstring>
#include <vector>

namespace numbrel {

namespace {

constexpr OLECHAR ProgId[] = OLESTR("Numbrel.Arithmetic");

// The locale a host passes with names and calls (an English-speaking user's); the component
// itself works in its own locale, which UseSystemSettings chooses.
constexpr LCID CallLocale = MAKELCID(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), SORT_DEFAULT);

// Names kept at once; the spellings a run uses are far fewer.
constexpr size_t MaxRememberedNames = 256;

// Most calls have at most this many operands; longer lists take the heap.
constexpr size_t InlineOperands = 4;

// Moves what an EXCEPINFO holds into `failure` and frees its texts.
void TakeException(EXCEPINFO& exception, HRESULT invokeResult, std::string_view name, CallFailure& failure)
{
    // A server may leave the texts empty and supply this callback to fill them on demand, so it
    // must run before any text is read.
    if (exception.pfnDeferredFillIn != nullptr)
        exception.pfnDeferredFillIn(&exception);
    const UniqueBstr source(exception.bstrSource);
    const UniqueBstr description(exception.bstrDescription);
    const UniqueBstr helpFile(exception.bstrHelpFile);
    // A zero scode leaves the Invoke result, DISP_E_EXCEPTION, as the code.
    failure.code = exception.scode != 0 ? exception.scode : invokeResult;
    // An absent or empty text falls back to the system message for the code, and an absent source
    // falls back to the member name.
    failure.description = exception.bstrDescription != nullptr && exception.bstrDescription[0] != 0
                              ? ToUtf8(exception.bstrDescription)
                              : SystemMessage(failure.code);
    failure.source = exception.bstrSource != nullptr && exception.bstrSource[0] != 0 ? ToUtf8(exception.bstrSource)
                                                                                     : std::string(name);
}

}  // namespace

HRESULT ArithmeticClient::Create(Binding binding, CallFailure& failure)
{
    // binding_ decides every later LookUp and Call; a Member looked up under one binding fits
    // calls under that binding only.
    binding_ = binding;
    CLSID classId;
    HRESULT hr = CLSIDFromProgID(ProgId, &classId);
    if (FAILED(hr))
        return Fail(failure, hr, "CLSIDFromProgID");
    // In-process only. IDispatch serves late calls and is what IArithmetic is queried from, either
    // here or later in Slots.
    hr = CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, dispatch_.Put());
    if (FAILED(hr))
        return Fail(failure, hr, "CoCreateInstance");
    if (binding == Binding::Early) {
        hr = dispatch_->QueryInterface(IID_IArithmetic, arithmetic_.Put());
        if (FAILED(hr))
            return Fail(failure, hr, "QueryInterface");
    }
    return S_OK;
}

ArithmeticClient::MemberEntry ArithmeticClient::Resolve(std::string_view name)
{
    if (const auto found = members_.find(name); found != members_.end())
        return found->second;
    const MemberEntry entry = LookUp(name);
    // A failed lookup is returned but not kept, so the name is looked up again on its next call.
    if (FAILED(entry.lookup))
        return entry;
    // Only member names succeed, but each spelling of one (letter case differs) is its own key.
    if (members_.size() >= MaxRememberedNames)
        members_.clear();
    // When the map is full, all of it is dropped rather than one entry: with 256 names kept, a new
    // spelling empties the map and becomes its only entry.
    members_.emplace(std::string(name), entry);
    return entry;
}

ArithmeticClient::Member ArithmeticClient::LookUp(std::string_view name)
{
    // Early binding searches FindEarlyMember's table instead, which leaves id and hasPut at their
    // defaults.
    if (binding_ == Binding::Late)
        return LookUpLate(name);
    Member member;
    member.early = FindEarlyMember(name);
    member.lookup = member.early != nullptr ? S_OK : DISP_E_UNKNOWNNAME;
    return member;
}

ArithmeticClient::MemberEntry ArithmeticClient::LookUpLate(std::string_view name)
{
    MemberEntry entry;
    std::u16string wide = ToUtf16(name);
    LPOLESTR names[] = {wide.data()};
    entry.lookup = dispatch_->GetIDsOfNames(IID_NULL, names, 1, CallLocale, &entry.id);
    if (SUCCEEDED(entry.lookup))
        entry.hasPut = HasPropertyPut(entry.id);
    return entry;
}

// Whether the type information declares a property put for `id`, read once per name.
bool ArithmeticClient::HasPropertyPut(DISPID id)
{
    ComPtr<ITypeInfo> info;
    // Only the first type info is searched; when it is missing, or any step fails, the member
    // counts as having no put.
    if (FAILED(dispatch_->GetTypeInfo(0, CallLocale, info.Put())) || !info)
        return false;
    TYPEATTR* attributes = nullptr;
    if (FAILED(info->GetTypeAttr(&attributes)))
        return false;
    // The count is copied so that the attributes can be released before the loop.
    const WORD functionCount = attributes->cFuncs;
    info->ReleaseTypeAttr(attributes);
    bool found = false;
    for (UINT index = 0; index < functionCount && !found; ++index) {
        FUNCDESC* function = nullptr;
        if (FAILED(info->GetFuncDesc(index, &function)))
            continue;
        // A property's get and put are separate function entries that share one memid, so the
        // match also needs the put flag in invkind.
        found = function->memid == id && (function->invkind & INVOKE_PROPERTYPUT) != 0;
        info->ReleaseFuncDesc(function);
    }
    return found;
}

HRESULT ArithmeticClient::Call(std::string_view name, VARIANT* operands, size_t count, VARIANT* result,
                               CallFailure& failure)
{
    return Call(Resolve(name), name, operands, count, result, failure);
}

HRESULT ArithmeticClient::Call(const Member& member, std::string_view name, VARIANT* operands, size_t count,
                               VARIANT* result, CallFailure& failure)
{
    // A result that holds nothing, as a batch's always does, needs no clearing.
    if (result->vt != VT_EMPTY)
        VariantClear(result);
    if (FAILED(member.lookup))
        return Fail(failure, member.lookup, std::string(name));
    if (binding_ == Binding::Early)
        return CallEarly(member, name, operands, count, result, failure);
    return InvokeLate(member, name, operands, count, result, failure);
}

HRESULT ArithmeticClient::InvokeLate(const MemberEntry& member, std::string_view name, VARIANT* operands, size_t count,
                                     VARIANT* result, CallFailure& failure)
{
    // Invoke takes its operands last to first; shallow copies, the caller keeps ownership.
    VARIANT inlineOperands[InlineOperands];
    std::vector<VARIANT> heapOperands;
    VARIANT* reversed = inlineOperands;
    // Up to four operands stay on the stack; five or more go to a heap vector of exactly that
    // size.
    if (count > InlineOperands) {
        heapOperands.resize(count);
        reversed = heapOperands.data();
    }
    // Operands a, b, c in call order land as c, b, a, so reversed[2] is operands[0].
    for (size_t i = 0; i < count; ++i)
        std::memcpy(static_cast<void*>(&reversed[count - 1 - i]), &operands[i], sizeof(VARIANT));

    DISPID putId = DISPID_PROPERTYPUT;
    DISPPARAMS parameters{reversed, nullptr, static_cast<UINT>(count), 0};
    WORD flags = DISPATCH_METHOD | DISPATCH_PROPERTYGET;
    // A put marks its single value with the named argument DISPID_PROPERTYPUT. A member with a put
    // that is given two operands is still called as a method or get.
    if (member.hasPut && count == 1) {
        parameters.rgdispidNamedArgs = &putId;
        parameters.cNamedArgs = 1;
        flags = DISPATCH_PROPERTYPUT;
    }
    EXCEPINFO exception;
    // Zeroed so that TakeException sees null texts, no callback and a zero scode for whatever the
    // server leaves unfilled.
    std::memset(&exception, 0, sizeof exception);
    UINT badArgument = 0;
    const HRESULT hr = dispatch_->Invoke(member.id, IID_NULL, CallLocale, flags, &parameters,
                                         flags == DISPATCH_PROPERTYPUT ? nullptr : result, &exception, &badArgument);
    if (hr == DISP_E_EXCEPTION) {
        TakeException(exception, hr, name, failure);
        // The returned code is the server's scode when it gave one, not DISP_E_EXCEPTION.
        return failure.code;
    }
    if (FAILED(hr))
        return Fail(failure, hr, std::string(name));
    return hr;
}

HRESULT ArithmeticClient::CallEarly(const MemberEntry& member, std::string_view name, VARIANT* operands, size_t count,
                                    VARIANT* result, CallFailure& failure)
{
    // The object has no ISupportErrorInfo; error information set during this call is its own.
    SetErrorInfo(0, nullptr);
    const HRESULT hr = CallEarlyMember(arithmetic_.Get(), *member.early, operands, count, result);
    if (SUCCEEDED(hr))
        return hr;
    Fail(failure, hr, std::string(name));
    ComPtr<IErrorInfo> error;
    // GetErrorInfo gives S_FALSE when nothing was set, and the S_OK test excludes that; taking the
    // information also clears it from the thread.
    if (GetErrorInfo(0, error.Put()) == S_OK && error) {
        UniqueBstr description, source;
        error->GetDescription(description.Put());
        error->GetSource(source.Put());
        if (SysStringLen(description.Get()) != 0)
            failure.description = BstrToUtf8(description.Get());
        if (SysStringLen(source.Get()) != 0)
            failure.source = BstrToUtf8(source.Get());
    }
    return hr;
}

HRESULT ArithmeticClient::SetUseSystemSettings(bool value, CallFailure& failure)
{
    VARIANT operand;
    VariantInit(&operand);
    operand.vt = VT_BOOL;
    operand.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    UniqueVariant result;
    // With one operand, late binding turns this into a property put when the type information
    // declares one; the result is discarded.
    return Call("UseSystemSettings", &operand, 1, result.Get(), failure);
}

HRESULT ArithmeticClient::Slots(IArithmetic*& slots)
{
    // Under late binding IArithmetic is fetched only here, on first use, and kept for later calls.
    if (!arithmetic_) {
        const HRESULT hr = dispatch_->QueryInterface(IID_IArithmetic, arithmetic_.Put());
        if (FAILED(hr))
            return hr;
    }
    // No reference is added: the pointer stays valid only while this client holds arithmetic_.
    slots = arithmetic_.Get();
    return S_OK;
}

HRESULT ArithmeticClient::GetSetting(bool& value)
{
    IArithmetic* slots = nullptr;
    HRESULT hr = Slots(slots);
    VARIANT_BOOL setting = VARIANT_FALSE;
    if (SUCCEEDED(hr))
        hr = slots->get_UseSystemSettings(&setting);
    // `value` is written even when hr failed, and it is then false.
    value = setting != VARIANT_FALSE;
    return hr;
}

HRESULT ArithmeticClient::PutSetting(bool value)
{
    IArithmetic* slots = nullptr;
    const HRESULT hr = Slots(slots);
    return FAILED(hr) ? hr : slots->put_UseSystemSettings(value ? VARIANT_TRUE : VARIANT_FALSE);
}

}  // namespace numbrel
