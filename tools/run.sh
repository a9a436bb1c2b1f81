#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it with a ROM image:
#   tools/run.sh path/to/quillomar.vxa
# Without a path the program asks for the image (or says how to name it).
# QEL1_JOBS sets the number of parallel build jobs (default: the processor count).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/tools/deps.sh"
"$root/tools/build.sh" "$root/build" -DQEL1_BUILD_TESTS=OFF -DQEL1_BUILD_BENCHMARKS=OFF
program="$root/build/macos/QEL1Recomp-HD"
if [ ! -x "$program" ]; then
  echo "The build did not produce $program." >&2
  exit 1
fi
exec "$program" "$@"
