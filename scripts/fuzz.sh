#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) into build-fuzz/ and runs each for
# the given number of seconds (default 600) from its seed corpus. Any crash, leak or timeout fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-600}
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-fuzz" -G Ninja -DPAGOLIN_FUZZ=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build-fuzz"
status=0
# A target in build-fuzz/fuzz/<folder>/ takes its seeds from fuzz/<folder>/seeds/<target>.
while IFS= read -r target <&3; do
  [ -f "$target" ] && [ -x "$target" ] || continue
  name=$(basename "$target")
  folder=$(dirname "${target#"$root"/build-fuzz/fuzz/}")
  seeds="$root/fuzz/$folder/seeds/$name"
  work=$(mktemp -d)
  args=("$work")
  [ -d "$seeds" ] && args+=("$seeds")
  if "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 -print_final_stats=1 \
       -artifact_prefix="$work/" "${args[@]}" >"$work/log" 2>&1; then
    runs=$(grep -m1 '^stat::number_of_executed_units' "$work/log" | awk '{print $2}')
    echo "fuzz: $name ${seconds}s, ${runs:-?} executions, no findings"
    rm -rf "$work"
  else
    echo "fuzz: $name FAILED; log and inputs kept in $work" >&2
    grep -E '^(==|SUMMARY|artifact_prefix|Test unit written)' "$work/log" | head -20 >&2 || true
    status=1
  fi
done 3< <(find "$root/build-fuzz/fuzz" -name 'fuzz_*' -type f -perm -u+x -not -path '*/CMakeFiles/*' | sort)
exit $status
