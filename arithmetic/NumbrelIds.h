// The published ids of the component: the class, its interface and the type library.
#pragma once

#include <windows.h>

extern const CLSID CLSID_Arithmetic;  // {3F6A2C81-57D4-4E0B-9A1C-6B2E8D4F7A35}
extern const IID IID_IArithmetic;     // {8D2B5F46-A13C-4B79-8E02-F7C4196D3B5A}
extern const GUID LIBID_NUMBRELLib;   // {C41E9B07-2D86-4F53-B7A9-0E5C3D18F264}
