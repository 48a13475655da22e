// Conversions between decimals and integers, booleans and currency. Decimals become integers
// rounded half to even; a value out of the target's range is DISP_E_OVERFLOW.
#include "oleaut/decimal/dec96.h"

using namespace platform::dec;

namespace {

HRESULT FromSigned(LONG64 value, DECIMAL* out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    // Negating in unsigned arithmetic gives the magnitude of every LONG64, including INT64_MIN,
    // whose magnitude 2^63 has no signed form; -5 becomes 5 with the sign set.
    const u64 magnitude = value < 0 ? 0 - u64(value) : u64(value);
    Store(out, magnitude, 0, value < 0);
    return S_OK;
}

HRESULT FromUnsigned(ULONG64 value, DECIMAL* out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    Store(out, value, 0, false);
    return S_OK;
}

// |in| * 10^shift rounded half to even to an integer (shift 0 for integers, 4 for currency).
HRESULT RoundedMagnitude(const DECIMAL* in, int shift, u128* magnitude)
{
    if (in == nullptr || !IsWellFormed(*in))
        return E_INVALIDARG;
    // Subtracting the shift multiplies by 10^shift: 1.23456 (mantissa 123456, scale 5) with shift
    // 4 leaves scale 1, which the division below turns into 12345 remainder 6.
    const u128 m = Mantissa(*in);
    const int scale = in->scale - shift;
    if (scale <= 0) {
        *magnitude = m * u64(Pow10(-scale));  // shift <= 4: no overflow of 128 bits
        return S_OK;
    }
    U256 q;
    // The remainder's tail against 10^scale decides the rounding, and the quotient's low bit
    // breaks ties: 2.5 stays 2, 3.5 becomes 4, and 12345 remainder 6 becomes 12346.
    const u128 rem = DivMod(FromU128(m), Pow10(scale), &q);
    u128 r = Low128(q);
    if (RoundsUp(TailOf(rem, Pow10(scale), false), (r & 1) != 0))
        ++r;
    *magnitude = r;
    return S_OK;
}

// The rounded value as a signed integer within [-(limit + 1), limit].
HRESULT ToSigned(const DECIMAL* in, int shift, u64 limit, LONG64* out)
{
    u128 m;
    const HRESULT hr = RoundedMagnitude(in, shift, &m);
    if (FAILED(hr))
        return hr;
    const bool negative = IsNegative(*in);
    // A negative value may reach one past the limit, so INT16 accepts a magnitude of 32768
    // (-32768) but not 32769.
    if (m > u128(limit) + (negative ? 1 : 0))
        return DISP_E_OVERFLOW;
    *out = negative ? LONG64(0 - u64(m)) : LONG64(u64(m));
    return S_OK;
}

}  // namespace

HRESULT WINAPI VarDecFromUI1(BYTE bIn, DECIMAL* pdecOut)
{
    return FromUnsigned(bIn, pdecOut);
}
HRESULT WINAPI VarDecFromI2(SHORT uiIn, DECIMAL* pdecOut)
{
    return FromSigned(uiIn, pdecOut);
}
HRESULT WINAPI VarDecFromI4(LONG lIn, DECIMAL* pdecOut)
{
    return FromSigned(lIn, pdecOut);
}
HRESULT WINAPI VarDecFromI8(LONG64 i64In, DECIMAL* pdecOut)
{
    return FromSigned(i64In, pdecOut);
}
HRESULT WINAPI VarDecFromI1(CHAR cIn, DECIMAL* pdecOut)
{
    // Going through signed char reads CHAR as signed whatever the platform's char is, so 0xFF
    // becomes -1.
    return FromSigned(static_cast<signed char>(cIn), pdecOut);
}
HRESULT WINAPI VarDecFromUI2(USHORT uiIn, DECIMAL* pdecOut)
{
    return FromUnsigned(uiIn, pdecOut);
}
HRESULT WINAPI VarDecFromUI4(ULONG ulIn, DECIMAL* pdecOut)
{
    return FromUnsigned(ulIn, pdecOut);
}
HRESULT WINAPI VarDecFromUI8(ULONG64 ui64In, DECIMAL* pdecOut)
{
    return FromUnsigned(ui64In, pdecOut);
}

