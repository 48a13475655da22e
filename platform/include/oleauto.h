// The Automation library: BSTR storage, VARIANT handling, decimal arithmetic and conversions,
// error objects and type libraries. Signatures follow the Windows SDK declarations.
#pragma once

#include <oaidl.h>

// WINOLEAUTAPI is the exported, C-linkage form for functions that return HRESULT. The underscore
// form takes the return type instead, as UINT does for SysStringLen.
#define WINOLEAUTAPI        PLATFORMAPI HRESULT STDAPICALLTYPE
#define WINOLEAUTAPI_(type) PLATFORMAPI type STDAPICALLTYPE

// BSTR storage.
WINOLEAUTAPI_(BSTR) SysAllocString(const OLECHAR* psz);
// OLECHAR is WCHAR, which windef.h makes char16_t, so BSTR text is held as UTF-16 units.
// SysAllocStringByteLen alone takes narrow LPCSTR input with a byte length.
WINOLEAUTAPI_(BSTR) SysAllocStringLen(const OLECHAR* strIn, UINT ui);
WINOLEAUTAPI_(BSTR) SysAllocStringByteLen(LPCSTR psz, UINT len);
WINOLEAUTAPI_(INT) SysReAllocString(BSTR* pbstr, const OLECHAR* psz);
WINOLEAUTAPI_(INT) SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len);
WINOLEAUTAPI_(void) SysFreeString(BSTR bstrString);
WINOLEAUTAPI_(UINT) SysStringLen(BSTR pbstr);
WINOLEAUTAPI_(UINT) SysStringByteLen(BSTR bstr);

// VARIANT handling.
#define VARIANT_NOVALUEPROP    0x01
// Each VARIANT_ value is a single bit, and they are combined in the wFlags of VariantChangeType
// and VariantChangeTypeEx. For example, VARIANT_ALPHABOOL | VARIANT_LOCALBOOL is 0x12.
#define VARIANT_ALPHABOOL      0x02
#define VARIANT_NOUSEROVERRIDE 0x04
#define VARIANT_LOCALBOOL      0x10

WINOLEAUTAPI_(void) VariantInit(VARIANTARG* pvarg);
WINOLEAUTAPI VariantClear(VARIANTARG* pvarg);
WINOLEAUTAPI VariantCopy(VARIANTARG* pvargDest, VARIANTARG* pvargSrc);
WINOLEAUTAPI VariantCopyInd(VARIANT* pvarDest, VARIANTARG* pvargSrc);
// VariantChangeTypeEx differs from VariantChangeType only by its LCID, a DWORD that can be built
// with MAKELCID from winnls.h.
WINOLEAUTAPI VariantChangeType(VARIANTARG* pvargDest, VARIANTARG* pvarSrc, USHORT wFlags, VARTYPE vt);
WINOLEAUTAPI VariantChangeTypeEx(VARIANTARG* pvargDest, VARIANTARG* pvarSrc, LCID lcid, USHORT wFlags, VARTYPE vt);

// Decimal arithmetic.
#define VARCMP_LT   0
// The comparison results count up from less to greater, so VARCMP_LT < VARCMP_EQ < VARCMP_GT holds
// numerically. VARCMP_NULL at 3 stands outside that order.
#define VARCMP_EQ   1
#define VARCMP_GT   2
#define VARCMP_NULL 3

// Operands and result are all passed by pointer. A DECIMAL is 16 bytes: 2 + 2 + 4 for the reserved
// word, sign/scale and Hi32, then 8 for Lo64.
WINOLEAUTAPI VarDecAdd(LPDECIMAL pdecLeft, LPDECIMAL pdecRight, LPDECIMAL pdecResult);
WINOLEAUTAPI VarDecSub(LPDECIMAL pdecLeft, LPDECIMAL pdecRight, LPDECIMAL pdecResult);
WINOLEAUTAPI VarDecMul(LPDECIMAL pdecLeft, LPDECIMAL pdecRight, LPDECIMAL pdecResult);
WINOLEAUTAPI VarDecDiv(LPDECIMAL pdecLeft, LPDECIMAL pdecRight, LPDECIMAL pdecResult);
WINOLEAUTAPI VarDecAbs(LPDECIMAL pdecIn, LPDECIMAL pdecResult);
WINOLEAUTAPI VarDecFix(LPDECIMAL pdecIn, LPDECIMAL pdecResult);
WINOLEAUTAPI VarDecInt(LPDECIMAL pdecIn, LPDECIMAL pdecResult);
WINOLEAUTAPI VarDecNeg(LPDECIMAL pdecIn, LPDECIMAL pdecResult);
// cDecimals is a count of decimal places to keep. The result's scale stays within the 0..28 range
// that wtypes.h gives DECIMAL.
WINOLEAUTAPI VarDecRound(LPDECIMAL pdecIn, int cDecimals, LPDECIMAL pdecResult);
// VarDecCmpR8 compares against a double on the right-hand side, while VarDecCmp compares two
// DECIMALs.
WINOLEAUTAPI VarDecCmp(LPDECIMAL pdecLeft, LPDECIMAL pdecRight);
WINOLEAUTAPI VarDecCmpR8(LPDECIMAL pdecLeft, double dblRight);

