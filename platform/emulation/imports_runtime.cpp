// The C runtime functions that the compiler's start-up code and helpers import (cdecl: the caller
// pops the arguments). Memory comes from the guest heap; messages go to the standard error stream.
#include "emulation/guest_values.h"
#include "emulation/imports.h"

#include <cstdio>
#include <cstring>

namespace platform::emulation {
namespace {

// The runtime's stream table: three FILE structures (32 bytes each on x86, 48 on x64).
constexpr unsigned StreamTableSize = 3 * 48;

void Ignore(TrapCall&)
{
}

void RuntimeExit(TrapCall& call)
{
    call.Fail("the C runtime stopped the module (code " + std::to_string(call.Arg32(0)) + ")");
}

void Abort(TrapCall& call)
{
    call.Fail("the module called abort()");
}

void ErrnoTrap(TrapCall& call)
{
    static GuestAddress places[2] = {};
    GuestAddress& place = places[call.Machine().Is64() ? 1 : 0];
    if (place == 0)
        place = call.Machine().Allocate(4, true);
    call.Return(place);
}

void IobFunc(TrapCall& call);

void InitTerm(TrapCall& call)
{
    GuestMachine& machine = call.Machine();
    const uint64_t begin = call.Arg(0);
    const uint64_t end = call.Arg(1);
    for (uint64_t entry = begin; entry < end; entry += machine.PointerSize()) {
        const GuestAddress function = machine.ReadPointer(entry);
        uint64_t result = 0;
        if (function != 0 && !machine.Call(function, {}, result))
            return;  // the machine stops the outer call with the failure
    }
}

void Calloc(TrapCall& call)
{
    const uint64_t count = call.Arg(0);
    const uint64_t size = call.Arg(1);
    if (size != 0 && count > UINT32_MAX / size) {
        call.Return(0);
        return;
    }
    call.Return(call.Machine().Allocate(count * size, true));
}

void FreeTrap(TrapCall& call)
{
    call.Machine().Free(call.Arg(0));
}

void Realloc(TrapCall& call)
{
    GuestMachine& machine = call.Machine();
    if (call.Arg(1) == 0 && call.Arg(0) != 0) {
        machine.Free(call.Arg(0));
        call.Return(0);
        return;
    }
    call.Return(machine.Reallocate(call.Arg(0), call.Arg(1)));
}

void Memcpy(TrapCall& call)
{
    GuestMachine& machine = call.Machine();
    const uint64_t size = call.Arg(2);
    void* target = machine.HostAddress(call.Arg(0), size);
    const void* source = machine.HostAddress(call.Arg(1), size);
    if (size != 0 && (target == nullptr || source == nullptr)) {
        call.Fail("memcpy outside guest memory");
        return;
    }
    if (size != 0)
        std::memmove(target, source, size);
    call.Return(call.Arg(0));
}

void Memcmp(TrapCall& call)
{
    GuestMachine& machine = call.Machine();
    const uint64_t size = call.Arg(2);
    const void* left = machine.HostAddress(call.Arg(0), size);
    const void* right = machine.HostAddress(call.Arg(1), size);
    if (size != 0 && (left == nullptr || right == nullptr)) {
        call.Fail("memcmp outside guest memory");
        return;
    }
    const int order = size == 0 ? 0 : std::memcmp(left, right, size);
    call.Return(uint64_t(int64_t(order < 0 ? -1 : order > 0 ? 1 : 0)));
}

void Memset(TrapCall& call)
{
    const uint64_t size = call.Arg(2);
    void* target = call.Machine().HostAddress(call.Arg(0), size);
    if (size != 0 && target == nullptr) {
        call.Fail("memset outside guest memory");
        return;
    }
    if (size != 0)
        std::memset(target, int(call.Arg32(1) & 0xFF), size);
    call.Return(call.Arg(0));
}

void Malloc(TrapCall& call)
{
    call.Return(call.Machine().Allocate(call.Arg(0)));
}

void Strlen(TrapCall& call)
{
    const int64_t length = call.Machine().TextLength(call.Arg(0), 1);
    if (length < 0) {
        call.Fail("strlen of a text outside guest memory");
        return;
    }
    call.Return(uint64_t(length));
}

void Strncmp(TrapCall& call)
{
    GuestMachine& machine = call.Machine();
    const uint64_t limit = call.Arg(2);
    for (uint64_t index = 0; index < limit; ++index) {
        uint8_t left = 0, right = 0;
        if (!machine.Read(call.Arg(0) + index, &left, 1) || !machine.Read(call.Arg(1) + index, &right, 1)) {
            call.Fail("strncmp of a text outside guest memory");
            return;
        }
        if (left != right || left == 0) {
            call.Return(uint64_t(int64_t(int(left) - int(right))));
            return;
        }
    }
    call.Return(0);
}

void Fwrite(TrapCall& call)
{
    const uint64_t size = call.Arg(1) * call.Arg(2);
    const void* data = call.Machine().HostAddress(call.Arg(0), size);
    if (data != nullptr && size != 0)
        std::fwrite(data, 1, size, stderr);
    call.Return(data != nullptr ? call.Arg(2) : 0);
}

void Vfprintf(TrapCall& call)
{
    // The runtime prints only its own failure messages: the format is shown as it is.
    const char* format = GuestNarrowText(call.Machine(), call.Arg(1));
    if (format != nullptr)
        std::fputs(format, stderr);
    call.Return(format != nullptr ? std::strlen(format) : 0);
}

const ImportEntry runtimeImports[] = {
    {"__setusermatherr", 0, Ignore},
    {"_amsg_exit", 0, RuntimeExit},
    {"_errno", 0, ErrnoTrap},
    {"_initterm", 0, InitTerm},
    {"_iob", 0, nullptr, StreamTableSize},
    {"__iob_func", 0, IobFunc},
    {"_lock", 0, Ignore},
    {"_unlock", 0, Ignore},
    {"abort", 0, Abort},
    {"calloc", 0, Calloc},
    {"free", 0, FreeTrap},
    {"fwrite", 0, Fwrite},
    {"malloc", 0, Malloc},
    {"memcmp", 0, Memcmp},
    {"memcpy", 0, Memcpy},
    {"memmove", 0, Memcpy},
    {"memset", 0, Memset},
    {"realloc", 0, Realloc},
    {"strlen", 0, Strlen},
    {"strncmp", 0, Strncmp},
    {"vfprintf", 0, Vfprintf},
};

void IobFunc(TrapCall& call)
{
    call.Return(ImportAddress(call.Machine(), runtimeImports[4]));
}

}  // namespace

std::span<const ImportEntry> RuntimeImports()
{
    return runtimeImports;
}

}  // namespace platform::emulation
