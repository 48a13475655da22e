#!/usr/bin/env bash
# Fails when clang-tidy, as .clang-tidy configures it, warns about any of the project's own C++
# sources, and prints the warnings. It reads the compile commands of a configured and built tree
# (build/linux by default, where the generated headers lie) and leaves out generated sources.
# The number of files checked at once is the number of processors, or TIDY_JOBS.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/linux}
jobs=${TIDY_JOBS:-$(nproc)}
root=$(pwd)

if [ ! -f "$build/compile_commands.json" ]; then
    echo "No $build/compile_commands.json: configure and build that tree first (cmake --preset linux)." >&2
    exit 1
fi

# The sources the build compiles that are tracked here: nothing the build generates.
mapfile -t sources < <(python3 - "$build/compile_commands.json" "$root" <<'PY'
import json, os, subprocess, sys
commands, root = sys.argv[1], sys.argv[2]
tracked = set(subprocess.run(["git", "ls-files", "-z"], capture_output=True, check=True, text=True).stdout.split("\0"))
files = {os.path.relpath(os.path.realpath(entry["file"]), root) for entry in json.load(open(commands))}
print("\n".join(sorted(f for f in files if f in tracked)))
PY
)

# Headers are checked where a checked source includes them, when they are the project's own.
escaped=$(sed 's/[][\.*^$+?(){}|]/\\&/g' <<<"$root")
folders=$(git ls-files '*.h' | cut -d/ -f1 | sort -u | paste -sd'|')
headerFilter="^$escaped/($folders)/"

log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
printf '%s\0' "${sources[@]}" |
    xargs -0 -P "$jobs" -n 1 clang-tidy -p "$build" --quiet --header-filter="$headerFilter" >"$log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
    grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' "$log" >&2
    echo "clang-tidy found the faults above (.clang-tidy lists the checks and why some are off)." >&2
    exit 1
fi
echo "Tidy: ${#sources[@]} sources, no warning."
