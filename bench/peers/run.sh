#!/usr/bin/env bash
# The decimal engine beside its peers, on the same operands, pinned to the same CPU: one table of
# nanoseconds per operation, ours beside theirs, and the fastest peer's time divided by ours
# (3.0 means ours is three times as fast).
#
#   bench/peers/run.sh [BUILD_DIR]        # default build/linux; its bench/decimal_benchmark is built
#   RUNS=3 CPU=2 COUNT=16384 bench/peers/run.sh
#
# The peers, all from Debian's packages (scripts/install-deps.sh installs them): Mono's
# System.Decimal, Intel's decimal library (libintelrdfpmath-dev, BID 128) and GCC's _Decimal128.
# Every program runs all its rows once per run, the order of the programs reversed on every other
# run; each cell is the lowest of the runs, each run's figure the median of its timed passes. The
# host's speed drifts between minutes, so compare figures of one table only.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build/linux}" && pwd)
runs=${RUNS:-3} cpu=${CPU:-1} count=${COUNT:-16384}

"$root/scripts/install-deps.sh"
ours="$build/bench/decimal_benchmark"
[ -x "$ours" ] || { echo "run.sh: build $ours first (cmake --build --preset linux)" >&2; exit 1; }

work="$build/bench/peers"
mkdir -p "$work"
python3 "$here/make_operands.py" "$work/operands" "$count"
gcc -O2 -Wall -Wextra -Werror -o "$work/intel_bid_peer" "$here/intel_bid_peer.c" -lbidgcc000
gcc -O2 -Wall -Wextra -Werror -o "$work/gcc_decimal128_peer" "$here/gcc_decimal128_peer.c"
mcs -nologo -warnaserror -out:"$work/MonoDecimalPeer.exe" "$here/MonoDecimalPeer.cs"

pin=(taskset -c "$cpu")
run_ours() {
    NUMBREL_BENCH_DATA="$work/operands" "${pin[@]}" "$ours" \
        --benchmark_filter='^(Binary/(add|sub|mul|div)_(small|full|mixed)|ParseText/parse_(short|full))$' \
        --benchmark_min_time=0.2 --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
        --benchmark_format=json | python3 -c '
import json, sys
for b in json.load(sys.stdin)["benchmarks"]:
    if b.get("aggregate_name") == "median":
        operation, mix = b["run_name"].split("/")[1].split("_")
        # ns_per_op is an inverted rate: seconds per operation.
        print("RESULT numbrel %s %s %.2f" % (operation, mix, b["ns_per_op"] * 1e9))
'
}
run_program() {
    case $1 in
    numbrel) run_ours ;;
    intel) "${pin[@]}" "$work/intel_bid_peer" "$work/operands" ;;
    gcc) "${pin[@]}" "$work/gcc_decimal128_peer" "$work/operands" ;;
    mono) "${pin[@]}" mono "$work/MonoDecimalPeer.exe" "$work/operands" ;;
    esac
}

results="$work/results.txt"
: >"$results"
programs=(numbrel intel gcc mono)
for ((run = 1; run <= runs; run++)); do
    order=("${programs[@]}")
    if ((run % 2 == 0)); then
        order=(mono gcc intel numbrel)
    fi
    for program in "${order[@]}"; do
        echo "run $run of $runs: $program" >&2
        run_program "$program" | grep '^RESULT ' >>"$results"
    done
done

python3 - "$results" "$count" "$cpu" <<'PY'
import sys

path, count, cpu = sys.argv[1:4]
best = {}
for line in open(path):
    _, program, operation, mix, ns = line.split()
    key = (operation, mix)
    best.setdefault(key, {})
    best[key][program] = min(float(ns), best[key].get(program, float("inf")))

peers = [("mono-decimal", "Mono System.Decimal"), ("intel-bid128", "Intel BID128"),
         ("gcc-decimal128", "GCC _Decimal128")]
print("ns per operation, %s operands per row, CPU %s; the lowest of the runs" % (count, cpu))
print()
print("| operation | operands | Numbrel | " + " | ".join(name for _, name in peers) + " | fastest peer / Numbrel |")
print("|---|---|---:|" + "---:|" * len(peers) + "---:|")
rows = [(op, mix) for op in ("add", "sub", "mul", "div") for mix in ("small", "full", "mixed")]
rows += [("parse", "short"), ("parse", "full")]
for key in rows:
    cells = best.get(key, {})
    ours = cells.get("numbrel")
    theirs = [cells[p] for p, _ in peers if p in cells]
    ratio = "%.1f" % (min(theirs) / ours) if ours and theirs else "-"
    shown = ["%.1f" % cells[p] if p in cells else "-" for p, _ in peers]
    print("| %s | %s | %s | %s | %s |" % (key[0], key[1], "%.1f" % ours if ours else "-", " | ".join(shown), ratio))
print()
print("Operands: small = up to 9 digits at scale 0-4, full = 28-29 digits at any scale, mixed = one")
print("of each; parse = reading decimal texts. Numbrel and Mono compute the 96-bit DECIMAL of the")
print("Automation library; Intel BID128 and _Decimal128 compute IEEE 754 decimal128 (34 digits).")
print("_Decimal128 has no text reader in Debian 12, so it has no parse row. libmpdec is left out:")
print("Debian 12 carries no libmpdec-dev.")
PY
