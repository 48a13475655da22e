#!/usr/bin/env python3
"""Makes the decimal golden vectors: requests and the answers of the project's decimal oracle
(tests/decimal_oracle, a Mono program), which gives the Windows library's answers.

    python3 tests/data/decimal/make_golden.py [--oracle DecimalOracle.exe] [--new-requests SEED]

Writes golden.tar.xz beside this script: one file, golden.txt, holding a request line followed
by its answer line, for every request. By default the requests are those of the golden.tar.xz
already there, answered again, and the script says how many answers changed (none, while the
oracle stands). --new-requests SEED makes a new set instead: the oracle's generator on SEED and
the targeted cases of extra_requests() below. The oracle is the one of the linux build when it is
there, else it is compiled from tests/decimal_oracle with mcs.
"""
import argparse
import io
import lzma
import os
import subprocess
import sys
import tarfile
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
ORACLE_SOURCES = os.path.join(ROOT, "tests", "decimal_oracle")
BUILT_ORACLE = os.path.join(ROOT, "build", "linux", "tests", "decimal_oracle", "DecimalOracle.exe")
ARCHIVE = os.path.join(HERE, "golden.tar.xz")
GENERATED = 200000


def extra_requests():
    """Cases the generator does not aim at: text forms, tie digits past the 29th, zero signs,
    every scale pair of small operands, and double conversions near ties."""
    out = []
    texts = ["1.10", "2.50", "1.000", "0.00", "100", "1e3", "1.5E+3", "1.500e1", "15e-1", "1e-28",
             "  12  ", "+12", "12-", "12+", "(12)", "(-12)", "-(12)", "1,234,567.5", "1,2,3", "1,,2",
             "1,", ",1", "1.000,5", "$12.5", "-$12.5", "$-12.5", "($12.5)", "$(12.5)", "12.5$",
             ".5", "5.", "1e29", "1e100", "79228162514264337593543950336",
             "79228162514264337593543950335.4", "79228162514264337593543950335.5",
             "1e-29", "1e-30", "0.000000000000000000000000000049999", "0e100", "-0", "-0.000",
             "-0e5", "-0.0e1", "-.0", "(0)", "(0.0)", "0.0-", "-0.", "-1e-29", "-5e-29", "5e-29",
             "9e-29", "15e-29", "25e-29", "6e-40", "", " ", "abc", "1..2", "1e", "--1", "+-1",
             "1 2", "0x10", "1d2", "1D2", "1_000", "1 ,000", "- 5", "$ 5", "5 $", "5-$", "5$-",
             "(5", "5)", "1e+", "1e+5", "1E-5", "1e1.5", "1.e5", ".e5", ".", "1e2147483647",
             "1e2147483648", "1e-2147483649", "1,e5", "5,.5", "5.,5", "$.5", "$.", "-.", "+.5",
             "++5", "5++", "5-+", "+5-", "-5+", "(5)-", "(5 )", "( 5 )", " $ - 5 ", "$$5", "5$$",
             "$5$", "+$5", "$+5", "5+$", "($5)", "(5)$", "$ (5)", "1e-0", "1e05",
             "7922816251426433759354395033.55", "7922816251426433759354395033.45",
             "7922816251426433759354395033.5", "7922816251426433759354395034.5",
             "79228162514264337593543950334.5", "0.99999999999999999999999999995",
             "0.99999999999999999999999999985", "9999999999999999999999999999.95",
             "99999999999999999999999999999.5", "0.0000000000000000000000000000000000000000001e40"]
    for k in range(16, 24):
        texts.append("1." + "0" * 28 + "5" + "0" * k + "1")
        texts.append("2." + "0" * 28 + "5" + "0" * k + "1")
        texts.append("79228162514264337593543950334.5" + "0" * k + "1")
        texts.append("0.1" + "0" * 27 + "5" + "0" * k + "1")
        texts.append("0." + "0" * 27 + "25" + "0" * k + "1")
    for n in range(1, 45):
        texts.append("9" * n)
        texts.append("0." + "9" * n)
        texts.append("5" * n + "e-" + str(n + 20))
    out += ["parse " + t for t in texts]
    blanks = ["\t12", "12\t", "\n12", "12\r", "\x0b12", "\x0c12", "\u00a012", "12\u00a0", "1\u00a0000"]
    out += ["parsex " + t.encode().hex() for t in blanks]
    for t in ["0", "4294967295", "4294967296", "-1", "-0.4", "-0.5", "-0.6", "1.5", "2.5", "0.5",
              "4294967295.5", "4294967294.5", " 42 ", "1e3", "1,024", "(3)", "abc", "", "$7"]:
        out.append("ui4 " + t)
    # Every scale pair for small operands, both signs, all four operations.
    for s1 in range(0, 29):
        for s2 in range(0, 29):
            a = "+%d:%024X" % (s1, 12345 + s1)
            b = "-%d:%024X" % (s2, 5 + 10 * s2)
            for op in ("add", "sub", "mul", "div", "cmp"):
                out.append("%s %s %s" % (op, a, b))
    # Zero operands of every scale pair, with both signs.
    for s1 in range(0, 29, 3):
        for s2 in range(0, 29, 2):
            for sa in "+-":
                for sb in "+-":
                    z1 = "%s%d:%024X" % (sa, s1, 0)
                    z2 = "%s%d:%024X" % (sb, s2, 0)
                    for op in ("add", "sub", "mul", "div"):
                        out.append("%s %s %s" % (op, z1, z2))
                    out.append("mul %s %s%d:%024X" % (z1, sb, s2, 7))
                    out.append("mul %s %s%d:%024X" % (z1, sb, s2, 1 << 40))
    for places in (-1, 0, 1, 5, 27, 28, 29, 100):
        for s in (0, 1, 5, 27, 28):
            out.append("round +%d:%024X %d" % (s, 25 * 10 ** max(s - 1, 0), places))
            out.append("round -%d:%024X %d" % (s, 15 * 10 ** max(s - 1, 0), places))
    for sign in "+-":
        for bits in ("3FF8000000000000", "4004000000000000", "3FB999999999999A", "3E5AD7F29ABCAF48",
                     "0000000000000001", "7FF0000000000000", "7FF8000000000000", "45F0000000000000",
                     "45EFFFFFFFFFFFFF", "390AFE11E6F7AB5C"):
            out.append("fromr8 r8:" + ("%X" % (int(bits, 16) | (1 << 63)) if sign == "-" else bits))
    return out


