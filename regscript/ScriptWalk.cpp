// The run of a registration script: its root blocks, the items of each block in register and
// unregister mode, and the values that register mode writes.
#include "RegistryScriptParser.h"

#include "RegistryKey.h"

#include <oleauto.h>

#include <climits>

namespace {

// Keys that "ForceRemove" and "Delete" never remove, at any level: they hold other components'
// entries too.
const LPCSTR ProtectedKeyNames[] = {"CLSID", "TYPELIB"};

bool IsProtectedKeyName(LPCSTR name)
{
    for (LPCSTR protectedName : ProtectedKeyNames) {
        if (lstrcmpiA(name, protectedName) == 0)
            return true;
    }
    return false;
}

bool IsWord(LPCSTR token, LPCSTR word)
{
    return lstrcmpiA(token, word) == 0;
}

// A nested block opens with the token "{" alone; a token that only begins with "{" (a class id)
// is a key name.
bool OpensBlock(LPCSTR token)
{
    return token[0] == '{' && token[1] == '\0';
}

// A key item names one level of the registry, of at most MaxKeyNameLength characters, counted as
// the registry counts them (so 255 characters of two bytes each are one name), and is remembered
// whole for its removal. The empty name is no level: the registry takes it for the parent key itself,
// which would put a protected key, or a whole root, within reach of "ForceRemove" and "Delete".
HRESULT CheckKeyName(LPCSTR name)
{
    if (name[0] == '\0')
        return DISP_E_EXCEPTION;
    for (LPCSTR character = name; *character != '\0'; character = CharNextA(character)) {
        if (*character == '\\')
            return DISP_E_EXCEPTION;
    }
    const int characters = MultiByteToWideChar(CP_ACP, 0, name, -1, nullptr, 0) - 1;
    if (characters <= 0 || characters > RegistryScriptParser::MaxKeyNameLength ||
        lstrlenA(name) >= RegistryScriptParser::KeyNameBufferSize)
        return DISP_E_EXCEPTION;
    return S_OK;
}

BYTE HexDigitValue(CHAR digit)
{
    if (digit >= '0' && digit <= '9')
        return BYTE(digit - '0');
    if (digit >= 'A' && digit <= 'F')
        return BYTE(digit - 'A' + 10);
    if (digit >= 'a' && digit <= 'f')
        return BYTE(digit - 'a' + 10);
    return 0;
}

// The token after a key name, past the key's default value when one is written.
HRESULT ReadPastDefaultValue(RegistryScriptParser& parser, LPSTR token)
{
    const HRESULT hr = parser.ReadToken(token);
    if (FAILED(hr))
        return hr;
    return parser.SkipValueText(token);
}

// After "Val": the value name into `valueName`, then the "=" that must follow it into `token`.
HRESULT ReadValueName(RegistryScriptParser& parser, LPSTR token, LPSTR valueName)
{
    HRESULT hr = parser.ReadToken(valueName, RegistryScriptParser::NameBufferSize);
    if (FAILED(hr))
        return hr;
    hr = parser.ReadToken(token);
    if (FAILED(hr))
        return hr;
    return token[0] == '=' ? S_OK : DISP_E_EXCEPTION;
}

}  // namespace

// The state of one block: each root block and each nested block has its own.
struct RegistryScriptParser::BlockState {
    BlockState(HKEY parentKey, bool recoveringFromStart, int blockDepth)
        : parent(parentKey),
          removalAllowed(true),
          recovering(recoveringFromStart),
          recoveringAtEntry(recoveringFromStart),
          depth(blockDepth)
    {
        keyName[0] = '\0';
        valueName[0] = '\0';
    }

    // Unregister mode: closes the key of the latest key item and removes it from the parent,
    // unless "NoRemove" came before it; only a failed close fails.
    HRESULT RemoveCurrentKey()
    {
        if (currentKey.CloseKey() != ERROR_SUCCESS)
            return DISP_E_EXCEPTION;
        if (removalAllowed)
            RegDeleteKeyA(parent, keyName);
        return S_OK;
    }

    HKEY parent;
    RegistryKey currentKey;
    bool removalAllowed;
    bool recovering;
    bool recoveringAtEntry;
    int depth;
    CHAR keyName[KeyNameBufferSize];
    CHAR valueName[NameBufferSize];
};

