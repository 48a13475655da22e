#include "ArithmeticInstance.h"
#include "ClassFactory.h"
#include "ServerModule.h"

#include <NumbrelIds.h>

namespace {

LPCOLESTR WINAPI NoDescription()
{
    return nullptr;
}

const CategoryEntry* WINAPI NoCategories()
{
    return nullptr;
}

void WINAPI NoClassInitTerm(BOOL) {}

}  // namespace

ClassEntry ClassTable[] = {
    // updateRegistry is ApplyRegistryScript with the REGISTRY script 101; it is filled in with the
    // registration code.
    {&CLSID_Arithmetic, nullptr, CreateClassFactory, CreateArithmeticInstance, nullptr, NoDescription,
     NoCategories, NoClassInitTerm},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};
