/*
 * Walks registry keys depth-first and appends their REGEDIT4 text to a string. ExportRegistry
 * resolves the root with FindRoot, opens the key and hands it to ExportKey. ExportKey writes the
 * section header and every value through ExportValues and AppendValue, then lists all children
 * before opening and recursing into each. A failing registry call stops the whole export and is
 * reported through Fail with the call's name, leaving what was already appended in `out`; only
 * children deleted between listing and opening are skipped.
 */
#include "registry_export.h"

#include "text_encoding.h"

#include <numbrel_owners.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace numbrel {

namespace {

// One predefined root: its handle, its full name (used in every section header) and an accepted
// short form. An empty short form matches nothing, because SameIgnoringCase rejects empty strings.
struct Root {
    HKEY key;
    std::string_view name;
    std::string_view shortName;
};

const Root Roots[] = {
    {HKEY_CLASSES_ROOT, "HKEY_CLASSES_ROOT", "HKCR"},
    {HKEY_CURRENT_USER, "HKEY_CURRENT_USER", "HKCU"},
    {HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE", "HKLM"},
    {HKEY_USERS, "HKEY_USERS", "HKU"},
    {HKEY_PERFORMANCE_DATA, "HKEY_PERFORMANCE_DATA", ""},
    {HKEY_CURRENT_CONFIG, "HKEY_CURRENT_CONFIG", "HKCC"},
    {HKEY_DYN_DATA, "HKEY_DYN_DATA", ""},
};

// Where regedit wraps a long hex line.
constexpr size_t HexLineWidth = 76;

// Case folding covers only a-z, so every other byte must match exactly. Empty strings never match,
// so neither an empty first path element nor a root without a short name can match.
bool SameIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size() || a.empty())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if ((x >= 'a' && x <= 'z' ? x - 32 : x) != (y >= 'a' && y <= 'z' ? y - 32 : y))
            return false;
    }
    return true;
}

// Matches the text before the first backslash against each root in table order. On a match, `rest`
// is what follows that backslash, or empty when there is none: "hkcu\Software" gives
// HKEY_CURRENT_USER with rest "Software". "HKCUX" matches nothing and leaves `rest` untouched.
const Root* FindRoot(std::string_view path, std::string_view& rest)
{
    const size_t slash = path.find('\\');
    const std::string_view first = path.substr(0, slash);
    for (const Root& root : Roots) {
        if (SameIgnoringCase(first, root.name) || SameIgnoringCase(first, root.shortName)) {
            rest = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
            return &root;
        }
    }
    return nullptr;
}

HRESULT FromRegistry(LSTATUS status)
{
    // Packs the error the way HRESULT_FROM_WIN32 does: the failure bit, facility 7 and the low 16
    // bits of the error. SystemMessage can then find its text in its Win32 table.
    return status == ERROR_SUCCESS ? S_OK : HRESULT(0x80070000u | (static_cast<DWORD>(status) & 0xFFFF));
}

void AppendQuoted(std::string& out, std::string_view text)
{
    out.push_back('"');
    for (const char c : text) {
        if (c == '\\' || c == '"')
            out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
}

// "hex:" or "hex(N):" and the bytes, wrapped as regedit wraps them.
void AppendHex(std::string& out, size_t lineStart, DWORD type, const BYTE* data, size_t size)
{
    // Big enough for "hex(ffffffff):" and for each two-digit byte.
    char text[24];
    if (type == REG_BINARY)
        out.append("hex:");
    else {
        std::snprintf(text, sizeof text, "hex(%x):", static_cast<unsigned>(type));
        out.append(text);
    }
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(text, sizeof text, "%02x", data[i]);
        out.append(text);
        if (i + 1 < size) {
            out.push_back(',');
            // A line wraps only after a comma, once it exceeds 76 characters. The next line starts
            // with two spaces, and setting lineStart two before the end counts them toward the new
            // line's width.
            if (out.size() - lineStart > HexLineWidth) {
                out.append("\\\n  ");
                lineStart = out.size() - 2;
            }
        }
    }
}

