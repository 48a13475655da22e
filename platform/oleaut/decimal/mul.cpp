// VarDecMul: the exact product of the mantissas at scale s1 + s2, rounded half to even to the
// widest scale <= 28 that fits. Zero products keep the shape Windows gives them (see below).
#include "oleaut/decimal/dec96.h"

using namespace platform::dec;

namespace {

// Every case but the common one of VarDecMul: zeros, scales beyond 28, wide products.
[[gnu::noinline]] HRESULT MulSlow(const DECIMAL* pdecLeft, const DECIMAL* pdecRight, DECIMAL* pdecResult)
{
    const int s1 = pdecLeft->scale, s2 = pdecRight->scale;
    if (s1 > kMaxScale || s2 > kMaxScale)
        return E_INVALIDARG;
    const int scale = s1 + s2;
    const bool negative = IsNegative(*pdecLeft) != IsNegative(*pdecRight);
    const u128 m1 = Mantissa(*pdecLeft), m2 = Mantissa(*pdecRight);

    if (((m1 | m2) >> 32) == 0) {
        // Both mantissas below 2^32: a 64-bit product. Its zeros keep the sign and the scale
        // (at most 28); from scale 48 on, where no product survives, the result is +0.
        const u64 p = u64(m1) * u64(m2);
        if (scale <= kMaxScale) {
            Store(pdecResult, p, scale, negative);
            return S_OK;
        }
        if (scale >= 48) {
            Store(pdecResult, 0, 0, false);
            return S_OK;
        }
        const int drop = scale - kMaxScale;
        u64 rem;
        u64 q = Div128By64(0, p, u64(Pow10(drop)), &rem);
        if (RoundsUp(TailOf(rem, Pow10(drop), false), (q & 1) != 0))
            ++q;
        Store(pdecResult, q, kMaxScale, negative);
        return S_OK;
    }

    if (m1 == 0 || m2 == 0) {
        // A zero times a mantissa of 2^32 or more is +0 at scale 0, whatever the signs.
        Store(pdecResult, 0, 0, false);
        return S_OK;
    }

    const U256 product = Mul128x128(m1, m2);
    u128 m, rem;
    if (scale > kMaxScale && DivPow10Wide(product, scale - kMaxScale, &m, &rem)) {
        // The common wide product: rounded at scale 28, half to even without branches (a tie
        // breaks as often one way as the other); done when that fits.
        const u128 half = Pow10(scale - kMaxScale) >> 1;
        m += (rem > half) | ((rem == half) & u64(m));
        if (m <= kMax96) {
            Store(pdecResult, m, kMaxScale, negative);
            return S_OK;
        }
    }
    int s;
    if (!FitWidest(product, scale, kMaxScale, Tail::Zero, &m, &s))
        return DISP_E_OVERFLOW;
    // A product that rounds away entirely is a zero at scale 28 with the product's sign.
    Store(pdecResult, m, s, negative);
    return S_OK;
}

}  // namespace

HRESULT WINAPI VarDecMul(LPDECIMAL pdecLeft, LPDECIMAL pdecRight, LPDECIMAL pdecResult)
{
    if (pdecLeft == nullptr || pdecRight == nullptr || pdecResult == nullptr)
        return E_INVALIDARG;
    // The common case: one-limb mantissas whose product fits at scale s1 + s2 <= 28.
    const int scale = pdecLeft->scale + pdecRight->scale;
    const u128 m1 = Mantissa(*pdecLeft), m2 = Mantissa(*pdecRight);
    if (((m1 | m2) >> 64) == 0 && scale <= kMaxScale) {
        const u128 p = u128(u64(m1)) * u64(m2);
        // A zero product is +0 at scale 0 when a mantissa reaches 2^32 (MulSlow).
        if (p <= kMax96 && (p != 0 || ((m1 | m2) >> 32) == 0)) {
            Store(pdecResult, p, scale, IsNegative(*pdecLeft) != IsNegative(*pdecRight));
            return S_OK;
        }
    }
    return MulSlow(pdecLeft, pdecRight, pdecResult);
}
