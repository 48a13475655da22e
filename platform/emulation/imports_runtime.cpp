// The C runtime functions that the compiler's start-up code and helpers import (cdecl: the caller
// pops the arguments). Memory comes from the guest heap; messages go to the standard error stream.
#include "emulation/guest_values.h"
#include "emulation/imports.h"
#include "emulation/pe_modules.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace platform::emulation {
namespace {

// The runtime's stream table: three FILE structures (32 bytes each on x86, 48 on x64).
constexpr unsigned kStreamTableSize = 3 * 48;

// Does nothing. The table below lists it for imports that need no effect here, such as the math
// error hook, the runtime locks and __set_app_type.
void Ignore(TrapCall&)
{
}

void RuntimeExit(TrapCall& call)
{
    // The first argument is the runtime's error code. It only appears in the failure message, and
    // Fail ends the guest's run.
    call.Fail("the C runtime stopped the module (code " + std::to_string(call.Arg32(0)) + ")");
}

void Abort(TrapCall& call)
{
    call.Fail("the module called abort()");
}

void ErrnoTrap(TrapCall& call)
{
    // There is one errno cell per guest width: index 0 for x86 and 1 for x64. It is allocated on
    // the first call and kept for the whole process, so every _errno call of that width returns
    // the same address and writes through it stay visible.
    static GuestAddress places[2] = {};
    GuestAddress& place = places[call.Machine().Is64() ? 1 : 0];
    if (place == 0)
        place = call.Machine().Allocate(4, true);
    call.Return(place);
}

// Declared ahead so the import table can name it; its body follows the table.
void IobFunc(TrapCall& call);

void InitTerm(TrapCall& call)
{
    GuestMachine& machine = call.Machine();
    const uint64_t begin = call.Arg(0);
    const uint64_t end = call.Arg(1);
    // Walks the half-open array [begin, end) of function pointers one pointer at a time. On x86,
    // begin 0x1000 and end 0x100C read entries at 0x1000, 0x1004 and 0x1008. Null entries are
    // skipped, and each function is called with no arguments.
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
    // A count and size whose product exceeds 32 bits gives a null result instead of a wrapped
    // size. With size 8, any count above UINT32_MAX / 8 = 536870911 returns 0. A size of 0 skips
    // the test.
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
    // realloc(p, 0) with a non-null p frees the block and returns null. realloc(null, n) and every
    // other case go to Reallocate.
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
    // A zero size skips the range check, so a copy of 0 bytes succeeds even with unmapped pointers
    // and still returns the target.
    if (size != 0 && (target == nullptr || source == nullptr)) {
        call.Fail("memcpy outside guest memory");
        return;
    }
    // memmove rather than memcpy, because the table also serves the guest's memmove through this
    // trap and its ranges may overlap.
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
    // The host result is reduced to -1, 0 or 1 and sign-extended, so a 32-bit or a 64-bit guest
    // both read a negative int. For example, first differing bytes 0x10 and 0x30 give -1.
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
    // TextLength with a unit of 1 counts bytes up to the terminating NUL and is negative when the
    // text runs out of guest memory. Wcslen uses a unit of 2.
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
    // Reads both texts one byte at a time, so nothing past the first difference, the first NUL or
    // the limit is touched. The result is the difference of the unsigned bytes: "ab" against "ac"
    // gives 'b' - 'c' = -1. A limit of 0 gives 0.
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

// The host stream for a guest FILE*: the runtime's stream table holds stdin, stdout and stderr.
FILE* HostStream(TrapCall& call, uint64_t stream)
{
    const ImportEntry* table = FindImport("msvcrt", "_iob");
    const GuestAddress streams = table != nullptr ? ImportAddress(call.Machine(), *table) : 0;
    // A FILE entry in the _iob table is 48 bytes on x64 and 32 on x86. Only the second entry,
    // stdout, goes to the host's stdout; every other pointer, stdin and unknown ones included,
    // goes to stderr.
    const uint64_t size = call.Machine().Is64() ? 48 : 32;
    return stream == streams + size ? stdout : stderr;
}

void Fwrite(TrapCall& call)
{
    // The byte count is element size times element count. On success the element count is
    // returned; when the data is not mapped, 0 is returned.
    const uint64_t size = call.Arg(1) * call.Arg(2);
    const void* data = call.Machine().HostAddress(call.Arg(0), size);
    if (data != nullptr && size != 0)
        std::fwrite(data, 1, size, HostStream(call, call.Arg(3)));
    call.Return(data != nullptr ? call.Arg(2) : 0);
}

void Fputc(TrapCall& call)
{
    // Like fputc, writes the low byte of the character and returns that same byte.
    std::fputc(int(call.Arg32(0) & 0xFF), HostStream(call, call.Arg(1)));
    call.Return(call.Arg32(0) & 0xFF);
}

// What a program started by the platform needs of the runtime: its arguments, its exit, and the
// little of the C library that the compiler's printf and start-up code call.

struct ProgramExit {
    // Set only by ExitTrap; `code` then holds the status passed to exit.
    bool exited = false;
    int code = 0;
};

ProgramExit& Exit()
{
    // A function-local static, so every trap and ProgramExited share one record; ForgetProgramExit
    // resets it.
    static ProgramExit exit;
    return exit;
}

void ExitTrap(TrapCall& call)
{
    // The handlers registered through atexit and _onexit run before the exit is recorded. Fail
    // then stops the run, and ProgramExited lets the caller tell this stop from a fault.
    RunExitHandlers(call.Machine(), call.ReturnAddress());
    Exit() = ProgramExit{true, int(call.Arg32(0))};
    call.Fail("the program called exit(" + std::to_string(int(call.Arg32(0))) + ")");
}

// A guest copy of `text`, made once per machine and text.
GuestAddress GuestText(GuestMachine& machine, const std::string& text)
{
    static std::map<std::pair<const GuestMachine*, std::string>, GuestAddress> texts;
    // Keyed by machine and text, so repeated strerror or setlocale calls return one guest address
    // instead of allocating each time. A failed allocation leaves 0 in the map, and the next call
    // tries again.
    GuestAddress& copy = texts[{&machine, text}];
    if (copy == 0) {
        copy = machine.Allocate(text.size() + 1, true);
        if (copy != 0)
            machine.Write(copy, text.c_str(), text.size() + 1);
    }
    return copy;
}

void GetMainArgs(TrapCall& call)
{
    // One argument, the program's name; an empty environment.
    GuestMachine& machine = call.Machine();
    const GuestAddress pointer = machine.PointerSize();
    // Four pointer slots: argv[0] points to "program", slot 1 ends argv, and slot 2 ends an empty
    // envp. Slots 1 and 2 are the nulls of the block allocated with the same flag calloc uses. On
    // failure the result is -1.
    const GuestAddress arguments = machine.Allocate(4 * pointer, true);
    if (arguments == 0) {
        call.Return(uint64_t(-1));
        return;
    }
    machine.WritePointer(arguments, GuestText(machine, "program"));
    // Fills the three out-arguments: argc becomes 1, argv is the block and envp is the block plus
    // two pointers.
    machine.Write32(call.Arg(0), 1);
    machine.WritePointer(call.Arg(1), arguments);
    machine.WritePointer(call.Arg(2), arguments + 2 * pointer);
    call.Return(0);
}

void ReturnZero(TrapCall& call)
{
    call.Return(0);
}

void OnExit(TrapCall& call)
{
    // _onexit returns the registered function on success and null on failure.
    call.Return(AddExitHandler(call.Machine(), call.ReturnAddress(), call.Arg(0)) ? call.Arg(0) : 0);
}

void AtExit(TrapCall& call)
{
    // atexit returns 0 on success and -1, as a 32-bit value, on failure.
    call.Return(AddExitHandler(call.Machine(), call.ReturnAddress(), call.Arg(0)) ? 0 : uint32_t(-1));
}

void CExit(TrapCall& call)
{
    // Runs the registered handlers like exit does, but leaves the run going and the exit record
    // untouched.
    RunExitHandlers(call.Machine(), call.ReturnAddress());
}

// __p__acmdln, __p__commode, __p__fmode: the address of the runtime's variable of that name.
template <const char* Name>
void VariableAddress(TrapCall& call)
{
    // Returns the guest address of the data import of the same name in the table below. The name
    // must be in that table, because the lookup result is dereferenced without a check.
    call.Return(ImportAddress(call.Machine(), *FindImport("msvcrt", Name)));
}
constexpr char commandLineName[] = "_acmdln";
constexpr char commitModeName[] = "_commode";
constexpr char fileModeName[] = "_fmode";

void MbCurMax(TrapCall& call)
{
    // An MB_CUR_MAX of 1 tells the guest that characters are single bytes.
    call.Return(1);
}

void CodePage(TrapCall& call)
{
    call.Return(1252);
}

void Atoi(TrapCall& call)
{
    // GuestNarrowText gives a host view of the guest's NUL-terminated text, or null. Null and
    // unreadable texts convert to 0.
    const char* text = GuestNarrowText(call.Machine(), call.Arg(0));
    // The guest's own atoi, which reports no conversion errors either.
    call.Return(uint32_t(text != nullptr ? std::atoi(text) : 0));  // NOLINT(cert-err34-c)
}

void Strchr(TrapCall& call)
{
    const char* text = GuestNarrowText(call.Machine(), call.Arg(0));
    const char* found = text != nullptr ? std::strchr(text, int(call.Arg32(1) & 0xFF)) : nullptr;
    // Maps the host match back to the guest by its offset: a text at guest 0x2000 matched 3 bytes
    // in gives 0x2003. No match gives null. Searching for 0 finds the terminator, as strchr does.
    call.Return(found != nullptr ? call.Arg(0) + uint64_t(found - text) : 0);
}

void Wcslen(TrapCall& call)
{
    const int64_t length = call.Machine().TextLength(call.Arg(0), 2);
    if (length < 0) {
        call.Fail("wcslen of a text outside guest memory");
        return;
    }
    call.Return(uint64_t(length));
}

void Strerror(TrapCall& call)
{
    // Each code's text "error N" is made once and reused through GuestText.
    call.Return(GuestText(call.Machine(), "error " + std::to_string(call.Arg32(0))));
}

void SetLocale(TrapCall& call)
{
    call.Return(GuestText(call.Machine(), "C"));
}

void LocaleConv(TrapCall& call)
{
    // The "C" locale's lconv: a point, no thousands separator or grouping, the other texts empty.
    GuestMachine& machine = call.Machine();
    // One block per guest width, built on first use. It has 24 pointer-sized words: the first 10
    // are text pointers set to "" (then decimal_point to "."), and the next 8 bytes are the char
    // fields. On x86 those start at byte 40 and on x64 at byte 80.
    static GuestAddress conventions[2] = {};
    GuestAddress& block = conventions[machine.Is64() ? 1 : 0];
    if (block == 0) {
        block = machine.Allocate(24 * machine.PointerSize(), true);
        if (block != 0) {
            for (unsigned field = 0; field < 10; ++field)
                machine.WritePointer(block + field * machine.PointerSize(), GuestText(machine, ""));
            machine.WritePointer(block, GuestText(machine, "."));
            std::vector<uint8_t> unlimited(8, 0x7F);  // the CHAR_MAX fields: "not available"
            machine.Write(block + 10 * machine.PointerSize(), unlimited.data(), unlimited.size());
        }
    }
    call.Return(block);
}

// The arguments after a printf format: those of the call itself (fprintf) or those a guest
// va_list points to (vfprintf), in pointer-sized slots, a 64-bit value taking two on x86.
class FormatArguments {
public:
    // For vfprintf, list_ is the guest va_list, the call's third argument. A list_ of 0 means the
    // values come from the call's own arguments, starting at Arg(2).
    FormatArguments(TrapCall& call, bool fromList) : call_(call), list_(fromList ? call.Arg(2) : 0), next_(0) {}

    uint64_t Next(bool wide)
    {
        uint64_t value = Slot();
        // On x86 a 64-bit value takes two slots, low word first, so printf("%lld", 5LL) reads 5
        // and then 0. On x64 one slot holds it.
        if (wide && !call_.Machine().Is64())
            value |= Slot() << 32;
        return value;
    }

private:
    uint64_t Slot()
    {
        GuestMachine& machine = call_.Machine();
        // next_ counts the slots used so far. It indexes the call's arguments after the format, or
        // the va_list in 8-byte (x64) or 4-byte (x86) steps.
        const unsigned index = next_++;
        if (list_ == 0)
            return call_.Arg(2 + index);
        return machine.Is64() ? machine.ReadPointer(list_ + 8 * uint64_t(index))
                              : machine.Read32(list_ + 4 * uint64_t(index));
    }

    TrapCall& call_;
    GuestAddress list_;
    unsigned next_;
};

// printf's conversions with their flags, width, precision and length; a wide text (%S, %ls)
// is shown as "(wide text)".
std::string Format(GuestMachine& machine, const char* format, FormatArguments& arguments)
{
    std::string text;
    char piece[512];
    // Plain characters are copied. Each '%' starts a directive rebuilt from its flags, width and
    // precision and printed by the host's snprintf with a length modifier chosen by this code.
    for (const char* at = format; *at != '\0'; ++at) {
        if (*at != '%') {
            text += *at;
            continue;
        }
        std::string directive = "%";
        ++at;
        while (*at != '\0' && std::strchr("-+ #0", *at) != nullptr)
            directive += *at++;
        // The first pass handles the width and the second the precision. A '*' takes an int
        // argument and writes its value into the directive, so "%*d" with 5 and 42 prints as
        // "%5d". Without a '.' after the width, the loop ends.
        for (int part = 0; part < 2; ++part) {
            if (*at == '*') {
                directive += std::to_string(int(uint32_t(arguments.Next(false))));
                ++at;
            }
            // Copied digits stop once the directive reaches 24 characters.
            while (*at >= '0' && *at <= '9' && directive.size() < 24)
                directive += *at++;
            if (part == 0 && *at == '.')
                directive += *at++;
            else
                break;
        }
        bool wide = false;
        bool wideText = false;
        if (std::strncmp(at, "I64", 3) == 0) {
            wide = true;
            at += 3;
        } else if (std::strncmp(at, "ll", 2) == 0) {
            wide = true;
            at += 2;
        } else if (*at == 'l' || *at == 'h' || *at == 'z' || *at == 'I') {
            wideText = *at == 'l';
            wide = (*at == 'z' || *at == 'I') && machine.Is64();
            at += *at == 'h' && at[1] == 'h' ? 2 : 1;
        }
        const char conversion = *at;
        // A format that ends right after a directive's prefix ends the output there.
        if (conversion == '\0')
            break;
        switch (conversion) {
        case 'd':
        case 'i': {
            const uint64_t value = arguments.Next(wide);
            // Every signed conversion prints through %lld, sign-extending 32-bit values, so "%5d"
            // of 0xFFFFFFFF prints "   -1".
            std::snprintf(piece, sizeof piece, (directive + "lld").c_str(),
                          wide ? static_cast<long long>(value) : static_cast<long long>(int32_t(value)));
            break;
        }
        case 'u':
        case 'x':
        case 'X':
        case 'o': {
            const uint64_t value = arguments.Next(wide);
            std::snprintf(piece, sizeof piece, (directive + "ll" + conversion).c_str(),
                          static_cast<unsigned long long>(wide ? value : uint32_t(value)));
            break;
        }
        case 'p':
            // %p ignores the directive's flags and width. It prints 0x and then 8 hex digits on
            // x86 or 16 on x64.
            std::snprintf(piece, sizeof piece, "0x%0*llX", int(2 * machine.PointerSize()),
                          static_cast<unsigned long long>(arguments.Next(machine.Is64())));
            break;
        case 'c':
            std::snprintf(piece, sizeof piece, (directive + "c").c_str(), int(uint8_t(arguments.Next(false))));
            break;
        case 's':
        case 'S': {
            // The address is taken even for wide text, so the arguments after it stay in step.
            const uint64_t address = arguments.Next(machine.Is64());
            if (wideText || conversion == 'S') {
                std::snprintf(piece, sizeof piece, "(wide text)");
            } else {
                const char* value = address == 0 ? "(null)" : GuestNarrowText(machine, address);
                std::snprintf(piece, sizeof piece, (directive + "s").c_str(), value != nullptr ? value : "(bad text)");
            }
            break;
        }
        case 'f':
        case 'e':
        case 'E':
        case 'g':
        case 'G': {
            // Floating conversions always take 64 bits, because varargs promote float to double.
            // The bits are reinterpreted as a double.
            const uint64_t bits = arguments.Next(true);
            double value = 0;
            std::memcpy(&value, &bits, 8);
            std::snprintf(piece, sizeof piece, (directive + conversion).c_str(), value);
            break;
        }
        case '%': std::snprintf(piece, sizeof piece, "%%"); break;
        // An unknown conversion is echoed with no argument used, so "%q" prints "%q".
        default: std::snprintf(piece, sizeof piece, "%%%c", conversion); break;
        }
        // Each piece is truncated at 511 characters by the 512-byte buffer.
        text += piece;
    }
    return text;
}

template <bool FromList>
void PrintFormatted(TrapCall& call)
{
    // The second argument is the format and the first the stream. A format outside guest memory
    // returns -1; otherwise the count of characters produced is returned.
    const char* format = GuestNarrowText(call.Machine(), call.Arg(1));
    if (format == nullptr) {
        call.Return(uint64_t(-1));
        return;
    }
    FormatArguments arguments(call, FromList);
    const std::string text = Format(call.Machine(), format, arguments);
    std::fputs(text.c_str(), HostStream(call, call.Arg(0)));
    call.Return(text.size());
}

// Entries without a trap function are data imports with a size in bytes, such as _iob's three FILE
// structures. memmove shares Memcpy's trap.
const ImportEntry runtimeImports[] = {
    {"__setusermatherr", 0, Ignore},
    {"_amsg_exit", 0, RuntimeExit},
    {"_errno", 0, ErrnoTrap},
    {"_initterm", 0, InitTerm},
    {"_iob", 0, nullptr, kStreamTableSize},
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
    {"vfprintf", 0, PrintFormatted<true>},
    {"fprintf", 0, PrintFormatted<false>},
    {"fputc", 0, Fputc},
    {"exit", 0, ExitTrap},
    {"_cexit", 0, CExit},
    {"_onexit", 0, OnExit},
    {"atexit", 0, AtExit},
    {"__getmainargs", 0, GetMainArgs},
    {"__set_app_type", 0, Ignore},
    {"__initenv", 0, nullptr, 8},
    {"__mb_cur_max", 0, nullptr, 4, 1},
    {"___mb_cur_max_func", 0, MbCurMax},
    {"___lc_codepage_func", 0, CodePage},
    {"_acmdln", 0, nullptr, 8},
    {"_commode", 0, nullptr, 4},
    {"_fmode", 0, nullptr, 4},
    {"__p__acmdln", 0, VariableAddress<commandLineName>},
    {"__p__commode", 0, VariableAddress<commitModeName>},
    {"__p__fmode", 0, VariableAddress<fileModeName>},
    {"atoi", 0, Atoi},
    {"localeconv", 0, LocaleConv},
    {"setlocale", 0, SetLocale},
    {"signal", 0, ReturnZero},
    {"strchr", 0, Strchr},
    {"strerror", 0, Strerror},
    {"wcslen", 0, Wcslen},
};

void IobFunc(TrapCall& call)
{
    // Gives the same address as the _iob data import, so stream pointers got either way compare
    // equal in HostStream.
    call.Return(ImportAddress(call.Machine(), *FindImport("msvcrt", "_iob")));
}

}  // namespace

bool ProgramExited(int& code)
{
    // Reports the exit code and whether exit was called since the last ForgetProgramExit.
    code = Exit().code;
    return Exit().exited;
}

void ForgetProgramExit()
{
    Exit() = ProgramExit{};
}

std::span<const ImportEntry> RuntimeImports()
{
    return runtimeImports;
}

}  // namespace platform::emulation
