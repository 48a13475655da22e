// The emulated processor over the Unicorn engine. Guest memory is host memory mapped into the
// engine (uc_mem_map_ptr), so host routines read and write guest data in place once an address
// and size are checked against the regions.
//
// Layout of the guest address space (the same for x86 and x64):
//   0x00010000  system area: descriptor table, thread block, process block, TLS array
//   0x00100000  stack, 1 MiB
//   0x10000000  heap, 256 MiB (reserved lazily by the host)
//   images at their preferred base, or from 0x40000000 when it is taken
//   0xEFFFFFF0  the return address of host-made calls; 0xF0000000 and up: traps
// Nothing is ever mapped at the last two, so reaching one stops the processor.
#include "emulation/guest_machine.h"

#include "emulation/unicorn_library.h"

#include <sys/mman.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <system_error>
#include <thread>

namespace platform::emulation {
namespace {

// The system area is 64 KiB: the descriptor table at its start, the thread block 4 KiB in, the
// process block at 12 KiB and the TLS array at 16 KiB.
constexpr GuestAddress kSystemArea = 0x00010000;
constexpr uint64_t kSystemAreaSize = 0x10000;
constexpr GuestAddress kDescriptorTable = kSystemArea;
constexpr GuestAddress kThreadBlock = kSystemArea + 0x1000;
constexpr GuestAddress kProcessBlock = kSystemArea + 0x3000;
constexpr GuestAddress kThreadLocalArray = kSystemArea + 0x4000;
// Caps the TLS array at 64 pointer slots. AddThreadLocalBlock refuses the 65th block.
constexpr uint32_t kMaximumThreadLocalBlocks = 64;
constexpr GuestAddress kStackBase = 0x00100000;
constexpr uint64_t kStackSize = 0x00100000;
constexpr GuestAddress kHeapBase = 0x10000000;
constexpr uint64_t kHeapSize = 0x10000000;
constexpr GuestAddress kRelocatedImages = 0x40000000;
// Lies 16 bytes below the first trap, in unmapped space, so a return there stops the engine, as
// reaching a trap does.
constexpr GuestAddress kReturnSentinel = 0xEFFFFFF0;
constexpr GuestAddress kTrapBase = 0xF0000000;
// Each trap takes a 16-byte slot: trap n sits at 0xF0000000 + 16 * n, so trap index 2 is at
// 0xF0000020.
constexpr uint64_t kTrapSpacing = 16;
constexpr uint64_t kPageSize = 0x1000;

using Clock = std::chrono::steady_clock;

// Ten seconds of guest execution for one call from the host. The slowest real calls, DllMain's
// start-up of the C runtime and DllRegisterServer running the registration script, take well
// under half a second under emulation; a call that runs twenty times longer is stuck, and its
// host gets the thread back.
std::atomic<int64_t> timeLimitMilliseconds{10000};

// Stops a run of guest code that outlasts what is left of its call's time. uc_emu_start's own
// timeout starts a thread for every run, too dear for the many short runs between the traps of
// one call, so one thread watches every run. A stop that lands just before the engine starts is
// lost, so it is asked again until the run ends.
class Watchdog {
public:
    static Watchdog& Instance()
    {
        // Allocated once and never freed, so the detached watching thread never meets a destroyed
        // object while the process runs.
        static Watchdog& watchdog = *new Watchdog;  // its thread waits for the life of the process
        return watchdog;
    }

    // Watches the run of `engine` that starts now for at most `budget`; false when the watching
    // thread cannot be started.
    bool Start(const UnicornLibrary& unicorn, uc_struct* engine, Clock::duration budget)
    {
        const std::lock_guard<std::mutex> guard(lock_);
        // The watching thread starts on the first Start only. If it cannot be created, Start
        // returns false and Run uses the engine's own timeout for that run.
        if (!started_) {
            try {
                std::thread(&Watchdog::Watch, this).detach();
            } catch (const std::system_error&) {
                return false;
            }
            started_ = true;
        }
        unicorn_ = &unicorn;
        engine_ = engine;
        expired_ = false;
        deadline_ = Clock::now() + budget;
        // Wakes the watcher only when the new deadline comes before the time it is sleeping until.
        // While it waits with no engine, that time is the maximum, so the first Start always wakes
        // it.
        if (deadline_ < waitingUntil_)
            changed_.notify_one();
        return true;
    }

