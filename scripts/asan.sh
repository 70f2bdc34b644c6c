#!/usr/bin/env bash
# Builds the programs and every test with clang under AddressSanitizer and UBSan into
# build-asan/ and runs the whole suite headless. Memory errors, leaks and undefined behaviour
# each fail the run; what the libraries we depend on leak themselves is listed in
# scripts/sanitizers/lsan.supp.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-asan" -G Ninja -DPAGOLIN_ASAN=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build-asan" -j2
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="detect_leaks=1 check_initialization_order=1 strict_init_order=1 ${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1 ${UBSAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$root/scripts/sanitizers/lsan.supp ${LSAN_OPTIONS:-}"
ctest --test-dir "$root/build-asan" --output-on-failure -j2
echo "asan: the suite under AddressSanitizer and UBSan passed (${SECONDS}s with the build)"
