#include "TypeInfoCache.h"

#include "ServerModule.h"

#include <NumbrelIds.h>

#include <bit>
#include <cstring>
#include <new>

TypeInfoCache ArithmeticTypeInfo = {&IID_IArithmetic, &LIBID_NUMBRELLib, 1, 0, nullptr, nullptr, 0, nullptr, 0, 0,
                                    nullptr};

namespace {

static_assert(std::endian::native == std::endian::little, "a name's units are read four to a word, lane 0 first");

constexpr uint64_t kEveryLane = 0x0001000100010001ull;

// Four units of a name are read as one word where that cannot fault: when they lie on the page of
// the first (the name goes on at least to the first, so the page is there). Not in sanitizer
// builds, which would report the units read past the terminator.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define NUMBREL_NAME_WORDS_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(NUMBREL_NAME_WORDS_SANITIZED)
constexpr bool kReadWords = false;
#else
constexpr bool kReadWords = true;
#endif

bool ReadFourUnits(LPCOLESTR units, uint64_t* word)
{
    constexpr uintptr_t kPage = 4096;
    if (!kReadWords || (reinterpret_cast<uintptr_t>(units) & (kPage - 1)) > kPage - sizeof *word)
        return false;
    memcpy(word, units, sizeof *word);
    return true;
}

bool IsAsciiLetter(OLECHAR unit)
{
    return static_cast<unsigned>((unit | 0x20) - u'a') < 26u;
}

// The slot key of a name from its first four units: every lane after the first null cleared, and
// ASCII letters of either case alike (a few other units come out alike too, which only shares a
// chain).
uint64_t KeyOfFirstWord(uint64_t units)
{
    const uint64_t nulls = (units - kEveryLane) & ~units & (kEveryLane << 15);
    const uint64_t upToNull = nulls == 0 ? ~uint64_t(0) : ((nulls & (0 - nulls)) << 1) - 1;
    return (units | kEveryLane << 5) & upToNull;
}

// The slot of a key among mask + 1 slots: the top bits of its product with the multiplier, which
// every unit of the key reaches.
ULONG SlotOfKey(uint64_t key, uint64_t multiplier, ULONG mask)
{
    return static_cast<ULONG>((key * multiplier) >> std::countl_zero(static_cast<uint64_t>(mask)));
}

// Multipliers tried in turn for a table's hash: odd, with their bits spread.
uint64_t NextMultiplier(uint64_t multiplier)
{
    return (multiplier * 6364136223846793005ull + 1442695040888963407ull) | 1;
}

// The key of a name asked for, its first four units read one by one when they cannot be read as
// one word (never past its terminator).
uint64_t KeyOfName(LPCOLESTR name)
{
    uint64_t units = 0;
    if (!ReadFourUnits(name, &units)) {
        for (int lane = 0; lane < 4 && (lane == 0 || name[lane - 1] != 0); ++lane)
            units |= static_cast<uint64_t>(name[lane]) << (16 * lane);
    }
    return KeyOfFirstWord(units);
}

// `name` against `words` words of a pattern, from the one at `first` on, unit by unit: nothing
// past the name's terminator is read.
bool MatchesUnitByUnit(LPCOLESTR name, const NamePatternWord* pattern, LONG first, LONG words)
{
    for (LONG word = first; word < words; ++word) {
        for (int lane = 0; lane < 4; ++lane) {
            const int shift = 16 * lane;
            if (((pattern[word].care >> shift) & 0xFFFF) == 0)
                return true;
            const OLECHAR unit = name[4 * word + lane];
            const auto expected = static_cast<OLECHAR>(pattern[word].units >> shift);
            if ((unit | static_cast<OLECHAR>(pattern[word].caseBits >> shift)) != expected)
                return false;
            if (unit == 0)
                return true;
        }
    }
    return true;
}

// Whether `name` is the name of `entry` in any ASCII letter case. A word is read only after the
// words before it matched whole, that is when the name asked for goes on at least to its start.
bool Matches(LPCOLESTR name, const NameCacheEntry& entry, const NamePatternWord* patterns)
{
    const NamePatternWord* pattern = patterns + entry.firstWord;
    const LONG words = entry.length / 4 + 1;
    for (LONG word = 0; word < words; ++word) {
        uint64_t units;
        if (!ReadFourUnits(name + 4 * size_t(word), &units))
            return MatchesUnitByUnit(name, pattern, word, words);
        if ((((units | pattern[word].caseBits) ^ pattern[word].units) & pattern[word].care) != 0)
            return false;
    }
    return true;
}

UINT NameLength(LPCOLESTR name)
{
    UINT length = 0;
    while (name[length] != 0)
        ++length;
    return length;
}

// Writes the pattern of `name` (`length` units) into `words` (length / 4 + 1 of them).
void MakePattern(LPCOLESTR name, LONG length, NamePatternWord* words)
{
    for (LONG word = 0; word <= length / 4; ++word) {
        NamePatternWord pattern = {0, 0, 0};
        for (int lane = 0; lane < 4; ++lane) {
            const LONG index = 4 * word + lane;
            if (index > length)
                break;
            const OLECHAR unit = index < length ? name[index] : 0;
            const int shift = 16 * lane;
            const bool letter = IsAsciiLetter(unit);
            pattern.units |= static_cast<uint64_t>(letter ? unit | 0x20 : unit) << shift;
            pattern.caseBits |= static_cast<uint64_t>(letter ? 0x20 : 0) << shift;
            pattern.care |= uint64_t(0xFFFF) << shift;
        }
        words[word] = pattern;
    }
}

// Fills the `slotCount` slots with the names of `table` under `multiplier`; answers how many
// names had to go past a slot holding another name (not counting a second function of one name).
LONG PlaceNames(const NameCacheEntry* table, LONG count, const NamePatternWord* patterns, uint64_t multiplier,
                LONG* slots, ULONG slotCount)
{
    for (ULONG slot = 0; slot < slotCount; ++slot)
        slots[slot] = 0;
    LONG sharing = 0;
    for (LONG index = 0; index < count; ++index) {
        if (table[index].name == nullptr)
            continue;
        const uint64_t key = KeyOfFirstWord(patterns[table[index].firstWord].units);
        ULONG slot = SlotOfKey(key, multiplier, slotCount - 1);
        bool shared = false;
        while (slots[slot] != 0) {
            const NameCacheEntry& other = table[slots[slot] - 1];
            if (KeyOfFirstWord(patterns[other.firstWord].units) != key ||
                SysStringLen(other.name) != SysStringLen(table[index].name))
                shared = true;
            slot = (slot + 1) & (slotCount - 1);
        }
        slots[slot] = index + 1;
        sharing += shared ? 1 : 0;
    }
    return sharing;
}

}  // namespace

