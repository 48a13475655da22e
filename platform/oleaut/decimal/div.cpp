// VarDecDiv: the quotient rounded half to even at the widest scale <= 28 that fits 96 bits, then
// written with the fewest digits (no trailing fractional zeros, as the Windows library does).
#include "oleaut/decimal/dec96.h"

using namespace platform::dec;

HRESULT WINAPI VarDecDiv(LPDECIMAL pdecLeft, LPDECIMAL pdecRight, LPDECIMAL pdecResult)
{
    if (pdecLeft == nullptr || pdecRight == nullptr || pdecResult == nullptr)
        return E_INVALIDARG;
    const int s1 = pdecLeft->scale, s2 = pdecRight->scale;
    if (s1 > kMaxScale || s2 > kMaxScale)
        return E_INVALIDARG;
    const u128 m1 = Mantissa(*pdecLeft), m2 = Mantissa(*pdecRight);
    if (m2 == 0)
        return DISP_E_DIVBYZERO;
    const bool negative = IsNegative(*pdecLeft) != IsNegative(*pdecRight);
    if (m1 == 0) {
        Store(pdecResult, 0, 0, negative);
        return S_OK;
    }

    // Q = floor(m1 * 10^e / m2) is the quotient at scale e + s1 - s2. Since
    // Q < 2^(b1 - b2 + 1) * 10^e, the exponent eFit keeps Q below 2^96 and eFit + 1 is at most
    // one digit too many; the scale may not pass 28.
    const int b1 = BitLength(m1), b2 = BitLength(m2);
    const int eFit = ((96 - (b1 - b2 + 1)) * 1233) >> 12;
    const int eMax = kMaxScale + s2 - s1;
    const int e = eFit + 1 < eMax ? eFit + 1 : eMax;
    const int scale = e + s1 - s2;
    if (scale < 0)
        return DISP_E_OVERFLOW;  // even scale 0 would need more than 96 bits

    U256 q;
    u128 rem;
    if (((m1 | m2) >> 64) == 0 && e <= 19) {
        // Numerator below 2^128 and a one-limb divisor: two hardware divisions at most.
        u64 r;
        q = FromU128(DivModU128By64(m1 * u64(Pow10(e)), u64(m2), &r));
        rem = r;
    } else {
        rem = DivMod(MulPow10(m1, e), m2, &q);
    }
    u128 m;
    int s;
    if (!FitWidest(q, scale, kMaxScale, TailOf(rem, m2, false), &m, &s))
        return DISP_E_OVERFLOW;
    StripZeros(&m, &s);
    Store(pdecResult, m, s, negative);
    return S_OK;
}
