// A client of "Numbrel.Arithmetic" as an Automation host sees it: one object, created through the
// registry, its members called by name through IDispatch or, when asked, through the IArithmetic
// slots. A name found is remembered (up to a bound on the names kept); a name not found is looked
// up again on its next call, since the type library may have been registered in between.
#pragma once

#include "IArithmetic.h"
#include "call_failure.h"

#include <numbrel_owners.h>

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace numbrel {

enum class Binding { Late, Early };

struct EarlyMember;

class ArithmeticClient {
public:
    // What a member name was found to be: passed to Call again and again without a new lookup.
    struct Member {
        HRESULT lookup = S_OK;  // what finding the name gave
        DISPID id = DISPID_UNKNOWN;
        bool hasPut = false;
        const EarlyMember* early = nullptr;
    };

    // Creates the object: CLSIDFromProgID("Numbrel.Arithmetic"), CoCreateInstance for IDispatch,
    // and IArithmetic as well for early binding.
    HRESULT Create(Binding binding, CallFailure& failure);

    // Calls the member `name` with `count` operands in call order, as `name` would be called in a
    // script: a method or property get, or a property put when the member has one and one operand
    // is given. The result goes to `result` (cleared first; empty after a put).
    HRESULT Call(std::string_view name, VARIANT* operands, size_t count, VARIANT* result, CallFailure& failure);

    // Finds the member `name` stands for, without remembering it (lookup says whether it was found).
    Member LookUp(std::string_view name);
    // Calls a member found by LookUp; `name` is what a failure names as its source.
    HRESULT Call(const Member& member, std::string_view name, VARIANT* operands, size_t count, VARIANT* result,
                 CallFailure& failure);

    // UseSystemSettings = value.
    HRESULT SetUseSystemSettings(bool value, CallFailure& failure);

    // UseSystemSettings read and set through the IArithmetic slots whatever the binding, by
    // whoever moves the object's setting from one object to another.
    HRESULT GetSetting(bool& value);
    HRESULT PutSetting(bool value);

private:
    using MemberEntry = Member;
    struct NameHash {
        using is_transparent = void;
        size_t operator()(std::string_view name) const { return std::hash<std::string_view>()(name); }
    };

    MemberEntry Resolve(std::string_view name);
    MemberEntry LookUpLate(std::string_view name);
    HRESULT Slots(IArithmetic*& slots);
    bool HasPropertyPut(DISPID id);
    HRESULT InvokeLate(const MemberEntry& member, std::string_view name, VARIANT* operands, size_t count,
                       VARIANT* result, CallFailure& failure);
    HRESULT CallEarly(const MemberEntry& member, std::string_view name, VARIANT* operands, size_t count,
                      VARIANT* result, CallFailure& failure);

    Binding binding_ = Binding::Late;
    ComPtr<IDispatch> dispatch_;
    ComPtr<IArithmetic> arithmetic_;
    std::unordered_map<std::string, MemberEntry, NameHash, std::equal_to<>> members_;
};

}  // namespace numbrel
