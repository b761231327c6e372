#!/usr/bin/env bash
# Runs a command that must fail in a known way: it must exit with the given
# code (a crash or a sanitizer report exits otherwise) and print the given
# text.
#   expect_exit.sh CODE TEXT COMMAND [ARGS...]
set -uo pipefail
code=$1 text=$2
shift 2
output=$("$@" 2>&1)
status=$?
if [ "$status" -ne "$code" ]; then
  printf '%s\nexit status %d, expected %d\n' "$output" "$status" "$code"
  exit 1
fi
if ! grep -qF -- "$text" <<<"$output"; then
  printf '%s\nmissing: %s\n' "$output" "$text"
  exit 1
fi
