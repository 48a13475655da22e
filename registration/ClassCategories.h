// Component categories that a class declares, recorded or removed through the platform's standard
// component categories manager.
#pragma once

#include <windows.h>
#include <comcat.h>

// One entry of a class's component category list; the list ends with an entry of kind 0.
struct CategoryEntry {
    LONG kind;  // 1: the class implements the category; any other non-zero value: requires it
    const CATID* category;
};

// Registers (non-zero doRegister) or removes every category of the list for `classId`. S_OK when
// there is no list or no categories manager; when registering, the first failure, the categories
// before it staying recorded. Removal ignores failures.
HRESULT ApplyClassCategories(REFCLSID classId, const CategoryEntry* categories, BOOL doRegister);
