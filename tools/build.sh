#!/usr/bin/env bash
# Configures and builds into a build folder: tools/build.sh <build-dir> [cmake options...]
# QEL1_JOBS sets the number of parallel build jobs (default: the processor count).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$1"; shift
jobs="${QEL1_JOBS:-$(nproc 2>/dev/null || echo 4)}"
if ! [[ "$jobs" =~ ^[1-9][0-9]*$ ]]; then
  echo "QEL1_JOBS must be a positive whole number, not '$jobs'." >&2
  exit 2
fi
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build" --parallel "$jobs"
