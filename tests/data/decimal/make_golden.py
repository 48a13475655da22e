#!/usr/bin/env python3
"""Makes the decimal golden vectors: requests for the decimal oracle (../../../../shared/oracle, a
Mono program) and its answers in its default mode, which gives the Windows library's answers.

    python3 tests/data/decimal/make_golden.py [ORACLE_DIR]

Writes golden.tar.xz beside this script: one file, golden.txt, holding a request line followed
by its answer line, for every request. The requests are the oracle's own generator (fixed
seed) and the targeted cases of extra_requests() below. Regenerating with the same oracle gives
the same file.
"""
import io
import lzma
import os
import subprocess
import sys
import tarfile

HERE = os.path.dirname(os.path.abspath(__file__))
ORACLE_SRC = os.path.normpath(os.path.join(HERE, "..", "..", "..", "..", "shared", "oracle"))
GENERATED = 200000
SEED = 20241214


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


def main():
    oracle_dir = sys.argv[1] if len(sys.argv) > 1 else "/tmp/numbrel-oracle"
    subprocess.run([os.path.join(ORACLE_SRC, "build.sh"), oracle_dir], check=True)
    exe = os.path.join(oracle_dir, "DecimalOracle.exe")
    generated = subprocess.run(["mono", exe, "gen", str(GENERATED), str(SEED)], check=True,
                               capture_output=True).stdout.decode("utf-8").split("\n")
    requests = [r for r in generated if r] + extra_requests()
    answers = subprocess.run(["mono", exe], input="\n".join(requests).encode("utf-8") + b"\n", check=True,
                             capture_output=True).stdout.decode("utf-8").split("\n")
    assert len(answers) >= len(requests)
    text = "".join("%s\n%s\n" % (q, a) for q, a in zip(requests, answers))
    data = text.encode("utf-8")
    info = tarfile.TarInfo("golden.txt")
    info.size = len(data)
    info.mtime = 0
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w:xz", preset=9 | lzma.PRESET_EXTREME) as tar:
        tar.addfile(info, io.BytesIO(data))
    with open(os.path.join(HERE, "golden.tar.xz"), "wb") as f:
        f.write(buffer.getvalue())
    print("%d requests, %d bytes compressed" % (len(requests), len(buffer.getvalue())))


if __name__ == "__main__":
    main()
