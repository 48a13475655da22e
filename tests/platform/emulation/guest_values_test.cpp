// References from guest VARIANTs to values that the host reads and writes: a value on a boundary
// too small for its type (as x86 code may place a double or a DECIMAL) is seen through an aligned
// copy and written back when the call is done; an aligned one is used in place.
#include "emulation/guest_values.h"

#include <gtest/gtest.h>
#include <oleauto.h>

#include <algorithm>

namespace {

using platform::emulation::GuestAddress;
using platform::emulation::GuestMachine;
using platform::emulation::GuestReferenceCopies;
using platform::emulation::ReadGuestVariant;

struct Reference {
    const char* what;
    VARTYPE type;
    uint64_t size;
    uint64_t offset;  // from a 16-aligned heap block
};

const Reference references[] = {
    {"a double on a 4-byte boundary", VT_R8, 8, 4},         {"a 64-bit integer on a 4-byte boundary", VT_I8, 8, 4},
    {"a currency on a 4-byte boundary", VT_CY, 8, 12},      {"a date on a 4-byte boundary", VT_DATE, 8, 4},
    {"a decimal on a 4-byte boundary", VT_DECIMAL, 16, 4},  {"a decimal on an 8-byte boundary", VT_DECIMAL, 16, 8},
    {"a 32-bit integer on a 2-byte boundary", VT_I4, 4, 2}, {"a double in place", VT_R8, 8, 8},
};

// Writes through the reference as host code of its type does (so that a misaligned place is seen
// by the undefined behaviour checks).
void WriteThrough(VARIANT& value)
{
    switch (value.vt & ~VT_BYREF) {
    case VT_R8: *value.pdblVal = 2.5; break;
    case VT_I8: *value.pllVal = -7; break;
    case VT_CY: value.pcyVal->int64 = 42; break;
    case VT_DATE: *value.pdate = 3.0; break;
    case VT_DECIMAL: value.pdecVal->Lo64 = 9; break;
    case VT_I4: *value.plVal = 11; break;
    default: FAIL() << "no case for " << value.vt;
    }
}

TEST(GuestReferences, MisalignedValuesAreCopiedInAndWrittenBack)
{
    for (const GuestMachine::Kind kind : {GuestMachine::Kind::x86, GuestMachine::Kind::x64}) {
        GuestMachine* machine = GuestMachine::For(kind);
        ASSERT_NE(machine, nullptr);
        for (const Reference& reference : references) {
            SCOPED_TRACE(std::string(reference.what) + (kind == GuestMachine::Kind::x64 ? " (x64)" : " (x86)"));
            const GuestAddress block = machine->Allocate(64, true);
            const GuestAddress variant = machine->Allocate(24, true);
            ASSERT_NE(block, 0u);
            ASSERT_NE(variant, 0u);
            const GuestAddress target = block + reference.offset;
            uint8_t original[16];
            for (unsigned index = 0; index < 16; ++index)
                original[index] = uint8_t(0xA0 + index);
            machine->Write(target, original, reference.size);
            const VARTYPE type = VARTYPE(VT_BYREF | reference.type);
            machine->Write(variant, &type, 2);
            machine->WritePointer(variant + 8, target);
            const bool aligned = reference.offset % std::min<uint64_t>(reference.size, 8) == 0;

            uint8_t written[16] = {};
            {
                GuestReferenceCopies copies(*machine);
                VARIANT value;
                ASSERT_EQ(ReadGuestVariant(*machine, variant, value, &copies), S_OK);
                EXPECT_EQ(value.vt, type);
                EXPECT_EQ(reinterpret_cast<uintptr_t>(value.byref) % std::min<uint64_t>(reference.size, 8), 0u);
                EXPECT_EQ(std::memcmp(value.byref, original, reference.size), 0);
                EXPECT_EQ(machine->GuestAddressOf(value.byref) == target, aligned) << "in place only when aligned";
                WriteThrough(value);
                std::memcpy(written, value.byref, reference.size);
            }
            uint8_t after[16] = {};
            machine->Read(target, after, reference.size);
            EXPECT_EQ(std::memcmp(after, written, reference.size), 0) << "the host's write reaches the guest's place";
            EXPECT_NE(std::memcmp(after, original, reference.size), 0);

            VARIANT unheld;
            EXPECT_EQ(ReadGuestVariant(*machine, variant, unheld, nullptr), aligned ? S_OK : E_POINTER)
                << "without a holder for its copy, a misaligned reference is refused";
            machine->Free(variant);
            machine->Free(block);
        }
    }
}

}  // namespace
