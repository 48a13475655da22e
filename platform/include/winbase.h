// Kernel services: last error, critical sections, atomic counters, modules and resources,
// narrow string helpers.
#pragma once

#include <windef.h>
#include <winerror.h>

// WINBASEAPI only adds export and C linkage. WINAPI expands to nothing in windef.h, so these are
// plain C functions.
#define WINBASEAPI PLATFORMAPI

WINBASEAPI DWORD WINAPI GetLastError(void);
WINBASEAPI void WINAPI SetLastError(DWORD dwErrCode);

// A critical section is a recursive lock that lives in the caller's storage; on Linux the
// platform keeps a pthread mutex inside these bytes (same size as on 64-bit Windows).
typedef struct _RTL_CRITICAL_SECTION {
    // The structure's size follows from its fields: 8+4+4+8+8+8 = 40 bytes, with the two LONGs
    // sharing one 8-byte slot. Any lock kept inside must fit in those bytes, and adding or
    // reordering fields changes the size.
    PVOID DebugInfo;
    LONG LockCount;
    LONG RecursionCount;
    HANDLE OwningThread;
    HANDLE LockSemaphore;
    ULONG_PTR SpinCount;
} CRITICAL_SECTION, *PCRITICAL_SECTION, *LPCRITICAL_SECTION;

// A section must be initialised before the first Enter and deleted only after its last Leave.
// Because it is recursive, each Enter by a thread needs a matching Leave.
WINBASEAPI void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
WINBASEAPI void WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
WINBASEAPI void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
WINBASEAPI void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);

// Each function takes a pointer to a volatile 32-bit LONG, so counters used with them must be LONG
// and not a pointer-sized type.
WINBASEAPI LONG WINAPI InterlockedIncrement(LONG volatile* Addend);
WINBASEAPI LONG WINAPI InterlockedDecrement(LONG volatile* Addend);
WINBASEAPI LONG WINAPI InterlockedExchange(LONG volatile* Target, LONG Value);
// Mind the argument order: the new value Exchange comes before the expected value Comperand.
WINBASEAPI LONG WINAPI InterlockedCompareExchange(LONG volatile* Destination, LONG Exchange, LONG Comperand);

// Modules.
#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH  2
#define DLL_THREAD_DETACH  3

// These are single bits for dwFlags of LoadLibraryExA. For example, LOAD_LIBRARY_AS_DATAFILE |
// LOAD_LIBRARY_AS_IMAGE_RESOURCE is 0x22.
#define DONT_RESOLVE_DLL_REFERENCES    0x00000001
#define LOAD_LIBRARY_AS_DATAFILE       0x00000002
#define LOAD_LIBRARY_AS_IMAGE_RESOURCE 0x00000020

WINBASEAPI HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName);
WINBASEAPI HMODULE WINAPI LoadLibraryExA(LPCSTR lpLibFileName, HANDLE hFile, DWORD dwFlags);
WINBASEAPI BOOL WINAPI FreeLibrary(HMODULE hLibModule);
// GetProcAddress returns FARPROC, a pointer to a no-argument function returning INT_PTR. Callers
// cast it to the function's real signature before calling.
WINBASEAPI FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
WINBASEAPI DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);
WINBASEAPI HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName);
WINBASEAPI BOOL WINAPI DisableThreadLibraryCalls(HMODULE hLibModule);

// Resources.
WINBASEAPI HRSRC WINAPI FindResourceA(HMODULE hModule, LPCSTR lpName, LPCSTR lpType);
// The resource calls run in order. FindResourceA yields an HRSRC, LoadResource turns it into an
// HGLOBAL, and LockResource gives a pointer to the data. SizeofResource gives the byte count from
// the same HRSRC.
WINBASEAPI HGLOBAL WINAPI LoadResource(HMODULE hModule, HRSRC hResInfo);
WINBASEAPI LPVOID WINAPI LockResource(HGLOBAL hResData);
WINBASEAPI DWORD WINAPI SizeofResource(HMODULE hModule, HRSRC hResInfo);
WINBASEAPI BOOL WINAPI FreeResource(HGLOBAL hResData);

// Narrow strings in the ANSI code page.
WINBASEAPI int WINAPI lstrcmpA(LPCSTR lpString1, LPCSTR lpString2);
WINBASEAPI int WINAPI lstrcmpiA(LPCSTR lpString1, LPCSTR lpString2);
WINBASEAPI int WINAPI lstrlenA(LPCSTR lpString);
WINBASEAPI LPSTR WINAPI lstrcpynA(LPSTR lpString1, LPCSTR lpString2, int iMaxLength);

// System messages.
#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100
// Each value is its own bit except FORMAT_MESSAGE_MAX_WIDTH_MASK, whose low byte 0xFF holds a
// width rather than a flag.
#define FORMAT_MESSAGE_IGNORE_INSERTS  0x00000200
#define FORMAT_MESSAGE_FROM_STRING     0x00000400
#define FORMAT_MESSAGE_FROM_HMODULE    0x00000800
#define FORMAT_MESSAGE_FROM_SYSTEM     0x00001000
#define FORMAT_MESSAGE_ARGUMENT_ARRAY  0x00002000
#define FORMAT_MESSAGE_MAX_WIDTH_MASK  0x000000FF
