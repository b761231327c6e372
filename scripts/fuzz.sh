#!/usr/bin/env bash
# Bounded runs of the libFuzzer targets of the fuzz preset (build it first):
# FUZZ_SECONDS (default 20) per target, FUZZ_JOBS of them at once, each on
# its corpus in build/fuzz and its seeds in fuzz/corpus/<target>. Undefined behaviour stops a run like any
# other failure. The run fails when a target listed in fuzz/targets.txt was
# not built, did not run or found a failure (its report is shown whole, less
# the fuzzer's progress lines), and when a target was built that the list
# does not name.
set -uo pipefail
cd "$(dirname "$0")/.."
FUZZ_SECONDS=${FUZZ_SECONDS:-20}
bin=build/fuzz/fuzz
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

mapfile -t expected < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' fuzz/targets.txt | grep -v '^$')
if [ ${#expected[@]} -eq 0 ]; then
  echo "fuzz/targets.txt lists no target"
  exit 1
fi

# Each target runs in the background, FUZZ_JOBS (default: half the cores) at
# a time; its result is one line in build/fuzz/logs/<target>.result.
jobs_max=${FUZZ_JOBS:-}
[ -n "$jobs_max" ] || jobs_max=$(( $(nproc) / 2 ))
[ "$jobs_max" -ge 1 ] || jobs_max=1

run_target() {
  local name=$1 target=$bin/$1
  local corpus=build/fuzz/corpus/$name artifacts=build/fuzz/artifacts/$name log=build/fuzz/logs/$name.log
  local result=build/fuzz/logs/$name.result
  mkdir -p "$corpus" "$artifacts"
  local seeds=()
  [ -d "fuzz/corpus/$name" ] && seeds=("fuzz/corpus/$name")
  "$target" -max_total_time="$FUZZ_SECONDS" -print_final_stats=0 -artifact_prefix="$artifacts/" \
    "$corpus" "${seeds[@]}" >"$log" 2>&1
  local status=$?
  local runs
  runs=$(sed -n 's/^Done \([0-9][0-9]*\) runs.*/\1/p' "$log" | tail -n 1)
  if [ "$status" -ne 0 ]; then
    echo "failed (exit status $status; log $log, inputs in $artifacts)" >"$result"
  elif [ -z "$runs" ] || [ "$runs" -eq 0 ]; then
    echo "did not run (log $log)" >"$result"
  else
    echo "ok $runs" >"$result"
  fi
}

mkdir -p build/fuzz/logs
failures=()
started=()
for name in "${expected[@]}"; do
  rm -f "build/fuzz/logs/$name.result"
  if [ ! -x "$bin/$name" ]; then
    echo "-- $name: not built"
    failures+=("$name was not built")
    continue
  fi
  while [ "$(jobs -rp | wc -l)" -ge "$jobs_max" ]; do wait -n || true; done
  run_target "$name" &
  started+=("$name")
done
wait

for name in "${started[@]}"; do
  result=$(cat "build/fuzz/logs/$name.result" 2>/dev/null || echo "did not run (no result)")
  echo "-- $name"
  case $result in
    ok\ *) echo "   ${result#ok } runs in ${FUZZ_SECONDS} s" ;;
    *)
      grep -v '^#[0-9]' "build/fuzz/logs/$name.log" || true
      failures+=("$name $result") ;;
  esac
done

for target in "$bin"/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  listed=no
  for wanted in "${expected[@]}"; do [ "$wanted" = "$name" ] && listed=yes; done
  [ $listed = yes ] || failures+=("$name was built but is not listed in fuzz/targets.txt")
done

if [ ${#failures[@]} -gt 0 ]; then
  echo "fuzz stage failed:"
  printf '  %s\n' "${failures[@]}"
  exit 1
fi
