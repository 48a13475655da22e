#!/usr/bin/env bash
# Fails when a C++ source of the project is not laid out as .clang-format says and names the files;
# with --fix, formats them in place.
set -euo pipefail
cd "$(dirname "$0")/.."

sources() { git ls-files -z '*.cpp' '*.h' '*.c' ':!:fuzz/corpus/*'; }

if [ "${1:-}" = "--fix" ]; then
    sources | xargs -0 -P "$(nproc)" -n 16 clang-format -i
    exit 0
fi

if ! report=$(sources | xargs -0 -P "$(nproc)" -n 16 clang-format --dry-run --Werror 2>&1); then
    echo "Not formatted as .clang-format says (scripts/check-format.sh --fix formats them):" >&2
    grep -oE '^[^:]+:[0-9]+:[0-9]+: error' <<<"$report" | cut -d: -f1 | sort -u | sed 's/^/  /' >&2
    exit 1
fi
echo "Format: every C++ source as .clang-format says."
