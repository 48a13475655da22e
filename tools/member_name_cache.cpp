/*
 * Keeps found members in an open-addressed table of 512 slots with linear probing, keyed by a hash
 * of the exact spelling. Add refuses duplicates by calling Find first, and it wipes the whole
 * table once 256 spellings are stored. As a result at least half the slots stay free, so every
 * probe run in Find ends at a free slot.
 */
#include "member_name_cache.h"

#include <cstring>

namespace numbrel {

uint64_t MemberNameCache::Hash(std::string_view spelling)
{
    // FNV-1a: names are a few bytes long, where it beats a general hash.
    uint64_t hash = 0xcbf29ce484222325u;
    for (const char c : spelling)
        hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
    // The slot index is hash % 512 and so uses only the lowest nine bits; this line folds the high
    // bits into them.
    return hash ^ (hash >> 29);
}

const ArithmeticClient::Member* MemberNameCache::Find(std::string_view spelling) const
{
    if (spelling.empty() || spelling.size() > LongestName)
        return nullptr;
    for (size_t index = Hash(spelling) % SlotCount;; index = (index + 1) % SlotCount) {
        const Slot& slot = slots_[index];
        if (slot.length == 0)
            return nullptr;
        if (slot.length == spelling.size() && std::memcmp(slot.text, spelling.data(), spelling.size()) == 0)
            return &slot.member;
    }
}

void MemberNameCache::Add(std::string_view spelling, const ArithmeticClient::Member& member)
{
    if (spelling.empty() || spelling.size() > LongestName || Find(spelling) != nullptr)
        return;
    if (count_ == Capacity) {
        slots_.fill(Slot{});
        count_ = 0;
    }
    size_t index = Hash(spelling) % SlotCount;
    while (slots_[index].length != 0)
        index = (index + 1) % SlotCount;
    Slot& slot = slots_[index];
    slot.length = static_cast<uint8_t>(spelling.size());
    std::memcpy(slot.text, spelling.data(), spelling.size());
    slot.member = member;
    ++count_;
}

}  // namespace numbrel
