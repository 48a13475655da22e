// An owner of one VARIANT: initialised empty, cleared with VariantClear when the owner goes.
#pragma once

#include <windows.h>

#include <utility>

namespace numbrel {

class Variant {
public:
    Variant() { VariantInit(&value_); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    Variant(Variant&& other) noexcept : value_(other.value_) { VariantInit(&other.value_); }
    Variant& operator=(Variant&& other) noexcept
    {
        if (this != &other) {
            Clear();
            value_ = other.value_;
            VariantInit(&other.value_);
        }
        return *this;
    }
    ~Variant() { Clear(); }

    VARIANT* Get() { return &value_; }
    const VARIANT* Get() const { return &value_; }
    VARIANT* operator->() { return &value_; }
    const VARIANT* operator->() const { return &value_; }

    // Clears the value and hands out its place for an out parameter.
    VARIANT* Put()
    {
        Clear();
        return &value_;
    }
    void Clear()
    {
        VariantClear(&value_);
        VariantInit(&value_);
    }

private:
    VARIANT value_;
};

}  // namespace numbrel