    // The run has ended: whether it was stopped for its time.
    bool Finish()
    {
        const std::lock_guard<std::mutex> guard(lock_);
        // Clearing the engine under the lock stops the watcher's repeated stops for this run. Its
        // next pass then waits until another Start.
        engine_ = nullptr;
        return expired_;
    }

private:
    // After the deadline passes, emu_stop is asked again every 10 ms until Finish, which catches a
    // stop that landed before emu_start began.
    static constexpr Clock::duration kRepeatedStop = std::chrono::milliseconds(10);

    void Watch()
    {
        std::unique_lock<std::mutex> guard(lock_);
        for (;;) {
            const Clock::time_point now = Clock::now();
            if (engine_ == nullptr) {
                waitingUntil_ = Clock::time_point::max();
                changed_.wait(guard);
                continue;
            }
            // Once past the deadline, marks the run expired, asks the engine to stop and moves the
            // deadline 10 ms on for the next retry.
            if (now >= deadline_) {
                expired_ = true;
                unicorn_->emu_stop(engine_);
                deadline_ = now + kRepeatedStop;
            }
            waitingUntil_ = deadline_;
            // Wakes at the deadline or when notified. A spurious wake just goes round the checks
            // again.
            changed_.wait_until(guard, deadline_);
        }
    }

    std::mutex lock_;
    std::condition_variable changed_;
    bool started_ = false;
    const UnicornLibrary* unicorn_ = nullptr;
    uc_struct* engine_ = nullptr;
    Clock::time_point deadline_;
    Clock::time_point waitingUntil_ = Clock::time_point::max();
    bool expired_ = false;
};

std::string Duration(std::chrono::milliseconds length)
{
    const int64_t count = length.count();
    // 10000 ms prints as "10 s" and 1500 ms as "1500 ms".
    return count % 1000 == 0 ? std::to_string(count / 1000) + " s" : std::to_string(count) + " ms";
}

uint64_t RoundUp(uint64_t value, uint64_t unit)
{
    // `unit` must be a power of two. RoundUp(0x1234, 0x1000) = 0x2000, while 0x2000 stays 0x2000.
    return (value + unit - 1) & ~(unit - 1);
}

std::string Hex(uint64_t value)
{
    char text[24];
    // Zero-filled to at least eight digits: 0x10000 prints as "0x00010000".
    std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(value));
    return text;
}

// A flat 32-bit segment descriptor (base, limit in pages, present, ring 0, data or code).
uint64_t SegmentDescriptor(uint32_t base, uint32_t limit, uint8_t access, uint8_t flags)
{
    // Packs the x86 descriptor fields: limit bits 0–15 into bits 0–15, base bits 0–23 into 16–39,
    // access into 40–47, limit bits 16–19 into 48–51, flags into 52–55 and base bits 24–31 into
    // 56–63. The thread block's base 0x11000 leaves the top byte 0.
    uint64_t descriptor = limit & 0xFFFF;
    descriptor |= uint64_t(base & 0xFFFFFF) << 16;
    descriptor |= uint64_t(access) << 40;
    descriptor |= uint64_t((limit >> 16) & 0xF) << 48;
    descriptor |= uint64_t(flags & 0xF) << 52;
    descriptor |= uint64_t(base >> 24) << 56;
    return descriptor;
}

}  // namespace

uint64_t TrapCall::Arg(unsigned index) const
{
    GuestMachine& machine = machine_;
    // Arguments sit just above the return address. In 32-bit code argument 2 is at sp + 4 + 8; in
    // 64-bit code it is at sp + 8 + 16, where Run has already stored the register arguments in the
    // home slots.
    if (!machine.Is64())
        return machine.Read32(stackPointer_ + 4 + 4 * uint64_t(index));
    return machine.ReadPointer(stackPointer_ + 8 + 8 * uint64_t(index));
}

uint64_t TrapCall::ReturnAddress() const
{
    return machine_.ReadPointer(stackPointer_);
}

double TrapCall::ArgDouble(unsigned index) const
{
    double value = 0;
    if (!machine_.Is64()) {
        // In 32-bit code a double takes two 4-byte stack slots, so its 8 bytes are read from slot
        // `index` and the next one.
        machine_.Read(stackPointer_ + 4 + 4 * uint64_t(index), &value, 8);
        return value;
    }
    // In 64-bit code only the first four doubles are available, taken from XMM0–XMM3 as Run copied
    // them. A later index reads as 0.0.
    return index < 4 ? vectors[index] : 0.0;
}

