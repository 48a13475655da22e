// Reading the class registrations under HKEY_CLASSES_ROOT: the string values that activation and
// the ProgID functions look up.
#pragma once

#include "com/registry_entries.h"

#include <windows.h>

#include <string>

namespace platform {

// The default value of HKEY_CLASSES_ROOT\`path`, when it is a string (REG_SZ, or REG_EXPAND_SZ
// with its %variables% expanded from the environment), up to its first NUL.
RegistryTextRead ReadClassKeyText(const std::u16string& path, std::u16string& text);

// "CLSID\{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}\`subKey`".
std::u16string ClassIdKeyPath(REFCLSID classId, const char16_t* subKey);

}  // namespace platform
