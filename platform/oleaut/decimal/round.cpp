// VarDecRound, VarDecInt, VarDecFix, VarDecNeg and VarDecAbs.
#include "oleaut/decimal/dec96.h"

using namespace platform::dec;

namespace {

// The operand as it stands, into storage that may be the operand's own.
void CopyValue(const DECIMAL* in, DECIMAL* out)
{
    // Each field is read before it is written, so in and out may be the same DECIMAL.
    out->signscale = in->signscale;
    out->Hi32 = in->Hi32;
    out->Lo64 = in->Lo64;
}

// |in| / 10^(scale - places) rounded half to even, written at `places`.
void RoundTo(const DECIMAL* in, int places, DECIMAL* out)
{
    // Called only when places < scale, so drop is at least 1: 1.2350 (mantissa 12350, scale 4) to
    // 2 places has drop 2.
    const int drop = in->scale - places;
    const u128 m = Mantissa(*in);
    u128 q;
    Tail tail;
    // 10^19 is the largest power of ten in a u64, so larger drops divide through 256 bits.
    if (drop <= 19) {
        u64 r;
        q = DivModU128By64(m, u64(Pow10(drop)), &r);
        tail = TailOf(r, Pow10(drop), false);
    } else {
        U256 wide;
        tail = DivPow10(FromU128(m), drop, false, &wide);
        q = Low128(wide);
    }
    // In the example q = 123 with remainder 50, an exact half, and q is odd, so the result is
    // 1.24; 1.2250 gives even q = 122 and stays 1.22.
    if (RoundsUp(tail, (q & 1) != 0))
        ++q;
    Store(out, q, places, IsNegative(*in));
}

// The integer part (toward zero); `floor` adds one to the magnitude of a negative value that
// lost a non-zero fraction.
HRESULT IntegerPart(const DECIMAL* in, DECIMAL* out, bool floor)
{
    const int scale = in->scale;
    if (scale > kMaxScale)
        return E_INVALIDARG;
    // A scale of 0 has no fraction to drop.
    if (scale == 0) {
        CopyValue(in, out);
        return S_OK;
    }
    const u128 m = Mantissa(*in);
    u128 q;
    bool fraction;
    if (scale <= 19) {
        u64 r;
        q = DivModU128By64(m, u64(Pow10(scale)), &r);
        fraction = r != 0;
    } else {
        U256 wide;
        fraction = DivPow10(FromU128(m), scale, false, &wide) != Tail::Zero;
        q = Low128(wide);
    }
    const bool negative = IsNegative(*in);
    // For -2.5 (mantissa 25, scale 1), q = 2 with remainder 5: Fix gives -2, Int gives -3.
    if (floor && negative && fraction)
        ++q;
    Store(out, q, 0, negative);
    return S_OK;
}

}  // namespace

HRESULT WINAPI VarDecRound(LPDECIMAL pdecIn, int cDecimals, LPDECIMAL pdecResult)
{
    if (pdecIn == nullptr || pdecResult == nullptr || cDecimals < 0 || pdecIn->scale > kMaxScale)
        return E_INVALIDARG;
    // Nothing to drop, so the scale stays: 1.25 rounded to 3 places is 1.25 at scale 2, not 1.250.
    if (cDecimals >= pdecIn->scale)
        CopyValue(pdecIn, pdecResult);
    else
        RoundTo(pdecIn, cDecimals, pdecResult);
    return S_OK;
}

HRESULT WINAPI VarDecFix(LPDECIMAL pdecIn, LPDECIMAL pdecResult)
{
    if (pdecIn == nullptr || pdecResult == nullptr)
        return E_INVALIDARG;
    return IntegerPart(pdecIn, pdecResult, false);
}

HRESULT WINAPI VarDecInt(LPDECIMAL pdecIn, LPDECIMAL pdecResult)
{
    if (pdecIn == nullptr || pdecResult == nullptr)
        return E_INVALIDARG;
    return IntegerPart(pdecIn, pdecResult, true);
}

HRESULT WINAPI VarDecNeg(LPDECIMAL pdecIn, LPDECIMAL pdecResult)
{
    if (pdecIn == nullptr || pdecResult == nullptr)
        return E_INVALIDARG;
    CopyValue(pdecIn, pdecResult);
    // Flips only the sign bit; mantissa and scale are kept.
    pdecResult->sign ^= DECIMAL_NEG;
    return S_OK;
}

HRESULT WINAPI VarDecAbs(LPDECIMAL pdecIn, LPDECIMAL pdecResult)
{
    if (pdecIn == nullptr || pdecResult == nullptr)
        return E_INVALIDARG;
    CopyValue(pdecIn, pdecResult);
    pdecResult->sign &= BYTE(~DECIMAL_NEG);
    return S_OK;
}
