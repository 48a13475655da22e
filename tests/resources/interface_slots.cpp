// Prints the vtable slot offset of every member of the C++ declaration of IArithmetic, one line
// per member ("<invoke kind> <name> <byte offset>"), for check_interface_slots.py to compare with
// the type library's oVft. The offset comes from the member pointer: in the Itanium C++ ABI a
// pointer to a virtual function holds 1 + the function's byte offset in the vtable.
#include "IArithmetic.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

template <typename Member>
long SlotOffset(Member member)
{
    struct Representation {
        uintptr_t pointer;
        ptrdiff_t adjustment;
    } representation;
    static_assert(sizeof(Member) == sizeof(Representation), "Itanium member function pointer");
    std::memcpy(&representation, &member, sizeof representation);
    if ((representation.pointer & 1) == 0)
        return -1;  // not a virtual function
    return long(representation.pointer - 1);
}

struct Slot {
    const char* kind;
    const char* name;
    long offset;
};

// The kind names of the type library dumper, by the list's invoke kinds 1, 2 and 4.
const char* KindName(int invokeKind)
{
    return invokeKind == 1 ? "func" : invokeKind == 2 ? "propget" : "propput";
}

#define DECLARED_SLOT(name, dispid, shape)                                                                             \
    {KindName(NUMBREL_ARITHMETIC_INVOKE_KIND(shape)), #name,                                                           \
     SlotOffset(&IArithmetic::NUMBREL_ARITHMETIC_FUNCTION(shape, name))},

const Slot slots[] = {NUMBREL_ARITHMETIC_MEMBERS(DECLARED_SLOT)};

}  // namespace

int main()
{
    for (const Slot& slot : slots)
        std::printf("%s %s %ld\n", slot.kind, slot.name, slot.offset);
    return 0;
}
