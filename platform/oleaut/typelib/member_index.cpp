/*
 * Indexes a view's functions for lookup by member id and invocation kind, and by name with letter
 * case folded. Build sizes two linear-probing tables to a power of two at least twice the function
 * count. It inserts the functions in order, fills a dense table for member ids below kSmallIds and
 * keeps a pointer to the function vector. FindById answers small ids from the dense table and
 * probes otherwise. FindByName probes and confirms each candidate with NamesEqual. Both return -1
 * until Build has run.
 */
#include "oleaut/typelib/member_index.h"

#include "oleaut/typelib/typelib_objects.h"

namespace platform::typelib {
namespace {

// The letter case folding of NamesEqual: ASCII and Latin-1 lower-case letters to upper case.
char16_t Fold(char16_t unit)
{
    // Subtracting 0x20 folds a-z and Latin-1 0xE0 to 0xFE to upper case, e.g. 0xE9 to 0xC9; 0xF7
    // is the division sign and has no case.
    if ((unit >= u'a' && unit <= u'z') || (unit >= 0xE0 && unit <= 0xFE && unit != 0xF7))
        return static_cast<char16_t>(unit - 0x20);
    return unit;
}

size_t HashOfName(const char16_t* name, size_t length)
{
    uint64_t hash = 0xCBF29CE484222325ull;  // FNV-1a
    for (size_t i = 0; i < length; ++i)
        hash = (hash ^ Fold(name[i])) * 0x100000001B3ull;
    // Slots are picked by the low bits through mask_, so the high bits are folded down into them.
    return static_cast<size_t>(hash ^ (hash >> 29));
}

// Member ids below this are answered from a table; the ids of an interface's own functions
// mostly count from 1, those it inherits from IUnknown and IDispatch are large.
constexpr MEMBERID kSmallIds = 256;
constexpr int kInvokeKinds = 16;

size_t HashOfId(MEMBERID memid)
{
    const uint64_t hash = static_cast<uint32_t>(memid) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(hash >> 32);
}

void Insert(Vector<uint32_t>& slots, size_t mask, size_t hash, size_t index)
{
    size_t at = hash & mask;
    // With at least twice as many slots as functions, an empty slot always ends the probe.
    while (slots[at] != 0)
        at = (at + 1) & mask;
    slots[at] = static_cast<uint32_t>(index + 1);
}

}  // namespace

void MemberIndex::Build(const Vector<FuncEntry>& funcs)
{
    size_t size = 8;
    // For 5 functions the size grows from 8 to 16; up to 4 functions stay at 8.
    while (size < funcs.size() * 2)
        size *= 2;
    byId_.assign(size, 0);
    byName_.assign(size, 0);
    mask_ = size - 1;
    for (size_t i = 0; i < funcs.size(); ++i) {
        const FuncModel& func = *funcs[i].func;
        Insert(byId_, mask_, HashOfId(func.memid), i);
        Insert(byName_, mask_, HashOfName(func.name.data(), func.name.size()), i);
    }
    smallIds_ = 0;  // one above the largest small id
    for (const FuncEntry& entry : funcs) {
        if (entry.func->memid >= 0 && entry.func->memid < kSmallIds && size_t(entry.func->memid) >= smallIds_)
            smallIds_ = size_t(entry.func->memid) + 1;
    }
    bySmallId_.assign(smallIds_ * kInvokeKinds, 0);
    for (size_t i = 0; i < funcs.size(); ++i) {
        const FuncModel& func = *funcs[i].func;
        if (func.memid < 0 || static_cast<size_t>(func.memid) >= smallIds_)
            continue;
        for (int invkind = 1; invkind < kInvokeKinds; ++invkind) {
            uint32_t& answer = bySmallId_[static_cast<size_t>(func.memid) * kInvokeKinds + invkind];
            // The answer == 0 test keeps the earliest function whose kinds share a bit with the
            // combination. A getter (2) before a setter (4) of one id both meet combination 6, and
            // the getter wins.
            if (answer == 0 && (func.invkind & invkind) != 0)
                answer = static_cast<uint32_t>(i + 1);
        }
    }
    funcs_ = &funcs;
}

int MemberIndex::FindById(MEMBERID memid, int invkind) const
{
    if (funcs_ == nullptr)
        return -1;
    // The unsigned cast makes negative ids large, so they take the probing path. A small id with
    // no match reads 0 and returns -1.
    if (static_cast<uint32_t>(memid) < smallIds_ && static_cast<unsigned>(invkind) < kInvokeKinds)
        return static_cast<int>(bySmallId_[static_cast<size_t>(memid) * kInvokeKinds + invkind]) - 1;
    for (size_t at = HashOfId(memid) & mask_; byId_[at] != 0; at = (at + 1) & mask_) {
        const size_t index = byId_[at] - 1;
        const FuncModel& func = *(*funcs_)[index].func;
        if (func.memid == memid && (func.invkind & invkind) != 0)
            return static_cast<int>(index);
    }
    return -1;
}

int MemberIndex::FindByName(const char16_t* name, size_t length) const
{
    if (funcs_ == nullptr)
        return -1;
    for (size_t at = HashOfName(name, length) & mask_; byName_[at] != 0; at = (at + 1) & mask_) {
        const size_t index = byName_[at] - 1;
        const FuncModel& func = *(*funcs_)[index].func;
        if (NamesEqual(name, length, func.name.data(), func.name.size()))
            return static_cast<int>(index);
    }
    return -1;
}

}  // namespace platform::typelib
