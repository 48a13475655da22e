// Automation base types: OLE text, BSTR, DECIMAL, CY, DATE and the variant type numbers.
#pragma once

#include <guiddef.h>
#include <windef.h>
#include <winerror.h>

typedef WCHAR OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;
// OLESTR adds the u prefix, so OLESTR("x") becomes u"x", a char16_t literal matching OLECHAR.
#define OLESTR(str) u##str

typedef OLECHAR* BSTR;
typedef BSTR* LPBSTR;

typedef short VARIANT_BOOL;
// VARIANT_TRUE is -1, with all 16 bits set. A VARIANT_BOOL built from TRUE (1) therefore does not
// equal VARIANT_TRUE.
#define VARIANT_TRUE  ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)

typedef unsigned short VARTYPE;
typedef double DATE;
typedef LONG DISPID;
typedef DISPID MEMBERID;
typedef DWORD HREFTYPE;

// CY stores one 64-bit integer. On little-endian x86-64, Lo and Hi are the low and high 32 bits of
// int64.
typedef union tagCY {
    struct {
        ULONG Lo;
        LONG Hi;
    };
    LONGLONG int64;
} CY, CURRENCY, *LPCY;

// A decimal: sign flag, power-of-ten scale 0..28 and a 96-bit unsigned mantissa.
typedef struct tagDEC {
    // The value is the 96-bit mantissa divided by 10^scale, negated when sign is DECIMAL_NEG. For
    // example, a mantissa of 12345 with scale 2 is 123.45.
    USHORT wReserved;
    union {
        struct {
            BYTE scale;
            BYTE sign;
        };
        // signscale overlays scale and sign, so one store clears both, as DECIMAL_SETZERO does.
        USHORT signscale;
    };
    // Hi32 holds mantissa bits 64..95. Lo64 overlays Lo32 and Mid32, so the low 64 bits can be set
    // in one store.
    ULONG Hi32;
    union {
        struct {
            ULONG Lo32;
            ULONG Mid32;
        };
        ULONGLONG Lo64;
    };
} DECIMAL, *LPDECIMAL;

#define DECIMAL_NEG ((BYTE)0x80)
// The do/while(0) wrapper makes the macro behave as a single statement after an if.
#define DECIMAL_SETZERO(dec)                                                                                           \
    do {                                                                                                               \
        (dec).Lo64 = 0;                                                                                                \
        (dec).Hi32 = 0;                                                                                                \
        (dec).signscale = 0;                                                                                           \
    } while (0)

enum VARENUM {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_DECIMAL = 14,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_VOID = 24,
    VT_HRESULT = 25,
    VT_PTR = 26,
    VT_SAFEARRAY = 27,
    VT_CARRAY = 28,
    VT_USERDEFINED = 29,
    VT_LPSTR = 30,
    VT_LPWSTR = 31,
    VT_RECORD = 36,
    VT_INT_PTR = 37,
    VT_UINT_PTR = 38,
    VT_FILETIME = 64,
    VT_BLOB = 65,
    VT_STREAM = 66,
    VT_STORAGE = 67,
    VT_STREAMED_OBJECT = 68,
    VT_STORED_OBJECT = 69,
    VT_BLOB_OBJECT = 70,
    VT_CF = 71,
    VT_CLSID = 72,
    VT_VERSIONED_STREAM = 73,
    VT_BSTR_BLOB = 0xfff,
    // VT_VECTOR, VT_ARRAY and VT_BYREF are flags ORed onto a base type, and VT_TYPEMASK recovers
    // that type. For example, VT_ARRAY|VT_BSTR is 0x2008, and masking with 0xfff gives 8.
    VT_VECTOR = 0x1000,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
    VT_RESERVED = 0x8000,
    VT_ILLEGAL = 0xffff,
    VT_ILLEGALMASKED = 0xfff,
    VT_TYPEMASK = 0xfff
};

typedef struct tagSAFEARRAYBOUND {
    ULONG cElements;
    LONG lLbound;
} SAFEARRAYBOUND, *LPSAFEARRAYBOUND;

// rgsabound is declared with one element. A SAFEARRAY with more dimensions therefore needs storage
// beyond sizeof(SAFEARRAY) for the extra bounds.
typedef struct tagSAFEARRAY {
    USHORT cDims;
    USHORT fFeatures;
    ULONG cbElements;
    ULONG cLocks;
    PVOID pvData;
    SAFEARRAYBOUND rgsabound[1];
} SAFEARRAY, *LPSAFEARRAY;