HRESULT RegistryScriptParser::RunScript(LPCSTR script, BOOL registerMode)
{
    LPSTR expanded = nullptr;
    HRESULT hr = ExpandVariables(script, &expanded);
    if (FAILED(hr))
        return hr;

    CHAR token[TokenBufferSize];
    if (registerMode) {
        // A script too deep to be walked is refused before anything is written.
        cursor = expanded;
        hr = CheckNestingDepth(token);
    }
    cursor = expanded;
    while (SUCCEEDED(hr) && *cursor != '\0') {
        hr = ReadToken(token);
        if (FAILED(hr))
            break;
        const HKEY root = RootKeyFromName(token);
        if (root == nullptr) {
            hr = DISP_E_EXCEPTION;
            break;
        }
        hr = ReadToken(token);
        if (FAILED(hr))
            break;
        if (token[0] != '{') {
            hr = DISP_E_EXCEPTION;
            break;
        }
        if (registerMode) {
            LPCSTR blockStart = cursor;
            hr = WalkBlock(token, root, TRUE, false, 1);
            if (FAILED(hr)) {
                // Undo the failing root block by removing what it lists; the registering
                // walk's code is the answer whatever the removal meets.
                cursor = blockStart;
                WalkBlock(token, root, FALSE, false, 1);
                break;
            }
        } else {
            hr = WalkBlock(token, root, FALSE, false, 1);
            if (FAILED(hr))
                break;
        }
        SkipBlanks();
    }
    cursor = nullptr;
    CoTaskMemFree(expanded);
    return hr;
}

HRESULT RegistryScriptParser::CheckNestingDepth(LPSTR token)
{
    while (*cursor != '\0') {
        if (FAILED(ReadToken(token)) || RootKeyFromName(token) == nullptr || FAILED(ReadToken(token)) ||
            token[0] != '{')
            return S_OK;
        int deepest = 0;
        const HRESULT hr = ReadBlockText(token, TRUE, 1, MaxBlockDepth, &deepest);
        if (deepest > MaxBlockDepth)
            return DISP_E_EXCEPTION;
        if (FAILED(hr))
            return S_OK;
        SkipBlanks();
    }
    return S_OK;
}

HRESULT RegistryScriptParser::ReadBlockText(LPSTR token, BOOL registerMode, int depth, int deepestAllowed, int* deepest)
{
    CHAR valueName[NameBufferSize];
    int level = depth;
    *deepest = depth;
    HRESULT hr = ReadToken(token);
    while (SUCCEEDED(hr)) {
        if (token[0] == '}') {
            if (level == depth)
                return S_OK;
            // The token after a nested block: unregistration also passes over a default value
            // there, as after the block of a missing key.
            --level;
            hr = registerMode ? ReadToken(token) : ReadPastDefaultValue(*this, token);
            continue;
        }
        // One item, read as the walk of this mode reads it; a token that opens a block after it
        // goes one level deeper.
        if (registerMode && IsWord(token, "Delete")) {
            hr = ReadToken(token);
            if (SUCCEEDED(hr))
                hr = CheckKeyName(token);
            if (SUCCEEDED(hr))
                hr = ReadPastDefaultValue(*this, token);
            if (SUCCEEDED(hr) && OpensBlock(token))
                hr = DISP_E_EXCEPTION;
            continue;
        }
        if (IsWord(token, "ForceRemove") || IsWord(token, "Delete")) {
            hr = ReadToken(token);
            if (SUCCEEDED(hr) && registerMode)
                hr = CheckKeyName(token);
        }
        if (SUCCEEDED(hr) && IsWord(token, "NoRemove"))
            hr = ReadToken(token);
        if (FAILED(hr))
            break;
        if (IsWord(token, "Val")) {
            hr = ReadValueName(*this, token, valueName);
            if (SUCCEEDED(hr))
                hr = SkipValueText(token);
            if (SUCCEEDED(hr) && registerMode && OpensBlock(token))
                hr = DISP_E_EXCEPTION;
        } else {
            hr = CheckKeyName(token);
            if (SUCCEEDED(hr))
                hr = ReadPastDefaultValue(*this, token);
        }
        if (SUCCEEDED(hr) && OpensBlock(token)) {
            ++level;
            if (level > *deepest)
                *deepest = level;
            if (level > deepestAllowed)
                return DISP_E_EXCEPTION;
            hr = ReadToken(token);
        }
    }
    return hr;
}

