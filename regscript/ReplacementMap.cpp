/*
 * Keeps the replacement variables as an array of pointers to entries in task memory, each entry
 * holding its own copies of a name and a value. AddVariable allocates the array at the first
 * addition and doubles it when it is full. FindVariable scans the entries in order, narrowing each
 * stored name to the ANSI code page before a case-insensitive compare, so the earliest of several
 * entries with the same name wins. ClearVariables frees the entries but keeps the array, which
 * only the destructor releases.
 */
#include "ReplacementMap.h"

namespace {

// Capacity reported before any addition; the array is allocated at this many slots on the first
// AddVariable.
const LONG InitialCapacity = 10;

// Narrow names up to this size are compared from the stack; longer ones take task memory.
const int NarrowNameRoom = 260;

// Counts units up to the NUL, then copies them with the NUL into task memory, so "AB" takes three
// units; null when the allocation fails.
LPOLESTR CopyText(LPCOLESTR text)
{
    SIZE_T length = 0;
    while (text[length] != 0)
        ++length;
    LPOLESTR copy = static_cast<LPOLESTR>(CoTaskMemAlloc((length + 1) * sizeof(OLECHAR)));
    if (copy == nullptr)
        return nullptr;
    for (SIZE_T i = 0; i <= length; ++i)
        copy[i] = text[i];
    return copy;
}

// CoTaskMemFree accepts null, so an entry whose name or value copy failed is released here as
// well.
void FreeEntry(ReplacementEntry* entry)
{
    CoTaskMemFree(entry->name);
    CoTaskMemFree(entry->value);
    CoTaskMemFree(entry);
}

// True when `wideName` narrowed with the ANSI code page equals `name` without regard to case.
bool NameMatches(LPCOLESTR wideName, LPCSTR name)
{
    // The first call only measures the bytes needed, NUL included; zero means the name cannot be
    // converted and counts as no match.
    const int needed = WideCharToMultiByte(CP_ACP, 0, wideName, -1, nullptr, 0, nullptr, nullptr);
    if (needed <= 0)
        return false;
    CHAR local[NarrowNameRoom];
    LPSTR narrow = local;
    // Longer names are converted into task memory, and a failed allocation counts as no match.
    if (needed > NarrowNameRoom) {
        narrow = static_cast<LPSTR>(CoTaskMemAlloc(SIZE_T(needed)));
        if (narrow == nullptr)
            return false;
    }
    bool matches = false;
    if (WideCharToMultiByte(CP_ACP, 0, wideName, -1, narrow, needed, nullptr, nullptr) > 0)
        matches = lstrcmpiA(narrow, name) == 0;
    if (narrow != local)
        CoTaskMemFree(narrow);
    return matches;
}

}  // namespace

ReplacementMap::ReplacementMap() : entries(nullptr), count(0), capacity(InitialCapacity)
{
}

ReplacementMap::~ReplacementMap()
{
    ClearVariables();
    CoTaskMemFree(entries);
}

HRESULT ReplacementMap::AddVariable(LPCOLESTR name, LPCOLESTR value)
{
    if (name == nullptr || value == nullptr)
        return E_INVALIDARG;

    ReplacementEntry* entry = static_cast<ReplacementEntry*>(CoTaskMemAlloc(sizeof(ReplacementEntry)));
    if (entry == nullptr)
        return E_OUTOFMEMORY;
    entry->name = CopyText(name);
    // The value is copied only after the name copy succeeded, so a null value alone signals that
    // either copy failed.
    entry->value = entry->name != nullptr ? CopyText(value) : nullptr;
    if (entry->value == nullptr) {
        FreeEntry(entry);
        return E_OUTOFMEMORY;
    }

    // The storage is made on the first addition, so that making a map cannot fail. It holds
    // pointers to entries, sized as such.
    // NOLINTBEGIN(bugprone-sizeof-expression)
    if (entries == nullptr) {
        entries = static_cast<ReplacementEntry**>(CoTaskMemAlloc(SIZE_T(capacity) * sizeof(ReplacementEntry*)));
        if (entries == nullptr) {
            FreeEntry(entry);
            return E_OUTOFMEMORY;
        }
    } else if (count == capacity) {
        // Doubling must keep the byte count within the LONG range; refusing here leaves entries,
        // count and capacity unchanged.
        if (capacity > LONG(0x7FFFFFFF / 2 / sizeof(ReplacementEntry*))) {
            FreeEntry(entry);
            return E_OUTOFMEMORY;
        }
        // From the initial 10 slots the array grows to 20, then 40, then 80.
        const LONG grown = capacity * 2;
        ReplacementEntry** storage =
            static_cast<ReplacementEntry**>(CoTaskMemRealloc(entries, SIZE_T(grown) * sizeof(ReplacementEntry*)));
        if (storage == nullptr) {
            FreeEntry(entry);
            return E_OUTOFMEMORY;
        }
        entries = storage;
        capacity = grown;
    }
    // NOLINTEND(bugprone-sizeof-expression)

    entries[count] = entry;
    ++count;
    return S_OK;
}

LPCOLESTR ReplacementMap::FindVariable(LPCSTR name) const
{
    if (name == nullptr)
        return nullptr;
    // Each comparison converts the stored name again, so a lookup costs one or two conversions per
    // entry.
    for (LONG i = 0; i < count; ++i) {
        if (NameMatches(entries[i]->name, name))
            return entries[i]->value;
    }
    return nullptr;
}

HRESULT ReplacementMap::ClearVariables()
{
    // The pointer array and its capacity stay, and later additions reuse them.
    for (LONG i = 0; i < count; ++i)
        FreeEntry(entries[i]);
    count = 0;
    return S_OK;
}
