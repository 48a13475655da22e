// How the host prints a member's result: a text as itself (UTF-8), a VT_I2 as its number, a
// VARIANT_BOOL as True or False (as script hosts print them), nothing for an empty result.
#pragma once

#include <windows.h>

#include <string>

namespace numbrel {

void AppendResult(std::string& out, const VARIANT& value);

}  // namespace numbrel
