#pragma once

#include <objbase.h>

namespace platform {

// The class object of a class that the platform itself provides (the standard component
// categories manager), for a class that the registry does not name: REGDB_E_CLASSNOTREG for any
// other class. A registry entry for the same class id takes precedence, as on Windows where these
// classes are registered like any other.
HRESULT GetBuiltInClassObject(REFCLSID classId, REFIID requestedId, void** out);

}  // namespace platform
