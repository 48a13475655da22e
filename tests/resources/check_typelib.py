#!/usr/bin/env python3
"""Checks that Numbrel's type library declares NUMBRELLib, Arithmetic and IArithmetic as the
project defines them, reading it with the shared dumper.

    check_typelib.py TLBDUMP NUMBREL_TLB win32|win64

The imported stdole2.tlb is looked up beside the library. Exits 0 when every check holds and
prints every difference otherwise."""
import os
import subprocess
import sys

LIBID = "{C41E9B07-2D86-4F53-B7A9-0E5C3D18F264}"
CLSID = "{3F6A2C81-57D4-4E0B-9A1C-6B2E8D4F7A35}"
IID = "{8D2B5F46-A13C-4B79-8E02-F7C4196D3B5A}"
STDOLE = "{00020430-0000-0000-C000-000000000046}"

# name, DISPID, kind, parameters (the last is the [out,retval] one unless the kind is propput)
MEMBERS = [
    ("Abs", 1, "func", ["VARIANT Input"], "BSTR* Result"),
    ("Add", 2, "func", ["VARIANT Left", "VARIANT Right"], "BSTR* Result"),
    ("Cmp", 3, "func", ["VARIANT Left", "VARIANT Right"], "short* Result"),
    ("Div", 4, "func", ["VARIANT Left", "VARIANT Right"], "BSTR* Result"),
    ("Floor", 5, "func", ["VARIANT Input"], "BSTR* Result"),
    ("Int", 6, "func", ["VARIANT Input"], "BSTR* Result"),
    ("Mul", 7, "func", ["VARIANT Left", "VARIANT Right"], "BSTR* Result"),
    ("Neg", 8, "func", ["VARIANT Input"], "BSTR* Result"),
    ("Round", 9, "func", ["VARIANT Input", "short Decimals"], "BSTR* Result"),
    ("Sub", 10, "func", ["VARIANT Left", "VARIANT Right"], "BSTR* Result"),
    ("UseSystemSettings", 11, "propget", [], "VARIANT_BOOL* pVal"),
    ("UseSystemSettings", 11, "propput", ["[in] VARIANT_BOOL <unnamed>"], None),
    ("Min", 12, "func", ["VARIANT Left", "VARIANT Right"], "BSTR* Result"),
    ("Max", 13, "func", ["VARIANT Left", "VARIANT Right"], "BSTR* Result"),
    ("Mod", 14, "func", ["VARIANT Left", "VARIANT Right"], "BSTR* Result"),
    ("Inc", 15, "func", ["VARIANT Input"], "BSTR* Result"),
    ("Dec", 16, "func", ["VARIANT Input"], "BSTR* Result"),
    ("E", 17, "propget", [], "BSTR* pVal"),
    ("PI", 18, "propget", [], "BSTR* pVal"),
    ("LN2", 19, "propget", [], "BSTR* pVal"),
    ("LN10", 20, "propget", [], "BSTR* pVal"),
    ("Sqrt", 21, "func", ["VARIANT Input"], "BSTR* Result"),
    ("Exp", 22, "func", ["VARIANT Input"], "BSTR* Result"),
    ("Log", 23, "func", ["VARIANT Input"], "BSTR* Result"),
    ("Log10", 24, "func", ["VARIANT Input"], "BSTR* Result"),
    ("Power", 25, "func", ["VARIANT x", "VARIANT y"], "BSTR* Result"),
]


def expected_functions(pointer):
    """The stored function list as the dumper prints it: no function flags, no help contexts."""
    lines = ["      functions stored in the file: %d" % len(MEMBERS)]
    for index, (name, dispid, kind, params, retval) in enumerate(MEMBERS):
        slot = (7 + index) * pointer
        lines.append("      [%d] %s memid 0x%08x %s FUNC_PUREVIRTUAL stdcall oVft %d"
                     % (index, name, dispid, kind, slot))
        shown = list(params) + (["[out,retval] " + retval] if retval else [])
        lines.append("          HRESULT %s(%s)" % (name, ", ".join(shown)))
        what = "method" if kind == "func" else "property"
        lines.append("          helpstring '%s %s'" % (what, name))
    return lines


def main():
    tlbdump, library, kind = sys.argv[1:4]
    pointer = 4 if kind == "win32" else 8
    folder = os.path.dirname(os.path.abspath(library))
    dump = subprocess.run([sys.executable, tlbdump, "-L", folder, "--dispatch-view", library],
                          check=True, capture_output=True, text=True).stdout
    lines = dump.splitlines()
    failures = []

    def need(line):
        if line not in lines:
            failures.append("missing: %r" % line)

    need("library NUMBRELLib %s version 1.0" % LIBID)
    need("  lcid 0x409 (header word 0x0C: 0x409)  syskind %s  libflags 0" % kind)
    need("  helpstring 'Numbrel 1.0 Type Library'  helpfile None  helpcontext 0  helpstringcontext 0")
    need("  IDispatch reference: stdole2.tlb:IDispatch")
    need("  importlib 'stdole2.tlb' %s version 2.0 lcid 0x409" % STDOLE)
    need("  typeinfos: 2")
    need("  [0] coclass Arithmetic %s" % CLSID)
    need("      TKIND_COCLASS flags 0x2 (FCANCREATE) version 0.0 cFuncs 0 cVars 0 cImplTypes 1 "
         "cbSizeVft 0 size %d align 4" % pointer)
    need("      helpstring 'Arithmetic Class' helpcontext 0 helpstringcontext 0")
    need("      implements [default] IArithmetic (href 0x64)")
    need("  [1] dispinterface IArithmetic %s" % IID)
    need("      TKIND_DISPATCH flags 0x1140 (FDUAL|FOLEAUTOMATION|FDISPATCHABLE) version 0.0 cFuncs 26 "
         "cVars 0 cImplTypes 1 cbSizeVft %d size %d align %d" % (33 * pointer, pointer, pointer))
    need("      helpstring 'IArithmetic Interface' helpcontext 0 helpstringcontext 0")
    need("      base stdole2.tlb:IDispatch (href 0x1)")
    need("      dispatch view (as the Automation library lists it): 33 functions")

    wanted = expected_functions(pointer)
    try:
        start = lines.index(wanted[0])
    except ValueError:
        failures.append("missing: %r" % wanted[0])
    else:
        stored = lines[start:start + len(wanted)]
        for want, got in zip(wanted, stored):
            if want != got:
                failures.append("expected %r\n     got %r" % (want, got))
        following = lines[start + len(wanted)] if start + len(wanted) < len(lines) else ""
        if not following.startswith("      dispatch view"):
            failures.append("unexpected line after the functions: %r" % following)

    for failure in failures:
        print(failure)
    if failures:
        print("--- dump of %s ---\n%s" % (library, dump))
        return 1
    print("%s declares NUMBRELLib as expected (%d members)" % (library, len(MEMBERS)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
