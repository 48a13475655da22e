// Key and value names: stored as UTF-8 of their UTF-16 form, as written, and compared through a
// folded copy (each character upper-cased, as the Windows registry compares names).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace platform::registry {

// Longest key name at one level and longest value name, in UTF-16 units.
constexpr size_t kMaxKeyNameLength = 255;
constexpr size_t kMaxValueNameLength = 16383;

// A name as the store keeps it: as written, and folded for comparison and ordering.
struct StoredName {
    std::string text;
    std::string folded;
};

size_t WideLength(LPCWSTR text);

// UTF-16 to the store's form; ERROR_INVALID_PARAMETER for text with an unpaired surrogate, which
// has no UTF-8 form.
LSTATUS ToStoredName(const std::u16string& name, StoredName& out);

// The store's UTF-8 back to UTF-16 (malformed bytes, which only an outside edit of the file can
// bring, become U+FFFD).
std::u16string FromStored(const std::string& text);

// Splits a key path "A\B\C" into checked names at each level. An empty or null path gives no
// names (the key itself); one trailing backslash is allowed; a leading backslash or an empty
// level gives ERROR_BAD_PATHNAME; a name longer than 255 units gives ERROR_INVALID_PARAMETER.
LSTATUS SplitKeyPath(LPCWSTR path, std::vector<StoredName>& out);

// A value name; null or empty is the default value. Longer than 16383 units gives
// ERROR_INVALID_PARAMETER.
LSTATUS ToValueName(LPCWSTR name, StoredName& out);

// Narrow text in the ANSI code page to UTF-16 and back (CP_ACP).
std::u16string WidenAnsi(const char* text, size_t length);
std::u16string WidenAnsi(const char* text);
std::string NarrowAnsi(const char16_t* text, size_t length);

// True for the types whose data is text (stored as UTF-16, converted by the narrow forms).
bool IsStringType(DWORD type);

}  // namespace platform::registry
