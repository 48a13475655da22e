// An owner of one BSTR: freed with SysFreeString when the owner goes.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <utility>

namespace numbrel {

class Bstr {
public:
    Bstr() = default;
    explicit Bstr(BSTR text) : text_(text) {}
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    Bstr(Bstr&& other) noexcept : text_(std::exchange(other.text_, nullptr)) {}
    Bstr& operator=(Bstr&& other) noexcept
    {
        if (this != &other)
            Reset(std::exchange(other.text_, nullptr));
        return *this;
    }
    ~Bstr() { Reset(); }

    // A new BSTR holding the UTF-16 form of UTF-8 `text`; empty (Get() null) when memory runs out.
    static Bstr FromUtf8(std::string_view text);

    BSTR Get() const { return text_; }
    BSTR* Put()
    {
        Reset();
        return &text_;
    }
    BSTR Release() { return std::exchange(text_, nullptr); }
    void Reset(BSTR text = nullptr) { SysFreeString(std::exchange(text_, text)); }

    UINT Length() const { return SysStringLen(text_); }
    std::string Utf8() const;

private:
    BSTR text_ = nullptr;
};

}  // namespace numbrel
