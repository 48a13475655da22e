// The exponential and the natural logarithm in decimal, to the 28 places of the DECIMAL type.
// They use no state of the object; each reads its argument fully before storing its result, so
// the result may be written over the argument.
#pragma once

#include <windows.h>

// e to the power of argument; a magnitude above 66.5 is refused through ReportError.
HRESULT ComputeExp(DECIMAL* argument, DECIMAL* result);

// ln of argument; an argument not above 0 is refused through ReportError.
HRESULT ComputeLog(DECIMAL* argument, DECIMAL* result);
