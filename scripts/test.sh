#!/usr/bin/env bash
# Sets up, builds and passes every test: the debug build (AddressSanitizer and
# UndefinedBehaviorSanitizer) with all tests, the thread tests under
# ThreadSanitizer, a bounded run of every fuzz target, and the release build
# with a host run.
set -euo pipefail
cd "$(dirname "$0")/.."
FUZZ_SECONDS=${FUZZ_SECONDS:-20}

scripts/setup.sh

echo "== debug (ASan + UBSan)"
cmake --preset debug >/dev/null
cmake --build --preset debug
ctest --preset debug

echo "== tsan (thread tests)"
cmake --preset tsan >/dev/null
cmake --build --preset tsan
ctest --preset tsan

echo "== fuzz (${FUZZ_SECONDS}s per target)"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
FUZZ_SECONDS=$FUZZ_SECONDS scripts/fuzz.sh

echo "== release + host run"
cmake --preset release >/dev/null
cmake --build --preset release
scripts/run-main.sh --no-build
build/release/bin/qbhost --quiet --config configs/placed-track.json
