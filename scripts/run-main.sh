#!/usr/bin/env bash
# Sets up, builds (release) and runs the main job: the stand-in runtime
# loading both modules and running the simulated oval track (the host's
# built-in configuration, see `qbhost --print-config`) on its virtual clock.
# It builds only what the job runs (target main_job: the host, both module
# files, the current tables, qbread and the table writer), no test program.
#
# The run lands in a fresh build/release/run/: the host's target directory,
# with the synthetic current tables installed in its Config/QbIoKyr folder.
# The files the run wrote (the dump, the record) are then read by qbread:
# the record as a plot of the movers' positions, build/release/run/positions.svg,
# and the dump as text.
#
#   scripts/run-main.sh [--no-build] [qbhost arguments...]
#
# Arguments go to the host as they are, e.g. `--config my-system.json`.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" != "--no-build" ]; then
  scripts/setup.sh
  cmake --preset release >/dev/null
  cmake --build --preset release --target main_job
else
  shift
fi
bin=build/release/bin
run=build/release/run
rm -rf "$run"
mkdir -p "$run/Config/QbIoKyr"
"$bin/kyr_table_writer" synthetic "$run/Config/QbIoKyr" >/dev/null

output="$run/qbhost.out"
start=$(date +%s.%N)
status=0
"$bin/qbhost" --target-dir "$run" "$@" | tee "$output" || status=$?
end=$(date +%s.%N)
if [ "$status" != 0 ]; then exit "$status"; fi

# The simulated cycles per second, from the run's line
# "<mode> run: N cycles of T us, K tasks" and the wall time of the whole
# host process (start-up and way down included).
cycles=$(sed -n 's/^[a-z -]* run: \([0-9]*\) cycles of .*/\1/p' "$output" | head -n 1)
if [ -n "$cycles" ]; then
  awk -v n="$cycles" -v a="$start" -v b="$end" \
    'BEGIN { s = b - a; if (s > 0) printf "simulated cycles per second: %.0f (%d cycles in %.2f s)\n", n / s, n, s }'
fi

# The files the run wrote, one "file written: PATH" line each.
while IFS= read -r file; do
  case "$file" in
    *.record)
      echo "qbread record '$file' --svg $run/positions.svg"
      "$bin/qbread" record "$file" --svg "$run/positions.svg"
      ;;
    *.dump)
      echo "qbread dump '$file'"
      "$bin/qbread" dump "$file"
      ;;
  esac
done < <(sed -n 's/^file written: //p' "$output")
