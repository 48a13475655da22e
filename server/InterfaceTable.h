// How every object of this server answers QueryInterface: a constant table per class, scanned by
// one routine. The first row of a table must be a simple row; the object's IUnknown is taken from
// it without a scan.
#pragma once

#include <windows.h>

// Finds an interface for a resolver row: fills *out with a counted pointer and returns S_OK, or
// returns another result (see FindInterface for how the scan goes on).
typedef HRESULT(WINAPI* InterfaceResolver)(void* objectBase, REFIID requestedId, void** out, DWORD_PTR data);

struct InterfaceEntry {
    const IID* interfaceId;      // absent: a blind row, considered for every requested id
    DWORD_PTR data;              // simple row: offset of the interface pointer; resolver row: its argument
    InterfaceResolver resolver;  // absent: end of table; INTERFACE_ENTRY_SIMPLE; or a resolver
};

typedef InterfaceEntry InterfaceTable[];

// The marker of a simple row: the interface pointer lies at objectBase + data.
#define INTERFACE_ENTRY_SIMPLE (reinterpret_cast<InterfaceResolver>(static_cast<DWORD_PTR>(1)))

// Returns S_OK with a counted interface pointer in *out; E_POINTER without out; E_NOINTERFACE with
// *out empty when no row answers; or the failure of a resolver row that names the requested id.
HRESULT FindInterface(void* objectBase, const InterfaceEntry* table, REFIID requestedId, void** out);
