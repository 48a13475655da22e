// The 96-bit core of the decimal engine: mantissas as unsigned __int128, powers of ten, wide
// products and quotients, and rounding an exact value to the widest scale that still fits.
//
// A DECIMAL is (-1)^sign * mantissa / 10^scale with mantissa < 2^96 and scale 0..28. Every
// operation computes its exact result (or a quotient with its remainder), then rounds half to
// even, everything below the kept digit acting as a sticky bit. Nothing here allocates.
#pragma once

#include <oleauto.h>

#include <cassert>
#include <cstdint>

namespace platform::dec {

using u64 = uint64_t;
using u128 = unsigned __int128;

constexpr int kMaxScale = 28;
constexpr u128 kMax96 = (u128(1) << 96) - 1;

// 10^0 .. 10^38, the powers of ten that fit 128 bits.
struct Pow10Table {
    u128 v[39];
    constexpr Pow10Table() : v()
    {
        v[0] = 1;
        for (int i = 1; i < 39; ++i)
            v[i] = v[i - 1] * 10;
    }
};
inline constexpr Pow10Table kPow10{};
inline constexpr u128 Pow10(int k)
{
    return kPow10.v[k];
}

inline u128 Mantissa(const DECIMAL& d)
{
    return (u128(d.Hi32) << 64) | d.Lo64;
}
inline bool IsNegative(const DECIMAL& d)
{
    return (d.sign & DECIMAL_NEG) != 0;
}
// A scale of at most 28 and no sign bit but DECIMAL_NEG: what every conversion out of a decimal
// requires, whatever the mantissa.
inline bool IsWellFormed(const DECIMAL& d)
{
    return d.scale <= kMaxScale && (d.sign & ~DECIMAL_NEG) == 0;
}

// Writes a result. wReserved is left alone: it is the vt field when the decimal sits in a VARIANT.
// Scale and sign go in one store of their common word, which the next operation reads whole: a
// load spanning two narrower stores waits until they reach the cache.
inline void Store(DECIMAL* out, u128 mantissa, int scale, bool negative)
{
    // Every result passes here, rounded to fit: a wider mantissa would be cut to its low 96 bits.
    assert(mantissa <= kMax96 && scale >= 0 && scale <= kMaxScale);
    out->Lo64 = u64(mantissa);
    out->Hi32 = ULONG(u64(mantissa >> 64));  // NOLINT(clang-analyzer-core.UndefinedBinaryOperatorResult): unsigned
    out->signscale = USHORT(unsigned(BYTE(scale)) | unsigned(negative ? DECIMAL_NEG : 0) << 8);
}

inline int BitLength(u128 x)
{
    const u64 hi = u64(x >> 64);
    if (hi != 0)
        return 128 - __builtin_clzll(hi);
    const u64 lo = u64(x);
    return lo == 0 ? 0 : 64 - __builtin_clzll(lo);
}

// (hi:lo) / d for hi < d, one hardware division.
inline u64 Div128By64(u64 hi, u64 lo, u64 d, u64* rem)
{
#if defined(__x86_64__)
    u64 q, r;
    __asm__("divq %4" : "=a"(q), "=d"(r) : "a"(lo), "d"(hi), "rm"(d) : "cc");
    *rem = r;
    return q;
#else
    const u128 n = (u128(hi) << 64) | lo;
    *rem = u64(n % d);
    return u64(n / d);
#endif
}

// u128 / u64 with the remainder: at most two hardware divisions.
inline u128 DivModU128By64(u128 n, u64 d, u64* rem)
{
    const u64 hi = u64(n >> 64), lo = u64(n);
    u64 r;
    const u64 qhi = hi < d ? 0 : Div128By64(0, hi, d, &r);
    if (hi >= d)
        return (u128(qhi) << 64) | Div128By64(r, lo, d, rem);
    return Div128By64(hi, lo, d, rem);
}

// A 256-bit unsigned integer, least significant limb first.
struct U256 {
    u64 w[4];
};

inline U256 Mul128x128(u128 a, u128 b)
{
    const u64 a0 = u64(a), a1 = u64(a >> 64), b0 = u64(b), b1 = u64(b >> 64);
    const u128 p00 = u128(a0) * b0, p01 = u128(a0) * b1, p10 = u128(a1) * b0, p11 = u128(a1) * b1;
    U256 r;
    r.w[0] = u64(p00);
    const u128 mid = (p00 >> 64) + u64(p01) + u64(p10);
    r.w[1] = u64(mid);
    const u128 high = (mid >> 64) + (p01 >> 64) + (p10 >> 64) + p11;
    r.w[2] = u64(high);
    r.w[3] = u64(high >> 64);
    return r;
}

inline bool Fits128(const U256& x)
{
    return (x.w[2] | x.w[3]) == 0;
}
inline u128 Low128(const U256& x)
{
    return (u128(x.w[1]) << 64) | x.w[0];
}
inline U256 FromU128(u128 x)
{
    return U256{{u64(x), u64(x >> 64), 0, 0}};
}

inline int BitLength(const U256& x)
{
    for (int i = 3; i >= 0; --i)
        if (x.w[i] != 0)
            return 64 * i + 64 - __builtin_clzll(x.w[i]);
    return 0;
}

// m * 10^e for e <= 56, kept to 256 bits (callers stay far below that).
inline U256 MulPow10(u128 m, int e)
{
    if (e <= 38)
        return Mul128x128(m, Pow10(e));
    const U256 t = Mul128x128(m, Pow10(38));
    const u64 f = u64(Pow10(e - 38));
    U256 r;
    u128 carry = 0;
    for (int i = 0; i < 4; ++i) {
        const u128 p = u128(t.w[i]) * f + carry;
        r.w[i] = u64(p);
        carry = p >> 64;
    }
    return r;
}

// n / d in place for a one-limb divisor, skipping leading zero limbs; returns the remainder.
inline u64 DivideInPlace(U256* n, u64 d)
{
    int top = 3;
    while (top > 0 && n->w[top] == 0)
        --top;
    u64 r = 0;
    if (top > 0 && n->w[top] < d) {
        // The top limb is the first remainder: one division fewer.
        r = n->w[top];
        n->w[top] = 0;
        --top;
    }
    for (int i = top; i >= 0; --i)
        n->w[i] = Div128By64(r, n->w[i], d, &r);
    return r;
}

// n / d and n % d for a divisor below 2^128 (long division by 64-bit limbs).
u128 DivMod(const U256& n, u128 d, U256* quotient);

// How the discarded part compares with half a unit of the last kept digit.
enum class Tail { Zero, BelowHalf, Half, AboveHalf };

inline bool RoundsUp(Tail tail, bool odd)
{
    return tail == Tail::AboveHalf || (tail == Tail::Half && odd);
}

// Compares a remainder with half its divisor; `sticky` says something non-zero lies below it.
inline Tail TailOf(u128 rem, u128 divisor, bool sticky)
{
    if (rem == 0)
        return sticky ? Tail::BelowHalf : Tail::Zero;
    const u128 twice = rem << 1;  // divisor < 2^127, so no overflow
    if (twice < divisor)
        return Tail::BelowHalf;
    if (twice > divisor)
        return Tail::AboveHalf;
    return sticky ? Tail::AboveHalf : Tail::Half;
}

// n / 10^d for 1 <= d <= 38 and a numerator of three or four limbs, through a reciprocal of
// 10^d; false (nothing written) unless n < 2^127 * 2^floor(log2(10^d)) and n >= 2^128.
bool DivPow10Wide(const U256& n, int d, u128* quotient, u128* remainder);

// n / 10^d for 1 <= d <= 38 as (n / 2^d) / 5^d: a shift and one-limb hardware divisions. Returns
// how the remainder compares with half of 10^d; `sticky` says something non-zero lies below n.
Tail DivPow10ByFives(const U256& n, int d, bool sticky, U256* quotient);

// n / 10^d for 1 <= d <= 38, as DivPow10ByFives. A numerator of three or four limbs would take
// two or three hardware divisions per power of five: DivPow10Wide, when it applies, takes none.
inline Tail DivPow10(const U256& n, int d, bool sticky, U256* quotient)
{
    if ((n.w[2] | n.w[3]) != 0) {
        u128 q, r;
        if (DivPow10Wide(n, d, &q, &r)) {
            *quotient = FromU128(q);
            return TailOf(r, Pow10(d), sticky);
        }
    }
    return DivPow10ByFives(n, d, sticky, quotient);
}

// Rounds the exact value (n + t) / 10^scale, where t in [0, 1) is described by `tail`, to the
// largest scale <= ceiling whose mantissa fits 96 bits. False when even scale 0 does not fit.
bool FitWidest(const U256& n, int scale, int ceiling, Tail tail, u128* mantissa, int* resultScale);

// StripZeros once the last digit is known to be a fractional zero.
void StripMoreZeros(u128* mantissa, int* scale);

// Removes trailing zeros of the fraction: the fewest digits that represent the same value.
// Most values end in a digit other than 0: one multiplication settles them (m is a multiple of
// 10 when it is even and (m / 2) * 5^-1 mod 2^128 is at most (2^128 - 1) / 5).
inline void StripZeros(u128* mantissa, int* scale)
{
    const u128 m = *mantissa;
    if (m == 0) {
        *scale = 0;
        return;
    }
    constexpr u128 kInverse5 = (u128(0xCCCCCCCCCCCCCCCC) << 64) | 0xCCCCCCCCCCCCCCCD;
    constexpr u128 kFifth = (u128(0x3333333333333333) << 64) | 0x3333333333333333;
    if (*scale != 0 && (m & 1) == 0 && (m >> 1) * kInverse5 <= kFifth)
        StripMoreZeros(mantissa, scale);
}

// Compares two magnitudes m1 / 10^s1 and m2 / 10^s2: -1, 0 or 1.
int CompareMagnitudes(u128 m1, int s1, u128 m2, int s2);

}  // namespace platform::dec
