// VarDecAdd and VarDecSub: the operand with the smaller scale is brought to the other's scale by
// one multiplication by a power of ten; a sum that no longer fits 96 bits loses as few
// fractional digits as needed, rounded half to even.
#include "oleaut/decimal/dec96.h"

namespace platform::dec {
namespace {

U256 Add(const U256& a, u128 b)
{
    U256 r;
    u128 s = u128(a.w[0]) + u64(b);
    r.w[0] = u64(s);
    s = u128(a.w[1]) + u64(b >> 64) + u64(s >> 64);
    r.w[1] = u64(s);
    s = u128(a.w[2]) + u64(s >> 64);
    r.w[2] = u64(s);
    r.w[3] = a.w[3] + u64(s >> 64);
    return r;
}

// a - b for a >= b.
U256 Sub(const U256& a, u128 b)
{
    U256 r;
    const u128 lo = Low128(a);
    r.w[0] = u64(lo - b);
    r.w[1] = u64((lo - b) >> 64);
    const u64 borrow = lo < b;
    r.w[2] = a.w[2] - borrow;
    r.w[3] = a.w[3] - (a.w[2] < borrow);
    return r;
}

// The sign of a zero sum of two zero operands with different scales (seen from Windows):
// the smaller scale's sign when the scales differ by up to 9, the larger scale's beyond.
bool SignOfZeros(bool smallScaleNeg, bool largeScaleNeg, int scaleGap)
{
    return scaleGap > 9 ? largeScaleNeg : smallScaleNeg;
}

HRESULT StoreWide(const U256& magnitude, int scale, bool negative, DECIMAL* out)
{
    u128 m;
    int s;
    if (!FitWidest(magnitude, scale, scale, Tail::Zero, &m, &s))
        return DISP_E_OVERFLOW;
    Store(out, m, s, negative);
    return S_OK;
}

// Every case: validation, wide sums, zero signs.
[[gnu::noinline]] HRESULT AddSlow(const DECIMAL* left, const DECIMAL* right, bool subtract, DECIMAL* out)
{
    const int s1 = left->scale, s2 = right->scale;
    if (s1 > kMaxScale || s2 > kMaxScale)
        return E_INVALIDARG;
    const bool n1 = IsNegative(*left);
    const bool n2 = IsNegative(*right) != subtract;
    const u128 m1 = Mantissa(*left), m2 = Mantissa(*right);

    if (s1 == s2) {
        if (n1 == n2) {
            const u128 sum = m1 + m2;
            if (sum <= kMax96) {
                Store(out, sum, s1, n1);
                return S_OK;
            }
            return StoreWide(FromU128(sum), s1, n1, out);
        }
        // An exact zero takes the left operand's sign.
        if (m1 >= m2)
            Store(out, m1 - m2, s1, n1);
        else
            Store(out, m2 - m1, s1, n2);
        return S_OK;
    }

    // Name the operands by scale: `low` is brought up to `high`'s scale.
    const bool leftLow = s1 < s2;
    const u128 lowM = leftLow ? m1 : m2, highM = leftLow ? m2 : m1;
    const bool lowNeg = leftLow ? n1 : n2, highNeg = leftLow ? n2 : n1;
    const int scale = leftLow ? s2 : s1;
    const int gap = leftLow ? s2 - s1 : s1 - s2;

    if ((lowM | highM) == 0) {
        Store(out, 0, scale, lowNeg == highNeg ? lowNeg : SignOfZeros(lowNeg, highNeg, gap));
        return S_OK;
    }

    // Most scaled operands fit 128 bits (a short value beside a full one: 0.5 + 0.3333...); the
    // sum then needs no 256-bit rounding.
    u128 scaled;
    bool narrow = true;
    if ((lowM >> 64) == 0 && gap <= 19) {
        scaled = lowM * u64(Pow10(gap));
    } else {
        const U256 wide = Mul128x128(lowM, Pow10(gap));
        narrow = Fits128(wide);
        scaled = Low128(wide);
    }
    if (narrow) {
        if (lowNeg == highNeg) {
            u128 sum;
            if (!__builtin_add_overflow(scaled, highM, &sum)) {
                if (sum <= kMax96) {
                    Store(out, sum, scale, lowNeg);
                    return S_OK;
                }
                return StoreWide(FromU128(sum), scale, lowNeg, out);
            }
        } else {
            // A zero difference takes the sign of the operand with the smaller scale.
            const bool lowWins = scaled >= highM;
            const u128 diff = lowWins ? scaled - highM : highM - scaled;
            const bool negative = lowWins ? lowNeg : highNeg;
            if (diff <= kMax96) {
                Store(out, diff, scale, negative);
                return S_OK;
            }
            return StoreWide(FromU128(diff), scale, negative, out);
        }
    }

    const U256 wide = Mul128x128(lowM, Pow10(gap));
    if (lowNeg == highNeg)
        return StoreWide(Add(wide, highM), scale, lowNeg, out);
    if (!Fits128(wide) || Low128(wide) >= highM)
        return StoreWide(Sub(wide, highM), scale, lowNeg, out);
    Store(out, highM - Low128(wide), scale, highNeg);
    return S_OK;
}

// Operands of different scales, or one-limb operands whose sum does not fit one word. When the
// operands are not both zero and the one with the smaller scale (the left one on equal scales),
// brought to the other's scale, stays below 2^128, a sum that fits 96 bits is stored without the
// 256-bit rounding of AddSlow: 0.5 + 0.3333... takes this way, and so do two full operands one
// of which lost a trailing zero when it was read (scales 27 and 28). Everything else goes to
// AddSlow.
template <bool subtract>
[[gnu::noinline]] HRESULT AddScaled(const DECIMAL* left, const DECIMAL* right, DECIMAL* out)
{
    const unsigned w1 = left->signscale, w2 = right->signscale ^ (subtract ? 0x8000u : 0u);
    const bool leftLow = (w1 & 0xFF) <= (w2 & 0xFF);
    const DECIMAL& lowOperand = leftLow ? *left : *right;
    const DECIMAL& highOperand = leftLow ? *right : *left;
    const unsigned lowWord = leftLow ? w1 : w2, highWord = leftLow ? w2 : w1;
    const u128 high = Mantissa(highOperand);
    const u64 lowLimb = lowOperand.Lo64, highLimb = lowOperand.Hi32;
    if ((highWord & 0xFF) > kMaxScale || (lowLimb | highLimb | high) == 0)
        return AddSlow(left, right, subtract, out);
    // (highLimb:lowLimb) * (p1:p0) with highLimb < 2^32 and p1 < 2^30 (10^28 < 2^94): the middle
    // products' sum stays below 2^97, and the product fits 128 bits only without highLimb * p1.
    const u128 power = Pow10(int(highWord & 0xFF) - int(lowWord & 0xFF));
    const u64 p0 = u64(power), p1 = u64(power >> 64);
    const u128 lowPart = u128(lowLimb) * p0;
    const u128 middle = u128(lowLimb) * p1 + u128(highLimb) * p0;
    u128 scaled;
    if (((highLimb * p1) | u64(middle >> 64)) != 0 || __builtin_add_overflow(lowPart, u128(u64(middle)) << 64, &scaled))
        return AddSlow(left, right, subtract, out);
    const bool same = ((lowWord ^ highWord) & 0x8000) == 0;
    const bool lowWins = scaled >= high;
    u128 r;
    if (!same)
        r = lowWins ? scaled - high : high - scaled;
    else if (__builtin_add_overflow(scaled, high, &r))
        return AddSlow(left, right, subtract, out);
    if (r > kMax96)
        return AddSlow(left, right, subtract, out);
    // A zero difference takes the sign of the operand with the smaller scale.
    const unsigned sign = (same || lowWins ? lowWord : highWord) & 0x8000;
    out->Lo64 = u64(r);
    out->Hi32 = ULONG(u64(r >> 64));
    out->signscale = USHORT(sign | (highWord & 0xFF));
    return S_OK;
}

// For each gap between two scales up to 28: the power of ten that brings the smaller scale to the
// larger, and the largest mantissa whose product with it stays below 2^62. Beyond 10^19 the power
// does not fit a word and the limit is 0, so that only a zero passes (whose product is zero).
struct OneWordScaling {
    u64 power[kMaxScale + 1];
    u64 limit[kMaxScale + 1];
    constexpr OneWordScaling() : power(), limit()
    {
        for (int gap = 0; gap <= kMaxScale; ++gap) {
            power[gap] = gap <= 19 ? u64(Pow10(gap)) : 0;
            limit[gap] = gap <= 19 ? ((u64(1) << 62) - 1) / u64(Pow10(gap)) : 0;
        }
    }
};
constexpr OneWordScaling kOneWordScaling{};

// Both mantissas below 2^64, not both zero. The usual case, both below 2^62 once the one with the
// smaller scale (the left one on equal scales) is brought to the other's scale, is summed in one
// signed word; the rest goes to AddScaled. One copy for each operation, so that the
// subtraction's sign inversion costs nothing.
template <bool subtract>
[[gnu::noinline]] HRESULT AddOneLimb(const DECIMAL* left, const DECIMAL* right, DECIMAL* out)
{
    // Signs and scales as the operands' sign-and-scale words, the right one's sign inverted to
    // subtract: fewer values to keep in registers.
    const unsigned w1 = left->signscale, w2 = right->signscale ^ (subtract ? 0x8000u : 0u);
    // The operands named by scale through masks rather than a branch: the small mixes alternate
    // unpredictably between a larger left and a larger right scale.
    const unsigned leftLow = -unsigned((w1 & 0xFF) <= (w2 & 0xFF));
    const unsigned lowWord = (w1 & leftLow) | (w2 & ~leftLow), highWord = w1 ^ w2 ^ lowWord;
    if ((highWord & 0xFF) > kMaxScale)
        return E_INVALIDARG;  // the larger scale is out of range
    const unsigned gap = (highWord & 0xFF) - (lowWord & 0xFF);
    const u64 l1 = left->Lo64, l2 = right->Lo64, lowMask = u64(0) - (leftLow & 1);
    const u64 low = (l1 & lowMask) | (l2 & ~lowMask), high = l1 ^ l2 ^ low;
    if ((low > kOneWordScaling.limit[gap]) | ((high >> 62) != 0))
        return AddScaled<subtract>(left, right, out);
    // Both below 2^62, so that even their sum fits 63 bits: a signed sum whose sign picks the
    // result's, with no branch on which operand is larger (that follows the scales, as
    // unpredictably). A zero difference takes the sign of the operand with the smaller scale.
    const u64 scaled = low * kOneWordScaling.power[gap];
    const bool same = ((lowWord ^ highWord) & 0x8000) == 0;
    const int64_t sum = int64_t(scaled) + (same ? int64_t(high) : -int64_t(high));
    const int64_t negative = sum >> 63;
    out->Lo64 = u64((sum ^ negative) - negative);
    out->Hi32 = 0;
    out->signscale = USHORT(((negative != 0 ? highWord : lowWord) & 0x8000) | (highWord & 0xFF));
    return S_OK;
}

// Operands that are not both one-limb, or both zero: equal scales (the usual case of full
// operands) are summed here, other scales go to AddScaled. Sign and scale travel together as the
// operands' sign-and-scale words, the right one's sign inverted to subtract: equal words are a
// sum, words that differ in the sign alone a difference.
template <bool subtract>
[[gnu::always_inline]] inline HRESULT AddEqualScales(const DECIMAL* left, const DECIMAL* right, DECIMAL* out)
{
    const unsigned w1 = left->signscale & 0x80FFu;
    const unsigned w2 = (right->signscale ^ (subtract ? 0x8000u : 0u)) & 0x80FFu;
    if (((w1 ^ w2) & 0xFF) != 0)
        return AddScaled<subtract>(left, right, out);
    if ((w1 & 0xFF) > kMaxScale)
        return AddSlow(left, right, subtract, out);
    const u64 l1 = left->Lo64, l2 = right->Lo64, h1 = left->Hi32, h2 = right->Hi32;
    if (w1 == w2) {
        u64 low;
        const u64 high = h1 + h2 + u64(__builtin_add_overflow(l1, l2, &low));
        if ((high >> 32) != 0)
            return AddSlow(left, right, subtract, out);
        out->Lo64 = low;
        out->Hi32 = ULONG(high);
        out->signscale = USHORT(w1);
        return S_OK;
    }
    // A difference of equal scales always fits. Its high word, in 64 bits, is negative when the
    // right operand wins. A zero difference takes the left operand's sign.
    u64 low;
    const u64 high = h1 - h2 - u64(__builtin_sub_overflow(l1, l2, &low));
    if (int64_t(high) >= 0) {
        out->Lo64 = low;
        out->Hi32 = ULONG(high);
        out->signscale = USHORT(w1);
    } else {
        out->Lo64 = u64(0) - low;
        out->Hi32 = ULONG(u64(0) - high - u64(low != 0));
        out->signscale = USHORT(w2);
    }
    return S_OK;
}

// The common cases: one-limb mantissas at any scales in AddOneLimb, equal scales in
// AddEqualScales, a one-limb mantissa brought to a larger scale in AddScaled; everything else goes
// to AddSlow from there.
template <bool subtract>
[[gnu::always_inline]] inline HRESULT AddSigned(const DECIMAL* left, const DECIMAL* right, DECIMAL* out)
{
    if ((left->Hi32 | right->Hi32) == 0 && (left->Lo64 | right->Lo64) != 0)
        return AddOneLimb<subtract>(left, right, out);
    return AddEqualScales<subtract>(left, right, out);
}

}  // namespace
}  // namespace platform::dec

using namespace platform::dec;

HRESULT WINAPI VarDecAdd(LPDECIMAL pdecLeft, LPDECIMAL pdecRight, LPDECIMAL pdecResult)
{
    if ((pdecLeft == nullptr) | (pdecRight == nullptr) | (pdecResult == nullptr))
        return E_INVALIDARG;
    return AddSigned<false>(pdecLeft, pdecRight, pdecResult);
}

HRESULT WINAPI VarDecSub(LPDECIMAL pdecLeft, LPDECIMAL pdecRight, LPDECIMAL pdecResult)
{
    if ((pdecLeft == nullptr) | (pdecRight == nullptr) | (pdecResult == nullptr))
        return E_INVALIDARG;
    return AddSigned<true>(pdecLeft, pdecRight, pdecResult);
}