// A REG_SZ value's text when it is one well-formed string (one terminating NUL at most) that fits
// on its line: a line break inside would be read back as a key or value line of its own.
bool PlainText(const BYTE* data, size_t size, std::u16string& text)
{
    if (size % 2 != 0)
        return false;
    // The data is UTF-16. One trailing NUL is dropped; any NUL, CR or LF still left means the text
    // cannot be written quoted.
    text.assign(reinterpret_cast<const char16_t*>(data), size / 2);
    if (!text.empty() && text.back() == u'\0')
        text.pop_back();
    return text.find_first_of(std::u16string_view(u"\0\r\n", 3)) == std::u16string::npos;
}

void AppendValue(std::string& out, const char16_t* name, DWORD nameLength, DWORD type, const BYTE* data, size_t size)
{
    // Taken before the name, so the name and "=" count toward the width of the first hex line.
    const size_t lineStart = out.size();
    if (nameLength == 0)
        out.push_back('@');
    else
        AppendQuoted(out, ToUtf8(name, nameLength));
    out.push_back('=');

    std::u16string text;
    if (type == REG_SZ && PlainText(data, size, text)) {
        AppendQuoted(out, ToUtf8(text.data(), text.size()));
    } else if (type == REG_DWORD && size == 4) {
        char number[24];
        // Assembled byte by byte, low byte first, so the buffer's alignment does not matter: bytes
        // 01 00 00 00 print as dword:00000001.
        const DWORD value = DWORD(data[0]) | DWORD(data[1]) << 8 | DWORD(data[2]) << 16 | DWORD(data[3]) << 24;
        std::snprintf(number, sizeof number, "dword:%08x", static_cast<unsigned>(value));
        out.append(number);
    } else if ((type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) && size % 2 == 0) {
        const std::string bytes = ToUtf8(reinterpret_cast<const char16_t*>(data), size / 2);
        AppendHex(out, lineStart, type, reinterpret_cast<const BYTE*>(bytes.data()), bytes.size());
    } else {
        AppendHex(out, lineStart, type, data, size);
    }
    out.push_back('\n');
}

HRESULT ExportValues(HKEY key, std::string& out)
{
    // Both buffers are reused for every value and only ever grow, on ERROR_MORE_DATA.
    std::vector<char16_t> name(256);
    std::vector<BYTE> data(1024);
    // The index advances only after a value is written, so a value that did not fit is read again
    // with the larger buffers.
    for (DWORD index = 0;;) {
        DWORD nameLength = static_cast<DWORD>(name.size());
        DWORD dataSize = static_cast<DWORD>(data.size());
        DWORD type = REG_NONE;
        const LSTATUS status =
            RegEnumValueW(key, index, name.data(), &nameLength, nullptr, &type, data.data(), &dataSize);
        if (status == ERROR_NO_MORE_ITEMS)
            return S_OK;
        if (status == ERROR_MORE_DATA) {
            // Room for the longest name (16383 units) and this value's data, then the same index again.
            name.resize(16384);
            // Grows to at least the size the call reported and at least doubles, so a value that
            // keeps growing between calls still gets read.
            data.resize(std::max<size_t>(data.size() * 2, dataSize));
            continue;
        }
        if (status != ERROR_SUCCESS)
            return FromRegistry(status);
        AppendValue(out, name.data(), nameLength, type, data.data(), dataSize);
        ++index;
    }
}

