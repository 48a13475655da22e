// Owners of the resources that Windows calls hand out: BSTRs, registry keys, loaded modules,
// interface pointers, VARIANTs, and actions that must run when a scope ends. Every member is noexcept, so the owners
// serve code built with and without exceptions alike (the system code is built without).
//
// One out-parameter accessor for all of them: Put() gives up what the owner holds and hands out
// the place a call writes a new resource into.
#pragma once

#include <windows.h>

#include <oleauto.h>

#include <utility>

namespace numbrel {

// Owns one handle of the kind its traits describe:
//   using Handle = ...;                          the handle's type
//   static constexpr Handle Empty() noexcept;    the value that holds nothing
//   static void Close(Handle) noexcept;          gives back a handle other than Empty()
template <typename Traits>
class UniqueResource {
public:
    using Handle = typename Traits::Handle;

    UniqueResource() noexcept = default;
    explicit UniqueResource(Handle handle) noexcept : handle_(handle) {}
    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;
    UniqueResource(UniqueResource&& other) noexcept : handle_(other.Detach()) {}
    UniqueResource& operator=(UniqueResource&& other) noexcept
    {
        if (this != &other)
            Reset(other.Detach());
        return *this;
    }
    ~UniqueResource() { Reset(); }

    Handle Get() const noexcept { return handle_; }
    explicit operator bool() const noexcept { return handle_ != Traits::Empty(); }

    Handle* Put() noexcept
    {
        Reset();
        return &handle_;
    }
    // Hands the handle to the caller, who gives it back from now on.
    Handle Detach() noexcept { return std::exchange(handle_, Traits::Empty()); }
    void Reset(Handle handle = Traits::Empty()) noexcept
    {
        const Handle old = std::exchange(handle_, handle);
        if (old != Traits::Empty())
            Traits::Close(old);
    }

private:
    Handle handle_ = Traits::Empty();
};

struct BstrTraits {
    using Handle = BSTR;
    static constexpr Handle Empty() noexcept { return nullptr; }
    static void Close(Handle text) noexcept { SysFreeString(text); }
};
using UniqueBstr = UniqueResource<BstrTraits>;

// The predefined roots (HKEY_CLASSES_ROOT ... HKEY_DYN_DATA) are not opened, so they are never
// closed: an owner may hold a root or a key opened beneath one alike.
struct RegistryKeyTraits {
    using Handle = HKEY;
    static constexpr Handle Empty() noexcept { return nullptr; }
    static bool IsPredefined(Handle key) noexcept
    {
        const auto value = reinterpret_cast<ULONG_PTR>(key);
        return value >= reinterpret_cast<ULONG_PTR>(HKEY_CLASSES_ROOT) &&
               value <= reinterpret_cast<ULONG_PTR>(HKEY_DYN_DATA);
    }
    static void Close(Handle key) noexcept
    {
        if (!IsPredefined(key))
            RegCloseKey(key);
    }
};
using UniqueRegistryKey = UniqueResource<RegistryKeyTraits>;

struct ModuleTraits {
    using Handle = HMODULE;
    static constexpr Handle Empty() noexcept { return nullptr; }
    static void Close(Handle module) noexcept { FreeLibrary(module); }
};
using UniqueModule = UniqueResource<ModuleTraits>;

// The place Put() hands out for a new interface pointer: an `Interface**`, or the `void**` that
// QueryInterface, CoCreateInstance and their kind take.
template <typename Interface>
class PointerPlace {
public:
    explicit PointerPlace(Interface** place) noexcept : place_(place) {}
    operator Interface**() const noexcept { return place_; }
    operator void**() const noexcept { return reinterpret_cast<void**>(place_); }

private:
    Interface** place_;
};

template <typename Interface>
struct InterfaceTraits {
    using Handle = Interface*;
    static constexpr Handle Empty() noexcept { return nullptr; }
    static void Close(Handle pointer) noexcept { pointer->Release(); }
};

// Owns one counted reference to an interface; the constructor takes over a reference the caller
// already holds.
template <typename Interface>
class ComPtr : public UniqueResource<InterfaceTraits<Interface>> {
    using Owner = UniqueResource<InterfaceTraits<Interface>>;

public:
    using Owner::Owner;

    Interface* operator->() const noexcept { return this->Get(); }
    PointerPlace<Interface> Put() noexcept { return PointerPlace<Interface>(Owner::Put()); }
};

// Owns one VARIANT: empty from the start, cleared with VariantClear when the owner goes.
class UniqueVariant {
public:
    UniqueVariant() noexcept { VariantInit(&value_); }
    UniqueVariant(const UniqueVariant&) = delete;
    UniqueVariant& operator=(const UniqueVariant&) = delete;
    UniqueVariant(UniqueVariant&& other) noexcept : value_(other.Detach()) {}
    UniqueVariant& operator=(UniqueVariant&& other) noexcept
    {
        if (this != &other) {
            Clear();
            value_ = other.Detach();
        }
        return *this;
    }
    ~UniqueVariant() { VariantClear(&value_); }

    VARIANT* Get() noexcept { return &value_; }
    const VARIANT* Get() const noexcept { return &value_; }
    VARIANT* operator->() noexcept { return &value_; }
    const VARIANT* operator->() const noexcept { return &value_; }

    VARIANT* Put() noexcept
    {
        Clear();
        return &value_;
    }
    // Hands the value to the caller, who clears it from now on; the owner is left empty.
    VARIANT Detach() noexcept
    {
        const VARIANT value = value_;
        VariantInit(&value_);
        return value;
    }
    void Clear() noexcept
    {
        VariantClear(&value_);
        VariantInit(&value_);
    }

private:
    VARIANT value_;
};

// Runs an action when the scope ends, however it ends.
template <typename Action>
class ScopeExit {
public:
    explicit ScopeExit(Action action) noexcept : action_(std::move(action)) {}
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    ~ScopeExit() { action_(); }

private:
    Action action_;
};

}  // namespace numbrel
