#pragma once

#include <windows.h>

// The HRESULT for a platform call that failed and left its reason in the thread's last error
// code e: 0x80070000 | (e & 0xFFFF). A failure that left no code at all is still a failure:
// E_FAIL, never S_OK.
inline HRESULT HresultFromLastError()
{
    const DWORD error = GetLastError();
    if (error == ERROR_SUCCESS)
        return E_FAIL;
    return HRESULT(0x80070000u) | HRESULT(error & 0xFFFFu);
}
