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

#define METHOD(name)                                                                                                   \
    {                                                                                                                  \
        "func", #name, SlotOffset(&IArithmetic::name)                                                                  \
    }
#define GETTER(name)                                                                                                   \
    {                                                                                                                  \
        "propget", #name, SlotOffset(&IArithmetic::get_##name)                                                         \
    }
#define SETTER(name)                                                                                                   \
    {                                                                                                                  \
        "propput", #name, SlotOffset(&IArithmetic::put_##name)                                                         \
    }

const Slot slots[] = {
    METHOD(Abs),
    METHOD(Add),
    METHOD(Cmp),
    METHOD(Div),
    METHOD(Floor),
    METHOD(Int),
    METHOD(Mul),
    METHOD(Neg),
    METHOD(Round),
    METHOD(Sub),
    GETTER(UseSystemSettings),
    SETTER(UseSystemSettings),
    METHOD(Min),
    METHOD(Max),
    METHOD(Mod),
    METHOD(Inc),
    METHOD(Dec),
    GETTER(E),
    GETTER(PI),
    GETTER(LN2),
    GETTER(LN10),
    METHOD(Sqrt),
    METHOD(Exp),
    METHOD(Log),
    METHOD(Log10),
    METHOD(Power),
};

}  // namespace

int main()
{
    for (const Slot& slot : slots)
        std::printf("%s %s %ld\n", slot.kind, slot.name, slot.offset);
    return 0;
}
