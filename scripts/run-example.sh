#!/usr/bin/env bash
# Builds the plug-in and the tools, checks the example banned file as an
# operator would before a reload, then runs the example sessions through the
# stand-in host: every verdict, reset, refusal text and operator reply shows.
# BUILD_DIR names the build folder (default: build), JOBS the parallel build
# jobs (default: every CPU).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/deps.sh"
need_packages "${BUILD_PACKAGES[@]}"

build=${BUILD_DIR:-$top/build}
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DHUSHWARDEN_BUILD_TESTS=OFF -DHUSHWARDEN_BUILD_BENCHMARKS=OFF -DHUSHWARDEN_BUILD_TOOLS=ON >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc 2>/dev/null || echo 2)}"

cd "$top"
echo "== hushwarden-re check examples/bad-sounds.txt"
"$build/tools/hushwarden-re" check examples/bad-sounds.txt
echo
echo "== examples/screening.session"
"$build/tools/hushwarden-host" examples/screening.session
echo
echo "== examples/chat.session -- examples/bad-sounds.txt"
"$build/tools/hushwarden-host" examples/chat.session -- examples/bad-sounds.txt
