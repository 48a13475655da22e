// The published ids of the standard interfaces and classes that the platform provides.
#include <comcat.h>
#include <objbase.h>

// Builds an id whose Data2 and Data3 are zero and whose eight Data4 bytes are fixed, so the ids
// built here differ only in Data1.
constexpr GUID MakeStandardId(ULONG data1)
{
    return GUID{data1, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
}

// The all-zero id, which IIDFromString returns for a null string.
const GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

const IID IID_IUnknown = MakeStandardId(0x00000000);
const IID IID_IClassFactory = MakeStandardId(0x00000001);
const IID IID_IDispatch = MakeStandardId(0x00020400);
const IID IID_ITypeInfo = MakeStandardId(0x00020401);
const IID IID_ITypeLib = MakeStandardId(0x00020402);
const IID IID_ITypeComp = MakeStandardId(0x00020403);
const IID IID_ITypeInfo2 = MakeStandardId(0x00020412);
// The three error-information ids do not follow MakeStandardId's pattern, so they are written out
// in full.
const IID IID_IErrorInfo = {0x1CF2B120, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
const IID IID_ICreateErrorInfo = {0x22F03340, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
const IID IID_ISupportErrorInfo = {0xDF0B3D60, 0x548F, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
const IID IID_ICatRegister = MakeStandardId(0x0002E012);
const CLSID CLSID_StdComponentCategoriesMgr = MakeStandardId(0x0002E005);