std::chrono::milliseconds GuestMachine::TimeLimit()
{
    return std::chrono::milliseconds(timeLimitMilliseconds.load());
}

void GuestMachine::SetTimeLimit(std::chrono::milliseconds limit)
{
    timeLimitMilliseconds.store(limit.count());
}

std::recursive_mutex& GuestMachine::Lock()
{
    // One process-wide lock for both machines. It is recursive because host routines called from
    // guest code enter Call again on the same thread.
    static std::recursive_mutex lock;
    return lock;
}

bool GuestMachine::RegionOf(GuestAddress address, GuestAddress& base, uint64_t& size) const
{
    // upper_bound finds the first region that starts after `address`, so the region before it is
    // the only one that can hold the address. The unsigned difference is then checked against that
    // region's size.
    auto region = regions_.upper_bound(address);
    if (region == regions_.begin())
        return false;
    --region;
    if (address - region->first >= region->second.size)
        return false;
    base = region->first;
    size = region->second.size;
    return true;
}

// Keeps at most one machine per kind, created on first request. A failed Start destroys the new
// machine and leaves the slot null, so a later request tries again.
GuestMachine* GuestMachine::For(Kind kind)
{
    static std::mutex lock;
    static GuestMachine* machines[2] = {};
    const std::lock_guard<std::mutex> guard(lock);
    GuestMachine*& machine = machines[kind == Kind::x64 ? 1 : 0];
    if (machine == nullptr) {
        auto made = std::unique_ptr<GuestMachine>(new (std::nothrow) GuestMachine(kind));
        if (made != nullptr && made->Start())
            machine = made.release();  // kept for the life of the process
    }
    return machine;
}

GuestMachine::~GuestMachine()
{
    // Closes the engine before unmapping, because the engine was mapped onto every region's host
    // memory.
    if (engine_ != nullptr)
        unicorn_->close(engine_);
    for (const auto& [address, region] : regions_)
        munmap(region.host, region.size);
}

bool GuestMachine::MapRegion(GuestAddress address, uint64_t size, void*& host)
{
    size = RoundUp(size, kPageSize);
    // The memory is anonymous and MAP_NORESERVE, so the 256 MiB heap costs only the pages the
    // guest touches.
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (memory == MAP_FAILED)
        return false;
    // If the engine cannot map the range, the host memory is released and the region is not
    // recorded.
    if (unicorn_->mem_map_ptr(engine_, address, size, UC_PROT_ALL, memory) != UC_ERR_OK) {
        munmap(memory, size);
        return false;
    }
    // Regions are keyed by guest base in an ordered map, the order that RegionOf, HostAddress and
    // TextLength search by.
    regions_[address] = Region{size, static_cast<uint8_t*>(memory)};
    host = memory;
    return true;
}

