#!/usr/bin/env bash
# Measures this project's decimal functions beside the peer implementations of
# ../shared/bench-peers (Mono's System.Decimal, libmpdec, GCC _Decimal128, Intel BID) on the same
# operand files, pinned to the same CPU, in one session, and prints one table: ns per operation,
# ours beside theirs, and the fastest peer's time divided by ours (3 means three times faster).
#
#   bench/run_peers.sh BUILD_DIR            # BUILD_DIR/bench/decimal_bench must be built
#   RUNS=2 CPU=3 bench/run_peers.sh build/linux
#
# The peers' folder is copied to a temporary folder first (it may be read-only); libmpdec comes
# from its setup.sh (run as root) when it is not installed yet.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: run_peers.sh BUILD_DIR}" && pwd)
peers=${PEERS:-$here/../../shared/bench-peers}
export RUNS=${RUNS:-1} NOPS=${NOPS:-16384} CPU=${CPU:-1}
[ -x "$build/bench/decimal_bench" ] || { echo "run_peers.sh: build $build/bench/decimal_bench first" >&2; exit 1; }

work=$(mktemp -d /tmp/numbrel-peers.XXXXXX)
cp -r "$peers"/. "$work"/
chmod -R u+w "$work"
cd "$work"
if ! ls /usr/include/mpdecimal.h /usr/include/*/mpdecimal.h >/dev/null 2>&1; then
    ./setup.sh
fi
echo "peers: $work (RUNS=$RUNS NOPS=$NOPS CPU=$CPU)" >&2
./run.sh >peers.log

if command -v taskset >/dev/null; then pin=(taskset -c "$CPU"); else pin=(); fi
for ((r = 1; r <= RUNS; r++)); do
    NUMBREL_BENCH_DATA="$work/data/n$NOPS" "${pin[@]}" "$build/bench/decimal_bench" \
        --benchmark_min_time=0.2 --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
        --benchmark_format=json >"ours$r.json"
done

python3 - "$work/results/n$NOPS" "$work"/ours*.json <<'PY'
import json, sys, glob
results, ours_files = sys.argv[1], sys.argv[2:]
peers = {}
for path in glob.glob(results + "/run*.tsv"):
    for line in open(path):
        p = line.rstrip("\n").split("\t")
        if p[0] == "RESULT" and not p[1].startswith("ref"):
            key = (p[2], p[3])
            peers.setdefault(key, {})
            ns = float(p[4])
            peers[key][p[1]] = min(ns, peers[key].get(p[1], ns))
ours = {}
for path in ours_files:
    for b in json.load(open(path))["benchmarks"]:
        if b.get("aggregate_name") != "median":
            continue
        name = b["run_name"].split("/")[-1]          # add_small, fromdouble_mixed ...
        op, mix = name.rsplit("_", 1)
        ns = b["ns_per_op"] * 1e9 if b["ns_per_op"] < 1e-3 else b["ns_per_op"]
        ours[(op, mix)] = min(ns, ours.get((op, mix), ns))
impls = ["mono-default", "mono-optall", "mpdec-p28", "mpdec-p29", "gcc-_Decimal128", "intel-bid128"]
print("| op | mix | ours | " + " | ".join(impls) + " | fastest peer | fastest / ours |")
print("|---|---|---:|" + "---:|" * len(impls) + "---|---:|")
for key in sorted(set(ours) | set(peers)):
    row = peers.get(key, {})
    cells = ["%.1f" % row[i] if i in row else "–" for i in impls]
    mine = ours.get(key)
    if row:
        best = min(row, key=row.get)
        fastest = "%s %.1f" % (best, row[best])
        ratio = "%.2f" % (row[best] / mine) if mine else "–"
    else:
        fastest, ratio = "–", "–"
    print("| %s | %s | %s | %s | %s | %s |" % (key[0], key[1], "%.1f" % mine if mine else "–",
                                                " | ".join(cells), fastest, ratio))
PY
