// VarDecDiv: the quotient rounded half to even at the widest scale <= 28 that fits 96 bits, then
// written with the fewest digits (no trailing fractional zeros, as the Windows library does).
#include "oleaut/decimal/dec96.h"

using namespace platform::dec;

namespace {

// Division of a three-limb number by a normalised two-limb divisor through its reciprocal
// (Moeller and Granlund, "Improved division by invariant integers", 2011, algorithms 5 and 6):
// one hardware division makes the reciprocal, each quotient limb then costs three products.
struct Divisor2 {
    u64 d1, d0;  // d1 has its top bit set
    u64 v;       // floor((2^192 - 1) / (d1:d0)) - 2^64
};

Divisor2 Reciprocal(u128 d)
{
    const u64 d1 = u64(d >> 64), d0 = u64(d);
    u64 unused;
    u64 v = Div128By64(~d1, ~u64(0), d1, &unused);  // floor((2^128 - 1) / d1) - 2^64
    // The corrections go either way about as often: masks and counts, not branches.
    u64 p = d1 * v + d0;
    const u64 carry = p < d0;
    const u64 twice = carry & (p >= d1);
    v -= carry + twice;
    p -= (d1 & (u64(0) - carry)) + (d1 & (u64(0) - twice));
    const u128 t = u128(v) * d0;
    const u64 t1 = u64(t >> 64), t0 = u64(t);
    p += t1;
    const u64 carry2 = p < t1;
    v -= carry2 + (carry2 & ((p > d1) | ((p == d1) & (t0 >= d0))));
    return Divisor2{d1, d0, v};
}

// (u2:u1:u0) / (d1:d0) for (u2:u1) < (d1:d0): one quotient limb, the remainder in *rem.
inline u64 Div3By2(u64 u2, u64 u1, u64 u0, const Divisor2& d, u128* rem)
{
    const u128 dd = (u128(d.d1) << 64) | d.d0;
    const u128 q = u128(d.v) * u2 + ((u128(u2) << 64) | u1);
    u64 q1 = u64(q >> 64);
    const u64 q0 = u64(q);
    const u64 r1 = u1 - q1 * d.d1;
    u128 r = ((u128(r1) << 64) | u0) - u128(q1) * d.d0 - dd;
    // Taken about half the time: a mask rather than a branch.
    const u64 over = u64(0) - u64(u64(r >> 64) >= q0);
    q1 += 1 + over;
    r += (u128(d.d1 & over) << 64) | (d.d0 & over);
    if (r >= dd) [[unlikely]] {
        ++q1;
        r -= dd;
    }
    *rem = r;
    return q1;
}

// n / d for n < d * 2^96, so that the quotient fits 96 bits; the remainder in *rem.
inline u128 Quotient96(const U256& n, u128 d, u128* rem)
{
    if ((d >> 64) == 0) {
        // One-limb divisor: n < d * 2^96 < 2^160 and its top limb is below d. Two hardware
        // divisions here are faster than a reciprocal, which would cost one of its own.
        u64 r;
        const u64 hi = Div128By64(n.w[2], n.w[1], u64(d), &r);
        const u64 lo = Div128By64(r, n.w[0], u64(d), &r);
        *rem = r;
        return (u128(hi) << 64) | lo;
    }
    // Two-limb divisor below 2^96: shifted left by s >= 32 so that its top bit is set; the
    // numerator, shifted alike, stays below 2^224.
    const int s = __builtin_clzll(u64(d >> 64));
    const Divisor2 dn = Reciprocal(d << s);
    const u64 u3 = n.w[2] >> (64 - s);
    const u64 u2 = (n.w[2] << s) | (n.w[1] >> (64 - s));
    const u64 u1 = (n.w[1] << s) | (n.w[0] >> (64 - s));
    const u64 u0 = n.w[0] << s;
    u128 r;
    const u64 hi = Div3By2(u3, u2, u1, dn, &r);
    const u64 lo = Div3By2(u64(r >> 64), u64(r), u0, dn, &r);
    *rem = r >> s;
    return (u128(hi) << 64) | lo;
}

// Whether a fraction of at most 96 bits ends in 0. A rounded quotient seldom does, so this is
// tested whole before anything is done about it (StripZeros first asks for the last bit, which
// is 0 half the time). As 2^32 = 1 (mod 5), m = (sum of its three 32-bit words) (mod 5), a sum
// below 2^34 that is a multiple of 5 exactly when its product with 5^-1 mod 2^64 is at most
// (2^64 - 1) / 5: one product.
inline bool EndsInZero(u128 m, int scale)
{
    const u64 lo = u64(m), words = (lo & 0xFFFFFFFF) + (lo >> 32) + u64(m >> 64);
    return (scale != 0) & ((lo & 1) == 0) & (words * 0xCCCCCCCCCCCCCCCD <= ~u64(0) / 5);
}

// For k = 0..27: the inverse of 5^k modulo 2^64 and (2^64 - 1) / 5^k. x is a multiple of 5^k
// exactly when x * inverse (mod 2^64) is at most that bound, and the product is then x / 5^k.
struct Fives64 {
    u64 inverse[28];
    u64 bound[28];
    constexpr Fives64() : inverse(), bound()
    {
        u64 power = 1;
        for (int k = 0; k < 28; ++k) {
            u64 x = power;  // Newton's iteration doubles the correct low bits each step
            for (int i = 0; i < 6; ++i)
                x *= 2 - power * x;
            inverse[k] = x;
            bound[k] = ~u64(0) / power;
            power *= 5;
        }
    }
};
constexpr Fives64 kFives64{};

// StripZeros for a non-zero one-limb mantissa, as an exact quotient has. The zeros that go,
// at most t = min(trailing zero bits, scale), are z = 4a + b: the largest z <= t for which 5^z
// divides m / 2^t. All candidates 4a (a = 1..6, 5^27 being the last power below 2^64) are tried
// at once, then all b = 1..3 from the chosen one: two short chains of selections, no branch.
inline void StripZeros64(u64* mantissa, int* scale)
{
    const u64 m = *mantissa;
    const int s = *scale;
    const int bits = __builtin_ctzll(m);
    const int t = bits < s ? bits : s;
    const u64 x = m >> t;
    // Masks rather than conditions, which the compiler would turn into branches.
    u64 y = x;
    int z = 0;
#pragma GCC unroll 6
    for (int k = 4; k <= 24; k += 4) {
        const u64 q = x * kFives64.inverse[k];
        const u64 keep = u64(0) - u64((q <= kFives64.bound[k]) & (k <= t));
        y = (q & keep) | (y & ~keep);
        z = (k & int(keep)) | (z & ~int(keep));
    }
    u64 w = y;
    int zb = 0;
#pragma GCC unroll 3
    for (int k = 1; k <= 3; ++k) {
        const u64 q = y * kFives64.inverse[k];
        const u64 keep = u64(0) - u64((q <= kFives64.bound[k]) & (z + k <= t));
        w = (q & keep) | (w & ~keep);
        zb = (k & int(keep)) | (zb & ~int(keep));
    }
    z += zb;
    *mantissa = w << (t - z);
    *scale = s - z;
}

// The rare ends of a division, out of line so that the common path keeps its mantissa in
// registers. A rounded mantissa (below 2^96) loses its trailing fractional zeros. A quotient that
// was rounded and ends in 0 mostly ends in one: that one goes by m / 10 = (m / 2) * 5^-1 mod
// 2^128, and only a quotient with more (an exact one such as 2 at scale 28 has 28) goes on to
// StripMoreZeros. A quotient that rounds to zero loses them all.
[[gnu::noinline]] void StoreStripped(DECIMAL* pdecResult, u128 m, int s, bool negative)
{
    constexpr u128 kInverse5 = (u128(0xCCCCCCCCCCCCCCCC) << 64) | 0xCCCCCCCCCCCCCCCD;
    if (m == 0) {
        s = 0;
    } else if (EndsInZero(m, s)) {
        m = (m >> 1) * kInverse5;
        --s;
        if (EndsInZero(m, s))
            StripMoreZeros(&m, &s);
    }
    Store(pdecResult, m, s, negative);
}

// A quotient of 2^96 - 1 at scale s that rounds up: one digit fewer, rounded again from the
// exact value (2^96 - 1 and the part below it, `tail`).
[[gnu::noinline]] HRESULT StoreOneDigitFewer(DECIMAL* pdecResult, int s, Tail tail, bool negative)
{
    u128 m;
    if (!FitWidest(FromU128(kMax96), s, kMaxScale, tail, &m, &s))
        return DISP_E_OVERFLOW;
    StoreStripped(pdecResult, m, s, negative);
    return S_OK;
}

// Stores the quotient m at scale s, rounded half to even by its remainder: up when
// 2 * rem > divisor, or equal and m is odd (divisor < 2^127, so 2 * rem does not overflow).
[[gnu::always_inline]] inline HRESULT StoreRounded(u128 m, u128 rem, u128 divisor, int s, bool negative,
                                                   DECIMAL* pdecResult)
{
    const bool up = (rem << 1) + (u64(m) & 1) > divisor;
    if (up && m == kMax96) [[unlikely]]
        return StoreOneDigitFewer(pdecResult, s, TailOf(rem, divisor, false), negative);
    m += up;
    if (EndsInZero(m, s)) [[unlikely]]
        StoreStripped(pdecResult, m, s, negative);
    else
        Store(pdecResult, m, s, negative);
    return S_OK;
}

// One-limb operands: Q(e) = q1 * 10^e2 + q2, where q1 = floor(m1 * 10^e1 / d) and q2 holds the
// last e2 <= 19 digits, each one hardware division. Q(e) < 10 * 2^96, so q1 < 2^37 when e2 = 19
// and m1 * 10^e1 < 2^102. An exact first step ends the work.
HRESULT DivideNarrow(u64 m1, u64 d, int e, int eMin, int scaleOffset, bool negative, DECIMAL* pdecResult)
{
    const int e1 = e > 19 ? e - 19 : 0, e2 = e - e1;
    const u128 n1 = u128(m1) * Pow10(e1);
    u64 r;
    const u64 q1 = Div128By64(u64(n1 >> 64), u64(n1), d, &r);
    if (r == 0 && e1 >= eMin) {
        u64 exact = q1;
        int s = e1 + scaleOffset;
        StripZeros64(&exact, &s);
        Store(pdecResult, exact, s, negative);
        return S_OK;
    }
    const u64 p2 = u64(Pow10(e2));
    const u128 n2 = u128(r) * p2;
    u64 r2;
    const u64 q2 = Div128By64(u64(n2 >> 64), u64(n2), d, &r2);
    const u128 full = u128(q1) * p2 + q2;
    // One digit too many (then e2 >= 1): the last digit joins the remainder, which is then
    // one of 10 * d.
    const bool over = full > kMax96;
    if (over && e == eMin)
        return DISP_E_OVERFLOW;
    const u64 q2Short = q2 / 10, digit = q2 - q2Short * 10;
    const u128 shorter = u128(q1) * u64(Pow10(e2 > 0 ? e2 - 1 : 0)) + q2Short;
    const u128 m = over ? shorter : full;
    const u128 rem = over ? u128(digit) * d + r2 : u128(r2);
    const u128 divisor = over ? u128(d) * 10 : u128(d);
    return StoreRounded(m, rem, divisor, e - int(over) + scaleOffset, negative, pdecResult);
}

// Operands of which one or both have a second limb.
HRESULT DivideWide(u128 m1, u128 m2, int e, int eMin, int scaleOffset, bool negative, DECIMAL* pdecResult)
{
    // Q(e) fits 96 bits exactly when m1 * 10^e < m2 * 2^96 (both sides below 2^195).
    U256 n = MulPow10(m1, e);
    if (n.w[3] != 0 || ((u128(n.w[2]) << 64) | n.w[1]) >= (m2 << 32)) {
        if (e == eMin)
            return DISP_E_OVERFLOW;
        --e;
        n = MulPow10(m1, e);
    }
    u128 rem;
    const u128 m = Quotient96(n, m2, &rem);
    return StoreRounded(m, rem, m2, e + scaleOffset, negative, pdecResult);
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

    // Q(e) = floor(m1 * 10^e / m2) is the quotient at scale e + scaleOffset. Since
    // Q < 2^(b1 - b2 + 1) * 10^e, at e = eFit it stays below 2^96; one digit more may still fit,
    // two never do. The scale may not pass 28, nor fall below 0.
    const int b1 = BitLength(m1), b2 = BitLength(m2);
    const int eFit = ((96 - (b1 - b2 + 1)) * 1233) >> 12;
    const int eMax = kMaxScale + s2 - s1;
    const int eMin = s2 - s1;
    if (eFit + 1 < eMin)
        return DISP_E_OVERFLOW;  // even scale 0 needs more than 96 bits
    // The digit beyond eFit first; when Q(e) does not fit 96 bits, one digit fewer always does.
    int e = eFit + 1 < eMax ? eFit + 1 : eMax;
    if (((m1 | m2) >> 64) == 0)
        return DivideNarrow(u64(m1), u64(m2), e, eMin, s1 - s2, negative, pdecResult);
    return DivideWide(m1, m2, e, eMin, s1 - s2, negative, pdecResult);
}
