// The type information of IArithmetic, loaded from the registered type library on first use and
// kept for the life of the library, with a hashed table of member names so that the common name
// lookups need no call into it. One cache serves every object, plain and aggregated.
#pragma once

#include <windows.h>

struct NameCacheEntry {
    BSTR name;  // owned by the table; empty when the member's name was not obtained (never matches)
    LONG length;
    DISPID memberId;
};

struct TypeInfoCache {
    const IID* const interfaceId;
    const GUID* const libraryId;
    const WORD majorVersion;
    const WORD minorVersion;
    // Stored last when loading (after the name table), read without a lock afterwards; ITypeInfo2
    // when the type information offers it. The cache owns one reference.
    ITypeInfo* typeInfo;
    NameCacheEntry* nameTable;
    LONG nameCount;
    // A hash index of nameTable in the same block: nameSlotMask + 1 slots, each a row's index
    // plus one or 0 when empty, the rows of one name in table order.
    LONG* nameSlots;
    ULONG nameSlotMask;

    // The loaded type information, or empty; safe to call from any thread.
    ITypeInfo* LoadedTypeInfo();
    // Loads the type information once (the locale of the first successful attempt chooses the
    // library) and lists ClearTypeInfo with the module's termination callbacks.
    HRESULT EnsureTypeInfo(LCID locale);
    void BuildNameCache(ITypeInfo* info);
    // The id of the first member named exactly `name` (`length` units, letter case included).
    bool FindName(LPCOLESTR name, LONG length, DISPID* id) const;
    // The termination callback; `cache` is the TypeInfoCache. Does nothing on an empty cache.
    static void WINAPI ClearTypeInfo(DWORD_PTR cache);
};

// The cache of IArithmetic, version 1.0 of NUMBRELLib.
extern TypeInfoCache ArithmeticTypeInfo;
