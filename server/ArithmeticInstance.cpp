/*
 * Makes an Arithmetic instance: plain without an outer unknown, aggregated with one; both forms
 * answer QueryInterface from ArithmeticInterfaces.
 */
#include "ArithmeticInstance.h"

#include <NumbrelIds.h>

const InterfaceEntry ArithmeticInterfaces[] = {
    {&IID_IArithmetic, 0, INTERFACE_ENTRY_SIMPLE},
    {&IID_IDispatch, 0, INTERFACE_ENTRY_SIMPLE},
    {nullptr, 0, nullptr},
};

HRESULT WINAPI CreateArithmeticInstance(IUnknown* outer, REFIID requestedId, void** out)
{
    if (outer == nullptr)
        return CreatePlainInstance(requestedId, out);
    return CreateAggregatedInstance(outer, requestedId, out);
}
