#!/usr/bin/env bash
# Every module file exports DllMain and DllGetQbCtrl, and nothing else.
set -euo pipefail
status=0
for module in "$@"; do
  exports=$(nm -D --defined-only "$module" | awk '{print $3}' | sort | tr '\n' ' ')
  if [ "$exports" != "DllGetQbCtrl DllMain " ]; then
    echo "$module exports: $exports"
    status=1
  fi
done
exit $status
