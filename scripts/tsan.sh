#!/usr/bin/env bash
# Builds the thread tests with clang under ThreadSanitizer into build-tsan/ (the painter's
# tests, the painter threads' stress tests and the platform's thread tests; no FreeImage) and
# runs each of them the given number of times (default 1), since a race shows only in some
# interleavings. Any report of ThreadSanitizer fails the run; what it cannot see inside Qt is
# listed in scripts/sanitizers/tsan.supp.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
repeat=${1:-1}
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-tsan" -G Ninja -DPAGOLIN_TSAN=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build-tsan" -j2
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/scripts/sanitizers/tsan.supp ${TSAN_OPTIONS:-}"
ctest --test-dir "$root/build-tsan" --output-on-failure -j2 --repeat "until-fail:$repeat"
echo "tsan: thread tests under ThreadSanitizer passed $repeat times (${SECONDS}s with the build)"
