// Conversions between decimals and binary floating point: VarDecFromR8 and VarDecFromR4 keep
// 15 and 7 significant digits, computed with double arithmetic step by step exactly as the
// Windows library does, so that every rounding (and every tie) lands where it lands there.
//
// FromBinary follows those steps for every value. On x86-64 the doubles of the common range
// (2^-44 <= |x| < 2^49) take a quicker route to the same steps, where only integers ending in zero
// take a branch of their own: the power of ten comes from a table indexed by the exponent, the
// roundings to an integer are additions, and trailing zeros are found by multiplications with
// inverses of powers of five.
#include "oleaut/decimal/dec96.h"

#include <cstring>

using namespace platform::dec;

namespace {

// The doubles nearest 10^0 .. 10^28.
constexpr double kPow10Double[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,
                                   1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19,
                                   1e20, 1e21, 1e22, 1e23, 1e24, 1e25, 1e26, 1e27, 1e28};

struct DigitsRule {
    int digits;         // significant digits kept
    double upper;       // 10^digits
    double lower;       // 10^(digits - 1)
    int maxTrim;        // most trailing zeros removed
    int firstTrimStep;  // largest power of ten tried when removing them
};
constexpr DigitsRule kDouble{15, 1e15, 1e14, 14, 8};
constexpr DigitsRule kFloat{7, 1e7, 1e6, 6, 4};

// |x| with e such that |x| < 2^e, rounded to the rule's digits.
HRESULT FromBinary(double magnitude, int e, bool negative, const DigitsRule& rule, DECIMAL* out)
{
    if (e < -94) {
        Store(out, 0, 0, false);
        return S_OK;
    }
    if (e > 96)
        return DISP_E_OVERFLOW;
    // An estimate of the power of ten that brings the value to `digits` integer digits.
    int p = rule.digits - 1 - ((e * 19728) >> 16);
    double y = magnitude;
    if (p >= 0) {
        if (p > kMaxScale)
            p = kMaxScale;
        y *= kPow10Double[p];
    } else if (p != -1 || y >= rule.upper) {
        y /= kPow10Double[-p];
    } else {
        p = 0;
    }
    // The data decides these steps, so they are selected rather than branched on.
    const bool oneMore = y < rule.lower && p < kMaxScale;
    y = oneMore ? y * 10 : y;
    p += oneMore;
    u64 n = u64(int64_t(y));  // y < 10^16
    const double fraction = y - double(n);
    n += (fraction > 0.5) | ((fraction == 0.5) & ((n & 1) != 0));
    if (n == 0) {
        Store(out, 0, 0, false);
        return S_OK;
    }
    if (p < 0) {
        const u128 m = u128(n) * Pow10(-p);  // below 10^38: no wrap
        if (m > kMax96)
            return DISP_E_OVERFLOW;
        Store(out, m, 0, negative);
        return S_OK;
    }
    // Trailing zeros go, by powers of ten tried once each, largest first.
    int budget = p < rule.maxTrim ? p : rule.maxTrim;
    const auto trim = [&](int k, u64 power) {
        const u64 q = n / power;
        const bool take = k <= budget && q * power == n;
        n = take ? q : n;
        p -= take ? k : 0;
        budget -= take ? k : 0;
    };
    if (rule.firstTrimStep == 8)
        trim(8, 100000000);
    trim(4, 10000);
    trim(2, 100);
    trim(1, 10);
    Store(out, n, p, negative);
    return S_OK;
}

#if defined(__x86_64__) && defined(__GNUC__)
#define NUMBREL_QUICK_DOUBLE_TO_DECIMAL 1

// The exponents e (|x| < 2^e) for which the estimate p lies in 0..27. There y needs no division,
// p is never clamped at 28, and y lies in [5 * 10^13, 10^15), so the mantissa is never 0.
constexpr int kQuickFirstExponent = -43;
constexpr int kQuickLastExponent = 49;

struct QuickScaling {
    double factor;  // the double nearest 10^p
    int64_t p;
};

struct QuickScalingTable {
    QuickScaling entry[kQuickLastExponent - kQuickFirstExponent + 1];
    constexpr QuickScalingTable() : entry()
    {
        for (int e = kQuickFirstExponent; e <= kQuickLastExponent; ++e) {
            const int p = kDouble.digits - 1 - ((e * 19728) >> 16);
            entry[e - kQuickFirstExponent] = {kPow10Double[p], p};
        }
    }
};
constexpr QuickScalingTable kQuickScaling{};

// 5^-k modulo 2^64, by Newton's iteration (every odd number is its own inverse modulo 8, and
// each step doubles the number of correct low bits).
constexpr u64 InverseOfFivePower(int k)
{
    u64 f = 1;
    for (int i = 0; i < k; ++i)
        f *= 5;
    u64 x = f;
    for (int i = 0; i < 5; ++i)
        x *= 2 - f * x;
    return x;
}

// Keeps the compiler from fusing a product with the sum that follows it: each step of the rule
// rounds on its own.
inline double Rounded(double v)
{
    __asm__("" : "+x"(v));
    return v;
}

// The bits of v + 2^52, for 0 <= v < 2^52. The sum lies in [2^52, 2^53), where the doubles are the
// integers, so the addition rounds v to an integer, half to even, and the bits beyond those of
// 2^52 are that integer.
constexpr u64 kBitsOfTwo52 = 0x4330000000000000;
inline u64 BitsWithTwo52Added(double v)
{
    const double sum = Rounded(v) + 4503599627370496.0;
    u64 bits;
    memcpy(&bits, &sum, sizeof bits);
    return bits;
}

// Divides n by 10^k when 10^k divides it, and counts: removed = 2 * removed + (1 if it did).
// For n = 10^k * q, n * 5^-k is 2^k * q modulo 2^64, so its rotation right by k bits is q, at most
// (2^64 - 1) / 10^k; for any other n the rotation exceeds that (its low bits come out on top, or
// the product is no multiple of 5^k).
template <int k>
inline void RemoveZerosIfThere(u64& n, u64& removed)
{
    static constexpr u64 kBound = ~u64(0) / u64(Pow10(k)) + 1;
    u64 q = n * InverseOfFivePower(k);
    q = (q >> k) | (q << (64 - k));
    __asm__("cmp %[bound], %[q]\n\t"
            "cmovb %[q], %[n]\n\t"
            "adc %[removed], %[removed]"
            : [n] "+r"(n), [removed] "+r"(removed)
            : [q] "r"(q), [bound] "m"(kBound)
            : "cc");
}

// VarDecFromR8 for |x| in [2^-44, 2^49); false for the other values, which FromBinary takes.
inline bool FromDoubleQuickly(double x, u64 bits, DECIMAL* out)
{
    // The biased exponent times the size of an entry comes straight from the bits.
    static_assert(sizeof(QuickScaling) == 16);
    const u64 offset = ((bits >> 48) & 0x7FF0) - (1022 + kQuickFirstExponent) * sizeof(QuickScaling);
    if (offset > (kQuickLastExponent - kQuickFirstExponent) * sizeof(QuickScaling))
        return false;
    const QuickScaling& scaling = kQuickScaling.entry[offset / sizeof(QuickScaling)];
    // Steps 3 to 5: y = |x| * 10^p; when y < 10^14, y * 10 and one more place; then y rounded to
    // an integer. Both roundings are made, and the comparison picks one.
    const double y = Rounded(__builtin_fabs(x) * scaling.factor);
    u64 n = BitsWithTwo52Added(y);
    const u64 tenfold = BitsWithTwo52Added(y * 10);
    int64_t p = scaling.p;
    __asm__("comisd %[lower], %[y]\n\t"
            "cmovb %[tenfold], %[n]\n\t"
            "adc $0, %[p]"
            : [n] "+r"(n), [p] "+r"(p)
            : [y] "x"(y), [lower] "xm"(kDouble.lower), [tenfold] "r"(tenfold)
            : "cc");
    n ^= kBitsOfTwo52;
    // Step 6: n lies in [5 * 10^13, 10^15]; its trailing zeros go, at most min(p, 14) of them.
    // All are removed, by 8, 4, 2 and 1 at a time; those past that budget are put back (only
    // integers ending in zero, and 10^15, have more).
    const int64_t budget = p < kDouble.maxTrim ? p : kDouble.maxTrim;
    u64 removed = 0;
    RemoveZerosIfThere<8>(n, removed);
    RemoveZerosIfThere<4>(n, removed);
    RemoveZerosIfThere<2>(n, removed);
    RemoveZerosIfThere<1>(n, removed);
    if (int64_t(removed) > budget) [[unlikely]] {
        n *= u64(Pow10(int(removed - budget)));
        removed = budget;
    }
    out->Lo64 = n;
    out->Hi32 = 0;
    out->scale = BYTE(p - int64_t(removed));
    out->sign = BYTE(bits >> 56) & DECIMAL_NEG;
    return true;
}
#endif

// The low 64 bits as a double, rounded to nearest; from 2^63 on a tie rounds away from zero,
// as the reference conversion does (0x8E87D874190A3400 becomes 0x8E87D874190A3800).
double LowToDouble(u64 low)
{
    if ((low >> 63) == 0)
        return double(int64_t(low));
    const u64 kept = (low >> 11) + ((low >> 10) & 1);
    return double(kept) * 2048.0;
}

// A decimal's value as the Windows library computes it: the 96-bit mantissa as a double,
// divided by the double nearest 10^scale.
double ToDouble(const DECIMAL& d)
{
    const double mantissa = LowToDouble(d.Lo64) + double(d.Hi32) * 18446744073709551616.0;
    const double value = mantissa / kPow10Double[d.scale];
    return IsNegative(d) ? -value : value;
}

}  // namespace