HRESULT TypeInfoCache::EnsureTypeInfo(LCID locale)
{
    if (LoadedTypeInfo() != nullptr)
        return S_OK;

    // The release at termination is listed before anything is loaded: type information that
    // termination would not release is never loaded. Every attempt lists it once, so
    // ClearTypeInfo may run several times, which it allows.
    HRESULT result = AddTermCallback(&Module, ClearTypeInfo, reinterpret_cast<DWORD_PTR>(this));
    if (FAILED(result))
        return result;

    EnterCriticalSection(&Module.moduleLock);
    if (typeInfo == nullptr) {
        ITypeLib* library = nullptr;
        ITypeInfo* info = nullptr;
        result = LoadRegTypeLib(*libraryId, majorVersion, minorVersion, locale, &library);
        if (SUCCEEDED(result)) {
            result = library->GetTypeInfoOfGuid(*interfaceId, &info);
            if (SUCCEEDED(result)) {
                ITypeInfo2* info2 = nullptr;
                if (info->QueryInterface(IID_ITypeInfo2, reinterpret_cast<void**>(&info2)) == S_OK &&
                    info2 != nullptr) {
                    info->Release();
                    info = info2;
                }
                BuildNameCache(info);
                std::atomic_ref<ITypeInfo*>(typeInfo).store(info, std::memory_order_release);
                result = S_OK;
            }
            library->Release();
        }
    }
    LeaveCriticalSection(&Module.moduleLock);
    return result;
}

