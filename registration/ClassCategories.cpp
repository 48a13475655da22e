/*
 * Walks a category list ended by an entry of kind 0 and hands each entry to an in-process
 * component categories manager, one category per call. Kind 1 takes the implemented form and any
 * other kind the required form. The manager is released once the walk ends.
 */
#include "ClassCategories.h"

HRESULT ApplyClassCategories(REFCLSID classId, const CategoryEntry* categories, BOOL doRegister)
{
    if (categories == nullptr)
        return S_OK;
    ICatRegister* manager = nullptr;
    if (FAILED(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER, IID_ICatRegister,
                                reinterpret_cast<void**>(&manager))))
        return S_OK;

    HRESULT result = S_OK;
    for (const CategoryEntry* entry = categories; entry->kind != 0; ++entry) {
        CATID category = *entry->category;
        if (doRegister) {
            result = entry->kind == 1 ? manager->RegisterClassImplCategories(classId, 1, &category)
                                      : manager->RegisterClassReqCategories(classId, 1, &category);
            // A registration failure stops the walk and is returned; removal results are never
            // checked.
            if (FAILED(result))
                break;
        } else if (entry->kind == 1) {
            manager->UnRegisterClassImplCategories(classId, 1, &category);
        } else {
            manager->UnRegisterClassReqCategories(classId, 1, &category);
        }
    }
    manager->Release();
    return FAILED(result) ? result : S_OK;
}
