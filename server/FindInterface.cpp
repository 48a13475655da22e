/*
 * Answers QueryInterface for every object from its constant interface table, adding one reference
 * to whatever pointer it returns.
 */
#include "InterfaceTable.h"

namespace {

IUnknown* InterfaceAt(void* objectBase, DWORD_PTR offset)
{
    return reinterpret_cast<IUnknown*>(static_cast<BYTE*>(objectBase) + offset);
}

}  // namespace

HRESULT FindInterface(void* objectBase, const InterfaceEntry* table, REFIID requestedId, void** out)
{
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;

    IUnknown* found = nullptr;
    // IUnknown is always the first row's pointer, so every request for it gives the object the
    // same identity.
    if (IsEqualIID(requestedId, IID_IUnknown)) {
        found = InterfaceAt(objectBase, table[0].data);
    } else {
        for (const InterfaceEntry* entry = table; entry->resolver != nullptr; ++entry) {
            if (entry->interfaceId != nullptr && !IsEqualIID(*entry->interfaceId, requestedId))
                continue;
            if (entry->resolver == INTERFACE_ENTRY_SIMPLE) {
                found = InterfaceAt(objectBase, entry->data);
                break;
            }
            HRESULT result = entry->resolver(objectBase, requestedId, out, entry->data);
            if (result == S_OK)
                return S_OK;
            // A named row's failure ends the scan; a blind row's failure, or a success other than
            // S_OK, lets the next row be tried.
            if (entry->interfaceId != nullptr && FAILED(result))
                return result;
        }
        if (found == nullptr) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
    }

    found->AddRef();
    *out = found;
    return S_OK;
}
