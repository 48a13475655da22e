// Wide division, rounding to the widest fitting scale, and magnitude comparison.
#include "oleaut/decimal/dec96.h"

namespace platform::dec {

u128 DivMod(const U256& n, u128 d, U256* quotient)
{
    U256 q{};
    const u64 dhi = u64(d >> 64), dlo = u64(d);
    if (dhi == 0) {
        q = n;
        const u64 r = DivideInPlace(&q, dlo);
        *quotient = q;
        return r;
    }

    // Two-limb divisor: Knuth's algorithm D on the numerator shifted so that the divisor's top
    // bit is set; each quotient limb is estimated from the top two limbs and corrected.
    const int s = __builtin_clzll(dhi);
    const u64 d1 = s ? (dhi << s) | (dlo >> (64 - s)) : dhi;
    const u64 d0 = dlo << s;
    u64 u[5];
    u[4] = s ? n.w[3] >> (64 - s) : 0;
    for (int i = 3; i > 0; --i)
        u[i] = s ? (n.w[i] << s) | (n.w[i - 1] >> (64 - s)) : n.w[i];
    u[0] = n.w[0] << s;

    // Quotient limbs at or above the numerator's top limb are zero: no work for them.
    int highest = 4;
    while (highest > 1 && u[highest] == 0)
        --highest;
    for (int j = highest - 1 < 2 ? highest - 1 : 2; j >= 0; --j) {
        // NOLINTNEXTLINE(clang-analyzer-core.UndefinedBinaryOperatorResult): an unsigned shift, defined
        const u128 top = (u128(u[j + 2]) << 64) | u[j + 1];
        u64 qhat;
        u128 rhat;
        if (u[j + 2] >= d1) {
            qhat = ~u64(0);
            rhat = top - u128(qhat) * d1;
        } else {
            u64 r;
            qhat = Div128By64(u[j + 2], u[j + 1], d1, &r);
            rhat = r;
        }
        while ((rhat >> 64) == 0 && u128(qhat) * d0 > ((rhat << 64) | u[j])) {
            --qhat;
            rhat += d1;
        }
        // u[j..j+2] -= qhat * (d1:d0)
        const u128 p0 = u128(qhat) * d0;
        const u128 p1 = u128(qhat) * d1 + (p0 >> 64);
        u64 borrow = 0;
        u64 t = u[j] - u64(p0);
        borrow = u[j] < u64(p0);
        u[j] = t;
        const u64 p1lo = u64(p1);
        t = u[j + 1] - p1lo - borrow;
        borrow = (u[j + 1] < p1lo) || (u[j + 1] - p1lo < borrow);
        u[j + 1] = t;
        const u64 p1hi = u64(p1 >> 64);
        t = u[j + 2] - p1hi - borrow;
        borrow = (u[j + 2] < p1hi) || (u[j + 2] - p1hi < borrow);
        u[j + 2] = t;
        if (borrow) {
            // qhat was one too large: add the divisor back.
            --qhat;
            u128 sum = u128(u[j]) + d0;
            u[j] = u64(sum);
            sum = u128(u[j + 1]) + d1 + u64(sum >> 64);
            u[j + 1] = u64(sum);
            u[j + 2] += u64(sum >> 64);
        }
        q.w[j] = qhat;
    }
    *quotient = q;
    const u128 rem = (u128(u[1]) << 64) | u[0];
    return s ? (rem >> s) | (u128(u[2]) << (128 - s)) : rem;
}

namespace {

// 5^0 .. 5^27, the powers of five below 2^64.
struct Pow5Table {
    u64 v[28];
    constexpr Pow5Table() : v()
    {
        v[0] = 1;
        for (int i = 1; i < 28; ++i)
            v[i] = v[i - 1] * 5;
    }
};
constexpr Pow5Table kPow5{};

// For k = 0..16: the inverse of 5^k modulo 2^128 and a bound:
// x is a multiple of 5^k exactly when x * inverse (mod 2^128) <= (2^128 - 1) / 5^k, and then that
// product is x / 5^k. No division needed.
struct Inverse5Table {
    u128 inverse[17];
    u128 bound[17];
    u64 bound64[17];  // (2^64 - 1) / 5^k: the same test on one limb
    constexpr Inverse5Table() : inverse(), bound(), bound64()
    {
        u128 power = 1;
        for (int k = 0; k <= 16; ++k) {
            u128 x = power;  // Newton's iteration doubles the correct low bits each step
            for (int i = 0; i < 7; ++i)
                x *= 2 - power * x;
            inverse[k] = x;
            bound[k] = ~u128(0) / power;
            bound64[k] = ~u64(0) / u64(power);
            power *= 5;
        }
    }
};
constexpr Inverse5Table kInverse5{};

// For d = 1..38, with a = the bit length of 10^d less one (2^a <= 10^d): the reciprocal
// floor(2^(a + 128) / 10^d), which lies in [2^127, 2^128).
struct Reciprocal10Table {
    u128 reciprocal[39];
    int shift[39];
    constexpr Reciprocal10Table() : reciprocal(), shift()
    {
        for (int d = 1; d <= 38; ++d) {
            const u128 p = Pow10(d);
            int a = 127;
            while ((p >> a) == 0)
                --a;
            // Long division of 2^(a + 128) by 10^d, one bit at a time.
            u128 q = 0, r = 0;
            for (int bit = a + 128; bit >= 0; --bit) {
                r = (r << 1) | (bit == a + 128 ? 1 : 0);
                q <<= 1;
                if (r >= p) {
                    r -= p;
                    q |= 1;
                }
            }
            reciprocal[d] = q;
            shift[d] = a;
        }
    }
};
constexpr Reciprocal10Table kReciprocal10{};

int TrailingZeroBits(u128 m)
{
    const u64 low = u64(m);
    return low != 0 ? __builtin_ctzll(low) : 64 + __builtin_ctzll(u64(m >> 64));
}

}  // namespace

bool DivPow10Wide(const U256& n, int d, u128* quotient, u128* remainder)
{
    // When h = n / 2^a is below 2^127: q = floor(h * reciprocal / 2^128) falls short of the
    // quotient by at most 2 (the error is below n mod 2^a / 10^d + h / 2^128 < 1.5), and the
    // remainder n - q * 10^d, below 3 * 10^d < 2^128, is exact in the low 128 bits.
    const u128 low = Low128(n), high = (u128(n.w[3]) << 64) | n.w[2];
    const int a = kReciprocal10.shift[d];
    if (high == 0 || (high >> a) != 0 || (((low >> a) | (high << (128 - a))) >> 127) != 0)
        return false;
    const u128 h = (low >> a) | (high << (128 - a));
    const u128 p = Pow10(d);
    const U256 wide = Mul128x128(h, kReciprocal10.reciprocal[d]);
    u128 q = (u128(wide.w[3]) << 64) | wide.w[2];
    u128 r = low - q * p;
    for (int i = 0; i < 2; ++i) {
        const bool over = r >= p;
        q += over;
        r -= over ? p : 0;
    }
    *quotient = q;
    *remainder = r;
    return true;
}

Tail DivPow10ByFives(const U256& n, int d, bool sticky, U256* quotient)
{
    const u64 lowBits = n.w[0] & ((u64(1) << d) - 1);
    U256 q;
    for (int i = 0; i < 4; ++i)
        q.w[i] = (n.w[i] >> d) | (i < 3 ? n.w[i + 1] << (63 - d) << 1 : 0);
    u128 r5, p5;
    if (d <= 27) {
        r5 = DivideInPlace(&q, kPow5.v[d]);
        p5 = kPow5.v[d];
    } else {
        const u64 ra = DivideInPlace(&q, kPow5.v[27]);
        const u64 rb = DivideInPlace(&q, kPow5.v[d - 27]);
        r5 = u128(rb) * kPow5.v[27] + ra;
        p5 = u128(kPow5.v[27]) * kPow5.v[d - 27];
    }
    *quotient = q;
    // The remainder R = lowBits + 2^d * r5 against half of 10^d = 2^(d-1) * 5^d: 5^d is odd, so
    // 2 * r5 decides unless it equals 5^d - 1, where lowBits against 2^(d-1) decides.
    const u128 twice = r5 << 1;
    if (twice > p5 - 1)
        return Tail::AboveHalf;
    if (twice < p5 - 1)
        return (r5 | lowBits) != 0 || sticky ? Tail::BelowHalf : Tail::Zero;
    const u64 half = u64(1) << (d - 1);
    if (lowBits != half)
        return lowBits > half ? Tail::AboveHalf : Tail::BelowHalf;
    return sticky ? Tail::AboveHalf : Tail::Half;
}

bool FitWidest(const U256& n, int scale, int ceiling, Tail tail, u128* mantissa, int* resultScale)
{
    int drop = scale > ceiling ? scale - ceiling : 0;
    const int bits = BitLength(n);
    if (bits > 96) {
        // n < 2^bits: about (bits - 96) * log10(2) digits must go; the loop adds one if short.
        const int need = ((bits - 96) * 1233) >> 12;
        if (need > drop)
            drop = need;
    }
    // Callers keep n below 2^200, so drop stays well under 39 digits.
    for (;; ++drop) {
        if (drop > scale)
            return false;
        U256 q = n;
        Tail t = tail;
        if (drop > 0)
            t = DivPow10(n, drop, tail != Tail::Zero, &q);
        if (!Fits128(q))
            continue;
        u128 m = Low128(q);
        if (m > kMax96)
            continue;
        if (RoundsUp(t, (m & 1) != 0))
            ++m;
        if (m > kMax96)
            continue;  // rounded up to 2^96: one digit fewer, rounded again from the exact value
        *mantissa = m;
        *resultScale = scale - drop;
        return true;
    }
}

void StripMoreZeros(u128* mantissa, int* scale)
{
    // 10^z divides m only if 2^z does: with t = min(trailing zero bits, scale), z is the largest
    // count <= t such that 5^z divides m / 2^t. Trying 16, 8, 4, 2 and 1 once each, without
    // branches, finds any count below 32 (at most 28 zeros can go).
    const u128 m = *mantissa;
    const int s = *scale;
    int t = TrailingZeroBits(m);
    if (t > s)
        t = s;
    u128 x = m >> t;
    int z = 0;
    if ((x >> 64) == 0) {
        // One limb (always when t >= 32, as for exact quotients with many zeros): the same search
        // modulo 2^64, where the inverse of 5^k is the low limb of its inverse modulo 2^128.
        u64 y = u64(x);
#pragma GCC unroll 5
        for (int k = 16; k > 0; k >>= 1) {
            const u64 q = y * u64(kInverse5.inverse[k]);
            const u64 keep = u64(0) - u64((q <= kInverse5.bound64[k]) & (z + k <= t));
            y = (q & keep) | (y & ~keep);
            z += k & int(keep);
        }
        x = y;
    } else {
#pragma GCC unroll 5
        for (int k = 16; k > 0; k >>= 1) {
            const u128 q = x * kInverse5.inverse[k];
            // Whether a factor divides is as good as random: selected by a mask, not a branch.
            const u64 keep = u64(0) - u64((q <= kInverse5.bound[k]) & (z + k <= t));
            const u64 lo = (u64(q) & keep) | (u64(x) & ~keep), hi = (u64(q >> 64) & keep) | (u64(x >> 64) & ~keep);
            x = (u128(hi) << 64) | lo;
            z += k & int(keep);
        }
    }
    *mantissa = x << (t - z);
    *scale = s - z;
}

int CompareMagnitudes(u128 m1, int s1, u128 m2, int s2)
{
    if (s1 != s2) {
        const bool leftUp = s1 < s2;
        const u128 low = leftUp ? m1 : m2;
        const int d = leftUp ? s2 - s1 : s1 - s2;
        const u128 other = leftUp ? m2 : m1;
        int c;
        if ((low >> 64) == 0 && d <= 19) {
            const u128 scaled = low * u64(Pow10(d));
            c = scaled < other ? -1 : scaled > other;
        } else {
            const U256 scaled = Mul128x128(low, Pow10(d));
            c = !Fits128(scaled) ? 1 : (Low128(scaled) < other ? -1 : Low128(scaled) > other);
        }
        return leftUp ? c : -c;
    }
    return m1 < m2 ? -1 : m1 > m2;
}

}  // namespace platform::dec
