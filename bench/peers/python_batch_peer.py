"""What a user would write instead of `numbrel batch`: one line "MEMBER LEFT RIGHT" in, the
answer of Python's decimal out, for the members of the mixed lines make_calls.py writes."""
import sys
from decimal import ROUND_HALF_EVEN, Decimal, getcontext

getcontext().prec = 28


def round_to(value, places):
    return value.quantize(Decimal(1).scaleb(-int(places)), rounding=ROUND_HALF_EVEN)


OPERATIONS = {
    "Add": lambda x, y: x + y,
    "Sub": lambda x, y: x - y,
    "Mul": lambda x, y: x * y,
    "Div": lambda x, y: x / y,
    "Cmp": lambda x, y: (x > y) - (x < y),
    "Max": max,
    "Round": round_to,
}

write = sys.stdout.write
for line in sys.stdin:
    member, left, right = line.split()
    write(str(OPERATIONS[member](Decimal(left), Decimal(right))) + "\n")