HRESULT RegistryScriptParser::WalkBlock(LPSTR token, HKEY parent, BOOL registerMode, bool recovering, int depth)
{
    if (depth > MaxBlockDepth) {
        // Registration has refused such text before writing anything; unregistration reads it and
        // removes nothing beneath the key of the deepest block it walks.
        if (registerMode)
            return DISP_E_EXCEPTION;
        int deepest = 0;
        return ReadBlockText(token, FALSE, depth, INT_MAX, &deepest);
    }
    BlockState block(parent, recovering, depth);
    HRESULT hr = ReadToken(token);
    while (SUCCEEDED(hr) && token[0] != '}')
        hr = registerMode ? RegisterItem(token, block) : UnregisterItem(token, block);
    block.currentKey.CloseKey();
    return hr;
}

HRESULT RegistryScriptParser::RegisterItem(LPSTR token, BlockState& block)
{
    HRESULT hr = S_OK;
    const bool forceRemove = IsWord(token, "ForceRemove");
    const bool deleteItem = IsWord(token, "Delete");
    if (forceRemove || deleteItem) {
        hr = ReadToken(token);
        if (FAILED(hr))
            return hr;
        hr = CheckKeyName(token);
        if (FAILED(hr))
            return hr;
        // Whether the subtree was there or could be removed changes nothing.
        if (!IsProtectedKeyName(token))
            DeleteTree(block.parent, token);
        if (deleteItem) {
            hr = ReadPastDefaultValue(*this, token);
            if (FAILED(hr))
                return hr;
            // A removed key has no block of its own: the block would land on another key.
            return OpensBlock(token) ? DISP_E_EXCEPTION : S_OK;
        }
    }

    if (IsWord(token, "NoRemove")) {
        block.removalAllowed = false;
        hr = ReadToken(token);
        if (FAILED(hr))
            return hr;
    }

    if (IsWord(token, "Val")) {
        hr = ReadValueName(*this, token, block.valueName);
        if (FAILED(hr))
            return hr;
        hr = WriteValue(token, block.parent, block.valueName);
        if (FAILED(hr))
            return hr;
        // A value has no block of its own.
        return OpensBlock(token) ? DISP_E_EXCEPTION : S_OK;
    }

    hr = CheckKeyName(token);
    if (FAILED(hr))
        return hr;
    // An existing key is reused as it is; one that can only be read still takes the walk on.
    if (block.currentKey.OpenKey(block.parent, token, KEY_ALL_ACCESS) != ERROR_SUCCESS &&
        block.currentKey.OpenKey(block.parent, token, KEY_READ) != ERROR_SUCCESS &&
        block.currentKey.CreateKey(block.parent, token) != ERROR_SUCCESS)
        return DISP_E_EXCEPTION;

    hr = ReadToken(token);
    if (FAILED(hr))
        return hr;
    if (token[0] == '=') {
        hr = WriteValue(token, block.currentKey.Handle(), nullptr);
        if (FAILED(hr))
            return hr;
    }
    if (OpensBlock(token)) {
        hr = WalkBlock(token, block.currentKey.Handle(), TRUE, false, block.depth + 1);
        if (FAILED(hr))
            return hr;
        hr = ReadToken(token);
    }
    return hr;
}