def oracle_program(chosen, scratch):
    if chosen:
        return chosen
    if os.path.exists(BUILT_ORACLE):
        return BUILT_ORACLE
    program = os.path.join(scratch, "DecimalOracle.exe")
    sources = [os.path.join(ORACLE_SOURCES, name) for name in ("DecimalOracle.cs", "RequestGenerator.cs")]
    subprocess.run(["mcs", "-nologo", "-warnaserror", "-out:" + program, "-r:System.Numerics.dll"] + sources,
                   check=True)
    return program


def archived_pairs():
    """The requests and answers of the archive there is, or two empty lists."""
    if not os.path.exists(ARCHIVE):
        return [], []
    with tarfile.open(ARCHIVE, mode="r:xz") as tar:
        lines = tar.extractfile("golden.txt").read().decode("utf-8").split("\n")
    return lines[0:-1:2], lines[1::2]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--oracle", help="the oracle program (DecimalOracle.exe)")
    parser.add_argument("--new-requests", type=int, metavar="SEED", help="generate a new set of requests")
    arguments = parser.parse_args()

    with tempfile.TemporaryDirectory() as scratch:
        exe = oracle_program(arguments.oracle, scratch)
        old_requests, old_answers = archived_pairs()
        if arguments.new_requests is None:
            if not old_requests:
                sys.exit("no golden.tar.xz to take the requests from; use --new-requests SEED")
            requests = old_requests
        else:
            generated = subprocess.run(["mono", exe, "gen", str(GENERATED), str(arguments.new_requests)],
                                       check=True, capture_output=True).stdout.decode("utf-8").split("\n")
            requests = [r for r in generated if r] + extra_requests()
        answers = subprocess.run(["mono", exe], input="\n".join(requests).encode("utf-8") + b"\n", check=True,
                                 capture_output=True).stdout.decode("utf-8").split("\n")
    if len(answers) < len(requests):
        sys.exit("the oracle answered %d of %d requests" % (len(answers), len(requests)))
    text = "".join("%s\n%s\n" % (q, a) for q, a in zip(requests, answers))
    data = text.encode("utf-8")
    info = tarfile.TarInfo("golden.txt")
    info.size = len(data)
    info.mtime = 0
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w:xz", preset=9 | lzma.PRESET_EXTREME) as tar:
        tar.addfile(info, io.BytesIO(data))
    with open(ARCHIVE, "wb") as f:
        f.write(buffer.getvalue())
    print("%d requests, %d bytes compressed" % (len(requests), len(buffer.getvalue())))
    if requests == old_requests:
        changed = [i for i, (old, new) in enumerate(zip(old_answers, answers)) if old != new]
        print("%d answers changed" % len(changed))
        for i in changed[:20]:
            print("  %s\n    was %s\n    now %s" % (requests[i], old_answers[i], answers[i]))


if __name__ == "__main__":
    main()
