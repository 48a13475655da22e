#!/usr/bin/env python3
"""Writes transcendental_reference.inc: operands of Sqrt, Exp, Log, Log10 and Power with their
exact values rounded to the nearest DECIMAL and the error allowed. Run from this folder; the output is committed."""
import pathlib

from decimal_reference import exact, nearest_decimal_text, tolerance

CASES = [
    ("Sqrt", "2"), ("Sqrt", "3"), ("Sqrt", "0.5"), ("Sqrt", "10"), ("Sqrt", "12345.6789"),
    ("Sqrt", "0.0000000000000000000000000001"), ("Sqrt", "0.0000000002"),
    ("Sqrt", "79228162514264337593543950335"), ("Sqrt", "1.0000000000000000000000000001"),
    ("Sqrt", "99999999999999.99999999999999"),
    ("Exp", "1"), ("Exp", "-1"), ("Exp", "0.5"), ("Exp", "0.0000000000000000000001"), ("Exp", "2.5"),
    ("Exp", "10"), ("Exp", "-10"), ("Exp", "25.123456789"), ("Exp", "50"), ("Exp", "-50"),
    ("Exp", "64"), ("Exp", "66.5"), ("Exp", "-60"), ("Exp", "0.6931471805599453094172321215"),
    ("Log", "2"), ("Log", "10"), ("Log", "0.5"), ("Log", "2.7182818284590452353602874714"),
    ("Log", "0.0000000000000000000000000001"), ("Log", "1.0000000000000000000000000001"),
    ("Log", "0.9999999999999999999999999999"), ("Log", "123456789.123456789"),
    ("Log", "10000000000000000000000000000"), ("Log", "75000000000000000000000000000"),
    ("Log10", "2"), ("Log10", "1000"), ("Log10", "0.001"), ("Log10", "7"),
    ("Log10", "0.0000000000000000000000000001"), ("Log10", "50000000000000000000000000000"),
    ("Power", "2", "0.5"), ("Power", "2", "10"), ("Power", "2", "95"), ("Power", "10", "28"),
    ("Power", "10", "-28"), ("Power", "0.5", "10"), ("Power", "1.5", "-3"), ("Power", "7", "0.3333333333"),
    ("Power", "1.0000001", "1000000"), ("Power", "123.456", "7.89"), ("Power", "0.001", "-9"),
]


def main():
    lines = [
        "// Written by make_reference_table.py: operands, the exact result rounded to the nearest DECIMAL",
        "// (Python decimal, 60 significant digits) and the error allowed in units in its last place",
        "// (decimal_reference.tolerance). Do not edit.",
    ]
    for case in CASES:
        function, x = case[0], case[1]
        y = case[2] if len(case) > 2 else None
        reference = nearest_decimal_text(exact(function, x, y))
        allowed = tolerance(function, x, y)
        lines.append('{"%s", u"%s", u"%s", u"%s", %d},' % (function, x, y or "", reference, allowed))
    path = pathlib.Path(__file__).with_name("transcendental_reference.inc")
    path.write_text("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