HRESULT RegistryScriptParser::UnregisterItem(LPSTR token, BlockState& block)
{
    HRESULT hr = S_OK;
    // Both words only name the key here; removal is decided below as for any key.
    if (IsWord(token, "ForceRemove") || IsWord(token, "Delete")) {
        hr = ReadToken(token);
        if (FAILED(hr))
            return hr;
    }

    if (IsWord(token, "NoRemove")) {
        block.removalAllowed = false;
        hr = ReadToken(token);
        if (FAILED(hr))
            return hr;
    }

    // A nested block that is read and nothing in it removed, then the token after it.
    const auto passOverBlock = [&]() -> HRESULT {
        if (!OpensBlock(token))
            return S_OK;
        const HRESULT result = WalkBlock(token, nullptr, FALSE, true, block.depth + 1);
        if (FAILED(result))
            return result;
        return ReadToken(token);
    };

    if (IsWord(token, "Val")) {
        hr = ReadValueName(*this, token, block.valueName);
        if (FAILED(hr))
            return hr;
        // "NoRemove" protects keys, not values.
        if (!block.recovering)
            RegDeleteValueA(block.parent, block.valueName);
        hr = SkipValueText(token);
        if (FAILED(hr))
            return hr;
        // A block after a value, which registration refuses, is read and nothing in it removed,
        // so that undoing such a registration still removes what came before it.
        return passOverBlock();
    }

    hr = CheckKeyName(token);
    if (FAILED(hr))
        return hr;
    // Removing the listed values needs a key that may be written; a key that can only be read
    // is still walked, and what it refuses to give up stays.
    if (!block.recovering && block.currentKey.OpenKey(block.parent, token, KEY_READ | KEY_WRITE) != ERROR_SUCCESS &&
        block.currentKey.OpenKey(block.parent, token, KEY_READ) != ERROR_SUCCESS)
        block.recovering = true;
    lstrcpynA(block.keyName, token, KeyNameBufferSize);

    if (block.recovering) {
        // A missing key: read its text, nested block included, and remove nothing beneath it.
        hr = ReadPastDefaultValue(*this, token);
        if (FAILED(hr))
            return hr;
        if (OpensBlock(token)) {
            hr = WalkBlock(token, nullptr, FALSE, true, block.depth + 1);
            if (FAILED(hr))
                return hr;
            hr = ReadPastDefaultValue(*this, token);
            if (FAILED(hr))
                return hr;
        }
        block.recovering = block.recoveringAtEntry;
        return S_OK;
    }

    const HKEY key = block.currentKey.Handle();
    if (HoldsSubkeys(key) || HoldsNamedValues(key)) {
        hr = ReadPastDefaultValue(*this, token);
        if (FAILED(hr))
            return hr;
        bool walked = false;
        if (OpensBlock(token)) {
            // The key's listed values and subkeys go first.
            hr = WalkBlock(token, key, FALSE, false, block.depth + 1);
            if (FAILED(hr))
                return hr;
            walked = true;
        }
        if (HoldsSubkeys(key)) {
            // Subkeys that the script does not list keep the key in place.
            return walked ? ReadToken(token) : S_OK;
        }
        hr = block.RemoveCurrentKey();
        if (FAILED(hr))
            return hr;
        return walked ? ReadPastDefaultValue(*this, token) : S_OK;
    }

    // Nothing beneath the key and no value but perhaps its default value.
    hr = block.RemoveCurrentKey();
    if (FAILED(hr))
        return hr;
    hr = ReadPastDefaultValue(*this, token);
    if (FAILED(hr))
        return hr;
    return passOverBlock();
}

HRESULT RegistryScriptParser::WriteValue(LPSTR token, HKEY key, LPCSTR valueName)
{
    HRESULT hr = ReadToken(token);
    if (FAILED(hr))
        return hr;
    const VARTYPE kind = ValueKindFromName(token);
    if (kind == VT_EMPTY)
        return DISP_E_EXCEPTION;
    SkipBlanks();
    CHAR text[TokenBufferSize];
    hr = ReadToken(text);
    if (FAILED(hr))
        return hr;
    const int length = lstrlenA(text);

    // The codes of the writes are not examined: a value that cannot be written stops nothing.
    if (kind == VT_BSTR) {
        RegSetValueExA(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), DWORD(length + 1));
    } else if (kind == VT_UI4) {
        // A text that does not convert writes 0.
        OLECHAR wideText[TokenBufferSize];
        ULONG number = 0;
        if (MultiByteToWideChar(CP_ACP, 0, text, -1, wideText, TokenBufferSize) <= 0 ||
            FAILED(VarUI4FromStr(wideText, 0, 0, &number)))
            number = 0;
        const BYTE data[4] = {BYTE(number), BYTE(number >> 8), BYTE(number >> 16), BYTE(number >> 24)};
        RegSetValueExA(key, valueName, 0, REG_DWORD, data, sizeof data);
    } else {
        if (length % 2 != 0)
            return E_FAIL;
        BYTE data[TokenBufferSize / 2];
        for (size_t i = 0; i < size_t(length / 2); ++i)
            data[i] = BYTE((HexDigitValue(text[2 * i]) << 4) | HexDigitValue(text[2 * i + 1]));
        RegSetValueExA(key, valueName, 0, REG_BINARY, data, DWORD(length / 2));
    }
    return ReadToken(token);
}
