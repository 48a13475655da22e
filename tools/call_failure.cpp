/*
 * Fills a CallFailure from a code, its system message and the failing operation's name.
 */
#include "call_failure.h"

#include "system_messages.h"

namespace numbrel {

HRESULT Fail(CallFailure& failure, HRESULT code, std::string source)
{
    failure.code = code;
    failure.description = SystemMessage(code);
    failure.source = std::move(source);
    return code;
}

}  // namespace numbrel
