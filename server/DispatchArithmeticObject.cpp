#include "DispatchArithmeticObject.h"

#include "TypeInfoCache.h"

namespace {

LONG NameLength(LPCOLESTR name)
{
    LONG length = 0;
    while (name[length] != 0)
        ++length;
    return length;
}

// The id of a cached member name, compared exactly (letter case included); the table is searched
// from its last row.
bool FindCachedName(const TypeInfoCache& cache, LPCOLESTR name, DISPID* id)
{
    LONG length = NameLength(name);
    for (LONG index = cache.nameCount - 1; index >= 0; --index) {
        const NameCacheEntry& entry = cache.nameTable[index];
        if (entry.name == nullptr || entry.length != length)
            continue;
        LONG position = 0;
        while (position < length && entry.name[position] == name[position])
            ++position;
        if (position == length) {
            *id = entry.memberId;
            return true;
        }
    }
    return false;
}

// The cached type information, loaded under `locale` first when it is not there yet. `loadResult`
// is S_OK when it was there, else what the load answered; null when it could not be loaded.
ITypeInfo* TypeInfoLoadedUnder(LCID locale, HRESULT& loadResult)
{
    loadResult = S_OK;
    ITypeInfo* info = ArithmeticTypeInfo.LoadedTypeInfo();
    if (info == nullptr) {
        loadResult = ArithmeticTypeInfo.EnsureTypeInfo(locale);
        info = ArithmeticTypeInfo.LoadedTypeInfo();
    }
    return info;
}

}  // namespace

HRESULT STDMETHODCALLTYPE DispatchArithmeticObject::GetTypeInfoCount(UINT* count)
{
    if (count == nullptr)
        return E_POINTER;
    *count = 1;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE DispatchArithmeticObject::GetTypeInfo(UINT, LCID locale, ITypeInfo** out)
{
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;

    HRESULT loadResult;
    ITypeInfo* info = TypeInfoLoadedUnder(locale, loadResult);
    if (info == nullptr)
        return loadResult;
    info->AddRef();
    *out = info;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE DispatchArithmeticObject::GetIDsOfNames(REFIID, LPOLESTR* names, UINT nameCount, LCID locale,
                                                                  DISPID* ids)
{
    if (ids == nullptr || (names == nullptr && nameCount > 0))
        return E_POINTER;

    // The load's answer is the result until the type information is asked for a name.
    HRESULT result;
    ITypeInfo* info = TypeInfoLoadedUnder(locale, result);
    if (info == nullptr)
        return result;

    for (UINT index = 0; index < nameCount; ++index) {
        if (names[index] != nullptr && FindCachedName(ArithmeticTypeInfo, names[index], &ids[index]))
            continue;
        // A miss hands the whole request to the type information, which also knows parameter names.
        result = info->GetIDsOfNames(names, nameCount, ids);
        if (FAILED(result))
            return result;
    }
    return result;
}

HRESULT STDMETHODCALLTYPE DispatchArithmeticObject::Invoke(DISPID memberId, REFIID, LCID locale, WORD flags,
                                                           DISPPARAMS* parameters, VARIANT* result,
                                                           EXCEPINFO* exceptionInfo, UINT* badArgument)
{
    HRESULT loadResult;
    ITypeInfo* info = TypeInfoLoadedUnder(locale, loadResult);
    if (info == nullptr)
        return loadResult;
    return info->Invoke(static_cast<IArithmetic*>(this), memberId, flags, parameters, result, exceptionInfo,
                        badArgument);
}