bool GuestMachine::Start()
{
    unicorn_ = Unicorn();
    if (unicorn_ == nullptr)
        return false;
    if (unicorn_->open(UC_ARCH_X86, Is64() ? UC_MODE_64 : UC_MODE_32, &engine_) != UC_ERR_OK) {
        engine_ = nullptr;
        return false;
    }
    void* host = nullptr;
    if (!MapRegion(kSystemArea, kSystemAreaSize, host) || !MapRegion(kStackBase, kStackSize, host) ||
        !MapRegion(kHeapBase, kHeapSize, host))
        return false;
    heapBase_ = kHeapBase;
    heapSize_ = kHeapSize;
    // The whole heap starts as one free block.
    freeBlocks_[kHeapBase] = kHeapSize;

    // The thread block: its own address, the stack bounds, the TLS array and the process block,
    // at the offsets of the x86 and x64 layouts.
    threadBlock_ = kThreadBlock;
    tlsArray_ = kThreadLocalArray;
    const uint64_t stackTop = kStackBase + kStackSize;
    if (Is64()) {
        WritePointer(kThreadBlock + 0x08, stackTop);
        WritePointer(kThreadBlock + 0x10, kStackBase);
        WritePointer(kThreadBlock + 0x30, kThreadBlock);
        WritePointer(kThreadBlock + 0x48, 1);  // the thread id
        WritePointer(kThreadBlock + 0x58, kThreadLocalArray);
        WritePointer(kThreadBlock + 0x60, kProcessBlock);
        const uint64_t base = kThreadBlock;
        // In 64-bit mode the thread block is reached through the GS base register, set directly.
        if (unicorn_->reg_write(engine_, UC_X86_REG_GS_BASE, &base) != UC_ERR_OK)
            return false;
    } else {
        Write32(kThreadBlock + 0x00, 0xFFFFFFFF);  // no exception handler registered
        Write32(kThreadBlock + 0x04, uint32_t(stackTop));
        Write32(kThreadBlock + 0x08, uint32_t(kStackBase));
        Write32(kThreadBlock + 0x18, uint32_t(kThreadBlock));
        Write32(kThreadBlock + 0x24, 1);
        Write32(kThreadBlock + 0x2C, uint32_t(kThreadLocalArray));
        Write32(kThreadBlock + 0x30, uint32_t(kProcessBlock));
        // FS names the thread block through a descriptor of its own in the descriptor table.
        const uint64_t table[4] = {0, SegmentDescriptor(0, 0xFFFFF, 0x9A, 0xC),
                                   SegmentDescriptor(0, 0xFFFFF, 0x92, 0xC),
                                   SegmentDescriptor(uint32_t(kThreadBlock), 0xFFF, 0x92, 0x4)};
        Write(kDescriptorTable, table, sizeof table);
        // The table limit is its size minus one: four 8-byte entries give 31.
        uc_x86_mmr descriptorTable{0, kDescriptorTable, sizeof table - 1, 0};
        // The flat data descriptor for the stack and data segments, FS's own for the thread block.
        const uint32_t flat = 0x10;
        // A selector is the entry index times 8, so 0x10 picks entry 2, the flat data descriptor,
        // and 0x18 picks entry 3, the thread block's.
        const uint32_t threadSelector = 0x18;
        if (unicorn_->reg_write(engine_, UC_X86_REG_GDTR, &descriptorTable) != UC_ERR_OK ||
            unicorn_->reg_write(engine_, UC_X86_REG_SS, &flat) != UC_ERR_OK ||
            unicorn_->reg_write(engine_, UC_X86_REG_DS, &flat) != UC_ERR_OK ||
            unicorn_->reg_write(engine_, UC_X86_REG_ES, &flat) != UC_ERR_OK ||
            unicorn_->reg_write(engine_, UC_X86_REG_FS, &threadSelector) != UC_ERR_OK)
            return false;
    }
    // Starts the stack pointer 64 bytes below the top of the stack.
    const uint64_t stackPointer = stackTop - 64;
    return unicorn_->reg_write(engine_, Is64() ? UC_X86_REG_RSP : UC_X86_REG_ESP, &stackPointer) == UC_ERR_OK;
}

void* GuestMachine::HostAddress(GuestAddress address, uint64_t size)
{
    auto region = regions_.upper_bound(address);
    if (region == regions_.begin())
        return nullptr;
    --region;
    const uint64_t offset = address - region->first;
    // Rejects a range that runs past its region's end. The check is size > remaining, so offset +
    // size is never computed and cannot overflow.
    if (offset >= region->second.size || size > region->second.size - offset)
        return nullptr;
    return region->second.host + offset;
}

GuestAddress GuestMachine::GuestAddressOf(const void* host) const
{
    const auto* byte = static_cast<const uint8_t*>(host);
    // A linear search over all regions. Returns 0 for a pointer outside every region.
    for (const auto& [address, region] : regions_) {
        if (byte >= region.host && byte < region.host + region.size)
            return address + uint64_t(byte - region.host);
    }
    return 0;
}

bool GuestMachine::Read(GuestAddress address, void* data, uint64_t size)
{
    const void* host = HostAddress(address, size);
    if (host == nullptr)
        return false;
    std::memcpy(data, host, size);
    return true;
}

bool GuestMachine::Write(GuestAddress address, const void* data, uint64_t size)
{
    void* host = HostAddress(address, size);
    if (host == nullptr)
        return false;
    std::memcpy(host, data, size);
    return true;
}

uint32_t GuestMachine::Read32(GuestAddress address)
{
    uint32_t value = 0;
    // A failed read leaves the value at 0.
    Read(address, &value, 4);
    return value;
}

