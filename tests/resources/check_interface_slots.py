#!/usr/bin/env python3
"""Checks that the C++ declaration of IArithmetic matches the type library slot for slot: every
function of the library's IArithmetic, by invoke kind and name, sits at the same vtable offset
in the C++ declaration, and the declaration has no member the library lacks.

    check_interface_slots.py TLBDUMP NUMBREL_TLB SLOTS_PROGRAM

The library must be the one of the program's pointer size (SYS_WIN64 for 64-bit Linux)."""
import os
import re
import subprocess
import sys

FUNCTION = re.compile(r"^      \[\d+\] (\w+) memid 0x[0-9a-f]+ (func|propget|propput|propputref) "
                      r"FUNC_PUREVIRTUAL stdcall oVft (\d+)")


def main():
    tlbdump, library, program = sys.argv[1:4]
    dump = subprocess.run([sys.executable, tlbdump, "-L", os.path.dirname(os.path.abspath(library)), library],
                          check=True, capture_output=True, text=True).stdout
    in_interface = False
    declared = []
    for line in dump.splitlines():
        if line.startswith("  ["):
            in_interface = line.startswith("  [") and " IArithmetic {" in line
            continue
        match = FUNCTION.match(line)
        if in_interface and match:
            name, kind, offset = match.groups()
            declared.append((kind, name, int(offset)))
    implemented = []
    for line in subprocess.run([program], check=True, capture_output=True, text=True).stdout.splitlines():
        kind, name, offset = line.split()
        implemented.append((kind, name, int(offset)))

    if len(declared) != 26:
        print("the library declares %d functions of IArithmetic, not 26" % len(declared))
        return 1
    if declared != implemented:
        for want, got in zip(declared, implemented):
            if want != got:
                print("library %s %s at %d, C++ %s %s at %d" % (want + got))
        if len(declared) != len(implemented):
            print("library: %d functions, C++: %d" % (len(declared), len(implemented)))
        return 1
    print("IArithmetic: %d slots match the type library" % len(declared))
    return 0


if __name__ == "__main__":
    sys.exit(main())
