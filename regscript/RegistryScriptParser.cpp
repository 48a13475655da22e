// Expansion of replacement variables and the lexer of registration scripts.
#include "RegistryScriptParser.h"

#include "ReplacementMap.h"

#include <oleauto.h>

namespace {

// Pairs a root key name as scripts write it with its predefined handle; the lookup ignores case.
struct RootKeyEntry {
    LPCSTR name;
    HKEY key;
};

// Searched in this order.
const RootKeyEntry RootKeyTable[] = {
    {"HKCR", HKEY_CLASSES_ROOT},
    {"HKCU", HKEY_CURRENT_USER},
    {"HKLM", HKEY_LOCAL_MACHINE},
    {"HKU", HKEY_USERS},
    {"HKPD", HKEY_PERFORMANCE_DATA},
    {"HKDD", HKEY_DYN_DATA},
    {"HKCC", HKEY_CURRENT_CONFIG},
    {"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
    {"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
    {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
    {"HKEY_USERS", HKEY_USERS},
    {"HKEY_PERFORMANCE_DATA", HKEY_PERFORMANCE_DATA},
    {"HKEY_DYN_DATA", HKEY_DYN_DATA},
    {"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
};

struct ValueKindEntry {
    LPCSTR name;
    VARTYPE type;
};

// An unknown kind letter yields VT_EMPTY in ValueKindFromName.
const ValueKindEntry ValueKindTable[] = {
    {"S", VT_BSTR},
    {"D", VT_UI4},
    {"B", VT_UI1},
};

// The expanded text while it is being built, in task memory.
struct ExpansionBuffer {
    // Counts the bytes written so far; the final NUL is counted once it has been appended.
    LONG length;
    LONG capacity;
    LPSTR bytes;
};

// Appends `size` bytes (one whole character), doubling the room as often as needed first.
HRESULT Append(ExpansionBuffer& buffer, LPCSTR character, LONG size)
{
    // The room starts from the current capacity, or from 1 when there is none, and doubles until
    // the character fits. For example, with length 10, capacity 10 and a two-byte character, the
    // room becomes 20.
    if (buffer.capacity - buffer.length < size) {
        LONG capacity = buffer.capacity > 0 ? buffer.capacity : 1;
        while (capacity - buffer.length < size) {
            // Stops before doubling past the LONG range: a room above 0x3FFFFFFF would overflow.
            if (capacity > 0x3FFFFFFF)
                return E_OUTOFMEMORY;
            capacity *= 2;
        }
        LPSTR grown = static_cast<LPSTR>(CoTaskMemRealloc(buffer.bytes, SIZE_T(capacity)));
        if (grown == nullptr)
            return E_OUTOFMEMORY;
        buffer.bytes = grown;
        buffer.capacity = capacity;
    }
    for (LONG i = 0; i < size; ++i)
        buffer.bytes[buffer.length + i] = character[i];
    buffer.length += size;
    return S_OK;
}

// Appends the character at `text`: one byte, or both bytes of a double-byte character.
HRESULT AppendCharacter(ExpansionBuffer& buffer, LPCSTR text)
{
    // CharNextA steps 1 byte for a single-byte character and 2 for a lead byte with its trail, so
    // a double-byte character is never split.
    return Append(buffer, text, LONG(CharNextA(text) - text));
}

// Appends the value of a variable, narrowed to the ANSI code page, character by character.
HRESULT AppendValue(ExpansionBuffer& buffer, LPCOLESTR value)
{
    // This first call only measures the text, NUL included; a result of zero or less means the
    // value cannot be converted.
    const int needed = WideCharToMultiByte(CP_ACP, 0, value, -1, nullptr, 0, nullptr, nullptr);
    if (needed <= 0)
        return E_FAIL;
    LPSTR narrow = static_cast<LPSTR>(CoTaskMemAlloc(SIZE_T(needed)));
    if (narrow == nullptr)
        return E_OUTOFMEMORY;
    HRESULT hr = S_OK;
    if (WideCharToMultiByte(CP_ACP, 0, value, -1, narrow, needed, nullptr, nullptr) <= 0)
        hr = E_FAIL;
    // The narrowed NUL is not copied; the buffer gets its single terminator only at the end of the
    // expansion.
    for (LPCSTR character = narrow; SUCCEEDED(hr) && *character != '\0'; character = CharNextA(character))
        hr = AppendCharacter(buffer, character);
    CoTaskMemFree(narrow);
    return hr;
}

bool IsBlank(CHAR character)
{
    return character == '\t' || character == '\n' || character == '\r' || character == ' ';
}

}  // namespace

RegistryScriptParser::RegistryScriptParser(const ReplacementMap* map) : cursor(nullptr), variables(map)
{
}

// Builds a new task-memory copy of the script with each %name% replaced by that variable's value
// and each %% by one percent sign. On success the caller owns *expanded and frees it with
// CoTaskMemFree; on failure *expanded stays null.
HRESULT RegistryScriptParser::ExpandVariables(LPCSTR script, LPSTR* expanded)
{
    *expanded = nullptr;
    if (script == nullptr)
        return E_INVALIDARG;
    const int scriptLength = lstrlenA(script);
    if (scriptLength > 0x3FFFFFFF)
        return E_OUTOFMEMORY;

    ExpansionBuffer buffer;
    buffer.length = 0;
    // Starts at twice the script's length; any larger need is met by Append's doubling.
    buffer.capacity = 2 * scriptLength;
    buffer.bytes = static_cast<LPSTR>(CoTaskMemAlloc(SIZE_T(buffer.capacity)));
    if (buffer.bytes == nullptr)
        return E_OUTOFMEMORY;

    HRESULT hr = S_OK;
    LPCSTR position = script;
    while (SUCCEEDED(hr) && *position != '\0') {
        if (*position != '%') {
            hr = AppendCharacter(buffer, position);
            position = CharNextA(position);
            continue;
        }
        LPCSTR nameStart = CharNextA(position);
        // Two percent signs in a row become one literal percent: "100%%" expands to "100%".
        if (*nameStart == '%') {
            hr = Append(buffer, "%", 1);
            position = CharNextA(nameStart);
            continue;
        }
        LPCSTR nameEnd = nameStart;
        while (*nameEnd != '\0' && *nameEnd != '%')
            nameEnd = CharNextA(nameEnd);
        // An opening percent with no closing one fails the whole expansion.
        if (*nameEnd == '\0') {
            hr = DISP_E_EXCEPTION;
            break;
        }
        const int nameLength = int(nameEnd - nameStart);
        // A name longer than MaxVariableNameLength fails instead of being cut, which guarantees
        // that name holds the copy and its NUL.
        if (nameLength > MaxVariableNameLength) {
            hr = E_FAIL;
            break;
        }
        CHAR name[MaxVariableNameLength + 1];
        lstrcpynA(name, nameStart, nameLength + 1);
        // Without a map every variable is unknown, and an unknown name fails with
        // DISP_E_EXCEPTION.
        LPCOLESTR value = variables != nullptr ? variables->FindVariable(name) : nullptr;
        if (value == nullptr) {
            hr = DISP_E_EXCEPTION;
            break;
        }
        hr = AppendValue(buffer, value);
        position = CharNextA(nameEnd);
    }
    // The terminator is appended only after success; every failure frees the partly built text.
    if (SUCCEEDED(hr))
        hr = Append(buffer, "", 1);

    if (FAILED(hr)) {
        CoTaskMemFree(buffer.bytes);
        return hr;
    }
    *expanded = buffer.bytes;
    return S_OK;
}

void RegistryScriptParser::SkipBlanks()
{
    while (IsBlank(*cursor))
        cursor = CharNextA(cursor);
}

// Reads the next token at cursor into destination. A token is either an apostrophe-quoted text,
// whose delimiting apostrophes are dropped, or a run of non-blank characters. If the script ends
// before a token, a quote is left open, or the token is too long, the read fails with
// DISP_E_EXCEPTION, and destination is NUL-terminated in every case.
HRESULT RegistryScriptParser::ReadToken(LPSTR destination, int size)
{
    SkipBlanks();
    destination[0] = '\0';
    if (*cursor == '\0')
        return DISP_E_EXCEPTION;

    int copied = 0;
    if (*cursor == '\'') {
        cursor = CharNextA(cursor);
        for (;;) {
            if (*cursor == '\0') {
                destination[copied] = '\0';
                return DISP_E_EXCEPTION;
            }
            // An apostrophe followed by another is kept as one, so 'it''s' reads as it's; any
            // other apostrophe closes the text, and the cursor moves past it.
            if (*cursor == '\'') {
                LPCSTR next = CharNextA(cursor);
                if (*next != '\'') {
                    cursor = next;
                    break;
                }
                // Two apostrophes stand for one: copy the second.
                cursor = next;
            }
            LPCSTR next = CharNextA(cursor);
            const int characterSize = int(next - cursor);
            // A quoted text keeps room for a double-byte character and the NUL in the token
            // buffer; it must also fit, with its NUL, into a smaller destination.
            if (copied + 2 >= TokenBufferSize || copied + characterSize >= size) {
                destination[copied] = '\0';
                return DISP_E_EXCEPTION;
            }
            for (int i = 0; i < characterSize; ++i)
                destination[copied + i] = cursor[i];
            copied += characterSize;
            cursor = next;
        }
    } else {
        // A plain token ends at the first blank or at the end of the script; the blank is left for
        // the next SkipBlanks.
        while (*cursor != '\0' && !IsBlank(*cursor)) {
            LPCSTR next = CharNextA(cursor);
            const int characterSize = int(next - cursor);
            // A plain token that does not fit with its NUL fails like an over-long quoted one.
            if (copied + characterSize >= size) {
                destination[copied] = '\0';
                return DISP_E_EXCEPTION;
            }
            for (int i = 0; i < characterSize; ++i)
                destination[copied + i] = cursor[i];
            copied += characterSize;
            cursor = next;
        }
    }
    destination[copied] = '\0';
    return S_OK;
}

// When token is "=", consumes the value that follows: its kind is read into token and its text
// into a local buffer that is then discarded. The token after the value is then read into token.
// Any other token is left as it is.
HRESULT RegistryScriptParser::SkipValueText(LPSTR token)
{
    if (token[0] != '=')
        return S_OK;
    HRESULT hr = ReadToken(token);
    if (FAILED(hr))
        return hr;
    SkipBlanks();
    CHAR valueText[TokenBufferSize];
    hr = ReadToken(valueText);
    if (FAILED(hr))
        return hr;
    return ReadToken(token);
}

// Returns null when the name matches neither the short nor the full spelling of any root key.
HKEY RegistryScriptParser::RootKeyFromName(LPCSTR name)
{
    for (const RootKeyEntry& entry : RootKeyTable) {
        if (lstrcmpiA(name, entry.name) == 0)
            return entry.key;
    }
    return nullptr;
}

VARTYPE RegistryScriptParser::ValueKindFromName(LPCSTR name)
{
    for (const ValueKindEntry& entry : ValueKindTable) {
        if (lstrcmpiA(name, entry.name) == 0)
            return entry.type;
    }
    return VT_EMPTY;
}