uint64_t GuestMachine::ReadPointer(GuestAddress address)
{
    if (!Is64())
        return Read32(address);
    uint64_t value = 0;
    Read(address, &value, 8);
    return value;
}

bool GuestMachine::WritePointer(GuestAddress address, uint64_t value)
{
    return Is64() ? Write(address, &value, 8) : Write32(address, uint32_t(value));
}

int64_t GuestMachine::TextLength(GuestAddress address, unsigned unit)
{
    // Returns the length in units up to the first NUL, or -1 when the address is 0, unmapped, or
    // has no terminator before its region ends. A unit of 1 reads bytes; any other unit reads
    // 2-byte pairs.
    auto region = regions_.upper_bound(address);
    if (address == 0 || region == regions_.begin())
        return -1;
    --region;
    const uint64_t offset = address - region->first;
    if (offset >= region->second.size)
        return -1;
    const uint8_t* start = region->second.host + offset;
    const uint64_t room = (region->second.size - offset) / unit;
    for (uint64_t index = 0; index < room; ++index) {
        if (unit == 1 ? start[index] == 0 : (start[2 * index] | start[2 * index + 1]) == 0)
            return int64_t(index);
    }
    return -1;
}

GuestAddress GuestMachine::Allocate(uint64_t size, bool zeroed)
{
    // A request larger than the whole heap is refused before rounding, so the rounding cannot
    // overflow.
    if (size > heapSize_)
        return 0;
    // First fit over free blocks in address order, in 16-byte units. A 20-byte request takes 32
    // bytes, and the rest of the block stays free at address + 32.
    const uint64_t needed = RoundUp(size == 0 ? 1 : size, 16);
    for (auto block = freeBlocks_.begin(); block != freeBlocks_.end(); ++block) {
        if (block->second < needed)
            continue;
        const GuestAddress address = block->first;
        const uint64_t left = block->second - needed;
        freeBlocks_.erase(block);
        if (left != 0)
            freeBlocks_[address + needed] = left;
        usedBlocks_[address] = needed;
        if (zeroed)
            std::memset(HostAddress(address, needed), 0, needed);
        return address;
    }
    return 0;
}

void GuestMachine::Free(GuestAddress address)
{
    const auto used = usedBlocks_.find(address);
    if (used == usedBlocks_.end())
        return;  // not a block of this heap: left alone, as a guest's double free must not spread
    uint64_t size = used->second;
    usedBlocks_.erase(used);
    // Merges with the following free block when it starts right at this block's end, then with the
    // preceding one when it ends right at its start. Freeing 0x10000020 (size 0x20), with free
    // blocks at 0x10000000 and 0x10000040, leaves one block at 0x10000000.
    auto next = freeBlocks_.lower_bound(address);
    if (next != freeBlocks_.end() && next->first == address + size) {
        size += next->second;
        next = freeBlocks_.erase(next);
    }
    if (next != freeBlocks_.begin()) {
        auto previous = std::prev(next);
        if (previous->first + previous->second == address) {
            previous->second += size;
            return;
        }
    }
    freeBlocks_[address] = size;
}

GuestAddress GuestMachine::Reallocate(GuestAddress address, uint64_t size)
{
    // A null address acts as Allocate, as with realloc.
    if (address == 0)
        return Allocate(size);
    const uint64_t old = AllocationSize(address);
    // An address not handed out by this heap yields 0 and is left untouched.
    if (old == 0)
        return 0;
    // A smaller or equal size keeps the block as it is; the spare bytes stay with it.
    if (size <= old)
        return address;
    const GuestAddress moved = Allocate(size);
    if (moved == 0)
        return 0;
    // Copies only the old block's bytes. If the new allocation fails, the original block stays
    // intact.
    std::memcpy(HostAddress(moved, old), HostAddress(address, old), old);
    Free(address);
    return moved;
}

uint64_t GuestMachine::AllocationSize(GuestAddress address) const
{
    const auto used = usedBlocks_.find(address);
    return used == usedBlocks_.end() ? 0 : used->second;
}