HRESULT ExportKey(HKEY key, const std::string& fullName, std::string& out, CallFailure& failure)
{
    out.push_back('[');
    out.append(fullName);
    out.append("]\n");
    HRESULT hr = ExportValues(key, out);
    if (FAILED(hr))
        return Fail(failure, hr, "RegEnumValue");
    out.push_back('\n');

    // All child names are listed before any child is opened, so enumeration finishes before the
    // recursion starts.
    std::vector<std::u16string> children;
    char16_t name[256];
    for (DWORD index = 0;; ++index) {
        // Reset on each call because RegEnumKeyExW overwrites it with the name's length; 256 units
        // hold the longest key name and its NUL.
        DWORD length = 256;
        const LSTATUS status = RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        if (status != ERROR_SUCCESS)
            return Fail(failure, FromRegistry(status), "RegEnumKeyEx");
        children.emplace_back(name, length);
    }
    for (const std::u16string& child : children) {
        UniqueRegistryKey opened;
        const LSTATUS status = RegOpenKeyExW(key, child.c_str(), 0, KEY_READ, opened.Put());
        if (status == ERROR_FILE_NOT_FOUND || status == ERROR_KEY_DELETED)
            continue;  // removed by another process since it was listed
        if (status != ERROR_SUCCESS)
            return Fail(failure, FromRegistry(status), "RegOpenKeyEx");
        // A child is exported after its parent's values, under the parent's full name plus a
        // backslash and the child's name in UTF-8.
        hr = ExportKey(opened.Get(), fullName + "\\" + ToUtf8(child.data(), child.size()), out, failure);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

// Whether the root holds anything, in `holds`. A root that cannot be asked is a failure, not an
// empty root: a store that cannot be read must not export as an empty registry.
HRESULT HoldsAnything(HKEY key, bool& holds, CallFailure& failure)
{
    DWORD subKeys = 0, values = 0;
    const LSTATUS status = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values,
                                            nullptr, nullptr, nullptr, nullptr);
    if (status != ERROR_SUCCESS)
        return Fail(failure, FromRegistry(status), "RegQueryInfoKey");
    holds = subKeys != 0 || values != 0;
    return S_OK;
}

}  // namespace

bool IsRegistryPath(std::string_view path)
{
    std::string_view rest;
    return FindRoot(path, rest) != nullptr;
}

HRESULT ExportRegistry(std::string_view path, std::string& out, CallFailure& failure)
{
    // The header is written even when the export then fails.
    out.append("REGEDIT4\n\n");
    if (path.empty()) {
        // Roots are exported in table order. An empty root is skipped, but a root that cannot be
        // queried fails the export.
        for (const Root& root : Roots) {
            bool holds = false;
            HRESULT hr = HoldsAnything(root.key, holds, failure);
            if (FAILED(hr))
                return hr;
            if (!holds)
                continue;
            hr = ExportKey(root.key, std::string(root.name), out, failure);
            if (FAILED(hr))
                return hr;
        }
        return S_OK;
    }

    std::string_view rest;
    const Root* root = FindRoot(path, rest);
    if (root == nullptr)
        return Fail(failure, E_INVALIDARG, "reg export");
    // Trailing backslashes are dropped so the header ends without one: "HKCU\Software\\" gives
    // rest "Software".
    while (!rest.empty() && rest.back() == '\\')
        rest.remove_suffix(1);
    UniqueRegistryKey key;
    if (rest.empty()) {
        // The root handle itself is used when no subkey is named, so nothing is opened.
        key.Reset(root->key);
    } else {
        const std::u16string subKey = ToUtf16(rest);
        const LSTATUS status = RegOpenKeyExW(root->key, subKey.c_str(), 0, KEY_READ, key.Put());
        if (status != ERROR_SUCCESS)
            return Fail(failure, FromRegistry(status), "RegOpenKeyEx");
    }
    // Headers always use the root's full name, even when the short form was given; the subkey
    // keeps the caller's spelling and case.
    std::string fullName(root->name);
    if (!rest.empty()) {
        fullName.push_back('\\');
        fullName.append(rest);
    }
    return ExportKey(key.Get(), fullName, out, failure);
}

}  // namespace numbrel
