#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
#   tools/test.sh                       the normal build
#   tools/test.sh --sanitize            the same under the address and undefined-behaviour sanitizers
#   tools/test.sh --labels 'REGEX'      only the tests with a label that REGEX matches (ctest -L),
#                                       e.g. --sanitize --labels '^(runtime|audio)$'
# QEL1_JOBS sets the number of parallel build jobs and test processes
# (default: the processor count).
# The build folder may have been configured by tools/run.sh, which leaves the
# tests out: the tests are switched on here every time, and a run in which no
# test was found fails.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
sanitize=0
labels=()
while [ $# -gt 0 ]; do
  case "$1" in
    --sanitize) sanitize=1 ;;
    --labels)
      if [ $# -lt 2 ] || [ -z "$2" ]; then
        echo "--labels needs a regular expression." >&2
        exit 2
      fi
      labels=(-L "$2")
      shift ;;
    *)
      echo "Unknown option '$1' (use --sanitize, --labels REGEX)." >&2
      exit 2 ;;
  esac
  shift
done
jobs="${QEL1_JOBS:-$(nproc 2>/dev/null || echo 4)}"
if ! [[ "$jobs" =~ ^[1-9][0-9]*$ ]]; then
  echo "QEL1_JOBS must be a positive whole number, not '$jobs'." >&2
  exit 2
fi
"$root/tools/deps.sh"
if [ "$sanitize" = 1 ]; then
  build="$root/build-sanitize"
  # Some tests ask for impossible allocations and expect a refusal.
  export ASAN_OPTIONS="allocator_may_return_null=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
  export LSAN_OPTIONS="suppressions=$root/tools/lsan_suppressions.txt${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
  "$root/tools/build.sh" "$build" -DQEL1_SANITIZE=ON -DQEL1_BUILD_TESTS=ON -DQEL1_BUILD_BENCHMARKS=OFF
else
  build="$root/build"
  "$root/tools/build.sh" "$build" -DQEL1_BUILD_TESTS=ON -DQEL1_BUILD_BENCHMARKS=ON
fi
# A test may take 10 minutes; the sanitized build runs some three times slower.
timeout=600
if [ "$sanitize" = 1 ]; then timeout=1800; fi
cd "$build"
ctest --output-on-failure --parallel "$jobs" --timeout "$timeout" --no-tests=error "${labels[@]}"
