// National language support: code pages and locale identifiers.
#pragma once

#include <windef.h>

// CP_ACP, CP_OEMCP and CP_THREAD_ACP are aliases that ResolveCodePage maps to the same ANSI code
// page. CP_UTF8 is used as given.
#define CP_ACP        0
#define CP_OEMCP      1
#define CP_THREAD_ACP 3
#define CP_UTF8       65001

#define MB_PRECOMPOSED       0x00000001
#define MB_ERR_INVALID_CHARS 0x00000008
#define WC_NO_BEST_FIT_CHARS 0x00000400
#define WC_ERR_INVALID_CHARS 0x00000080

#define LANG_NEUTRAL       0x00
#define LANG_ENGLISH       0x09
#define LANG_GERMAN        0x07
#define SUBLANG_NEUTRAL    0x00
#define SUBLANG_DEFAULT    0x01
#define SUBLANG_ENGLISH_US 0x01
#define SORT_DEFAULT       0x0

// MAKELANGID places the sublanguage from bit 10 up. MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)
// is (1 << 10) | 0x09 = 0x0409, from which PRIMARYLANGID gives back 0x09 and SUBLANGID gives 1.
#define MAKELANGID(p, s)      ((((WORD)(s)) << 10) | (WORD)(p))
#define PRIMARYLANGID(lgid)   ((WORD)(lgid)&0x3ff)
#define SUBLANGID(lgid)       ((WORD)(lgid) >> 10)
// MAKELCID puts the sort id in the high word, so MAKELCID(0x0409, SORT_DEFAULT) is 0x00000409.
// SORTIDFROMLCID keeps only bits 16..19.
#define MAKELCID(lgid, srtid) ((DWORD)((((DWORD)((WORD)(srtid))) << 16) | ((DWORD)((WORD)(lgid)))))
#define LANGIDFROMLCID(lcid)  ((WORD)(lcid))
#define SORTIDFROMLCID(lcid)  ((WORD)((((DWORD)(lcid)) >> 16) & 0xf))

#define LOCALE_NEUTRAL        MAKELCID(MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL), SORT_DEFAULT)
// 0x0400 equals MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), and LOCALE_NEUTRAL works out to 0.
#define LOCALE_USER_DEFAULT   0x0400
#define LOCALE_SYSTEM_DEFAULT 0x0800
#define LOCALE_INVARIANT      0x007f

PLATFORMAPI UINT WINAPI GetACP(void);
PLATFORMAPI int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                                           LPWSTR lpWideCharStr, int cchWideChar);
PLATFORMAPI int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                                           LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                                           LPBOOL lpUsedDefaultChar);
PLATFORMAPI BOOL WINAPI IsDBCSLeadByte(BYTE TestChar);
PLATFORMAPI BOOL WINAPI IsDBCSLeadByteEx(UINT CodePage, BYTE TestChar);
