// Reading the class registrations under HKEY_CLASSES_ROOT: the string values that activation and
// the ProgID functions look up.
#pragma once

#include <windows.h>

#include <string>

namespace platform {

enum class ClassKeyRead {
    found,         // the key and its string value are there
    keyMissing,    // no such key
    valueMissing,  // the key is there, without a string default value
    failed,        // the store could not be read
};

// The default value of HKEY_CLASSES_ROOT\`path`, when it is a string (REG_SZ, or REG_EXPAND_SZ
// with its %variables% expanded from the environment), up to its first NUL.
ClassKeyRead ReadClassKeyText(const std::u16string& path, std::u16string& text);

// "CLSID\{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}\`subKey`".
std::u16string ClassIdKeyPath(REFCLSID classId, const char16_t* subKey);

}  // namespace platform
