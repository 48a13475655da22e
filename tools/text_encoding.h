// Text at the host's edges is UTF-8 (arguments, files, output); the component speaks UTF-16.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace numbrel {

// Appends the UTF-8 form of `length` UTF-16 units; an unpaired surrogate becomes U+FFFD.
void AppendUtf8(std::string& out, const WCHAR* text, size_t length);
std::string ToUtf8(const WCHAR* text, size_t length);
std::string ToUtf8(const WCHAR* text);  // NUL-terminated; null gives ""
// The whole of a BSTR, NULs within included, by its own length; null gives "".
std::string BstrToUtf8(BSTR text);

// Number of UTF-16 units that `text` takes; malformed bytes count as one U+FFFD each.
size_t Utf16Length(std::string_view text);
// Writes the UTF-16 form of `text` to `out`, which has room for Utf16Length(text) units.
void WriteUtf16(std::string_view text, WCHAR* out);
std::u16string ToUtf16(std::string_view text);

}  // namespace numbrel
