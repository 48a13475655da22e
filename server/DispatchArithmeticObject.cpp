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

    HRESULT result = S_OK;
    ITypeInfo* info = ArithmeticTypeInfo.LoadedTypeInfo();
    if (info == nullptr) {
        result = ArithmeticTypeInfo.EnsureTypeInfo(locale);
        info = ArithmeticTypeInfo.LoadedTypeInfo();
    }
    if (info == nullptr)
        return result;
    info->AddRef();
    *out = info;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE DispatchArithmeticObject::GetIDsOfNames(REFIID, LPOLESTR* names, UINT nameCount, LCID locale,
                                                                  DISPID* ids)
{
    if (ids == nullptr || (names == nullptr && nameCount > 0))
        return E_POINTER;

    HRESULT result = S_OK;
    ITypeInfo* info = ArithmeticTypeInfo.LoadedTypeInfo();
    if (info == nullptr) {
        result = ArithmeticTypeInfo.EnsureTypeInfo(locale);
        info = ArithmeticTypeInfo.LoadedTypeInfo();
        if (info == nullptr)
            return result;
    }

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
    ITypeInfo* info = ArithmeticTypeInfo.LoadedTypeInfo();
    if (info == nullptr) {
        HRESULT loadResult = ArithmeticTypeInfo.EnsureTypeInfo(locale);
        info = ArithmeticTypeInfo.LoadedTypeInfo();
        if (info == nullptr)
            return loadResult;
    }
    return info->Invoke(static_cast<IArithmetic*>(this), memberId, flags, parameters, result, exceptionInfo,
                        badArgument);
}
