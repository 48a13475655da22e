// The type information of IArithmetic, loaded from the registered type library on first use and
// kept for the life of the library, with a hashed table of member names so that name lookups in
// any ASCII letter case need no call into it. One cache serves every object, plain and aggregated.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

// Four units of a member name, as a lookup compares them with four units of a name asked for,
// read as one little-endian word: in every 16-bit lane that `care` keeps, the unit asked for,
// with `caseBits` set, must be `units`. A name's words run to the one that holds its terminator.
struct NamePatternWord {
    uint64_t units;     // the name's units with ASCII letters in lower case, then its terminator
    uint64_t caseBits;  // 0x20 in the lanes of ASCII letters
    uint64_t care;      // every lane up to the terminator's
};

struct NameCacheEntry {
    // Owned by the table; empty when the member's name was not obtained or holds a null unit
    // (never matches).
    BSTR name;
    LONG length;
    DISPID memberId;
    LONG firstWord;  // where the name's pattern starts in namePatterns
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
    uint64_t nameHashMultiplier;  // chosen for the names of this type information
    // The patterns of the names in nameTable, one block.
    NamePatternWord* namePatterns;

    // The loaded type information, or empty; safe to call from any thread.
    ITypeInfo* LoadedTypeInfo() { return std::atomic_ref<ITypeInfo*>(typeInfo).load(std::memory_order_acquire); }
    // Loads the type information once (the locale of the first successful attempt chooses the
    // library) and lists ClearTypeInfo with the module's termination callbacks.
    HRESULT EnsureTypeInfo(LCID locale);
    void BuildNameCache(ITypeInfo* info);
    // The id of the first member named `name` in any ASCII letter case; only once LoadedTypeInfo
    // has answered.
    bool FindName(LPCOLESTR name, DISPID* id) const;
    // The termination callback; `cache` is the TypeInfoCache. Does nothing on an empty cache.
    static void WINAPI ClearTypeInfo(DWORD_PTR cache);
};

// The cache of IArithmetic, version 1.0 of NUMBRELLib.
extern TypeInfoCache ArithmeticTypeInfo;
