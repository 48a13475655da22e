/*
 * Calls IArithmetic members by name through the interface's vtable. A table built from the
 * interface's member list maps each name to a shape and, for members that return text, a pointer
 * to the member. FindEarlyMember looks a name up in that table. CallEarlyMember checks the operand
 * count for the shape, converts operands where a parameter has a fixed type, and stores the result
 * in a VARIANT. EarlyMemberHelp lists the same table for the help text.
 */
#include "early_members.h"

#include <numbrel_owners.h>

#include <algorithm>

namespace numbrel {

// Compare, Round and Setting have signatures of their own, so they carry no member pointer and
// CallEarlyMember calls them directly.
enum class EarlyShape { Unary, Binary, Compare, Round, Constant, Setting };

struct EarlyMember {
    std::string_view name;
    EarlyShape shape;
    // Only the pointer matching `shape` is set; the others stay null.
    HRESULT (IArithmetic::*unary)(VARIANT, BSTR*) = nullptr;
    HRESULT (IArithmetic::*binary)(VARIANT, VARIANT, BSTR*) = nullptr;
    HRESULT (IArithmetic::*constant)(BSTR*) = nullptr;
};

namespace {

EarlyMember Unary(std::string_view name, HRESULT (IArithmetic::*function)(VARIANT, BSTR*))
{
    return {name, EarlyShape::Unary, function, nullptr, nullptr};
}
EarlyMember Binary(std::string_view name, HRESULT (IArithmetic::*function)(VARIANT, VARIANT, BSTR*))
{
    return {name, EarlyShape::Binary, nullptr, function, nullptr};
}
EarlyMember Constant(std::string_view name, HRESULT (IArithmetic::*function)(BSTR*))
{
    return {name, EarlyShape::Constant, nullptr, nullptr, function};
}

// The interface's members in slot order, UseSystemSettings once for its get and put.
#define EARLY_MEMBER_Unary(name)   Unary(#name, &IArithmetic::name),
#define EARLY_MEMBER_Binary(name)  Binary(#name, &IArithmetic::name),
#define EARLY_MEMBER_Compare(name) {#name, EarlyShape::Compare},
#define EARLY_MEMBER_Round(name)   {#name, EarlyShape::Round},
#define EARLY_MEMBER_Setting(name) {#name, EarlyShape::Setting},
// Expands to nothing, so the setting's put slot adds no second entry.
#define EARLY_MEMBER_SettingPut(name)
// Constants are read-only properties, called through their get_ accessor.
#define EARLY_MEMBER_Constant(name)       Constant(#name, &IArithmetic::get_##name),
#define EARLY_MEMBER(name, dispid, shape) EARLY_MEMBER_##shape(name)

const EarlyMember Members[] = {NUMBREL_ARITHMETIC_MEMBERS(EARLY_MEMBER)};

// `text` with its blanks turned into line ends where a line would pass `width` characters.
std::string Wrapped(const std::string& text, size_t width)
{
    std::string lines;
    size_t lineStart = 0;
    size_t wordStart = 0;
    while (wordStart < text.size()) {
        // A missing blank gives npos, clamped so the last word runs to the end of the text.
        const size_t wordEnd = std::min(text.find(' ', wordStart), text.size());
        if (wordStart > 0) {
            // Measures from the line's start to this word's end. Example, width 10, 'aaaa bbbb
            // cccc': bbbb ends at 9 and fits; cccc ends at 14, so a line end goes before it and
            // the new line starts at 10.
            const bool fits = wordEnd - lineStart <= width;
            lines += fits ? ' ' : '\n';
            if (!fits)
                lineStart = wordStart;
        }
        lines.append(text, wordStart, wordEnd - wordStart);
        wordStart = wordEnd + 1;
    }
    return lines;
}

// Compares ASCII letters without regard to case; other bytes must match exactly.
bool SameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z')
            x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z')
            y = static_cast<char>(y - 'a' + 'A');
        if (x != y)
            return false;
    }
    return true;
}

// The conversion IDispatch::Invoke applies to an operand for a parameter of a fixed type.
HRESULT Coerce(VARIANT* operand, VARTYPE type, VARIANT* converted)
{
    const HRESULT hr = VariantChangeType(converted, operand, 0, type);
    if (FAILED(hr))
        return hr == DISP_E_OVERFLOW || hr == E_OUTOFMEMORY ? hr : DISP_E_TYPEMISMATCH;
    return S_OK;
}

