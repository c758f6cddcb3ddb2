#!/usr/bin/env bash
# Sets up the machine, then builds and runs every test: the release build, then the ASan + UBSan build, then
# the service tests under ThreadSanitizer, then the fuzzers (clang), each run once over its kept inputs.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
scripts/setup.sh
for preset in release asan; do
  echo "[test] ${preset}: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)"
  echo "[test] ${preset}: ctest"
  ctest --preset "$preset"
done
echo "[test] tsan: configure and build the service tests"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$(nproc)"
echo "[test] tsan: ctest"
ctest --preset tsan
echo "[test] fuzz: configure, build and replay the kept inputs"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"
tools/fuzz/run.sh replay
