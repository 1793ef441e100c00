#!/usr/bin/env bash
# Installs what is missing, builds Pravolo and runs the whole test suite.
#   scripts/test.sh             the normal build, in build/
#   scripts/test.sh --sanitize  with AddressSanitizer and UndefinedBehaviorSanitizer, in build-sanitize/
set -euo pipefail
cd "$(dirname "$0")/.."

# Every option that matters is stated, whatever an earlier configuration of the folder left in
# its cache (scripts/run.sh configures build/ the same way).
build=build
options=(-DPRAVOLO_SANITIZE=OFF -DPRAVOLO_BUILD_TESTS=ON -DPRAVOLO_BUILD_BENCH=ON)
if [ "${1:-}" = "--sanitize" ]; then
  build=build-sanitize
  options=(-DPRAVOLO_SANITIZE=ON -DPRAVOLO_BUILD_TESTS=ON -DPRAVOLO_BUILD_BENCH=OFF)
  # Qt and GStreamer keep caches for the life of the process; leaks are not what this run looks for.
  export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi

# As many jobs as the cores this process may use (its affinity, as under taskset).
jobs=${PRAVOLO_JOBS:-$(nproc)}

scripts/install-deps.sh
cmake -S . -B "$build" -G Ninja "${options[@]}"
cmake --build "$build" -j"$jobs"
# A run that finds no test is a failure, not a success.
ctest --test-dir "$build" --output-on-failure --no-tests=error -j"$jobs"
