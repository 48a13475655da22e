// VarDecCmp and VarDecCmpR8: comparison by exact value; +0 and -0 are equal at any scale.
#include "oleaut/decimal/dec96.h"

using namespace platform::dec;

HRESULT WINAPI VarDecCmp(LPDECIMAL pdecLeft, LPDECIMAL pdecRight)
{
    if (pdecLeft == nullptr || pdecRight == nullptr)
        return E_INVALIDARG;
    const int s1 = pdecLeft->scale, s2 = pdecRight->scale;
    if (s1 > kMaxScale || s2 > kMaxScale)
        return E_INVALIDARG;
    const u128 m1 = Mantissa(*pdecLeft), m2 = Mantissa(*pdecRight);
    const int sign1 = m1 == 0 ? 0 : IsNegative(*pdecLeft) ? -1 : 1;
    const int sign2 = m2 == 0 ? 0 : IsNegative(*pdecRight) ? -1 : 1;
    if (sign1 != sign2)
        return sign1 < sign2 ? VARCMP_LT : VARCMP_GT;
    if (sign1 == 0)
        return VARCMP_EQ;
    int c = s1 == s2 ? (m1 < m2 ? -1 : m1 > m2) : CompareMagnitudes(m1, s1, m2, s2);
    if (sign1 < 0)
        c = -c;
    return c < 0 ? VARCMP_LT : c > 0 ? VARCMP_GT : VARCMP_EQ;
}

// The double is first converted as VarDecFromR8 does (15 significant digits), then compared;
// a double that does not convert (NaN, infinities, 2^96 and beyond) fails as the conversion does.
HRESULT WINAPI VarDecCmpR8(LPDECIMAL pdecLeft, double dblRight)
{
    if (pdecLeft == nullptr)
        return E_INVALIDARG;
    DECIMAL right;
    const HRESULT hr = VarDecFromR8(dblRight, &right);
    if (FAILED(hr))
        return hr;
    return VarDecCmp(pdecLeft, &right);
}
