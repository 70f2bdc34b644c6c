#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test headless. When clang is present, each
# fuzz target also gets a short run (FUZZ_SECONDS each, 15 by default), the whole suite runs
# again under AddressSanitizer and UBSan, and the thread tests under ThreadSanitizer, several
# times over (TSAN_REPEAT, 5 by default).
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
# The sanitizer runs need clang with the sanitizer's runtime; without them they are skipped.
has_sanitizer() {
  local probe status=0
  probe=$(mktemp -d)
  command -v clang++ >/dev/null 2>&1 &&
    echo 'int main() { return 0; }' | clang++ -fsanitize="$1" -x c++ - -o "$probe/probe" >/dev/null 2>&1 ||
    status=1
  rm -rf "$probe"
  return $status
}
if has_sanitizer address,undefined; then
  "$root/scripts/asan.sh"
else
  echo "asan: clang with AddressSanitizer and UBSan not found; the suite under ASan skipped"
fi
if has_sanitizer thread; then
  "$root/scripts/tsan.sh" "${TSAN_REPEAT:-5}"
else
  echo "tsan: clang with ThreadSanitizer not found; thread tests under TSan skipped"
fi
