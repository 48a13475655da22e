#!/usr/bin/env bash
# Measures this project's decimal functions beside the peer implementations of
# ../shared/bench-peers (Mono's System.Decimal, libmpdec, GCC _Decimal128, Intel BID) on the same
# operand files, pinned to the same CPU, and prints one table: ns per operation, ours beside
# theirs, and the fastest peer's time divided by ours (3 means three times faster).
#
#   bench/run_peers.sh BUILD_DIR            # BUILD_DIR/bench/decimal_bench must be built
#   RUNS=2 CPU=3 bench/run_peers.sh build/linux
#
# Ours runs inside the peers' own loop, as one more implementation of each row, so that every
# row compares figures taken in the same minute: the speed of this shared host drifts by up to
# half between minutes, for every program alike. The rows that no peer has (round, compare, ...)
# run once more at the end.
#
# The peers' folder is copied to a temporary folder first (it may be read-only); libmpdec comes
# from its setup.sh (run as root) when it is not installed yet.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: run_peers.sh BUILD_DIR}" && pwd)
peers=${PEERS:-$here/../../shared/bench-peers}
export RUNS=${RUNS:-1} NOPS=${NOPS:-16384} CPU=${CPU:-1}
export NUMBREL_DECIMAL_BENCH="$build/bench/decimal_bench"
[ -x "$NUMBREL_DECIMAL_BENCH" ] || { echo "run_peers.sh: build $NUMBREL_DECIMAL_BENCH first" >&2; exit 1; }

work=$(mktemp -d /tmp/numbrel-peers.XXXXXX)
cp -r "$peers"/. "$work"/
chmod -R u+w "$work"
cd "$work"
if ! ls /usr/include/mpdecimal.h /usr/include/*/mpdecimal.h >/dev/null 2>&1; then
    ./setup.sh
fi

# One row of ours as the peers' programs report theirs, "RESULT impl op mix ns count" (the count
# here is of timings): the median of five timings.
cat >numbrel_row.sh <<'ROW'
#!/usr/bin/env bash
set -euo pipefail
data=$1 op=${2%/*} mix=${2#*/}
NUMBREL_BENCH_DATA=$data "$NUMBREL_DECIMAL_BENCH" --benchmark_filter="(^|/)${op}_${mix}\$" \
    --benchmark_min_time=0.2 --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_format=json | python3 -c '
import json, sys
for b in json.load(sys.stdin)["benchmarks"]:
    if b.get("aggregate_name") == "median":
        ns = b["ns_per_op"] * 1e9 if b["ns_per_op"] < 1e-3 else b["ns_per_op"]
        print("RESULT\tnumbrel\t%s\t%s\t%.2f\t%d" % (sys.argv[1], sys.argv[2], ns, b["iterations"]))
' "$op" "$mix"
ROW
chmod +x numbrel_row.sh

# The peers' loop with ours added to its implementations; the patch is checked, so that a
# changed run.sh is noticed rather than measured without us.
python3 - run.sh <<'PY'
import sys
path = sys.argv[1]
text = open(path).read()
patches = [
    ("intel-bid128 ref)", "intel-bid128 ref numbrel)"),
    ('    ref) "${PIN[@]}" "$BUILD/ref_bench" "$DATA" "$2" ;;',
     '    ref) "${PIN[@]}" "$BUILD/ref_bench" "$DATA" "$2" ;;\n'
     '    numbrel) "${PIN[@]}" ./numbrel_row.sh "$DATA" "$2" ;;'),
]
for old, new in patches:
    if text.count(old) != 1:
        sys.exit("run_peers.sh: the peers' run.sh has changed; cannot add ours to it (%r)" % old)
    text = text.replace(old, new)
open(path, "w").write(text)
PY

echo "peers: $work (RUNS=$RUNS NOPS=$NOPS CPU=$CPU)" >&2
./run.sh >peers.log

if command -v taskset >/dev/null; then pin=(taskset -c "$CPU"); else pin=(); fi
NUMBREL_BENCH_DATA="$work/data/n$NOPS" "${pin[@]}" "$NUMBREL_DECIMAL_BENCH" \
    --benchmark_filter='round|compare|parse_mixed|bstr' --benchmark_min_time=0.2 --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true --benchmark_format=json >ours_only.json

python3 - "$work/results/n$NOPS" "$work/ours_only.json" <<'PY'
import json, sys, glob
results, ours_only = sys.argv[1], sys.argv[2]
cells = {}
for path in glob.glob(results + "/run*.tsv"):
    for line in open(path):
        p = line.rstrip("\n").split("\t")
        if p[0] == "RESULT" and p[1] != "ref-inline":
            key = (p[2], p[3])
            ns = float(p[4])
            cells.setdefault(key, {})
            cells[key][p[1]] = min(ns, cells[key].get(p[1], ns))
for b in json.load(open(ours_only))["benchmarks"]:
    if b.get("aggregate_name") == "median":
        op, mix = b["run_name"].split("/")[-1].rsplit("_", 1)
        ns = b["ns_per_op"] * 1e9 if b["ns_per_op"] < 1e-3 else b["ns_per_op"]
        cells.setdefault((op, mix), {})["numbrel"] = ns
impls = ["mono-default", "mono-optall", "mpdec-p28", "mpdec-p29", "gcc-_Decimal128", "intel-bid128"]
# "ref-call" is the peers' own floor, not a peer: an opaque call that adds, subtracts or
# multiplies two equal-scale mantissas and nothing else.
print("| op | mix | ours | " + " | ".join(impls) + " | fastest peer | fastest / ours | floor: ref call |")
print("|---|---|---:|" + "---:|" * len(impls) + "---|---:|---:|")
for key in sorted(cells):
    row = {i: ns for i, ns in cells[key].items() if i not in ("numbrel", "ref-call")}
    mine = cells[key].get("numbrel")
    floor = cells[key].get("ref-call")
    shown = ["%.1f" % row[i] if i in row else "–" for i in impls]
    if row:
        best = min(row, key=row.get)
        fastest = "%s %.1f" % (best, row[best])
        ratio = "%.2f" % (row[best] / mine) if mine else "–"
    else:
        fastest, ratio = "–", "–"
    print("| %s | %s | %s | %s | %s | %s | %s |" % (key[0], key[1], "%.1f" % mine if mine else "–",
                                                     " | ".join(shown), fastest, ratio,
                                                     "%.1f" % floor if floor else "–"))
PY
