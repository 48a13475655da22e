// The Linux registry store: where it lives and what tests and administrators can do to it that
// has no Windows call. Only tests, tools and the platform itself include this header; system code
// never does.
//
// The store is one SQLite database file. Unless a program opens another one with
// PlatformOpenRegistry, it is the file named by the environment variable NUMBREL_REGISTRY, or
// else $XDG_DATA_HOME/numbrel/registry.db, or else ~/.local/share/numbrel/registry.db; it is
// opened on the first registry call, and the folders above it are created as needed.
#pragma once

#include <windef.h>
#include <winreg.h>

// Closes the store in use and opens the one at `path` (a file name in the system's encoding)
// instead; a null `path` goes back to the default above. Every key handle open so far is closed
// (using one afterwards gives ERROR_INVALID_HANDLE). Returns ERROR_SUCCESS, or the code that the
// store fails to open with (ERROR_CANTOPEN, ERROR_BADDB...); in that case the registry calls keep
// trying to open the same path and fail with that code until it can be opened.
PLATFORMAPI LSTATUS WINAPI PlatformOpenRegistry(LPCSTR path);

// Closes the store and every key handle without opening another file: the next registry call
// opens the file that NUMBREL_REGISTRY or the default names at that time. Lets a test remove
// its store's folder without touching the user's own store.
PLATFORMAPI void WINAPI PlatformCloseRegistry(void);

// Copies the full name of the store's file (as PlatformOpenRegistry or the default gives it) into
// `buffer`, NUL-terminated. Returns the length without the NUL, or the size needed with the NUL
// when `size` is too small (nothing is written then); 0 when memory runs out.
PLATFORMAPI DWORD WINAPI PlatformGetRegistryPath(LPSTR buffer, DWORD size);

// Marks the key `subKey` beneath `key` (empty or null: `key` itself, a predefined root included)
// read-only, or clears the mark. A read-only key and every key beneath it refuse, with
// ERROR_ACCESS_DENIED, whatever would change them: an open or create asking for any right beyond
// reading, creating a subkey, writing or removing a value, removing the key. Needs no rights on
// `key`. Returns ERROR_SUCCESS, ERROR_FILE_NOT_FOUND for a missing key, or the store's code.
PLATFORMAPI LSTATUS WINAPI PlatformSetRegistryKeyReadOnly(HKEY key, LPCSTR subKey, BOOL readOnly);

// The code of the last registry call of this thread that failed because of the store rather than
// its keys (the store could not be opened, read, locked, written or committed: a read-only, foreign
// or damaged file, a full disk, a lock held too long), or ERROR_SUCCESS; taking it clears it. Lets a
// tool tell a registration that changed nothing from one that succeeded, and say why.
PLATFORMAPI LSTATUS WINAPI PlatformTakeRegistryStoreFailure(void);

// Fault injection for tests: the next `count` writing calls (RegCreateKeyEx*, RegSetValueEx*,
// RegDeleteValue*, RegDeleteKey*) that get as far as committing succeed, and every one after them
// fails with ERROR_REGISTRY_IO_FAILED, its changes rolled back, until the countdown is set again;
// a negative count turns failures off (the default). Calls that fail for a reason of their own
// before committing do not count.
PLATFORMAPI void WINAPI PlatformFailRegistryWritesAfter(LONG count);
