// One emulated x86 or x64 processor with its memory, in which the PE modules of that machine
// run: images, a stack, a heap, the thread and process blocks the compiler runtime reads, and
// traps, addresses that are never mapped so that a call or jump to one stops the processor and
// runs a host routine in place of guest code.
//
// Guest code runs one call at a time: every entry takes the machine's lock, which is recursive
// so that a host routine may call back into guest code (a nested call runs below the caller's
// stack). A fault, an unknown trap, a host routine's failure or guest code that runs past the time
// limit stops the outermost call with an error that names the cause; the host goes on.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

struct uc_struct;

namespace platform::emulation {

using GuestAddress = uint64_t;

struct UnicornLibrary;

class GuestMachine;

// A trap's view of the call that reached it: its arguments by position, the way the machine's
// calling convention places them, and its result.
class TrapCall {
public:
    TrapCall(GuestMachine& machine, uint64_t stackPointer) : machine_(machine), stackPointer_(stackPointer) {}

    GuestMachine& Machine() const { return machine_; }
    // The integer or pointer argument at `index` (x86: the 32-bit stack slot; x64: the register
    // or stack slot of that position).
    uint64_t Arg(unsigned index) const;
    uint32_t Arg32(unsigned index) const { return uint32_t(Arg(index)); }
    // Where the call returns to: an address in the code of the module that made it.
    uint64_t ReturnAddress() const;
    // A double at position `index` (x86: the two stack slots from `index`; x64: XMM`index`).
    double ArgDouble(unsigned index) const;
    void Return(uint64_t value) { result = value; }
    // Stops the guest call with `message` (a host routine found the guest's request impossible).
    void Fail(std::string message)
    {
        failed = true;
        failure = std::move(message);
    }

    uint64_t result = 0;
    double vectors[4] = {};  // x64: XMM0-3 at the trap
    bool failed = false;
    std::string failure;

private:
    GuestMachine& machine_;
    uint64_t stackPointer_;
};

using TrapRoutine = void (*)(TrapCall& call, const void* context);

class GuestMachine {
public:
    enum class Kind { x86, x64 };

    // The machine of `kind`, made on first use and kept for the life of the process. Null when
    // the emulator cannot be started.
    static GuestMachine* For(Kind kind);

    Kind MachineKind() const { return kind_; }
    bool Is64() const { return kind_ == Kind::x64; }
    GuestAddress PointerSize() const { return Is64() ? 8 : 4; }
    // One lock for every machine and the module list: a host routine of one machine may load a
    // module into the other, so a lock each could be taken in either order.
    static std::recursive_mutex& Lock();

    // Guest memory seen from the host: the host address of [address, address + size), or null
    // when any of it is not mapped.
    void* HostAddress(GuestAddress address, uint64_t size);
    // The guest address of host memory that lies in a mapped region, or 0.
    GuestAddress GuestAddressOf(const void* host) const;
    bool Read(GuestAddress address, void* data, uint64_t size);
    bool Write(GuestAddress address, const void* data, uint64_t size);
    uint32_t Read32(GuestAddress address);
    uint64_t ReadPointer(GuestAddress address);
    bool WritePointer(GuestAddress address, uint64_t value);
    bool Write32(GuestAddress address, uint32_t value) { return Write(address, &value, 4); }
    // The length of the NUL-terminated text at `address` in units of `unit` bytes, or -1 when it
    // does not end in mapped memory.
    int64_t TextLength(GuestAddress address, unsigned unit);

    // The guest heap: 8-aligned blocks, zeroed when asked. 0 when it is full.
    GuestAddress Allocate(uint64_t size, bool zeroed = false);
    void Free(GuestAddress address);
    GuestAddress Reallocate(GuestAddress address, uint64_t size);
    uint64_t AllocationSize(GuestAddress address) const;
    // The mapped region that holds `address`: its start and size. False outside every region.
    bool RegionOf(GuestAddress address, GuestAddress& base, uint64_t& size) const;

    // A region for an image: at `preferred` when that range is free, else at a free place.
    // Returns 0 when no room is left.
    GuestAddress MapImage(GuestAddress preferred, uint64_t size, void*& host);
    void UnmapImage(GuestAddress base);
    // Forgets the translated code of [address, address + size) after the host wrote new code
    // there (an image copied in, or a new image where an old one was).
    void CodeChanged(GuestAddress address, uint64_t size);

    // A trap address whose calls run `routine`; x86 callee-cleanup routines pop `popBytes` of
    // arguments. The same (routine, context) gives the same address.
    GuestAddress Trap(TrapRoutine routine, const void* context, unsigned popBytes);
    bool IsTrap(GuestAddress address) const;

    // Calls the guest function at `function` with integer arguments (x86: stdcall, each value a
    // 32-bit stack slot; x64: the Microsoft convention). False with LastError() set when the call
    // faults; its result is in `result`.
    bool Call(GuestAddress function, std::span<const uint64_t> args, uint64_t& result);
    // Why the last call failed.
    const std::string& LastError() const { return lastError_; }
    // The longest that guest code may run within one call from the host, its nested calls
    // included (time in host routines does not count); a call that runs longer is stopped with
    // "guest code did not return within ...". Shared by both machines.
    static std::chrono::milliseconds TimeLimit();
    static void SetTimeLimit(std::chrono::milliseconds limit);

    // Host values handed to the guest as handles (registry keys, data files, resources): small
    // numbers that the guest cannot mistake for addresses it could read.
    uint64_t HandleFor(const void* host);
    const void* HostHandle(uint64_t guest) const;
    void ForgetHandle(uint64_t guest);

    // Thread-local storage for a module's TLS directory: the slot of the thread block's array
    // that the module's index names.
    bool AddThreadLocalBlock(std::span<const uint8_t> initial, uint64_t zeroFill, uint32_t& index);

    ~GuestMachine();

private:
    explicit GuestMachine(Kind kind) : kind_(kind) {}
    bool Start();
    bool MapRegion(GuestAddress address, uint64_t size, void*& host);
    bool Run(uint64_t pc, uint64_t& result);
    void Record(std::string message);
    bool FinishTrap(const TrapCall& call, unsigned popBytes);

    struct Region {
        uint64_t size;
        uint8_t* host;
    };
    struct TrapEntry {
        TrapRoutine routine;
        const void* context;
        unsigned popBytes;
    };

    Kind kind_;
    const UnicornLibrary* unicorn_ = nullptr;
    uc_struct* engine_ = nullptr;
    std::map<GuestAddress, Region> regions_;
    std::vector<TrapEntry> traps_;
    std::map<std::pair<TrapRoutine, const void*>, GuestAddress> trapAddresses_;
    GuestAddress heapBase_ = 0;
    uint64_t heapSize_ = 0;
    std::map<GuestAddress, uint64_t> freeBlocks_;
    std::unordered_map<GuestAddress, uint64_t> usedBlocks_;
    GuestAddress threadBlock_ = 0;
    GuestAddress tlsArray_ = 0;
    uint32_t tlsCount_ = 0;
    std::unordered_map<uint64_t, const void*> handles_;
    std::unordered_map<const void*, uint64_t> handleValues_;
    uint64_t nextHandle_ = 0x1004;
    unsigned depth_ = 0;
    std::chrono::steady_clock::duration guestTime_{};  // spent by the outermost call so far
    std::string lastError_;
};

}  // namespace platform::emulation
