#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test headless. When clang is present, each
# fuzz target also gets a short run (FUZZ_SECONDS each, 15 by default), and the thread tests
# run again under ThreadSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
"$root/scripts/build.sh"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$root/build" --output-on-failure -j2
# The fuzzers need clang with its libFuzzer runtime; without them the short runs are skipped.
probe=$(mktemp -d)
if command -v clang++ >/dev/null 2>&1 &&
   echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' |
     clang++ -fsanitize=fuzzer,address -x c++ - -o "$probe/probe" >/dev/null 2>&1; then
  rm -rf "$probe"
  "$root/scripts/fuzz.sh" "${FUZZ_SECONDS:-15}"
else
  rm -rf "$probe"
  echo "fuzz: clang with libFuzzer not found; short fuzz runs skipped"
fi
# The thread tests under ThreadSanitizer need clang with its TSan runtime; without them they are
# skipped.
probe=$(mktemp -d)
if command -v clang++ >/dev/null 2>&1 &&
   echo 'int main() { return 0; }' | clang++ -fsanitize=thread -x c++ - -o "$probe/probe" >/dev/null 2>&1; then
  rm -rf "$probe"
  "$root/scripts/tsan.sh"
else
  rm -rf "$probe"
  echo "tsan: clang with ThreadSanitizer not found; thread tests under TSan skipped"
fi
