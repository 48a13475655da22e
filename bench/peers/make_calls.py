"""Writes COUNT mixed lines "MEMBER LEFT RIGHT" for `numbrel batch` and its peers: members with
text operands, a Round to two places every eighth line."""
import sys

MEMBERS = ["Add", "Sub", "Mul", "Div", "Add", "Cmp", "Max", "Round"]

lines = []
for i in range(int(sys.argv[1])):
    a = (i * 7919) % 100000
    b = (i * 104729) % 1000 + 1
    member = MEMBERS[i % len(MEMBERS)]
    right = "2" if member == "Round" else ("-%d" % b if i % 3 == 0 else "%d.5" % b)
    lines.append("%s %d.%d %s\n" % (member, a // 100, a % 100, right))
sys.stdout.write("".join(lines))
