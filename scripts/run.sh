#!/usr/bin/env bash
# The main job: sets up a fresh machine, builds Numbrel for Linux and Windows, registers the Linux
# module into the default registry and runs a short session with the command-line host.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

# Runs a build step quietly; on failure shows the end of its output.
quietly() {
    local log
    log=$(mktemp)
    if ! "$@" >"$log" 2>&1; then
        tail -n 40 "$log" >&2
        rm -f "$log"
        echo "failed: $*" >&2
        exit 1
    fi
    rm -f "$log"
}

jobs=$(nproc)
for preset in linux win32 win64; do
    quietly cmake --preset "$preset"
    quietly cmake --build --preset "$preset" -j "$jobs"
done

echo "Built:"
find build/linux build/win32 build/win64 -maxdepth 3 -path '*/tests' -prune -o \
    \( -name '*.so' -o -name '*.dll' -o -name numbrel \) -type f -print | sort
echo

numbrel_path=build/linux/tools/numbrel
numbrel() { "$numbrel_path" "$@"; }

# Shows each command as typed, then what it writes (errors included); a failing call does not
# end the session.
run() {
    echo "\$ $*"
    local status=0
    "$@" 2>&1 || status=$?
    if [ "$status" -ne 0 ]; then
        echo "(exit code $status)"
    fi
}
in_german() { env LC_ALL=de_DE.UTF-8 "$numbrel_path" "$@"; }

run numbrel register
run numbrel call Add 1.10 2
run numbrel call Div 1 3
run numbrel call --early Mul 1.5 -4
run numbrel call Cmp 2 10
run numbrel call PI
run numbrel call Power 2 0.5
run numbrel call Sqrt -1
run numbrel call Add 1,5 2
echo "\$ LC_ALL=de_DE.UTF-8 numbrel call --system-settings Add 1,5 2"
in_german call --system-settings Add 1,5 2 2>&1 || echo "(exit code $?)"
echo "\$ printf 'Round 2.345 2\nLog 0\nUseSystemSettings true\nDiv 1 8\nInc null\n' | numbrel batch"
printf 'Round 2.345 2\nLog 0\nUseSystemSettings true\nDiv 1 8\nInc null\n' | numbrel batch 2>&1 || echo "(exit code $?)"
run numbrel reg export 'HKEY_CLASSES_ROOT\Numbrel.Arithmetic'

# The 32-bit Windows DLL, run under processor emulation, registered into a registry file of its
# own beside the Linux module's.
echo
dll_registry=build/win32/registry.db
rm -f "$dll_registry"
with_dll() {
    echo "\$ NUMBREL_REGISTRY=$dll_registry numbrel $*"
    env NUMBREL_REGISTRY="$dll_registry" "$numbrel_path" "$@" 2>&1 || echo "(exit code $?)"
}
with_dll register build/win32/Numbrel.dll
with_dll call Add 1.10 2
with_dll call --early Mul 1.5 -4
with_dll call Sqrt -1
with_dll reg export 'HKEY_CLASSES_ROOT\TypeLib\{C41E9B07-2D86-4F53-B7A9-0E5C3D18F264}\1.0\409'
