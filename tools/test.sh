#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
#   tools/test.sh              the normal build
#   tools/test.sh --sanitize   the same under the address and undefined-behaviour sanitizers
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/tools/deps.sh"
jobs="$(nproc 2>/dev/null || echo 4)"
if [ "${1:-}" = "--sanitize" ]; then
  build="$root/build-sanitize"
  # Some tests ask for impossible allocations and expect a refusal.
  export ASAN_OPTIONS="allocator_may_return_null=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
  "$root/tools/build.sh" "$build" -DQEL1_SANITIZE=ON -DQEL1_BUILD_BENCHMARKS=OFF
else
  build="$root/build"
  "$root/tools/build.sh" "$build"
fi
cd "$build"
ctest --output-on-failure --parallel "$jobs" --timeout 600