void TypeInfoCache::BuildNameCache(ITypeInfo* info)
{
    TYPEATTR* attributes = nullptr;
    if (FAILED(info->GetTypeAttr(&attributes)))
        return;

    LONG count = attributes->cFuncs;
    ULONG slotCount = 8;
    while (slotCount < 4 * static_cast<ULONG>(count))
        slotCount *= 2;
    NameCacheEntry* table = nullptr;
    if (count > 0)
        table = static_cast<NameCacheEntry*>(CoTaskMemAlloc(sizeof(NameCacheEntry) * count + sizeof(LONG) * slotCount));
    // A table that cannot be made leaves the cache without names; lookups then go to the type
    // information.
    if (table == nullptr) {
        info->ReleaseTypeAttr(attributes);
        return;
    }
    for (LONG index = 0; index < count; ++index)
        new (&table[index]) NameCacheEntry{nullptr, 0, DISPID_UNKNOWN, 0};

    LONG wordCount = 0;
    for (LONG index = 0; index < count; ++index) {
        FUNCDESC* function = nullptr;
        if (FAILED(info->GetFuncDesc(static_cast<UINT>(index), &function)))
            continue;
        BSTR name = nullptr;
        // A name with a null unit in it would match a shorter name.
        if (SUCCEEDED(info->GetDocumentation(function->memid, &name, nullptr, nullptr, nullptr)) && name != nullptr &&
            SysStringLen(name) == NameLength(name)) {
            const auto length = static_cast<LONG>(SysStringLen(name));
            table[index] = NameCacheEntry{name, length, function->memid, wordCount};
            wordCount += length / 4 + 1;
            name = nullptr;
        }
        info->ReleaseFuncDesc(function);
        SysFreeString(name);
    }
    info->ReleaseTypeAttr(attributes);

    auto* patterns = static_cast<NamePatternWord*>(CoTaskMemAlloc(sizeof(NamePatternWord) * (wordCount + 1)));
    if (patterns == nullptr) {
        for (LONG index = count - 1; index >= 0; --index)
            SysFreeString(table[index].name);
        CoTaskMemFree(table);
        return;
    }
    for (LONG index = 0; index < count; ++index) {
        if (table[index].name != nullptr)
            MakePattern(table[index].name, table[index].length, patterns + table[index].firstWord);
    }
    // The name set is small and fixed: of a few multipliers, the first that gives every name a
    // slot of its own (or the one that comes closest) makes the index, so that a lookup mostly
    // compares one name.
    LONG* slots = reinterpret_cast<LONG*>(table + count);
    uint64_t best = 0;
    LONG bestSharing = count + 1;
    for (uint64_t multiplier = 0x9E3779B97F4A7C15ull, attempt = 0; attempt < 64 && bestSharing != 0;
         multiplier = NextMultiplier(multiplier), ++attempt) {
        const LONG sharing = PlaceNames(table, count, patterns, multiplier, slots, slotCount);
        if (sharing < bestSharing) {
            best = multiplier;
            bestSharing = sharing;
        }
    }
    PlaceNames(table, count, patterns, best, slots, slotCount);
    nameHashMultiplier = best;
    nameTable = table;
    nameCount = count;
    nameSlots = slots;
    nameSlotMask = slotCount - 1;
    namePatterns = patterns;
}

bool TypeInfoCache::FindName(LPCOLESTR name, DISPID* id) const
{
    if (nameSlots == nullptr)
        return false;
    for (ULONG slot = SlotOfKey(KeyOfName(name), nameHashMultiplier, nameSlotMask); nameSlots[slot] != 0;
         slot = (slot + 1) & nameSlotMask) {
        const NameCacheEntry& entry = nameTable[nameSlots[slot] - 1];
        if (Matches(name, entry, namePatterns)) {
            *id = entry.memberId;
            return true;
        }
    }
    return false;
}

void WINAPI TypeInfoCache::ClearTypeInfo(DWORD_PTR cacheArgument)
{
    auto* cache = reinterpret_cast<TypeInfoCache*>(cacheArgument);
    if (cache->typeInfo != nullptr) {
        cache->typeInfo->Release();
        cache->typeInfo = nullptr;
    }
    if (cache->nameTable != nullptr) {
        for (LONG index = cache->nameCount - 1; index >= 0; --index)
            SysFreeString(cache->nameTable[index].name);
        CoTaskMemFree(cache->nameTable);
        cache->nameTable = nullptr;
        cache->nameCount = 0;
        cache->nameSlots = nullptr;
        cache->nameSlotMask = 0;
        CoTaskMemFree(cache->namePatterns);
        cache->namePatterns = nullptr;
    }
}
