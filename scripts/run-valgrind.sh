#!/usr/bin/env bash
# The test suite, the kept fuzz inputs and the example sessions under valgrind
# memcheck, on the g++ RelWithDebInfo build (no sanitizers): every test program
# runs once with all of its tests, and any memory error or definite or indirect
# leak fails the run.
#
# Usage: scripts/run-valgrind.sh
# Environment: BUILD_DIR (as for run-tests.sh), JOBS (programs at once, default
# 6), VALGRIND_SKIP (a gtest negative filter, e.g. 'Pcre2*:Memo*', for the
# slowest differential tests; nothing is skipped by default).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/deps.sh"
need_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${MEMCHECK_PACKAGES[@]}"

jobs=${JOBS:-6}
base=${BUILD_DIR:-$top/build}
build=$base-gcc
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ >/dev/null
cmake --build "$build" -j "$jobs"

logs=$(mktemp -d /tmp/hw-valgrind-XXXXXX)
# One line a run: a name, then the command (no trailing blank: xargs -L would
# join the next line). Run from the source folder.
runs=$logs/runs
: >"$runs"
gtest_args=--gtest_brief=1
[ -n "${VALGRIND_SKIP:-}" ] && gtest_args+=" --gtest_filter=-$VALGRIND_SKIP"
for t in "$build"/tests/*/*_test; do
  [ -x "$t" ] && echo "$(basename "$t") $t $gtest_args" >>"$runs"
done
for r in "$build"/fuzz/*_replay; do
  name=$(basename "$r" _replay)
  [ -d "$top/fuzz/corpus/$name" ] && echo "$(basename "$r") $r $top/fuzz/corpus/$name" >>"$runs"
done
host=$build/tools/hushwarden-host
plugin=$(find "$build" -name hushwarden.so -type f | head -1)
echo "example.screening $host --plugin $plugin examples/screening.session" >>"$runs"
echo "example.chat $host --plugin $plugin examples/chat.session -- examples/bad-sounds.txt" >>"$runs"

memcheck() {
  local name=$1
  shift
  local start end rc=0
  start=$(date +%s)
  valgrind -q --tool=memcheck --error-exitcode=99 --leak-check=full \
    --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect \
    --log-file="$logs/$name.valgrind" "$@" >"$logs/$name.out" 2>&1 || rc=$?
  end=$(date +%s)
  echo "$rc $((end - start)) $name" >"$logs/$name.rc"
}
export -f memcheck
export logs

echo "== valgrind memcheck, $(wc -l <"$runs") programs, $jobs at once (logs in $logs)"
cd "$top"
# Each line: NAME COMMAND...; word splitting is wanted here (no spaces in paths).
xargs -P "$jobs" -L 1 bash -c 'memcheck "$@"' _ <"$runs"

failed=0
for f in "$logs"/*.rc; do
  read -r rc secs name <"$f"
  status=ok
  if [ "$rc" = 99 ]; then
    status="memory errors or leaks: $logs/$name.valgrind"
    failed=1
  elif [ -s "$logs/$name.valgrind" ]; then
    status="ok (valgrind notes: $(grep -c . "$logs/$name.valgrind") lines, e.g. $(head -1 "$logs/$name.valgrind" | cut -c1-60))"
  elif [ "$rc" != 0 ]; then
    status="exit status $rc: $logs/$name.out"
    failed=1
  fi
  printf '%-32s %4s s  %s\n' "$name" "$secs" "$status"
done
for session in screening chat; do
  if ! cmp -s "$logs/example.$session.out" "examples/$session.expected"; then
    echo "example.$session: the output under valgrind differs from examples/$session.expected"
    failed=1
  fi
done
if [ "$failed" -ne 0 ]; then
  echo "run-valgrind.sh: failures above" >&2
  exit 1
fi
echo "valgrind: no memory errors and no leaks"
[ "${KEEP:-0}" = 1 ] || rm -rf "$logs"