// Takes `text` by reference: it is read after the call that fills it has run.
HRESULT StoreText(HRESULT hr, BSTR& text, VARIANT* result)
{
    // `owned` holds the text; on success it passes into `result`.
    UniqueBstr owned(text);
    if (SUCCEEDED(hr)) {
        result->vt = VT_BSTR;
        result->bstrVal = owned.Detach();
    }
    return hr;
}

}  // namespace

std::string EarlyMemberHelp()
{
    // The methods, then the properties: the constants before the setting, the one property that
    // also takes a value.
    std::string methods, constants, settings;
    for (const EarlyMember& member : Members) {
        std::string& list = member.shape == EarlyShape::Constant  ? constants
                            : member.shape == EarlyShape::Setting ? settings
                                                                  : methods;
        // Each name is preceded by a blank, which also separates it from the heading.
        list.append(" ").append(member.name);
    }
    return Wrapped("Members:" + methods + "; the properties" + constants + settings +
                       " take no ARG; 'UseSystemSettings VALUE' sets the property.",
                   96) +
           '\n';
}

const EarlyMember* FindEarlyMember(std::string_view name)
{
    // Linear search; the first match in slot order wins.
    for (const EarlyMember& member : Members)
        if (SameName(member.name, name))
            return &member;
    return nullptr;
}

HRESULT CallEarlyMember(IArithmetic* object, const EarlyMember& member, VARIANT* operands, size_t count,
                        VARIANT* result)
{
    // Filled by the text-returning members and handed to StoreText.
    BSTR text = nullptr;
    switch (member.shape) {
    case EarlyShape::Unary:
        // Each count check runs before any call, so a wrong count never reaches the object.
        if (count != 1)
            return DISP_E_BADPARAMCOUNT;
        return StoreText((object->*member.unary)(operands[0], &text), text, result);
    case EarlyShape::Binary:
        if (count != 2)
            return DISP_E_BADPARAMCOUNT;
        return StoreText((object->*member.binary)(operands[0], operands[1], &text), text, result);
    case EarlyShape::Constant:
        if (count != 0)
            return DISP_E_BADPARAMCOUNT;
        return StoreText((object->*member.constant)(&text), text, result);
    case EarlyShape::Compare: {
        if (count != 2)
            return DISP_E_BADPARAMCOUNT;
        // Cmp's short result is returned as a number, not as text.
        short comparison = 0;
        const HRESULT hr = object->Cmp(operands[0], operands[1], &comparison);
        if (SUCCEEDED(hr)) {
            result->vt = VT_I2;
            result->iVal = comparison;
        }
        return hr;
    }
    case EarlyShape::Round: {
        if (count != 2)
            return DISP_E_BADPARAMCOUNT;
        VARIANT decimals;
        VariantInit(&decimals);
        // The decimals operand is converted to a 16-bit value as Invoke would; a VT_I2 holds no
        // allocation, so `decimals` needs no clearing.
        const HRESULT hr = Coerce(&operands[1], VT_I2, &decimals);
        if (FAILED(hr))
            return hr;
        return StoreText(object->Round(operands[0], decimals.iVal, &text), text, result);
    }
    case EarlyShape::Setting: {
        // No operand reads the setting; one operand writes it and leaves `result` empty.
        if (count == 0) {
            VARIANT_BOOL value = VARIANT_FALSE;
            const HRESULT hr = object->get_UseSystemSettings(&value);
            if (SUCCEEDED(hr)) {
                result->vt = VT_BOOL;
                result->boolVal = value;
            }
            return hr;
        }
        if (count != 1)
            return DISP_E_BADPARAMCOUNT;
        VARIANT value;
        VariantInit(&value);
        const HRESULT hr = Coerce(&operands[0], VT_BOOL, &value);
        if (FAILED(hr))
            return hr;
        return object->put_UseSystemSettings(value.boolVal);
    }
    }
    // Reached only for a shape value outside the enumeration.
    return E_UNEXPECTED;
}

}  // namespace numbrel
