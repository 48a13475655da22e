#!/usr/bin/env bash
# Fails when the CMake targets depend on each other in a circle, and names the targets of the
# circle. The graph is the one `cmake --graphviz` writes for a configured build folder.
#   scripts/check-layers.sh [build folder, default build/linux]
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/linux}
graph_folder=$(mktemp -d)
trap 'rm -rf "$graph_folder"' EXIT

cmake --graphviz="$graph_folder/targets.dot" -S . -B "$build" >/dev/null

# Lines such as:  "node3" -> "node7" [ ... ] // numbrel_server -> numbrel_registration
edges=$(sed -nE 's@^ *"([^"]+)" -> "([^"]+)".*@\1 \2@p' "$graph_folder/targets.dot")
if ! loop=$(tsort <<<"$edges" 2>&1 >/dev/null) || [ -n "$loop" ]; then
    echo "The targets depend on each other in a circle:" >&2
    # tsort names the nodes of the circle; the graph's node lines give their target names.
    for node in $(grep -oE 'node[0-9]+' <<<"$loop" | sort -u); do
        sed -nE "s@^ *\"$node\" \\[ label = \"([^\"]+)\".*@  \\1@p" "$graph_folder/targets.dot" >&2
    done
    exit 1
fi
echo "Layers: no circle among the $(grep -c ' \[ label = ' "$graph_folder/targets.dot") targets."
