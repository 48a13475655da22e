/*
 * Converts UTF-8 text into an owned BSTR and back.
 */
#include "bstr.h"

#include "text_encoding.h"

namespace numbrel {

Bstr Bstr::FromUtf8(std::string_view text)
{
    const size_t units = Utf16Length(text);
    // SysAllocStringLen with null reserves `units` characters plus a terminator, then WriteUtf16
    // fills them.
    Bstr result(SysAllocStringLen(nullptr, static_cast<UINT>(units)));
    if (result.Get() != nullptr)
        WriteUtf16(text, result.Get());
    return result;
}

std::string Bstr::Utf8() const
{
    return text_ == nullptr ? std::string() : ToUtf8(text_, SysStringLen(text_));
}

}  // namespace numbrel
