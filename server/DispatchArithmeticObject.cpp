#include "DispatchArithmeticObject.h"

#include "TypeInfoCache.h"

namespace {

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
    // The usual request, one member's name once the type information is loaded.
    if (nameCount == 1 && names[0] != nullptr && ArithmeticTypeInfo.LoadedTypeInfo() != nullptr &&
        ArithmeticTypeInfo.FindName(names[0], &ids[0]))
        return S_OK;

    // The load's answer is the result until the type information is asked for a name.
    HRESULT result;
    ITypeInfo* info = TypeInfoLoadedUnder(locale, result);
    if (info == nullptr)
        return result;

    // The cache holds member names: only the first name of a request is a member's; the others
    // name its parameters.
    for (UINT index = 0; index < nameCount; ++index) {
        if (index == 0 && names[0] != nullptr && ArithmeticTypeInfo.FindName(names[0], &ids[0]))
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
