#!/usr/bin/env bash
# Builds the thread tests with clang under ThreadSanitizer into build-tsan/ (the painter's
# tests, the painter threads' stress tests and the platform's thread tests; no Qt, no
# FreeImage) and runs them. Any report of ThreadSanitizer fails the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-tsan" -G Ninja -DPAGOLIN_TSAN=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build-tsan"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
ctest --test-dir "$root/build-tsan" --output-on-failure -j2
echo "tsan: thread tests under ThreadSanitizer passed (${SECONDS}s with the build)"
