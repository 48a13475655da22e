// Making instances of the Arithmetic class, plain or aggregated, and the interface table that
// both forms answer from.
#pragma once

#include "InterfaceTable.h"

// IArithmetic and IDispatch are the one dual interface at the object's start, which is also its
// IUnknown; nothing else is answered.
extern const InterfaceEntry ArithmeticInterfaces[];

// The instanceCreator of the Arithmetic row: plain without an outer unknown, aggregated with one.
HRESULT WINAPI CreateArithmeticInstance(IUnknown* outer, REFIID requestedId, void** out);
HRESULT CreatePlainInstance(REFIID requestedId, void** out);
HRESULT CreateAggregatedInstance(IUnknown* outer, REFIID requestedId, void** out);
