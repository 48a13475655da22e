// Hooks of the platform's decimal services for their tests; system code never includes this.
#pragma once

#include <wtypes.h>

// One body of VarDecFromStr.
typedef HRESULT(WINAPI* PlatformDecimalTextReader)(OLECHAR* strIn, LCID lcid, ULONG dwFlags, DECIMAL* pdecOut);

// VarDecFromStr is bound, when the library is loaded, to the fastest of its bodies that the
// processor can run (vector windows of different widths, or unit by unit). This gives every body
// that this processor can run, the bound one first: up to `capacity` of them go into `readers`,
// and the result is how many there are.
PLATFORMAPI UINT WINAPI PlatformDecimalTextReaders(PlatformDecimalTextReader* readers, UINT capacity);

// One body of VarBstrFromDec.
typedef HRESULT(WINAPI* PlatformDecimalTextWriter)(DECIMAL* pdecIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut);

// VarBstrFromDec is bound the same way, to the body for AVX-512 (IFMA, VBMI2) or to the portable
// one; this gives every body that this processor can run, the bound one first, as above.
PLATFORMAPI UINT WINAPI PlatformDecimalTextWriters(PlatformDecimalTextWriter* writers, UINT capacity);
