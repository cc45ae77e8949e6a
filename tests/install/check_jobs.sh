#!/usr/bin/env bash
# Every script that builds or runs tests in parallel honours JOBS: each one
# that calls cmake --build or ctest reads it.
#   check_jobs.sh SOURCE_DIR
set -euo pipefail
fail=0
for s in "$1"/scripts/*.sh; do
  if grep -qE 'cmake --build|ctest ' "$s" && ! grep -q 'JOBS' "$s"; then
    echo "$(basename "$s") builds or tests without reading JOBS" >&2
    fail=1
  fi
  if grep -nE 'cmake --build [^|]*-j [0-9]' "$s" >&2; then
    echo "$(basename "$s"): a fixed -j where JOBS should be read" >&2
    fail=1
  fi
done
[ $fail -eq 0 ] && echo "check_jobs: every script reads JOBS"
exit $fail
