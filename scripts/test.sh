#!/usr/bin/env bash
# Sets up a fresh machine and passes every test: the Linux suite, and the Windows DLL builds.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc)

echo "== Layout of the C++ sources"
scripts/check-format.sh

echo "== Windows builds (mingw-w64)"
for preset in win32 win64; do
    cmake --preset "$preset"
    cmake --build --preset "$preset" -j "$jobs"
done

echo "== Linux build and tests (they also inspect the Windows DLLs, and make the release and read it back)"
cmake --preset linux
scripts/check-layers.sh build/linux
cmake --build --preset linux -j "$jobs"
ctest --preset linux -j "$jobs"

echo "== AddressSanitizer and UndefinedBehaviorSanitizer: the whole suite"
cmake --preset linux-asan
cmake --build --preset linux-asan -j "$jobs"
ctest --preset linux-asan -j "$jobs"

echo "== ThreadSanitizer: the concurrency tests"
cmake --preset linux-tsan
cmake --build --preset linux-tsan -j "$jobs"
ctest --preset linux-tsan -j "$jobs"

echo "== libFuzzer targets (clang): a short run of each"
cmake --preset fuzz
cmake --build --preset fuzz -j "$jobs"
ctest --preset fuzz

echo "== The decimal text fuzzer without AddressSanitizer, which leaves out the vector bodies"
cmake --preset fuzz-vector
cmake --build --preset fuzz-vector -j "$jobs"
ctest --preset fuzz-vector

echo "== All tests passed"
