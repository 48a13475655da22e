// The registration script interpreter. A script is narrow text in the ANSI code page: root blocks
// of keys, default values and named values, with "ForceRemove", "NoRemove", "Delete" and "Val"
// marking what happens to them. RunScript writes what the script describes (register mode) or
// removes it again (unregister mode); a registration that fails undoes the root block in which it
// failed. Replacement variables (%NAME%) are expanded over the whole text before it is read.
#pragma once

#include <windows.h>

class ReplacementMap;

class RegistryScriptParser {
public:
    // The token buffer shared by every level of a run, and the value text buffers.
    static const int TokenBufferSize = 4096;
    // A value name is read in a buffer of this size.
    static const int NameBufferSize = 260;
    // Longest key name, in UTF-16 units as the registry counts its characters.
    static const int MaxKeyNameLength = 255;
    // Room for the longest key name in the ANSI code page and its NUL: a UTF-16 unit takes up to
    // three bytes (UTF-8), two in double-byte code pages.
    static const int KeyNameBufferSize = MaxKeyNameLength * 3 + 1;
    // Longest variable name between two percent signs, in bytes.
    static const int MaxVariableNameLength = 31;
    // Deepest nesting of blocks, root blocks included. Each level of the walk takes a little over
    // a kilobyte of the caller's stack, so registration refuses deeper text before it writes
    // anything, and unregistration reads the blocks past it without removing anything in them
    // (registration never writes there); real scripts nest a few levels.
    static const int MaxBlockDepth = 128;

    // `map` is lent for the runs and never changed.
    explicit RegistryScriptParser(const ReplacementMap* map);

    // Runs `script` (NUL-terminated) in register mode when `registerMode` is non-zero, in
    // unregister mode otherwise. S_OK or the first failure.
    HRESULT RunScript(LPCSTR script, BOOL registerMode);

    // The lexer, also usable on its own.

    // The text with every %NAME% replaced and %% made %, in task memory that the caller frees
    // with CoTaskMemFree; nothing on failure.
    HRESULT ExpandVariables(LPCSTR script, LPSTR* expanded);

    // Positions the lexer at `text`, which stays owned by the caller.
    void SetCursor(LPCSTR text) { cursor = text; }
    LPCSTR Cursor() const { return cursor; }

    // Moves the cursor past tabs, line feeds, carriage returns and spaces.
    void SkipBlanks();

    // Reads the next token into `destination` (`size` bytes of room, NUL included) and leaves the
    // cursor after it; DISP_E_EXCEPTION when no token is left or the token does not fit.
    HRESULT ReadToken(LPSTR destination, int size = TokenBufferSize);

    // When `token` begins with "=", passes over the kind word and the value text and reads the
    // token after them into `token`; otherwise leaves everything as it is.
    HRESULT SkipValueText(LPSTR token);

    // The predefined key that `name` stands for, or null.
    static HKEY RootKeyFromName(LPCSTR name);

    // The variant type of the value kind `name` ("S", "D" or "B"), or VT_EMPTY.
    static VARTYPE ValueKindFromName(LPCSTR name);

private:
    struct BlockState;

    HRESULT WalkBlock(LPSTR token, HKEY parent, BOOL registerMode, bool recovering, int depth);
    // Reads the rest of the block whose "{" was just read, nested blocks included, up to its
    // closing "}", as `registerMode` reads text, touching nothing and taking no stack per level.
    // `deepest` gets the deepest level met, counting this block as `depth`; reading stops with
    // DISP_E_EXCEPTION one level past `deepestAllowed`.
    HRESULT ReadBlockText(LPSTR token, BOOL registerMode, int depth, int deepestAllowed, int* deepest);
    // DISP_E_EXCEPTION when the blocks of the text from the cursor on nest deeper than
    // MaxBlockDepth; S_OK otherwise, also for text that cannot be read, which the run then meets.
    HRESULT CheckNestingDepth(LPSTR token);
    HRESULT RegisterItem(LPSTR token, BlockState& block);
    HRESULT UnregisterItem(LPSTR token, BlockState& block);
    HRESULT WriteValue(LPSTR token, HKEY key, LPCSTR valueName);

    LPCSTR cursor;
    const ReplacementMap* variables;
};
