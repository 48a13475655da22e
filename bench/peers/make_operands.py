#!/usr/bin/env python3
"""Writes the operand files that ours and every peer read, the same for a seed:

    make_operands.py FOLDER [COUNT] [SEED]

small.txt, full.txt, mixed.txt   COUNT pairs "left right" of decimal texts: small (up to 9 digits,
                                 scale up to 4), full (28 or 29 digits, any scale), mixed (one of
                                 each kind, either side)
parse_short.txt, parse_full.txt  COUNT texts of up to 9 and of 28-29 significant digits
doubles.txt                      COUNT doubles, decimal-looking and of any bits in the range
Every value fits a DECIMAL; no divisor is zero.
"""
import os
import random
import sys

LIMIT = (1 << 96) - 1


def text(negative, scale, mantissa):
    digits = str(mantissa).rjust(scale + 1, "0")
    body = digits if scale == 0 else digits[:-scale] + "." + digits[-scale:]
    return ("-" if negative else "") + body


def small(rng):
    return text(rng.random() < 0.3, rng.randint(0, 4), rng.randint(1, 999999999))


def full(rng):
    while True:
        mantissa = rng.randint(10 ** 27, LIMIT)
        if mantissa <= LIMIT:
            return text(rng.random() < 0.5, rng.randint(0, 28), mantissa)


def main():
    folder = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 16384
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 20261215)
    os.makedirs(folder, exist_ok=True)

    def write(name, lines):
        with open(os.path.join(folder, name), "w") as f:
            f.write("\n".join(lines) + "\n")

    write("small.txt", ["%s %s" % (small(rng), small(rng)) for _ in range(count)])
    write("full.txt", ["%s %s" % (full(rng), full(rng)) for _ in range(count)])
    mixed = []
    for _ in range(count):
        pair = [small(rng), full(rng)]
        rng.shuffle(pair)
        mixed.append(" ".join(pair))
    write("mixed.txt", mixed)
    write("parse_short.txt", [small(rng) for _ in range(count)])
    write("parse_full.txt", [full(rng) for _ in range(count)])
    doubles = []
    for i in range(count):
        if i % 2:
            doubles.append(repr(rng.randint(1, 10 ** 9) / 10 ** rng.randint(0, 6)))
        else:
            doubles.append(repr((-1) ** rng.randint(0, 1) * rng.uniform(1, 10) * 10.0 ** rng.randint(-20, 20)))
    write("doubles.txt", doubles)


if __name__ == "__main__":
    main()
