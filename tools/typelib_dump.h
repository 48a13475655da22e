// A type library (a .tlb file, or a module carrying one) as readable IDL-like text, read through
// LoadTypeLibEx, ITypeLib and ITypeInfo only.
#pragma once

#include "call_failure.h"

#include <string>

namespace numbrel {

HRESULT DumpTypeLibrary(const std::string& path, std::string& out, CallFailure& failure);

}  // namespace numbrel
