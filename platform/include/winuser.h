// User services used by the system: character stepping and integer resource names.
#pragma once

#include <windef.h>

// Any value below 0x10000 counts as an integer id rather than a string pointer.
// MAKEINTRESOURCE(6), which is RT_STRING, is one such value.
#define IS_INTRESOURCE(r)   ((((ULONG_PTR)(r)) >> 16) == 0)
#define MAKEINTRESOURCEA(i) ((LPSTR)((ULONG_PTR)((WORD)(i))))
#define MAKEINTRESOURCEW(i) ((LPWSTR)((ULONG_PTR)((WORD)(i))))
#define MAKEINTRESOURCE     MAKEINTRESOURCEA

#define RT_CURSOR  MAKEINTRESOURCE(1)
#define RT_BITMAP  MAKEINTRESOURCE(2)
#define RT_ICON    MAKEINTRESOURCE(3)
#define RT_MENU    MAKEINTRESOURCE(4)
#define RT_DIALOG  MAKEINTRESOURCE(5)
#define RT_STRING  MAKEINTRESOURCE(6)
#define RT_RCDATA  MAKEINTRESOURCE(10)
#define RT_VERSION MAKEINTRESOURCE(16)

PLATFORMAPI LPSTR WINAPI CharNextA(LPCSTR lpsz);
PLATFORMAPI LPSTR WINAPI CharPrevA(LPCSTR lpszStart, LPCSTR lpszCurrent);
