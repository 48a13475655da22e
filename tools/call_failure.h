// What the host reports about a failed call: the code, a description and where it came from.
#pragma once

#include <windows.h>

#include <string>

namespace numbrel {

struct CallFailure {
    HRESULT code = S_OK;
    std::string description;  // from the error information, or the system's message for `code`
    std::string source;       // the error's source, or the operation that failed
};

// Fills `failure` with `code`, the system's message for it and `source`; returns `code`.
HRESULT Fail(CallFailure& failure, HRESULT code, std::string source);

}  // namespace numbrel
