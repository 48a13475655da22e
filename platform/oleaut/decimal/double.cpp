// Conversions between decimals and binary floating point: VarDecFromR8 and VarDecFromR4 keep
// 15 and 7 significant digits, computed with double arithmetic step by step exactly as the
// Windows library does, so that every rounding (and every tie) lands where it lands there.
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

bool IsWellFormed(const DECIMAL& d) { return d.scale <= kMaxScale && (d.sign & ~DECIMAL_NEG) == 0; }

}  // namespace

HRESULT WINAPI VarDecFromR8(DOUBLE dblIn, DECIMAL* pdecOut)
{
    if (pdecOut == nullptr)
        return E_INVALIDARG;
    u64 bits;
    memcpy(&bits, &dblIn, sizeof bits);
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
HRESULT WINAPI VarDecFromDate(DATE dateIn, DECIMAL* pdecOut) { return VarDecFromR8(dateIn, pdecOut); }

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