GuestAddress GuestMachine::MapImage(GuestAddress preferred, uint64_t size, void*& host)
{
    // Images are laid out in 64 KiB units.
    size = RoundUp(size, 0x10000);
    auto overlaps = [this, size](GuestAddress base) {
        // A base overlaps when it falls in the system area or stack, when it reaches the sentinel
        // and trap range below 4 GiB, when a 32-bit image would pass 4 GiB, or when it meets any
        // mapped region.
        if (base < kStackBase + kStackSize || (base + size > kReturnSentinel && base < 0x100000000ull))
            return true;
        if (!Is64() && base + size > 0x100000000ull)
            return true;
        for (const auto& [address, region] : regions_) {
            if (base < address + region.size && address < base + size)
                return true;
        }
        return false;
    };
    GuestAddress base = preferred;
    if (base == 0 || overlaps(base)) {
        base = kRelocatedImages;
        // Steps up by 64 KiB from 0x40000000 until a free spot is found, stopping before the
        // sentinel. If none is found it returns 0.
        while (overlaps(base) && base + size < kReturnSentinel)
            base += 0x10000;
        if (overlaps(base))
            return 0;
    }
    return MapRegion(base, size, host) ? base : 0;
}

void GuestMachine::UnmapImage(GuestAddress base)
{
    const auto region = regions_.find(base);
    if (region == regions_.end())
        return;
    // Only the base of a recorded region is found; any other address is ignored.
    unicorn_->mem_unmap(engine_, base, region->second.size);
    munmap(region->second.host, region->second.size);
    regions_.erase(region);
}

void GuestMachine::CodeChanged(GuestAddress address, uint64_t size)
{
    // Drops the engine's translated code for the range, so code the host has rewritten is decoded
    // afresh the next time it runs.
    unicorn_->ctl(engine_, UC_CTL_WRITE(UC_CTL_TB_REMOVE_CACHE, 2), address, address + size);
}

GuestAddress GuestMachine::Trap(TrapRoutine routine, const void* context, unsigned popBytes)
{
    // The same routine and context always get the same address; a new pair gets the next 16-byte
    // slot. popBytes is used only by 32-bit callers, to remove callee-cleaned arguments.
    const auto known = trapAddresses_.find({routine, context});
    if (known != trapAddresses_.end())
        return known->second;
    const GuestAddress address = kTrapBase + kTrapSpacing * traps_.size();
    traps_.push_back(TrapEntry{routine, context, popBytes});
    trapAddresses_[{routine, context}] = address;
    return address;
}

bool GuestMachine::IsTrap(GuestAddress address) const
{
    // An address counts as a trap only at the exact start of a slot already handed out.
    return address >= kTrapBase && (address - kTrapBase) % kTrapSpacing == 0 &&
           (address - kTrapBase) / kTrapSpacing < traps_.size();
}

void GuestMachine::Record(std::string message)
{
    // Only the first message since the outermost Call began is kept.
    if (lastError_.empty())
        lastError_ = std::move(message);
}

bool GuestMachine::Call(GuestAddress function, std::span<const uint64_t> args, uint64_t& result)
{
    const std::lock_guard<std::recursive_mutex> guard(Lock());
    // Only the outermost call resets the error and the time used. Nested calls from host routines
    // share that one limit and report the first failure.
    if (depth_ == 0) {
        lastError_.clear();
        guestTime_ = {};
    }
    result = 0;
    uc_context* saved = nullptr;
    // The whole register context is saved and restored around the run, so a nested call leaves the
    // interrupted guest code's registers as they were.
    if (unicorn_->context_alloc(engine_, &saved) != UC_ERR_OK)
        return false;
    unicorn_->context_save(engine_, saved);
    const int spRegister = Is64() ? UC_X86_REG_RSP : UC_X86_REG_ESP;
    uint64_t sp = 0;
    unicorn_->reg_read(engine_, spRegister, &sp);
    if (!Is64())
        sp &= 0xFFFFFFFF;
    // Skips 256 bytes below the current stack pointer and aligns to 16, so the interrupted frame's
    // data just below it is not overwritten.
    sp = (sp - 256) & ~uint64_t(15);
    // Requires a page of stack, plus room for the arguments and 64 bytes, above the stack base.
    // Otherwise the call fails with a recorded message.
    bool placed = sp > kStackBase + 4096 + 8 * args.size() + 64;
    if (placed && !Is64()) {
        // In 32-bit code, argument 0 sits lowest and the sentinel below it as the return address.
        // With two arguments from sp 0x1FF000, they go to 0x1FEFF8 and 0x1FEFFC and the return
        // address to 0x1FEFF4.
        sp -= 4 * args.size();
        for (size_t index = 0; index < args.size(); ++index)
            Write32(sp + 4 * index, uint32_t(args[index]));
        sp -= 4;
        Write32(sp, uint32_t(kReturnSentinel));
    } else if (placed) {
        static const int argumentRegisters[4] = {UC_X86_REG_RCX, UC_X86_REG_RDX, UC_X86_REG_R8, UC_X86_REG_R9};
        // In 64-bit code at least four 8-byte home slots are reserved, rounded to 16. The first
        // four arguments also go in RCX, RDX, R8 and R9, and every argument is written to its
        // slot. Five arguments reserve 40 bytes, rounded to 48.
        const uint64_t slots = std::max<uint64_t>(4, args.size());
        sp -= RoundUp(8 * slots, 16);
        for (size_t index = 0; index < args.size(); ++index) {
            if (index < 4)
                unicorn_->reg_write(engine_, argumentRegisters[index], &args[index]);
            WritePointer(sp + 8 * index, args[index]);
        }
        // After the sentinel is pushed, sp is 8 bytes off 16-byte alignment, as at a function's
        // entry.
        sp -= 8;
        WritePointer(sp, kReturnSentinel);
    }
    if (!placed) {
        Record("the guest stack is exhausted");
    } else {
        unicorn_->reg_write(engine_, spRegister, &sp);
        ++depth_;
        placed = Run(function, result);
        --depth_;
    }
    unicorn_->context_restore(engine_, saved);
    unicorn_->context_free(saved);
    // Success needs a completed run and no recorded error, including an error recorded inside a
    // nested call.
    return placed && lastError_.empty();
}

