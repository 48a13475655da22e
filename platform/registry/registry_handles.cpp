// The handle table. A handle's value holds a slot number and the slot's generation, so a closed
// handle, or one whose slot has been reused, is recognised; values stay far below the predefined
// roots (0x80000000 to 0x80000006 sign-extended).
#include "registry/registry_handles.h"

#include <cassert>
#include <new>
#include <vector>

namespace platform::registry {
namespace {

struct Slot {
    OpenKey key;
    uint32_t generation = 0;
    bool inUse = false;
};

constexpr uint32_t kGenerationMask = 0x3FFFFFFF;
constexpr size_t kMaxSlots = size_t(1) << 24;

// Never destroyed, like the store: handles may still be closed while the process exits.
std::vector<Slot>& Slots()
{
    static auto* const slots = new std::vector<Slot>;
    return *slots;
}

std::vector<size_t>& FreeSlots()
{
    static auto* const free = new std::vector<size_t>;
    return *free;
}

HKEY MakeHandle(size_t index, uint32_t generation)
{
    return reinterpret_cast<HKEY>((uintptr_t(generation & kGenerationMask) << 32) | (uintptr_t(index + 1) << 4));
}

// The slot a handle value names, or null when the value is not a live handle.
Slot* FindSlot(HKEY handle)
{
    const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    if ((value & 0xF) != 0)
        return nullptr;
    const uintptr_t number = (value & 0xFFFFFFFFu) >> 4;
    const uint32_t generation = uint32_t(value >> 32);
    std::vector<Slot>& slots = Slots();
    if (number == 0 || number > slots.size())
        return nullptr;
    Slot& slot = slots[number - 1];
    if (!slot.inUse || slot.generation != generation)
        return nullptr;
    return &slot;
}

}  // namespace

LSTATUS ResolveHandle(HKEY handle, OpenKey& out)
{
    const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    const uintptr_t firstRoot = reinterpret_cast<uintptr_t>(HKEY_CLASSES_ROOT);
    if (value >= firstRoot && value < firstRoot + uintptr_t(kRootCount)) {
        out.key = kFirstRootId + KeyId(value - firstRoot);
        out.access = KEY_ALL_ACCESS;
        return ERROR_SUCCESS;
    }
    const Slot* slot = FindSlot(handle);
    if (slot == nullptr)
        return ERROR_INVALID_HANDLE;
    out = slot->key;
    return ERROR_SUCCESS;
}

HKEY AddHandle(KeyId key, REGSAM access)
{
    std::vector<Slot>& slots = Slots();
    std::vector<size_t>& free = FreeSlots();
    size_t index;
    if (!free.empty()) {
        index = free.back();
        free.pop_back();
    } else {
        if (slots.size() >= kMaxSlots)
            return nullptr;
        slots.emplace_back();
        index = slots.size() - 1;
    }
    Slot& slot = slots[index];
    assert(!slot.inUse);  // a slot on the free list that is still open would serve two handles
    slot.key = OpenKey{key, access};
    slot.inUse = true;
    return MakeHandle(index, slot.generation);
}

namespace {

// Room in the free list for every slot, so that returning slots cannot fail half way; false when
// the memory cannot be had (the slots are then closed but not reused).
bool ReserveFreeList()
{
    try {
        FreeSlots().reserve(Slots().size());
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void Retire(Slot& slot)
{
    slot.inUse = false;
    slot.generation = (slot.generation + 1) & kGenerationMask;
}

}  // namespace

LSTATUS RemoveHandle(HKEY handle)
{
    OpenKey ignored;
    if (ResolveHandle(handle, ignored) != ERROR_SUCCESS)
        return ERROR_INVALID_HANDLE;
    Slot* slot = FindSlot(handle);
    if (slot == nullptr)
        return ERROR_SUCCESS;  // a predefined root
    const bool room = ReserveFreeList();
    Retire(*slot);
    if (room)
        FreeSlots().push_back(size_t(slot - Slots().data()));
    return ERROR_SUCCESS;
}

void ClearHandles()
{
    std::vector<Slot>& slots = Slots();
    std::vector<size_t>& free = FreeSlots();
    free.clear();
    const bool room = ReserveFreeList();
    for (size_t index = 0; index < slots.size(); ++index) {
        if (slots[index].inUse)
            Retire(slots[index]);
        if (room)
            free.push_back(index);
    }
}

}  // namespace platform::registry
