#!/usr/bin/env bash
# Sets up a fresh machine and passes every test: the Linux suite, which also builds and inspects
# the Windows DLLs, under the sanitizers, and the fuzzers' short runs. Every test must run: one
# that is skipped or not run fails this script, named with its reason.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc)

# ctest on a preset, then the check that every test of it ran (its JUnit report lies in the
# preset's build folder).
run_tests() {
    local preset=$1
    shift
    rm -f "build/$preset/ctest-junit.xml"
    ctest --preset "$preset" --output-junit ctest-junit.xml "$@"
    scripts/all-tests-ran.py "build/$preset/ctest-junit.xml"
}

echo "== Layout of the C++ sources"
scripts/check-format.sh

echo "== Linux build, with the Windows DLLs of the win32 and win64 presets, and tests (they inspect the DLLs, make the release and read it back)"
cmake --preset linux
scripts/check-layers.sh build/linux
cmake --build --preset linux -j "$jobs"

echo "== Static checks of the sources the linux build compiles (clang-tidy)"
scripts/check-tidy.sh build/linux

run_tests linux -j "$jobs"

echo "== AddressSanitizer and UndefinedBehaviorSanitizer: the whole suite"
cmake --preset linux-asan
cmake --build --preset linux-asan -j "$jobs"
run_tests linux-asan -j "$jobs"

echo "== ThreadSanitizer: the concurrency tests"
cmake --preset linux-tsan
cmake --build --preset linux-tsan -j "$jobs"
run_tests linux-tsan -j "$jobs"

echo "== libFuzzer targets (clang): a short run of each"
cmake --preset fuzz
cmake --build --preset fuzz -j "$jobs"
run_tests fuzz

echo "== The decimal text fuzzer without AddressSanitizer, which leaves out the vector bodies"
cmake --preset fuzz-vector
cmake --build --preset fuzz-vector -j "$jobs"
run_tests fuzz-vector

echo "== All tests passed, none left out"
