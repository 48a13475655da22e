// An owner of one counted interface pointer: released when the owner goes.
#pragma once

#include <windows.h>

#include <utility>

namespace numbrel {

template <typename Interface>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ComPtr(ComPtr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
    ComPtr& operator=(ComPtr&& other) noexcept
    {
        if (this != &other)
            Reset(std::exchange(other.pointer_, nullptr));
        return *this;
    }
    ~ComPtr() { Reset(); }

    Interface* Get() const { return pointer_; }
    Interface* operator->() const { return pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }

    // The place an out parameter writes a new, already counted pointer into.
    Interface** Put()
    {
        Reset();
        return &pointer_;
    }
    void** PutVoid() { return reinterpret_cast<void**>(Put()); }

    void Reset(Interface* pointer = nullptr)
    {
        Interface* old = std::exchange(pointer_, pointer);
        if (old != nullptr)
            old->Release();
    }

    template <typename Other>
    HRESULT QueryInterface(REFIID iid, ComPtr<Other>& out) const
    {
        return pointer_->QueryInterface(iid, out.PutVoid());
    }

private:
    Interface* pointer_ = nullptr;
};

}  // namespace numbrel
