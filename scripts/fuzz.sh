#!/usr/bin/env bash
# Bounded runs of the libFuzzer targets of the fuzz preset (build it first):
# FUZZ_SECONDS (default 20) per target, each on its corpus in build/fuzz and
# its seeds in fuzz/corpus/<target>. Undefined behaviour stops a run like any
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

failures=()
for name in "${expected[@]}"; do
  target=$bin/$name
  if [ ! -x "$target" ]; then
    echo "-- $name: not built"
    failures+=("$name was not built")
    continue
  fi
  corpus=build/fuzz/corpus/$name
  artifacts=build/fuzz/artifacts/$name
  log=build/fuzz/logs/$name.log
  mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
  seeds=()
  [ -d "fuzz/corpus/$name" ] && seeds=("fuzz/corpus/$name")
  echo "-- $name"
  "$target" -max_total_time="$FUZZ_SECONDS" -print_final_stats=0 -artifact_prefix="$artifacts/" \
    "$corpus" "${seeds[@]}" >"$log" 2>&1
  status=$?
  runs=$(sed -n 's/^Done \([0-9][0-9]*\) runs.*/\1/p' "$log" | tail -n 1)
  if [ "$status" -ne 0 ] || [ -z "$runs" ] || [ "$runs" -eq 0 ]; then
    grep -v '^#[0-9]' "$log"
    if [ "$status" -ne 0 ]; then
      failures+=("$name failed (exit status $status; log $log, inputs in $artifacts)")
    else
      failures+=("$name did not run (log $log)")
    fi
  else
    echo "   $runs runs in ${FUZZ_SECONDS} s"
  fi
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
