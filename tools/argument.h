// Operands as the host's user writes them: text by default (VT_BSTR), `null`, `empty`, or
// TYPE:VALUE with TYPE one of i1 i2 i4 i8 ui1 ui2 ui4 ui8 r4 r8 cy date bool dec str. Values of a
// TYPE are read the same way whatever the locale (a period before the decimals).
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace numbrel {

// Fills `out` (empty on entry) with the operand `text` describes. On a malformed value returns
// E_INVALIDARG and a message in `error`; E_OUTOFMEMORY when a text cannot be allocated.
HRESULT ParseArgument(std::string_view text, VARIANT* out, std::string& error);

// The English locale in which typed values are read.
inline constexpr LCID ArgumentLocale = MAKELCID(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), SORT_DEFAULT);

}  // namespace numbrel
