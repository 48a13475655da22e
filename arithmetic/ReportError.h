// Describes a refused operand through the calling thread's error information.
#pragma once

#include <windows.h>

// Fills a new error object with interfaceId, the ProgID registered for classId as its source
// (none when the class is not registered) and message (narrow text in the ANSI code page) as its
// description, and makes it the thread's current error. Returns code, or DISP_E_EXCEPTION when
// code is 0; a failure to create the error object changes only what is set, not what is returned.
HRESULT ReportError(REFCLSID classId, LPCSTR message, REFIID interfaceId, HRESULT code);
