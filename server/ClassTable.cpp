/*
 * Lists the creatable classes: the Arithmetic row, then the null row that ends the table; its
 * classObject stays null until GetClassObject makes it.
 */
#include "ArithmeticInstance.h"
#include "ClassFactory.h"
#include "ServerModule.h"

#include <NumbrelIds.h>
#include <ScriptLoading.h>

namespace {

// A null description keeps the row out of HasDescription, so RegisterServer registers it itself.
LPCOLESTR WINAPI NoDescription()
{
    return nullptr;
}

const CategoryEntry* WINAPI NoCategories()
{
    return nullptr;
}

void WINAPI NoClassInitTerm(BOOL)
{
}

}  // namespace

ClassEntry ClassTable[] = {
    {&CLSID_Arithmetic, UpdateArithmeticRegistry, CreateClassFactory, CreateArithmeticInstance, nullptr, NoDescription,
     NoCategories, NoClassInitTerm},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};