// Conversions to and from decimal.
WINOLEAUTAPI VarDecFromUI1(BYTE bIn, DECIMAL* pdecOut);
WINOLEAUTAPI VarDecFromI2(SHORT uiIn, DECIMAL* pdecOut);
WINOLEAUTAPI VarDecFromI4(LONG lIn, DECIMAL* pdecOut);
WINOLEAUTAPI VarDecFromI8(LONG64 i64In, DECIMAL* pdecOut);
WINOLEAUTAPI VarDecFromR4(FLOAT fltIn, DECIMAL* pdecOut);
WINOLEAUTAPI VarDecFromR8(DOUBLE dblIn, DECIMAL* pdecOut);
WINOLEAUTAPI VarDecFromDate(DATE dateIn, DECIMAL* pdecOut);
WINOLEAUTAPI VarDecFromCy(CY cyIn, DECIMAL* pdecOut);
// Conversions involving text carry an LCID and a flags word that the numeric conversions lack.
// LOCALE_INVARIANT from winnls.h is one such LCID.
WINOLEAUTAPI VarDecFromStr(OLECHAR* strIn, LCID lcid, ULONG dwFlags, DECIMAL* pdecOut);
WINOLEAUTAPI VarDecFromDisp(IDispatch* pdispIn, LCID lcid, DECIMAL* pdecOut);
WINOLEAUTAPI VarDecFromBool(VARIANT_BOOL boolIn, DECIMAL* pdecOut);
WINOLEAUTAPI VarDecFromI1(CHAR cIn, DECIMAL* pdecOut);
WINOLEAUTAPI VarDecFromUI2(USHORT uiIn, DECIMAL* pdecOut);
WINOLEAUTAPI VarDecFromUI4(ULONG ulIn, DECIMAL* pdecOut);
WINOLEAUTAPI VarDecFromUI8(ULONG64 ui64In, DECIMAL* pdecOut);
WINOLEAUTAPI VarR8FromDec(DECIMAL* pdecIn, DOUBLE* pdblOut);
WINOLEAUTAPI VarR4FromDec(DECIMAL* pdecIn, FLOAT* pfltOut);
WINOLEAUTAPI VarI2FromDec(DECIMAL* pdecIn, SHORT* psOut);
WINOLEAUTAPI VarI4FromDec(DECIMAL* pdecIn, LONG* plOut);
WINOLEAUTAPI VarI8FromDec(DECIMAL* pdecIn, LONG64* pi64Out);
WINOLEAUTAPI VarUI4FromDec(DECIMAL* pdecIn, ULONG* pulOut);
WINOLEAUTAPI VarBoolFromDec(DECIMAL* pdecIn, VARIANT_BOOL* pboolOut);
WINOLEAUTAPI VarCyFromDec(DECIMAL* pdecIn, CY* pcyOut);
WINOLEAUTAPI VarBstrFromDec(DECIMAL* pdecIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut);
WINOLEAUTAPI VarUI4FromStr(OLECHAR* strIn, LCID lcid, ULONG dwFlags, ULONG* pulOut);

// Error objects: the thread's error information.
WINOLEAUTAPI CreateErrorInfo(ICreateErrorInfo** pperrinfo);
// GetErrorInfo hands the object back through an IErrorInfo**, while SetErrorInfo takes it
// directly. Both take a ULONG dwReserved first.
WINOLEAUTAPI SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo);
WINOLEAUTAPI GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo);

// Type libraries.
typedef enum tagREGKIND { REGKIND_DEFAULT = 0, REGKIND_REGISTER = 1, REGKIND_NONE = 2 } REGKIND;

// LoadTypeLib has no REGKIND parameter. LoadTypeLibEx takes one of REGKIND_DEFAULT 0,
// REGKIND_REGISTER 1 or REGKIND_NONE 2.
WINOLEAUTAPI LoadTypeLib(const OLECHAR* szFile, ITypeLib** pptlib);
WINOLEAUTAPI LoadTypeLibEx(LPCOLESTR szFile, REGKIND regkind, ITypeLib** pptlib);
// These registry functions name a library by GUID, major and minor version, and LCID.
// QueryPathOfRegTypeLib returns the path as a BSTR through LPBSTR.
WINOLEAUTAPI LoadRegTypeLib(REFGUID rguid, WORD wVerMajor, WORD wVerMinor, LCID lcid, ITypeLib** pptlib);
WINOLEAUTAPI RegisterTypeLib(ITypeLib* ptlib, OLECHAR* szFullPath, OLECHAR* szHelpDir);
WINOLEAUTAPI UnRegisterTypeLib(REFGUID libID, WORD wVerMajor, WORD wVerMinor, LCID lcid, SYSKIND syskind);
WINOLEAUTAPI QueryPathOfRegTypeLib(REFGUID guid, USHORT wMaj, USHORT wMin, LCID lcid, LPBSTR lpbstrPathName);
WINOLEAUTAPI_(ULONG) LHashValOfNameSys(SYSKIND syskind, LCID lcid, const OLECHAR* szName);
// LHashValOfName fixes the SYSKIND at SYS_WIN32, so callers pass only the locale and the name.
#define LHashValOfName(lcid, szName)              LHashValOfNameSys(SYS_WIN32, lcid, szName)
// WHashValOfLHashVal keeps the low 16 bits, so 0x00A51234 gives 0x1234.
#define WHashValOfLHashVal(lhashval)              ((USHORT)(0x0000ffff & (lhashval)))
// Only bits 16..23 are compared. 0x00A51234 and 0x00A59999 are compatible, while 0x00A51234 and
// 0x00B51234 are not; the top byte is ignored.
#define IsHashValCompatible(lhashval1, lhashval2) ((BOOL)((0x00ff0000 & (lhashval1)) == (0x00ff0000 & (lhashval2))))
