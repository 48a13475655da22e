#!/usr/bin/env bash
# The paths a user takes, beside what the user would take instead, in the same minutes: one
# Add("1.10", "2.345") to text early- and late-bound against Python's and Mono's decimal, a batch
# of mixed lines against a Python script, and a process that starts and makes one call against a
# Python one-liner and bc. Each row runs ours and the peers pinned to one CPU; the whole pass runs
# twice, the order of the rows reversed the second time, and each cell keeps the better figure.
# Calls are timed by Google Benchmark (CPU time) and the peers' own loops, batches by the CPU time
# of the process (a shared machine's waits left out), process starts by the wall time of the
# fastest of 20.
#
#   bench/peers/run_user.sh [BUILD_DIR]        # default build/linux, its benchmarks and host built
#   CPU=3 LINES=1000000 bench/peers/run_user.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build/linux}" && pwd)
cpu=${CPU:-1}
lines=${LINES:-1000000}
# Debian's Python, the one a user of the system has, before any other on the path.
python=${PYTHON:-$(command -v /usr/bin/python3 || command -v python3)}

"$root/scripts/install-deps.sh"
numbrel="$build/tools/numbrel"
late="$build/bench/late_bound_benchmark"
for program in "$numbrel" "$late"; do
    [ -x "$program" ] || { echo "run_user.sh: build $program first (cmake --build --preset linux)" >&2; exit 1; }
done

work=$(mktemp -d /tmp/numbrel-user-peers.XXXXXX)
trap 'rm -rf "$work"' EXIT
export NUMBREL_REGISTRY="$work/registry.db"
"$numbrel" register >/dev/null
"$python" "$here/make_calls.py" "$lines" >"$work/calls.txt"
mcs -nologo -optimize+ -warnaserror -out:"$work/MonoAddPeer.exe" "$here/MonoAddPeer.cs"

pin=(taskset -c "$cpu")
ours_row() {  # ns of one late_bound_benchmark row, the median of five timings
    "${pin[@]}" "$late" --benchmark_filter="^$1\$" --benchmark_min_time=0.2 --benchmark_repetitions=5 \
        --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
        awk -F, '/_median"/ { printf "%.1f\n", $4 }'
}
python_add() {
    "${pin[@]}" "$python" -c '
import timeit
count = 500000
best = min(timeit.repeat("str(D(a) + D(b))", setup="from decimal import Decimal as D; a, b = \"1.10\", \"2.345\"",
                         number=count, repeat=5))
print("%.1f" % (best / count * 1e9))'
}
mono_add() { "${pin[@]}" mono "$work/MonoAddPeer.exe"; }
lines_per_second() {  # million lines a second of a command reading calls.txt, by the CPU time it used
    local TIMEFORMAT='%3U %3S' used
    used=$( { time "${pin[@]}" "$@" <"$work/calls.txt" >/dev/null 2>&1; } 2>&1)
    awk -v n="$lines" -v used="$used" 'BEGIN { split(used, t, " "); printf "%.2f\n", n / (t[1] + t[2]) / 1e6 }'
}
start_ms() {  # ms of one process (the pinning included), the lowest of 20
    local best=0 start end t
    for _ in $(seq 20); do
        start=$(date +%s%N)
        "${pin[@]}" "$@" >/dev/null
        end=$(date +%s%N)
        t=$((end - start))
        if [ "$best" -eq 0 ] || [ "$t" -lt "$best" ]; then best=$t; fi
    done
    awk -v ns="$best" 'BEGIN { printf "%.2f\n", ns / 1e6 }'
}
lower() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-") print b; else if (b == "-") print a; else print (a + 0 < b + 0 ? a : b) }'; }
higher() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-") print b; else if (b == "-") print a; else print (a + 0 > b + 0 ? a : b) }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == "-" || b + 0 == 0) print "-"; else printf "%.2f\n", a / b }'; }

declare -A r
rows=(early late python mono batch_early batch_late batch_python start_ours start_python start_bc)
for row in "${rows[@]}"; do r[$row]=-; done
measure() {  # one pass over every row, in the order given
    local row v
    for row in "$@"; do
        case $row in
        early) v=$(ours_row BM_AddEarlyBound) ;;
        late) v=$(ours_row BM_AddInvokeKnownDispid) ;;
        python) v=$(python_add) ;;
        mono) v=$(mono_add) ;;
        batch_early) v=$(lines_per_second "$numbrel" batch --early) ;;
        batch_late) v=$(lines_per_second "$numbrel" batch) ;;
        batch_python) v=$(lines_per_second "$python" "$here/python_batch_peer.py") ;;
        start_ours) v=$(start_ms "$numbrel" call Add 1.10 2.345) ;;
        start_python) v=$(start_ms "$python" -c 'from decimal import Decimal; print(Decimal("1.10") + Decimal("2.345"))') ;;
        start_bc) v=$(start_ms sh -c 'echo "1.10 + 2.345" | bc') ;;
        esac
        case $row in
        batch_*) r[$row]=$(higher "${r[$row]}" "$v") ;;
        *) r[$row]=$(lower "${r[$row]}" "$v") ;;
        esac
    done
}
echo "$(date -u '+%Y-%m-%d %H:%M') UTC, CPU $cpu, $lines lines, load average $(cut -d' ' -f1-3 /proc/loadavg)" >&2
measure "${rows[@]}"
mapfile -t reversed < <(printf '%s\n' "${rows[@]}" | tac)
measure "${reversed[@]}"
fastest_add=$(lower "${r[python]}" "${r[mono]}")
cat <<TABLE
| path | ours | Python decimal | Mono decimal | bc | fastest peer / ours |
|---|---:|---:|---:|---:|---:|
| early-bound Add("1.10", "2.345") to text, ns | ${r[early]} | ${r[python]} | ${r[mono]} | – | $(ratio "$fastest_add" "${r[early]}") |
| late-bound Invoke of Add by DISPID, ns | ${r[late]} | ${r[python]} | ${r[mono]} | – | $(ratio "$fastest_add" "${r[late]}") |
| late / early | $(ratio "${r[late]}" "${r[early]}") | | | | |
| numbrel batch --early, M lines/s | ${r[batch_early]} | ${r[batch_python]} | – | – | $(ratio "${r[batch_early]}" "${r[batch_python]}") |
| numbrel batch (late), M lines/s | ${r[batch_late]} | ${r[batch_python]} | – | – | $(ratio "${r[batch_late]}" "${r[batch_python]}") |
| process start + one call, ms | ${r[start_ours]} | ${r[start_python]} | – | ${r[start_bc]} | $(ratio "$(lower "${r[start_python]}" "${r[start_bc]}")" "${r[start_ours]}") |
TABLE
echo "(ns and ms: lower is better; M lines/s: higher is better; the last column is how many times ours is faster)" >&2
