// The member names a batch has found, each spelling as it was written, so that a line's name costs
// a hash and a comparison rather than a lookup through the object. At most 256 spellings are kept;
// the set starts anew when full. Only names that were found go in: a name not found is looked up
// again on its next line.
#pragma once

#include "arithmetic_client.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace numbrel {

class MemberNameCache {
public:
    static constexpr size_t Capacity = 256;
    // The longest spelling kept; every member name of the interface is far shorter.
    static constexpr size_t LongestName = 40;

    // The member remembered for `spelling`, or null.
    const ArithmeticClient::Member* Find(std::string_view spelling) const;
    // Remembers a member that was found; a spelling longer than LongestName is not kept.
    void Add(std::string_view spelling, const ArithmeticClient::Member& member);

    size_t Size() const { return count_; }

private:
    static constexpr size_t SlotCount = Capacity * 2;  // half full at most: short probe runs

    struct Slot {
        uint8_t length = 0;  // 0: free (an empty name is never found)
        char text[LongestName];
        ArithmeticClient::Member member;
    };

    static uint64_t Hash(std::string_view spelling);

    std::array<Slot, SlotCount> slots_{};
    size_t count_ = 0;
};

}  // namespace numbrel
