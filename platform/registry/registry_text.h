// Handing text back through a caller's buffer, in either width, by the registry's rules.
#pragma once

#include "registry/registry_names.h"

#include <string>

namespace platform::registry {

// Copies `text` and a NUL into `buffer` of `*count` characters and sets `*count` to the length
// without the NUL; ERROR_MORE_DATA, with nothing written, when it does not fit.
template <class Char>
LSTATUS CopyName(const std::basic_string<Char>& text, Char* buffer, DWORD* count)
{
    if (text.size() >= *count)
        return ERROR_MORE_DATA;
    text.copy(buffer, text.size());
    buffer[text.size()] = 0;
    *count = DWORD(text.size());
    return ERROR_SUCCESS;
}

// A stored UTF-16 name in the caller's width.
template <class Char>
std::basic_string<Char> InWidth(const std::u16string& text);

template <>
inline std::u16string InWidth<char16_t>(const std::u16string& text)
{
    return text;
}

template <>
inline std::string InWidth<char>(const std::u16string& text)
{
    return NarrowAnsi(text.data(), text.size());
}

}  // namespace platform::registry
