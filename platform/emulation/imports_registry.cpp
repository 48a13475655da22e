// Registry functions for guest modules: the platform's, with guest keys translated. The
// predefined keys keep their values (sign-extended on x64, as there); opened keys are handles.
#include "emulation/guest_values.h"
#include "emulation/imports.h"

namespace platform::emulation {
namespace {

bool IsPredefined(uint64_t value)
{
    // Only the low 32 bits are compared with the predefined root key values 0x80000000 to
    // 0x80000006. A 32-bit guest's 0x80000001 and an x64 guest's sign-extended 0xFFFFFFFF80000001
    // are therefore both recognised.
    const uint32_t low = uint32_t(value);
    return low >= 0x80000000u && low <= 0x80000006u;
}

bool HostKey(TrapCall& call, unsigned index, HKEY& key)
{
    const uint64_t value = call.Arg(index);
    if (IsPredefined(value)) {
        // Going through LONG sign-extends on a 64-bit host, which is how predefined keys are
        // written there: 0x80000001 becomes 0xFFFFFFFF80000001.
        key = reinterpret_cast<HKEY>(ULONG_PTR(LONG(uint32_t(value))));
        return true;
    }
    // Any other value must be a handle the machine handed out for an opened key.
    key = static_cast<HKEY>(const_cast<void*>(call.Machine().HostHandle(value)));
    return key != nullptr;
}

uint64_t GuestKey(GuestMachine& machine, HKEY key)
{
    const auto value = reinterpret_cast<ULONG_PTR>(key);
    if (IsPredefined(value))
        return machine.Is64() ? uint64_t(int64_t(int32_t(uint32_t(value)))) : uint32_t(value);
    return machine.HandleFor(key);
}

// A text argument that may be null.
bool OptionalText(TrapCall& call, unsigned index, const char*& text)
{
    text = call.Arg(index) == 0 ? nullptr : GuestNarrowText(call.Machine(), call.Arg(index));
    // A zero address is allowed and means null. A nonzero address fails only when its text cannot
    // be read.
    return text != nullptr || call.Arg(index) == 0;
}

void Return(TrapCall& call, LSTATUS status)
{
    call.Return(uint32_t(status));
}

void RegCloseKeyTrap(TrapCall& call)
{
    HKEY key = nullptr;
    if (!HostKey(call, 0, key))
        return Return(call, ERROR_INVALID_HANDLE);
    const LSTATUS status = RegCloseKey(key);
    // Predefined keys have no machine handle, so only keys opened through the guest have a handle
    // to forget.
    if (status == ERROR_SUCCESS && !IsPredefined(call.Arg(0)))
        call.Machine().ForgetHandle(call.Arg(0));
    Return(call, status);
}

void RegCreateKeyExATrap(TrapCall& call)
{
    HKEY key = nullptr;
    const char* subKey = nullptr;
    char* keyClass = nullptr;
    if (!HostKey(call, 0, key))
        return Return(call, ERROR_INVALID_HANDLE);
    // Argument 6 (security attributes) must be zero, argument 7 must be an 8-byte writable result
    // address, and argument 8 (the disposition) may be zero or a 4-byte writable address.
    if (!OptionalText(call, 1, subKey) || call.Arg(6) != 0 || call.Arg(7) == 0 || BadPointer(call, 7, 8) ||
        BadPointer(call, 8, 4))
        return Return(call, ERROR_INVALID_PARAMETER);
    if (call.Arg(3) != 0 && (keyClass = const_cast<char*>(GuestNarrowText(call.Machine(), call.Arg(3)))) == nullptr)
        return Return(call, ERROR_INVALID_PARAMETER);
    HKEY created = nullptr;
    // The reserved argument is always passed as zero. Security attributes are passed as null,
    // because only zero was accepted above.
    const LSTATUS status = RegCreateKeyExA(key, subKey, 0, keyClass, call.Arg32(4), REGSAM(call.Arg32(5)), nullptr,
                                           &created, HostPointer<DWORD>(call, 8));
    if (status == ERROR_SUCCESS)
        call.Machine().WritePointer(call.Arg(7), GuestKey(call.Machine(), created));
    Return(call, status);
}

void RegOpenKeyExATrap(TrapCall& call)
{
    HKEY key = nullptr;
    const char* subKey = nullptr;
    if (!HostKey(call, 0, key))
        return Return(call, ERROR_INVALID_HANDLE);
    if (!OptionalText(call, 1, subKey) || call.Arg(4) == 0 || BadPointer(call, 4, 8))
        return Return(call, ERROR_INVALID_PARAMETER);
    HKEY opened = nullptr;
    // The guest's options and access mask are passed through unchanged. A successful result is
    // turned into a machine handle by GuestKey before it is stored.
    const LSTATUS status = RegOpenKeyExA(key, subKey, call.Arg32(2), REGSAM(call.Arg32(3)), &opened);
    if (status == ERROR_SUCCESS)
        call.Machine().WritePointer(call.Arg(4), GuestKey(call.Machine(), opened));
    Return(call, status);
}

void RegDeleteKeyATrap(TrapCall& call)
{
    HKEY key = nullptr;
    const char* subKey = nullptr;
    if (!HostKey(call, 0, key))
        return Return(call, ERROR_INVALID_HANDLE);
    if (!OptionalText(call, 1, subKey))
        return Return(call, ERROR_INVALID_PARAMETER);
    Return(call, RegDeleteKeyA(key, subKey));
}

void RegDeleteValueATrap(TrapCall& call)
{
    HKEY key = nullptr;
    const char* name = nullptr;
    if (!HostKey(call, 0, key))
        return Return(call, ERROR_INVALID_HANDLE);
    if (!OptionalText(call, 1, name))
        return Return(call, ERROR_INVALID_PARAMETER);
    Return(call, RegDeleteValueA(key, name));
}

// A buffer argument sized by the DWORD that argument `sizeIndex` points to.
bool SizedBuffer(TrapCall& call, unsigned index, unsigned sizeIndex, uint64_t unit, void*& buffer, DWORD*& size)
{
    // The size pointer is read first because the buffer's length depends on it. A size address of
    // zero is allowed here, since BadPointer passes it.
    size = HostPointer<DWORD>(call, sizeIndex);
    buffer = nullptr;
    if (BadPointer(call, sizeIndex, 4))
        return false;
    // A null buffer is allowed, so a guest can ask for sizes only, and the size pointer is then
    // not required.
    if (call.Arg(index) == 0)
        return true;
    if (size == nullptr)
        return false;
    // The buffer must be readable for the whole length the guest claims: with *size 260 and unit
    // 1, 260 bytes are checked.
    buffer = call.Machine().HostAddress(call.Arg(index), uint64_t(*size) * unit);
    return buffer != nullptr;
}

void RegEnumKeyExATrap(TrapCall& call)
{
    HKEY key = nullptr;
    if (!HostKey(call, 0, key))
        return Return(call, ERROR_INVALID_HANDLE);
    void* name = nullptr;
    void* keyClass = nullptr;
    DWORD* nameSize = nullptr;
    DWORD* classSize = nullptr;
    // The name and class buffers are each sized by their own count argument; argument 7 is the
    // FILETIME and may be zero.
    if (!SizedBuffer(call, 2, 3, 1, name, nameSize) || !SizedBuffer(call, 5, 6, 1, keyClass, classSize) ||
        BadPointer(call, 7, 8))
        return Return(call, ERROR_INVALID_PARAMETER);
    // The reserved argument is passed as null whatever the guest gave.
    Return(call, RegEnumKeyExA(key, call.Arg32(1), static_cast<char*>(name), nameSize, nullptr,
                               static_cast<char*>(keyClass), classSize, HostPointer<FILETIME>(call, 7)));
}

void RegEnumValueATrap(TrapCall& call)
{
    HKEY key = nullptr;
    if (!HostKey(call, 0, key))
        return Return(call, ERROR_INVALID_HANDLE);
    void* name = nullptr;
    void* data = nullptr;
    DWORD* nameSize = nullptr;
    DWORD* dataSize = nullptr;
    // Argument 5 is the value type, a single optional DWORD, so it is checked as 4 bytes.
    if (!SizedBuffer(call, 2, 3, 1, name, nameSize) || !SizedBuffer(call, 6, 7, 1, data, dataSize) ||
        BadPointer(call, 5, 4))
        return Return(call, ERROR_INVALID_PARAMETER);
    // The reserved argument is passed as null, and data is sized in bytes by argument 7.
    Return(call, RegEnumValueA(key, call.Arg32(1), static_cast<char*>(name), nameSize, nullptr,
                               HostPointer<DWORD>(call, 5), static_cast<BYTE*>(data), dataSize));
}

void RegQueryInfoKeyATrap(TrapCall& call)
{
    HKEY key = nullptr;
    if (!HostKey(call, 0, key))
        return Return(call, ERROR_INVALID_HANDLE);
    void* keyClass = nullptr;
    DWORD* classSize = nullptr;
    // Argument 11 is the last-write FILETIME, checked as 8 bytes.
    if (!SizedBuffer(call, 1, 2, 1, keyClass, classSize) || BadPointer(call, 11, 8))
        return Return(call, ERROR_INVALID_PARAMETER);
    // Arguments 4 to 10 are the optional DWORD counts and lengths. Each must be zero or a 4-byte
    // writable address.
    for (unsigned index = 4; index <= 10; ++index) {
        if (BadPointer(call, index, 4))
            return Return(call, ERROR_INVALID_PARAMETER);
    }
    // The reserved argument 3 is passed as null.
    Return(call, RegQueryInfoKeyA(key, static_cast<char*>(keyClass), classSize, nullptr, HostPointer<DWORD>(call, 4),
                                  HostPointer<DWORD>(call, 5), HostPointer<DWORD>(call, 6), HostPointer<DWORD>(call, 7),
                                  HostPointer<DWORD>(call, 8), HostPointer<DWORD>(call, 9),
                                  HostPointer<DWORD>(call, 10), HostPointer<FILETIME>(call, 11)));
}

void RegSetValueExATrap(TrapCall& call)
{
    HKEY key = nullptr;
    const char* name = nullptr;
    if (!HostKey(call, 0, key))
        return Return(call, ERROR_INVALID_HANDLE);
    const DWORD size = call.Arg32(5);
    // The data must be readable for the full size given. A zero address is allowed and reaches the
    // host as null along with the size.
    const BYTE* data = HostPointer<const BYTE>(call, 4, size);
    if (!OptionalText(call, 1, name) || (data == nullptr && call.Arg(4) != 0))
        return Return(call, ERROR_INVALID_PARAMETER);
    // The reserved argument is passed as zero; the type and size come from the guest unchanged.
    Return(call, RegSetValueExA(key, name, 0, call.Arg32(3), data, size));
}

const ImportEntry registryImports[] = {
    {"RegCloseKey", 1, RegCloseKeyTrap},       {"RegCreateKeyExA", 9, RegCreateKeyExATrap},
    {"RegDeleteKeyA", 2, RegDeleteKeyATrap},   {"RegDeleteValueA", 2, RegDeleteValueATrap},
    {"RegEnumKeyExA", 8, RegEnumKeyExATrap},   {"RegEnumValueA", 8, RegEnumValueATrap},
    {"RegOpenKeyExA", 5, RegOpenKeyExATrap},   {"RegQueryInfoKeyA", 12, RegQueryInfoKeyATrap},
    {"RegSetValueExA", 6, RegSetValueExATrap},
};

}  // namespace

std::span<const ImportEntry> RegistryImports()
{
    return registryImports;
}

}  // namespace platform::emulation
