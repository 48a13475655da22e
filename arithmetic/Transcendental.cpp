// Square root, exponential, logarithms and power, computed with the library's decimal operations
// only: two Newton steps from a double-precision seed for the square root and the logarithm, a
// Taylor series with reduction by ln 2 for the exponential.
#include "Transcendental.h"

#include "ArithmeticObject.h"
#include "DecimalConstants.h"
#include "NumbrelIds.h"
#include "OperandRule.h"
#include "ReportError.h"

#include <cmath>

namespace {

// e^66.5 is about 7.596e28, just below the largest decimal.
constexpr double ExponentBound = 66.5;
// The series ends once a term no longer shows at 28 places.
constexpr double SeriesThreshold = 1e-28;
// Each step roughly doubles the correct digits of the double-precision seed.
constexpr int NewtonSteps = 2;

bool IsNegative(const DECIMAL& value)
{
    return (value.sign & DECIMAL_NEG) != 0;
}

HRESULT RefuseNegativeRoot()
{
    return ReportError(CLSID_Arithmetic, "Sqrt(): Argument cannot be negative", GUID_NULL, 0);
}

// sqrt(a): the seed from the double square root, then x = (x + a / x) / 2, twice. The test is
// on the sign flag alone, so -0 is refused as well; +0 is answered before the first step,
// which would divide by the zero seed.
HRESULT SquareRoot(DECIMAL* a, DECIMAL* result)
{
    if (IsNegative(*a))
        return RefuseNegativeRoot();
    const HRESULT isZero = VarDecCmpR8(a, 0.0);
    if (isZero == VARCMP_EQ) {
        *result = MakeDecimal(0, 0, 0, 0);
        return S_OK;
    }

    DECIMAL half = MakeDecimal(1, 0, 0, 5);

    double seed = 0.0;
    HRESULT hr = VarR8FromDec(a, &seed);
    if (FAILED(hr))
        return hr;
    seed = std::sqrt(seed);
    DECIMAL x{};
    hr = VarDecFromR8(seed, &x);
    if (FAILED(hr))
        return hr;

    for (int step = 0; step < NewtonSteps; ++step) {
        DECIMAL t{};
        hr = VarDecDiv(a, &x, &t);
        if (FAILED(hr))
            return hr;
        hr = VarDecAdd(&x, &t, &t);
        if (FAILED(hr))
            return hr;
        hr = VarDecMul(&half, &t, &x);
        if (FAILED(hr))
            return hr;
    }
    *result = x;
    return S_OK;
}

}  // namespace

// e^v = 2^k e^r with k the nearest integer to v / ln 2 and r = v - k ln 2 (|r| <= about 0.35);
// e^r is summed as 1 + r + r^2/2 + ... until a term vanishes at 28 places.
HRESULT ComputeExp(DECIMAL* argument, DECIMAL* result)
{
    DECIMAL magnitude{};
    HRESULT hr = VarDecAbs(argument, &magnitude);
    if (FAILED(hr))
        return hr;
    if (VarDecCmpR8(&magnitude, ExponentBound) == VARCMP_GT)
        return ReportError(CLSID_Arithmetic, "Exp(): Argument too large", GUID_NULL, 0);
    if (VarDecCmpR8(&magnitude, 0.0) == VARCMP_EQ) {
        *result = ConstOne;
        return S_OK;
    }

    DECIMAL k{};
    hr = VarDecDiv(argument, AsOperand(ConstLn2), &k);
    if (FAILED(hr))
        return hr;
    hr = VarDecRound(&k, 0, &k);
    if (FAILED(hr))
        return hr;

    DECIMAL r{};
    hr = VarDecMul(&k, AsOperand(ConstLn2), &r);
    if (FAILED(hr))
        return hr;
    hr = VarDecSub(argument, &r, &r);
    if (FAILED(hr))
        return hr;

    DECIMAL term{};
    hr = VarDecMul(&r, &r, &term);
    if (FAILED(hr))
        return hr;
    hr = VarDecDiv(&term, AsOperand(ConstTwo), &term);
    if (FAILED(hr))
        return hr;

    DECIMAL sum{};
    hr = VarDecAdd(AsOperand(ConstOne), &r, &sum);
    if (FAILED(hr))
        return hr;
    hr = VarDecAdd(&sum, &term, &sum);
    if (FAILED(hr))
        return hr;

    DECIMAL n = ConstTwo;
    do {
        hr = VarDecAdd(&n, AsOperand(ConstOne), &n);
        if (FAILED(hr))
            return hr;
        hr = VarDecMul(&term, &r, &term);
        if (FAILED(hr))
            return hr;
        hr = VarDecDiv(&term, &n, &term);
        if (FAILED(hr))
            return hr;
        hr = VarDecAdd(&sum, &term, &sum);
        if (FAILED(hr))
            return hr;
        hr = VarDecAbs(&term, &magnitude);
        if (FAILED(hr))
            return hr;
    } while (VarDecCmpR8(&magnitude, SeriesThreshold) != VARCMP_LT);

    // k is an integer of scale 0, so its low 32 bits are its magnitude: at most 96 here.
    const ULONG count = k.Lo32;
    for (ULONG i = 0; i < count; ++i) {
        if (IsNegative(k))
            hr = VarDecDiv(&sum, AsOperand(ConstTwo), &sum);
        else
            hr = VarDecMul(&sum, AsOperand(ConstTwo), &sum);
        if (FAILED(hr))
            return hr;
    }
    *result = sum;
    return S_OK;
}

