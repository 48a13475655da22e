// The module's one creatable class. The description, category and start/stop hooks are the class
// table's contract with whole-module registration and with InitModule/TermModule; the Arithmetic
// class needs none of them, so its row answers "none" and "nothing to do".
#include "ArithmeticRegistration.h"

#include <ArithmeticInstance.h>
#include <ClassFactory.h>
#include <NumbrelIds.h>
#include <ServerModule.h>

namespace {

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
