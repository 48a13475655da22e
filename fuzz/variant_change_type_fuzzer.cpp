// VariantChangeTypeEx on variants built from the input: every base type, VT_BYREF forms pointing
// at storage the fuzzer owns (chains of VT_BYREF|VT_VARIANT included, loops too), BSTRs with any
// content, objects whose default value is another such variant or a failure, invalid type
// numbers; any target type, flags and locale; in place or into another variant; and with task
// memory failing after a few allocations. Checked on every call:
//   - the code is S_OK or one the conversion documents (or the object's own failure);
//   - on success the destination has the target type; on failure it is left as it was;
//   - a source other than the destination is not changed;
//   - every object reference taken is given back, and nothing leaks (LeakSanitizer).
#include "variant_builder.h"

#include <numbrel_platform.h>
#include <windows.h>

#include <cstdint>
#include <cstring>

using namespace fuzzing;

namespace {

const VARTYPE kTargets[] = {VT_DECIMAL, VT_I2, VT_BOOL, VT_BSTR, VT_I4, VT_R8, VT_EMPTY, VT_NULL, VT_VARIANT};

const LCID kLocales[] = {0x10009, 0, 0x409, 0x407, LOCALE_USER_DEFAULT, LOCALE_SYSTEM_DEFAULT, LOCALE_INVARIANT};

bool SameBytes(const VARIANT& a, const VARIANT& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool DocumentedCode(HRESULT code)
{
    switch (code) {
    case S_OK:
    case DISP_E_TYPEMISMATCH:
    case DISP_E_OVERFLOW:
    case DISP_E_BADVARTYPE:
    case E_INVALIDARG:
    case E_OUTOFMEMORY:
    // An object's own failure is passed back.
    case DISP_E_MEMBERNOTFOUND:
    case E_FAIL:
    case DISP_E_EXCEPTION: return true;
    default: return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 2048)
        return 0;
    Input input(data, size);
    const uint8_t mode = input.Byte();
    const USHORT flags = input.Value<USHORT>();
    const uint8_t targetPick = input.Byte();
    VARTYPE target = kTargets[targetPick % (sizeof kTargets / sizeof kTargets[0])];
    if (targetPick >= 0xF0)
        target = input.Value<VARTYPE>();  // any type number, BYREF and ARRAY included
    const uint8_t localePick = input.Byte();
    const LCID locale =
        localePick >= 0xF8 ? input.Value<LCID>() : kLocales[localePick % (sizeof kLocales / sizeof kLocales[0])];

    Storage storage;
    VARIANT source;
    VariantInit(&source);
    BuildVariant(source, input, storage, 0);

    // Task memory can fail after a few allocations: failures are reported, nothing leaks.
    const LONG allocations = (mode & 0x80) != 0 ? LONG(mode & 0x0F) : -1;

    if (mode & 0x40) {
        // In place: the variant is its own destination.
        VARIANT before = source;
        PlatformFailAllocationsAfter(allocations);
        const HRESULT code = VariantChangeTypeEx(&source, &source, locale, flags, target);
        PlatformFailAllocationsAfter(-1);
        if (!DocumentedCode(code))
            Fail("unexpected code", code);
        if (code == S_OK && source.vt != target)
            Fail("the converted variant does not have the target type", code);
        if (code != S_OK && !SameBytes(before, source))
            Fail("a failed conversion in place changed the variant", code);
        ClearOwned(source);
    } else {
        VARIANT destination;
        VariantInit(&destination);
        destination.vt = VT_BSTR;
        destination.bstrVal = SysAllocString(u"previous");
        const VARIANT sourceBefore = source;
        const VARIANT destinationBefore = destination;
        PlatformFailAllocationsAfter(allocations);
        const HRESULT code = VariantChangeTypeEx(&destination, &source, locale, flags, target);
        PlatformFailAllocationsAfter(-1);
        if (!DocumentedCode(code))
            Fail("unexpected code", code);
        if (!SameBytes(sourceBefore, source))
            Fail("the source was changed", code);
        if (code == S_OK && destination.vt != target)
            Fail("the destination does not have the target type", code);
        if (code != S_OK && !SameBytes(destinationBefore, destination))
            Fail("a failed conversion changed the destination", code);
        ClearOwned(destination);
        ClearOwned(source);
    }
    return 0;
}
