// The registry, or one key and everything beneath it, in the registry editor's text format
// (REGEDIT4): a [full\key\name] section per key, then its values as "name"="text" (\ and " escaped),
// @= for the default value, dword:xxxxxxxx, hex:xx,xx for binary data and hex(N):xx,xx for other
// types, and for a REG_SZ holding a NUL or a line break. Text is written as UTF-8; the bytes of a
// hex(1), hex(2) or hex(7) value are its text in UTF-8.
#pragma once

#include "call_failure.h"

#include <string>
#include <string_view>

namespace numbrel {

// Whether `path` starts with the name of a root (HKEY_CLASSES_ROOT or HKCR, HKEY_CURRENT_USER or
// HKCU, HKEY_LOCAL_MACHINE or HKLM, HKEY_USERS or HKU, HKEY_CURRENT_CONFIG or HKCC,
// HKEY_PERFORMANCE_DATA, HKEY_DYN_DATA; letter case ignored) followed by nothing or a backslash.
bool IsRegistryPath(std::string_view path);

// Appends the export of the key `path` (IsRegistryPath), or of every root that holds anything
// when `path` is empty, to `out`, header included.
HRESULT ExportRegistry(std::string_view path, std::string& out, CallFailure& failure);

}  // namespace numbrel
