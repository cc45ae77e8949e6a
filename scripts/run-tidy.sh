#!/usr/bin/env bash
# clang-tidy with the root's .clang-tidy over the plug-in's own sources, from
# the compile commands of a configured build (BUILD_DIR, default build-gcc,
# configured here when missing). The tools' sources get one check of their own:
# no function of theirs over a cognitive complexity of 40. Any finding fails
# the run.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/deps.sh"
need_packages "${BUILD_PACKAGES[@]}" clang-tidy

build=${BUILD_DIR:-$top/build}-gcc
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
if [ ! -f "$build/compile_commands.json" ]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
# The generated version header must exist for the sources to parse.
cmake --build "$build" --target hushwarden >/dev/null
run-clang-tidy -p "$build" -j "$jobs" -quiet \
  "$top/(host|state|plugin|screen|sound|regexp|commands)/.*\.cpp$" >"$build/clang-tidy.log" 2>&1 || true
# The tools' commands carry a g++ flag that clang does not know (-Wno-restrict).
run-clang-tidy -p "$build" -j "$jobs" -quiet -extra-arg=-Wno-unknown-warning-option \
  -checks='-*,readability-function-cognitive-complexity' \
  -config='{CheckOptions: [{key: readability-function-cognitive-complexity.Threshold, value: 40}]}' \
  "$top/tools/.*\.cpp$" >>"$build/clang-tidy.log" 2>&1 || true
if grep -qE '(warning|error):' "$build/clang-tidy.log"; then
  grep -E '(warning|error):' "$build/clang-tidy.log" | sed 's/\x1b\[[0-9;]*m//g' | sort -u >&2
  echo "clang-tidy: the findings above (full log: $build/clang-tidy.log)" >&2
  exit 1
fi
echo "clang-tidy: no findings in the plug-in's sources, no tool function over complexity 40"
