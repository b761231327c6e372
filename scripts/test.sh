#!/usr/bin/env bash
# Sets up, builds and passes every test: the debug build (AddressSanitizer and
# UndefinedBehaviorSanitizer) with all tests, the thread tests under
# ThreadSanitizer, a bounded run of every fuzz target, and the release build
# of the main job and the benchmarks with two host runs, whose cycles must
# not allocate, and the ADS end-to-end tests (label ads) and load test
# (label ads-load) on it. The tsan, fuzz and
# release stages build only the targets they run (thread_tests,
# fuzz_targets, main_job, benchmarks and the ADS test programs).
#
# JOBS limits the build's and the tests' parallelism (default: the build
# tool's own, and the test presets' 8); FUZZ_SECONDS is each fuzz target's
# run (default 20).
set -euo pipefail
cd "$(dirname "$0")/.."
FUZZ_SECONDS=${FUZZ_SECONDS:-20}
jobs=()
[ -n "${JOBS:-}" ] && jobs=(-j "$JOBS")
start=$SECONDS
stage() { echo "== $1 ($((SECONDS - start)) s)"; }

scripts/setup.sh

stage "debug (ASan + UBSan)"
cmake --preset debug >/dev/null
cmake --build --preset debug "${jobs[@]}"
ctest --preset debug "${jobs[@]}"

stage "tsan (thread tests)"
cmake --preset tsan >/dev/null
cmake --build --preset tsan "${jobs[@]}"
ctest --preset tsan "${jobs[@]}"

stage "fuzz (${FUZZ_SECONDS}s per target)"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz "${jobs[@]}"
FUZZ_SECONDS=$FUZZ_SECONDS FUZZ_JOBS=${JOBS:-} scripts/fuzz.sh

stage "release: main job, benchmarks and a host run"
cmake --preset release >/dev/null
cmake --build --preset release "${jobs[@]}" --target main_job benchmarks kyr_ads_test_server ads_e2e_tests
# Both host runs must succeed and allocate nothing in their cycles.
check_host_run() {
  local out
  out=$("$@")
  printf '%s\n' "$out"
  if ! grep -qx 'allocations in the cycles: 0' <<<"$out"; then
    echo "host run '$*' allocated in its cycles"
    exit 1
  fi
}
check_host_run scripts/run-main.sh --no-build
check_host_run build/release/bin/qbhost --config configs/placed-track.json
# The ADS server end to end, then the load test alone (it reports figures
# and fails only on a wrong or missing answer).
ctest --preset release "${jobs[@]}" -L '^ads$'
ctest --preset release -L '^ads-load$'
stage "done"
