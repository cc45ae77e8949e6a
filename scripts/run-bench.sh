#!/usr/bin/env bash
# Builds a Release tree, runs the comparison with the other engines in one run
# on one pinned CPU, and writes docs/performance.md with its plots beside it in
# docs/performance/. The JSON of the run is kept there too (peers.json);
# docs/performance/before.json, when present, is an earlier run kept for
# comparison, whose goals the page shows beside this run's. The script never
# writes it.
#
#   BUILD_DIR    build folder prefix (default: build; the tree is $BUILD_DIR-bench)
#   BENCH_CPU    the CPU to pin to (default: the idlest one over a second)
#   BENCH_MIN_TIME  seconds per timed case (default 0.2)
#   HW_BENCH_CAP_SECONDS  wall-clock cap of each adversarial case (default 2)
#   JOBS         parallel build jobs (default 6)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/deps.sh"
need_packages "${BUILD_PACKAGES[@]}" "${BENCH_PACKAGES[@]}"

build=${BUILD_DIR:-$top/build}-bench
# The CPU that was idlest over one second, unless one is named: machines are shared.
idlest_cpu() {
  python3 - <<'PY'
import time
def snap():
    out = {}
    with open("/proc/stat") as f:
        for line in f:
            if line.startswith("cpu") and line[3].isdigit():
                name, *v = line.split()
                v = [int(x) for x in v]
                out[int(name[3:])] = (v[3] + v[4], sum(v))
    return out
a = snap(); time.sleep(1); b = snap()
# CPU 0 takes most interrupts: never chosen while there is another.
print(max(a, key=lambda c: (c != 0, (b[c][0] - a[c][0]) / max(1, b[c][1] - a[c][1]))))
PY
}
cpu=${BENCH_CPU:-$(idlest_cpu)}
min_time=${BENCH_MIN_TIME:-0.2}
out=$top/docs/performance
mkdir -p "$out"

echo "== Release build in $build"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DHUSHWARDEN_BUILD_TESTS=OFF -DHUSHWARDEN_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j "${JOBS:-6}" --target peers_bench

echo "== the machine"
version() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null || echo "not installed"; }
{
  echo "cpu_model=$(LC_ALL=C lscpu | sed -n 's/^Model name: *//p' | head -1)"
  echo "cores=$(nproc)"
  echo "pinned_cpu=$cpu"
  echo "kernel=$(uname -sr)"
  echo "gxx=$(g++ --version | head -1)"
  echo "clang=$(clang++ --version 2>/dev/null | head -1 || echo 'not installed')"
  echo "cmake_cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")"
  for pkg in libc6 libstdc++-12-dev libpcre2-dev libre2-dev libhyperscan-dev libbenchmark-dev gnuplot-nox; do
    echo "pkg_$pkg=$(version "$pkg")"
  done
  echo "commit=$(git -C "$top" rev-parse --short HEAD 2>/dev/null || echo unknown)$(git -C "$top" diff --quiet HEAD -- . ':!docs/performance.md' ':!docs/performance' 2>/dev/null || echo '+changes')"
  echo "date=$(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "min_time=$min_time"
  echo "cap_seconds=${HW_BENCH_CAP_SECONDS:-2}"
} >"$out/machine.txt"
cat "$out/machine.txt"

echo "== peers_bench on CPU $cpu (several minutes; notes go to $build/peers_bench.log)"
start=$(date +%s)
taskset -c "$cpu" "$build/bench/peers_bench" --benchmark_format=json \
  --benchmark_min_time="$min_time" >"$out/peers.json" 2> >(tee "$build/peers_bench.log" >&2)
echo "run_seconds=$(($(date +%s) - start))" >>"$out/machine.txt"

echo "== docs/performance.md"
python3 "$top/bench/peers/report.py" --json "$out/peers.json" --machine "$out/machine.txt" \
  --page "$top/docs/performance.md" --plots "$out" --before "$out/before.json"
