// An owner of one open registry key: closed with RegCloseKey when the owner goes. The predefined
// roots are never closed.
#pragma once

#include <windows.h>

#include <utility>

namespace numbrel {

// Owns one registry handle and closes it with RegCloseKey when it is replaced, reset or destroyed.
// The handle is not closed when it is null or when its value lies between HKEY_CLASSES_ROOT and
// HKEY_DYN_DATA. Copying is deleted; moving takes the handle and leaves the source null. Put
// closes the current handle first, then hands out the field as an open call's out-parameter.
class RegistryKey {
public:
    RegistryKey() = default;
    explicit RegistryKey(HKEY key) : key_(key) {}
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    RegistryKey(RegistryKey&& other) noexcept : key_(std::exchange(other.key_, nullptr)) {}
    RegistryKey& operator=(RegistryKey&& other) noexcept
    {
        if (this != &other)
            Reset(std::exchange(other.key_, nullptr));
        return *this;
    }
    ~RegistryKey() { Reset(); }

    HKEY Get() const { return key_; }
    HKEY* Put()
    {
        Reset();
        return &key_;
    }
    void Reset(HKEY key = nullptr)
    {
        HKEY old = std::exchange(key_, key);
        if (old != nullptr && !IsPredefined(old))
            RegCloseKey(old);
    }

    static bool IsPredefined(HKEY key)
    {
        const auto value = reinterpret_cast<ULONG_PTR>(key);
        return value >= reinterpret_cast<ULONG_PTR>(HKEY_CLASSES_ROOT) &&
               value <= reinterpret_cast<ULONG_PTR>(HKEY_DYN_DATA);
    }

private:
    HKEY key_ = nullptr;
};

}  // namespace numbrel
