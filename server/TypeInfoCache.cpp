#include "TypeInfoCache.h"

#include "ServerModule.h"

#include <NumbrelIds.h>

#include <atomic>
#include <cstring>
#include <new>

TypeInfoCache ArithmeticTypeInfo = {&IID_IArithmetic, &LIBID_NUMBRELLib, 1, 0, nullptr, nullptr, 0, nullptr, 0};

namespace {

// The length and three units decide the slot: cheap for long names, and enough to tell the
// members of an interface apart; the names in one chain are compared in full.
ULONG HashOfName(LPCOLESTR name, LONG length)
{
    if (length == 0)
        return 0;
    const ULONG ends = static_cast<ULONG>(name[0]) | static_cast<ULONG>(name[length - 1]) << 16;
    const ULONG mixed = (ends ^ static_cast<ULONG>(name[length / 2]) << 8) * 2654435761u;
    return (mixed ^ static_cast<ULONG>(length) * 40503u) >> 7;
}

}  // namespace

ITypeInfo* TypeInfoCache::LoadedTypeInfo()
{
    return std::atomic_ref<ITypeInfo*>(typeInfo).load(std::memory_order_acquire);
}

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
    while (slotCount < 2 * static_cast<ULONG>(count))
        slotCount *= 2;
    NameCacheEntry* table = nullptr;
    if (count > 0)
        table = static_cast<NameCacheEntry*>(CoTaskMemAlloc(sizeof(NameCacheEntry) * count + sizeof(LONG) * slotCount));
    // A table that cannot be made leaves the cache without names; lookups then go to the type
    // information.
    if (table != nullptr) {
        for (LONG index = 0; index < count; ++index)
            new (&table[index]) NameCacheEntry{nullptr, 0, DISPID_UNKNOWN};

        for (LONG index = 0; index < count; ++index) {
            FUNCDESC* function = nullptr;
            if (FAILED(info->GetFuncDesc(static_cast<UINT>(index), &function)))
                continue;
            BSTR name = nullptr;
            if (SUCCEEDED(info->GetDocumentation(function->memid, &name, nullptr, nullptr, nullptr))) {
                table[index] = NameCacheEntry{name, static_cast<LONG>(SysStringLen(name)), function->memid};
                name = nullptr;
            }
            info->ReleaseFuncDesc(function);
            SysFreeString(name);
        }
        LONG* slots = reinterpret_cast<LONG*>(table + count);
        for (ULONG slot = 0; slot < slotCount; ++slot)
            slots[slot] = 0;
        for (LONG index = 0; index < count; ++index) {
            if (table[index].name == nullptr)
                continue;
            ULONG slot = HashOfName(table[index].name, table[index].length) & (slotCount - 1);
            while (slots[slot] != 0)
                slot = (slot + 1) & (slotCount - 1);
            slots[slot] = index + 1;
        }
        nameTable = table;
        nameCount = count;
        nameSlots = slots;
        nameSlotMask = slotCount - 1;
    }
    info->ReleaseTypeAttr(attributes);
}

bool TypeInfoCache::FindName(LPCOLESTR name, LONG length, DISPID* id) const
{
    if (nameSlots == nullptr)
        return false;
    for (ULONG slot = HashOfName(name, length) & nameSlotMask; nameSlots[slot] != 0; slot = (slot + 1) & nameSlotMask) {
        const NameCacheEntry& entry = nameTable[nameSlots[slot] - 1];
        if (entry.length == length && memcmp(entry.name, name, sizeof(OLECHAR) * length) == 0) {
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
    }
}