HRESULT WINAPI VarDecFromR8(DOUBLE dblIn, DECIMAL* pdecOut)
{
    if (pdecOut == nullptr)
        return E_INVALIDARG;
    u64 bits;
    memcpy(&bits, &dblIn, sizeof bits);
#ifdef NUMBREL_QUICK_DOUBLE_TO_DECIMAL
    if (FromDoubleQuickly(dblIn, bits, pdecOut))
        return S_OK;
#endif
    const int e = int((bits >> 52) & 0x7FF) - 1022;
    return FromBinary(dblIn < 0 ? -dblIn : dblIn, e, (bits >> 63) != 0, kDouble, pdecOut);
}

HRESULT WINAPI VarDecFromR4(FLOAT fltIn, DECIMAL* pdecOut)
{
    if (pdecOut == nullptr)
        return E_INVALIDARG;
    uint32_t bits;
    memcpy(&bits, &fltIn, sizeof bits);
    const int e = int((bits >> 23) & 0xFF) - 126;
    const double widened = fltIn;
    return FromBinary(widened < 0 ? -widened : widened, e, (bits >> 31) != 0, kFloat, pdecOut);
}

// A date is its double (days since 30 December 1899, time as the fraction).
HRESULT WINAPI VarDecFromDate(DATE dateIn, DECIMAL* pdecOut)
{
    return VarDecFromR8(dateIn, pdecOut);
}

HRESULT WINAPI VarR8FromDec(DECIMAL* pdecIn, DOUBLE* pdblOut)
{
    if (pdecIn == nullptr || pdblOut == nullptr || !IsWellFormed(*pdecIn))
        return E_INVALIDARG;
    *pdblOut = ToDouble(*pdecIn);
    return S_OK;
}

HRESULT WINAPI VarR4FromDec(DECIMAL* pdecIn, FLOAT* pfltOut)
{
    if (pdecIn == nullptr || pfltOut == nullptr || !IsWellFormed(*pdecIn))
        return E_INVALIDARG;
    *pfltOut = float(ToDouble(*pdecIn));
    return S_OK;
}
