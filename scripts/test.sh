#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test headless. When clang is present, each
# fuzz target also gets a short run (FUZZ_SECONDS each, 30 by default).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
"$root/scripts/build.sh"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$root/build" --output-on-failure -j2
if command -v clang++ >/dev/null 2>&1; then
  "$root/scripts/fuzz.sh" "${FUZZ_SECONDS:-30}"
fi
