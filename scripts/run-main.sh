#!/usr/bin/env bash
# Sets up, builds (release) and runs the main job: the stand-in runtime
# loading both modules.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" != "--no-build" ]; then
  scripts/setup.sh
  cmake --preset release >/dev/null
  cmake --build --preset release
else
  shift
fi
# Without arguments: both modules, their classes, the I/O driver through its
# states and one second of real-time cycles.
if [ $# -eq 0 ]; then set -- --create KyrIoDriver --realtime 4000; fi
exec build/release/bin/qbhost "$@"
