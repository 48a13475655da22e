// The members of IArithmetic as a compiled client calls them: through the interface's slots.
#pragma once

#include "IArithmetic.h"

#include <string>
#include <string_view>

namespace numbrel {

struct EarlyMember;

// The list of members for the call command's help: the methods, then the properties, in lines
// of at most 96 characters.
std::string EarlyMemberHelp();

// The member of that name (letter case ignored, as names are in Automation), or null.
const EarlyMember* FindEarlyMember(std::string_view name);

// Calls `member` on `object` with `count` operands in call order. A put is chosen when the member
// is UseSystemSettings and one operand is given. The result (a BSTR, a VT_I2 or a VT_BOOL; empty
// after a put) goes to `result`, which is empty on entry. Returns the member's HRESULT, or
// DISP_E_BADPARAMCOUNT / DISP_E_TYPEMISMATCH / DISP_E_OVERFLOW for operands that do not fit its
// parameters, as IDispatch::Invoke would.
HRESULT CallEarlyMember(IArithmetic* object, const EarlyMember& member, VARIANT* operands, size_t count,
                        VARIANT* result);

}  // namespace numbrel
