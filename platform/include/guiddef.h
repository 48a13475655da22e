// GUIDs in their published 16-byte layout.
#pragma once

#include <string.h>
#include <windef.h>

// IsEqualGUID compares this structure byte for byte, so two GUIDs are equal only when all four
// fields match.
typedef struct _GUID {
    ULONG Data1;
    USHORT Data2;
    USHORT Data3;
    UCHAR Data4[8];
} GUID, *LPGUID;

typedef GUID IID;
typedef GUID CLSID;
typedef GUID FMTID;
typedef IID* LPIID;
typedef CLSID* LPCLSID;

#define REFGUID  const GUID&
#define REFIID   const IID&
#define REFCLSID const CLSID&
#define REFFMTID const FMTID&

// Returns nonzero for equal GUIDs; memcmp covers the whole structure at once, with no comparison
// field by field.
inline int IsEqualGUID(REFGUID a, REFGUID b)
{
    return memcmp(&a, &b, sizeof(GUID)) == 0;
}
#define IsEqualIID(a, b)   IsEqualGUID(a, b)
#define IsEqualCLSID(a, b) IsEqualGUID(a, b)

// Lets GUIDs be used directly in comparisons and standard searches, with the same byte-wise rule
// as IsEqualGUID.
inline bool operator==(REFGUID a, REFGUID b)
{
    return IsEqualGUID(a, b) != 0;
}
inline bool operator!=(REFGUID a, REFGUID b)
{
    return !(a == b);
}

// The value arguments are dropped: the macro only declares `name` as an exported constant, so its
// bytes have to be defined elsewhere in the library.
#define DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) EXTERN_C PLATFORM_EXPORT const GUID name

PLATFORMAPI const GUID GUID_NULL;
#define IID_NULL   GUID_NULL
#define CLSID_NULL GUID_NULL
