// VarDecDiv: the quotient rounded half to even at the widest scale <= 28 that fits 96 bits, then
// written with the fewest digits (no trailing fractional zeros, as the Windows library does).
#include "oleaut/decimal/dec96.h"

using namespace platform::dec;

namespace {

// floor(x / m) for a quotient known to be below 10 (x < 10 * m, m < 2^97): estimated in double
// precision and corrected.
double ToDouble(u128 x) { return double(u64(x >> 64)) * 18446744073709551616.0 + double(u64(x)); }

u64 SmallQuotient(u128 x, u128 m)
{
    u64 d = u64(ToDouble(x) / ToDouble(m));
    if (d > 9)
        d = 9;
    while (u128(d) * m > x)
        --d;
    while (x - u128(d) * m >= m)
        ++d;
    return d;
}

}  // namespace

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
    // Q < 2^(b1 - b2 + 1) * 10^e, at e = eFit it stays below 2^96; one digit more may still fit,
    // two never do. The scale may not pass 28, nor fall below 0.
    const int b1 = BitLength(m1), b2 = BitLength(m2);
    const int eFit = ((96 - (b1 - b2 + 1)) * 1233) >> 12;
    const int eMax = kMaxScale + s2 - s1;
    const int eMin = s2 - s1;
    if (eFit + 1 < eMin)
        return DISP_E_OVERFLOW;  // even scale 0 needs more than 96 bits
    int e = eFit < eMax ? eFit : eMax;
    if (e < eMin)
        e = eMin;

    u128 q, rem;
    if (((m1 | m2) >> 64) == 0) {
        // One-limb operands: the numerator has at most three limbs, each one hardware division.
        U256 n = e <= 19 ? FromU128(m1 * u64(Pow10(e))) : MulPow10(m1, e);
        rem = DivideInPlace(&n, u64(m2));
        q = Low128(n);
    } else {
        U256 wide;
        rem = DivMod(MulPow10(m1, e), m2, &wide);
        if (!Fits128(wide)) {
            u128 m;
            int s;
            if (!FitWidest(wide, e + s1 - s2, kMaxScale, TailOf(rem, m2, false), &m, &s))
                return DISP_E_OVERFLOW;
            StripZeros(&m, &s);
            Store(pdecResult, m, s, negative);
            return S_OK;
        }
        q = Low128(wide);
    }
    if (rem != 0 && e < eMax && q <= kMax96 / 10) {
        // One more digit, when it fits.
        const u128 x = rem * 10;
        u64 unused;
        const u64 digit = (m2 >> 64) == 0 ? u64(DivModU128By64(x, u64(m2), &unused)) : SmallQuotient(x, m2);
        const u128 extended = q * 10 + digit;
        if (extended <= kMax96) {
            q = extended;
            rem = x - u128(digit) * m2;
            ++e;
        }
    }
    u128 m = q;
    int s = e + s1 - s2;
    const Tail tail = TailOf(rem, m2, false);
    if (m > kMax96 || (RoundsUp(tail, (m & 1) != 0) && m == kMax96)) {
        if (!FitWidest(FromU128(m), s, kMaxScale, tail, &m, &s))
            return DISP_E_OVERFLOW;
    } else if (RoundsUp(tail, (m & 1) != 0)) {
        ++m;
    }
    StripZeros(&m, &s);
    Store(pdecResult, m, s, negative);
    return S_OK;
}
