"""Exact values of the Arithmetic object's transcendental members, for checking their results.

Computed with Python's decimal module at 60 significant digits; the values used are exact to at
least 50. A DECIMAL holds at most 28 places and a mantissa below 2^96, so a result can be no
finer than its "unit in the last place": 10^-s for the largest such scale s of its magnitude.
"""
from decimal import Decimal, localcontext

MANTISSA_LIMIT = 2**96
PRECISION = 60


def exact(function, x, y=None):
    """The value of function (a member name) at the decimal text x (and y for Power)."""
    with localcontext() as context:
        context.prec = PRECISION
        x = Decimal(x)
        if function == "Sqrt":
            return x.sqrt()
        if function == "Exp":
            return x.exp()
        if function == "Log":
            return x.ln()
        if function == "Log10":
            return x.ln() / Decimal(10).ln()
        if function == "Power":
            return (Decimal(y) * x.ln()).exp()
    raise ValueError(function)


def finest_scale(value):
    """The largest scale 0..28 at which value, rounded, still fits a DECIMAL mantissa."""
    for scale in range(28, -1, -1):
        if abs(value.scaleb(scale).to_integral_value()) < MANTISSA_LIMIT:
            return scale
    raise OverflowError(value)


def unit_in_last_place(value):
    return Decimal(1).scaleb(-finest_scale(value))


def nearest_decimal_text(value):
    """value rounded half to even to the finest DECIMAL of its magnitude, as fixed-point text."""
    with localcontext() as context:
        context.prec = PRECISION
        return format(value.quantize(unit_in_last_place(value)), "f")


def tolerance(function, x, y=None):
    """The error allowed for a result, in units in its last place, from how the member computes.

    Sqrt: two Newton steps, each rounding at 28 places: a few units. Log and Log10: the Newton
    steps of the logarithm call the exponential, whose error they carry: tens of units. Exp:
    e^v = 2^k e^r with r = v - k ln 2, and ln 2 is rounded to 28 places (an error below 0.5e-28),
    so the result carries a relative error of about |k| x 0.5e-28 on top of the series' own.
    Power: e^(y ln x) carries the error of ln x (tens of units in its last place) magnified by y,
    and the exponential's own.
    """
    with localcontext() as context:
        context.prec = PRECISION
        value = exact(function, x, y)
        ulp = unit_in_last_place(value)
        if function == "Sqrt":
            return 4
        if function in ("Log", "Log10"):
            return 20
        if function == "Exp":
            argument = Decimal(x)
        else:
            logarithm = Decimal(x).ln()
            argument = Decimal(y) * logarithm
        k = abs(argument) / Decimal(2).ln() + 1
        relative = k * Decimal("0.5e-28") + Decimal("10e-28")
        if function == "Power":
            relative += abs(Decimal(y)) * 20 * unit_in_last_place(logarithm)
        return int((relative * abs(value) / ulp).to_integral_value(rounding="ROUND_CEILING")) + 4
