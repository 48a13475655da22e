#!/usr/bin/env python3
"""Checks that the C++ declaration of IArithmetic matches the type library slot for slot: the
library's functions of IArithmetic, in the order `numbrel tlb dump` lists them (the order of
their vtable slots after IDispatch's seven), sit at the same offsets, by invoke kind and name, in
the C++ declaration, and the declaration has no member the library lacks.

    check_interface_slots.py NUMBREL_HOST NUMBREL_TLB SLOTS_PROGRAM

The library must be the one of the program's pointer size (SYS_WIN64 for 64-bit Linux)."""
import re
import subprocess
import sys

ATTRIBUTES = re.compile(r"^        \[id\(0x[0-9a-f]+\)(?:, (propget|propput|propputref))?")
SIGNATURE = re.compile(r"^        \w[\w* ]* (\w+)\(")
DISPATCH_SLOTS = 7
POINTER = 8


def main():
    host, library, program = sys.argv[1:4]
    dump = subprocess.run([host, "tlb", "dump", library], check=True, capture_output=True,
                          text=True).stdout
    in_interface = False
    kind = None
    declared = []
    for line in dump.splitlines():
        if line.startswith("    interface ") or line.startswith("    dispinterface "):
            in_interface = line.startswith("    interface IArithmetic ")
            continue
        if not in_interface:
            continue
        attributes = ATTRIBUTES.match(line)
        if attributes:
            kind = attributes.group(1) or "func"
            continue
        signature = SIGNATURE.match(line)
        if signature and kind is not None:
            declared.append((kind, signature.group(1), (DISPATCH_SLOTS + len(declared)) * POINTER))
            kind = None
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