// The root of e^y = v by y = y + v e^(-y) - 1, twice, from the double logarithm as the seed.
// ComputeExp is always given a value without the sign flag; its refusal ends the logarithm.
HRESULT ComputeLog(DECIMAL* argument, DECIMAL* result)
{
    if (VarDecCmpR8(argument, 0.0) != VARCMP_GT)
        return ReportError(CLSID_Arithmetic, "Log(): Zero or negative used as argument", GUID_NULL, 0);

    double seed = 0.0;
    HRESULT hr = VarR8FromDec(argument, &seed);
    if (FAILED(hr))
        return hr;
    seed = std::log(seed);
    DECIMAL y{};
    hr = VarDecFromR8(seed, &y);
    if (FAILED(hr))
        return hr;

    for (int step = 0; step < NewtonSteps; ++step) {
        DECIMAL t{};
        if (IsNegative(y)) {
            hr = VarDecNeg(&y, &t);
            if (FAILED(hr))
                return hr;
            hr = ComputeExp(&t, &t);
            if (FAILED(hr))
                return hr;
            hr = VarDecMul(argument, &t, &t);
        } else {
            hr = ComputeExp(&y, &t);
            if (FAILED(hr))
                return hr;
            hr = VarDecDiv(argument, &t, &t);
        }
        if (FAILED(hr))
            return hr;
        hr = VarDecSub(&t, AsOperand(ConstOne), &t);
        if (FAILED(hr))
            return hr;
        hr = VarDecAdd(&t, &y, &y);
        if (FAILED(hr))
            return hr;
    }
    *result = y;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE ArithmeticObject::Sqrt(VARIANT Input, BSTR* Result)
{
    return ApplyToOperand(&Input, localeId, Result, SquareRoot);
}

HRESULT STDMETHODCALLTYPE ArithmeticObject::Exp(VARIANT Input, BSTR* Result)
{
    return ApplyToOperand(&Input, localeId, Result, ComputeExp);
}

HRESULT STDMETHODCALLTYPE ArithmeticObject::Log(VARIANT Input, BSTR* Result)
{
    return ApplyToOperand(&Input, localeId, Result, ComputeLog);
}

HRESULT STDMETHODCALLTYPE ArithmeticObject::Log10(VARIANT Input, BSTR* Result)
{
    return ApplyToOperand(&Input, localeId, Result, [](DECIMAL* operand, DECIMAL* value) {
        const HRESULT hr = ComputeLog(operand, value);
        if (FAILED(hr))
            return hr;
        return VarDecDiv(value, AsOperand(ConstLn10), value);
    });
}

// x is converted before y and both are NULL-tested first (the operand rule); their domain
// errors are those of ComputeLog and ComputeExp.
HRESULT STDMETHODCALLTYPE ArithmeticObject::Power(VARIANT x, VARIANT y, BSTR* Result)
{
    return ApplyToOperands(&x, &y, localeId, Result, [](DECIMAL* base, DECIMAL* exponent, DECIMAL* value) {
        HRESULT hr = ComputeLog(base, value);
        if (FAILED(hr))
            return hr;
        hr = VarDecMul(exponent, value, value);
        if (FAILED(hr))
            return hr;
        return ComputeExp(value, value);
    });
}