// Runs guest code until it returns to the sentinel. Each trap reached on the way is handled by
// calling its host routine and resuming at the trap's return address.
bool GuestMachine::Run(uint64_t pc, uint64_t& result)
{
    const int pcRegister = Is64() ? UC_X86_REG_RIP : UC_X86_REG_EIP;
    const int spRegister = Is64() ? UC_X86_REG_RSP : UC_X86_REG_ESP;
    const int resultRegister = Is64() ? UC_X86_REG_RAX : UC_X86_REG_EAX;
    for (;;) {
        const std::chrono::milliseconds limit = TimeLimit();
        // Time is charged across every run of this call and of nested calls, so the limit covers
        // the whole outermost call.
        if (guestTime_ >= limit) {
            Record("guest code did not return within " + Duration(limit) + " (stopped at address " + Hex(pc) + ")");
            return false;
        }
        const Clock::duration left = limit - guestTime_;
        Watchdog& watchdog = Watchdog::Instance();
        const Clock::time_point started = Clock::now();
        const bool watched = watchdog.Start(*unicorn_, engine_, left);
        // Unwatched, the engine's own timeout (in microseconds) keeps the limit.
        const uint64_t ownTimeout =
            watched
                ? 0
                : uint64_t(std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::microseconds>(left).count()));
        // The until address is the sentinel. Reaching a trap, which is unmapped, also ends the
        // run, with a fetch error.
        const uc_err status = unicorn_->emu_start(engine_, pc, kReturnSentinel, ownTimeout, 0);
        // When the watchdog could not watch, expiry is judged from the time the run took.
        const bool expired = watched ? watchdog.Finish() : Clock::now() - started >= left;
        guestTime_ += Clock::now() - started;
        unicorn_->reg_read(engine_, pcRegister, &pc);
        if (!Is64())
            pc &= 0xFFFFFFFF;
        // A return to the sentinel counts whether the engine stopped at its until address or
        // faulted fetching from it.
        if (pc == kReturnSentinel && (status == UC_ERR_OK || status == UC_ERR_FETCH_UNMAPPED)) {
            unicorn_->reg_read(engine_, resultRegister, &result);
            if (!Is64())
                result &= 0xFFFFFFFF;
            return true;
        }
        // A run that stopped cleanly, away from the sentinel, after its time ran out was stopped
        // by the watchdog.
        if (expired && status == UC_ERR_OK) {
            Record("guest code did not return within " + Duration(limit) + " (stopped at address " + Hex(pc) + ")");
            return false;
        }
        // Any other engine error, or a stop at an address that is not a trap, is a guest fault.
        if ((status != UC_ERR_OK && status != UC_ERR_FETCH_UNMAPPED) || !IsTrap(pc)) {
            Record("guest code failed at address " + Hex(pc) + ": " + unicorn_->strerror(status));
            return false;
        }
        // Copied out, because the routine may register new traps and traps_ can then reallocate.
        const TrapEntry trap = traps_[(pc - kTrapBase) / kTrapSpacing];
        uint64_t sp = 0;
        unicorn_->reg_read(engine_, spRegister, &sp);
        if (Is64()) {
            // The register arguments go to the home slots the caller reserved, where TrapCall
            // reads every argument; floating-point ones (XMM0-3) are copied into the call.
            static const int integerRegisters[4] = {UC_X86_REG_RCX, UC_X86_REG_RDX, UC_X86_REG_R8, UC_X86_REG_R9};
            // Stores RCX, RDX, R8 and R9 in the home slots at sp + 8 through sp + 32, just above
            // the return address.
            for (size_t index = 0; index < 4; ++index) {
                uint64_t value = 0;
                unicorn_->reg_read(engine_, integerRegisters[index], &value);
                WritePointer(sp + 8 + 8 * index, value);
            }
        } else {
            sp &= 0xFFFFFFFF;
        }
        TrapCall call(*this, sp);
        if (Is64()) {
            static const int vectorRegisters[4] = {UC_X86_REG_XMM0, UC_X86_REG_XMM1, UC_X86_REG_XMM2, UC_X86_REG_XMM3};
            for (int index = 0; index < 4; ++index) {
                double vector[2] = {};
                unicorn_->reg_read(engine_, vectorRegisters[index], vector);
                call.vectors[index] = vector[0];
            }
        }
        trap.routine(call, trap.context);
        if (call.failed) {
            Record("the host routine called from guest address " + Hex(ReadPointer(sp)) + " failed: " + call.failure);
            return false;
        }
        if (!lastError_.empty())
            return false;  // a call back into guest code failed inside the routine
        const uint64_t returnAddress = ReadPointer(sp);
        // Pops the return address and, in 32-bit code, the callee-cleaned argument bytes; 64-bit
        // callers clean up their own. In 32-bit code, a popBytes of 8 moves sp by 12.
        sp += PointerSize() + (Is64() ? 0 : trap.popBytes);
        unicorn_->reg_write(engine_, spRegister, &sp);
        // The result goes to EAX or RAX as if the routine had returned, and execution resumes at
        // the guest's return address.
        uint64_t value = Is64() ? call.result : (call.result & 0xFFFFFFFF);
        unicorn_->reg_write(engine_, resultRegister, &value);
        pc = returnAddress;
    }
}

