#!/usr/bin/env python3
"""Reads the lines of arithmetic_accuracy_sample and prints, per member, the largest error found:
in units in the last place of the result's magnitude (ulp), and in units of the 28th decimal
place (1e-28) over the results that a DECIMAL can show to 28 places (magnitude below about 7.9).

    arithmetic_accuracy_sample 20000 | python3 measure_accuracy.py
"""
import sys
from decimal import Decimal, localcontext

from decimal_reference import PRECISION, exact, finest_scale, unit_in_last_place


def main():
    worst = {}
    with localcontext() as context:
        context.prec = PRECISION
        for line in sys.stdin:
            function, x, y, result = line.rstrip("\n").split("\t")
            value = exact(function, x, y or None)
            error = abs(Decimal(result) - value)
            ulps = error / unit_in_last_place(value)
            entry = worst.setdefault(function, {"count": 0, "ulp": (Decimal(0), ""), "e28": (Decimal(0), "")})
            entry["count"] += 1
            if ulps > entry["ulp"][0]:
                entry["ulp"] = (ulps, line.strip())
            if finest_scale(value) == 28:
                units = error.scaleb(28)
                if units > entry["e28"][0]:
                    entry["e28"] = (units, line.strip())
    for function, entry in sorted(worst.items()):
        print("%-6s %7d results  max %8.2f ulp  max %8.2f e-28 (28-place results)" %
              (function, entry["count"], entry["ulp"][0], entry["e28"][0]))
        print("       worst ulp: %s" % entry["ulp"][1])
        print("       worst e-28: %s" % entry["e28"][1])


if __name__ == "__main__":
    main()
