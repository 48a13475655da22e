#!/usr/bin/env bash
# Builds Numbrel for Linux and Windows and writes the release into dist/: the Windows Installer
# packages of both DLLs, the registration-free manifests, the SDK folder, the Debian package and
# their checksums (see docs/release.md).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc)
for preset in linux win32 win64; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
done

python3 -B release/make_release.py --source . --linux build/linux --win32 build/win32 \
    --win64 build/win64 --output dist
echo "Release written to dist/:"
(cd dist && sed 's/^[0-9a-f]*  //' SHA256SUMS)
