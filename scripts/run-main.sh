#!/usr/bin/env bash
# Sets up, builds (release) and runs the main job: the stand-in runtime
# loading both modules. It builds only what the job runs (target main_job:
# the host, both module files and the current tables), no test program.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" != "--no-build" ]; then
  scripts/setup.sh
  cmake --preset release >/dev/null
  cmake --build --preset release --target main_job
else
  shift
fi
# Without arguments the host runs its built-in configuration (see
# `qbhost --print-config`); arguments go to the host as they are.
exec build/release/bin/qbhost "$@"