uint64_t GuestMachine::HandleFor(const void* host)
{
    const std::lock_guard<std::recursive_mutex> guard(Lock());
    // Each host pointer keeps one value. New values start at nextHandle_ and step by 4, and both
    // directions are recorded.
    const auto known = handleValues_.find(host);
    if (known != handleValues_.end())
        return known->second;
    const uint64_t value = nextHandle_;
    nextHandle_ += 4;
    handles_[value] = host;
    handleValues_[host] = value;
    return value;
}

const void* GuestMachine::HostHandle(uint64_t guest) const
{
    const auto known = handles_.find(guest);
    return known == handles_.end() ? nullptr : known->second;
}

void GuestMachine::ForgetHandle(uint64_t guest)
{
    // Removes both directions of the mapping; an unknown value is ignored.
    const auto known = handles_.find(guest);
    if (known == handles_.end())
        return;
    handleValues_.erase(known->second);
    handles_.erase(known);
}

bool GuestMachine::AddThreadLocalBlock(std::span<const uint8_t> initial, uint64_t zeroFill, uint32_t& index)
{
    if (tlsCount_ >= kMaximumThreadLocalBlocks)
        return false;
    // The whole block is zeroed before `initial` is copied to its start, so the `zeroFill` bytes
    // after it read as zero.
    const GuestAddress block = Allocate(initial.size() + zeroFill, true);
    if (block == 0)
        return false;
    Write(block, initial.data(), initial.size());
    index = tlsCount_++;
    // The block takes the next slot: its address goes into the TLS array at index * 4 or index * 8
    // bytes, so index 3 on x64 lands 24 bytes in.
    return WritePointer(tlsArray_ + uint64_t(index) * PointerSize(), block);
}

}  // namespace platform::emulation