// Every negative boolean is true, VARIANT_TRUE: -1. Positive values keep their value.
HRESULT WINAPI VarDecFromBool(VARIANT_BOOL boolIn, DECIMAL* pdecOut)
{
    return FromSigned(boolIn < 0 ? VARIANT_TRUE : boolIn, pdecOut);
}

// Currency is a 64-bit count of ten-thousandths: the decimal keeps all four places.
HRESULT WINAPI VarDecFromCy(CY cyIn, DECIMAL* pdecOut)
{
    if (pdecOut == nullptr)
        return E_INVALIDARG;
    // The same unsigned negation as FromSigned; scale 4 keeps the ten-thousandths, so int64 12345
    // is 1.2345.
    const u64 magnitude = cyIn.int64 < 0 ? 0 - u64(cyIn.int64) : u64(cyIn.int64);
    Store(pdecOut, magnitude, 4, cyIn.int64 < 0);
    return S_OK;
}

HRESULT WINAPI VarCyFromDec(DECIMAL* pdecIn, CY* pcyOut)
{
    if (pcyOut == nullptr)
        return E_INVALIDARG;
    LONG64 v;
    // Shift 4 rounds to ten-thousandths before the INT64 range check, so 1.23456 becomes the count
    // 12346.
    const HRESULT hr = ToSigned(pdecIn, 4, INT64_MAX, &v);
    if (SUCCEEDED(hr))
        pcyOut->int64 = v;
    return hr;
}

HRESULT WINAPI VarI2FromDec(DECIMAL* pdecIn, SHORT* psOut)
{
    if (psOut == nullptr)
        return E_INVALIDARG;
    LONG64 v;
    const HRESULT hr = ToSigned(pdecIn, 0, INT16_MAX, &v);
    // The range check in ToSigned has already bounded v to the SHORT range, so this narrowing is
    // exact.
    if (SUCCEEDED(hr))
        *psOut = SHORT(v);
    return hr;
}

HRESULT WINAPI VarI4FromDec(DECIMAL* pdecIn, LONG* plOut)
{
    if (plOut == nullptr)
        return E_INVALIDARG;
    LONG64 v;
    const HRESULT hr = ToSigned(pdecIn, 0, INT32_MAX, &v);
    if (SUCCEEDED(hr))
        *plOut = LONG(v);
    return hr;
}

HRESULT WINAPI VarI8FromDec(DECIMAL* pdecIn, LONG64* pi64Out)
{
    if (pi64Out == nullptr)
        return E_INVALIDARG;
    // ToSigned writes only on success, so a failed conversion leaves the caller's value unchanged.
    return ToSigned(pdecIn, 0, INT64_MAX, pi64Out);
}

HRESULT WINAPI VarUI4FromDec(DECIMAL* pdecIn, ULONG* pulOut)
{
    if (pulOut == nullptr)
        return E_INVALIDARG;
    u128 m;
    const HRESULT hr = RoundedMagnitude(pdecIn, 0, &m);
    if (FAILED(hr))
        return hr;
    // A negative value that rounds to zero, such as -0.4, gives 0; -0.6 rounds to magnitude 1 and
    // is an overflow.
    if (m > UINT32_MAX || (IsNegative(*pdecIn) && m != 0))
        return DISP_E_OVERFLOW;
    *pulOut = ULONG(m);
    return S_OK;
}

HRESULT WINAPI VarBoolFromDec(DECIMAL* pdecIn, VARIANT_BOOL* pboolOut)
{
    if (pdecIn == nullptr || pboolOut == nullptr || !IsWellFormed(*pdecIn))
        return E_INVALIDARG;
    *pboolOut = Mantissa(*pdecIn) != 0 ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}
