#!/usr/bin/env bash
# Sets up a fresh machine, builds Numbrel for Linux and Windows, and shows what was built.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc)
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$jobs"
for preset in win32 win64; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
done

echo "Built:"
find build/linux build/win32 build/win64 -maxdepth 3 \( -name '*.so' -o -name '*.dll' -o -name numbrel \) -type f | sort
