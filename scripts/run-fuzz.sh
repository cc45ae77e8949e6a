#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer + UndefinedBehaviorSanitizer)
# and runs every fuzz/*_fuzz.cpp target side by side for SECONDS each (default 60),
# each from a fresh working corpus seeded with its kept inputs. Any crash, leak,
# timeout, out-of-memory or slow unit fails the run and is printed with a
# one-line command that reproduces it. Then the final corpora are replayed,
# timed, by an unsanitized build (each input's fastest of three runs). A target
# that tells what each input did (fuzz/bounds.h: banned_fuzz, message_fuzz,
# chat_fuzz, set_fuzz) has each input's time inside the plug-in held to the
# bounds of what it did: 50 ms + 1 us a byte of file for each load or reload,
# 1 ms for each message and 5 us for each call to the host it makes (the lines
# a `list` sends). Those are the bounds the plug-in keeps on a machine three
# times slower than the benchmark's, used as they are: a replay that misses
# them on a machine no slower than that is a fault of the plug-in, not of the
# limit. The others' slowest input must stay under 1 s (the grain of
# libFuzzer's own report).
#
# Usage: scripts/run-fuzz.sh [SECONDS]
# Environment: BUILD_DIR (build folders, as for run-tests.sh), FUZZ_OUT (a
# folder in which each run makes a new one of its own, run-XXXXXX, for its
# corpora, logs and findings, kept; default a new folder under $TMPDIR or
# /tmp, removed after a clean run unless KEEP=1), JOBS (parallel build jobs, at
# most 6), FUZZ_JOBS (targets at once, default 6),
# FUZZ_SLOW_MS (the timed replay's limit per input of the targets that tell
# no bounds, 1000 by default),
# FUZZ_KEEP_GOING=1 (fork mode: a target goes on after a crash, timeout or
# out-of-memory and runs its whole time; the findings still fail the run).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/deps.sh"
need_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"

seconds=${1:-60}
if ! [[ $seconds =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
  echo "run-fuzz.sh: SECONDS must be a whole number of at least 1, not '$seconds'" >&2
  exit 2
fi
timeout_s=5        # -timeout: one input running this long is a finding
slow_s=1           # -report_slow_units: libFuzzer's finest grain is a second
rss_mb=2048        # -rss_limit_mb
slow_ms=${FUZZ_SLOW_MS:-1000}
jobs=${FUZZ_JOBS:-6}
build_jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
[ "$build_jobs" -gt 6 ] && build_jobs=6
base=${BUILD_DIR:-$top/build}
fuzz_build=$base-fuzz
timing_build=$base-fuzz-timing

targets=()
for src in "$top"/fuzz/*_fuzz.cpp; do
  [ -e "$src" ] || continue
  targets+=("$(basename "$src" .cpp)")
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "run-fuzz.sh: no fuzz/*_fuzz.cpp targets" >&2
  exit 2
fi
replays=()
for t in "${targets[@]}"; do replays+=("${t}_replay"); done

echo "== building the fuzz targets: ${targets[*]}"
# Everything a target links carries coverage instrumentation, not only the
# target's own file, so that libFuzzer is guided by the plug-in's branches.
cmake -S "$top" -B "$fuzz_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
  -DHUSHWARDEN_SANITIZE=address,undefined -DHUSHWARDEN_BUILD_FUZZERS=ON \
  -DHUSHWARDEN_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$fuzz_build" -j "$build_jobs" --target "${targets[@]}"
echo "== building the timed replays (no sanitizers)"
cmake -S "$top" -B "$timing_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DHUSHWARDEN_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$timing_build" -j "$build_jobs" --target "${replays[@]}"

# A folder of this run's own, whatever ran before or runs beside it: an
# earlier run's findings are never taken for this one's.
if [ -n "${FUZZ_OUT:-}" ]; then
  mkdir -p "$FUZZ_OUT"
  out=$(mktemp -d "$FUZZ_OUT/run-XXXXXX")
else
  out=$(mktemp -d "${TMPDIR:-/tmp}/hw-fuzz-XXXXXX")
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# A target's dictionary: its own fuzz/<target>.dict and every shared one (a
# .dict that belongs to no target). Extra libFuzzer flags, one a line, may sit in
# fuzz/<target>.options.
dictionary_for() {
  local target=$1 dict=$out/$1/dictionary d name
  : >"$dict"
  for d in "$top"/fuzz/*.dict; do
    [ -e "$d" ] || continue
    name=$(basename "$d" .dict)
    if [ "$name" = "$target" ] || [ ! -e "$top/fuzz/$name.cpp" ]; then
      cat "$d" >>"$dict"
      echo >>"$dict"
    fi
  done
  echo "$dict"
}

run_target() {
  local t=$1 dir=$out/$1
  mkdir -p "$dir/corpus" "$dir/findings" "$dir/tmp"
  if [ -d "$top/fuzz/corpus/$t" ]; then
    cp "$top/fuzz/corpus/$t"/* "$dir/corpus/" 2>/dev/null || true
  fi
  local extra=()
  if [ -f "$top/fuzz/$t.options" ]; then
    while read -r line; do
      [ -n "$line" ] && [ "${line#\#}" = "$line" ] && extra+=("$line")
    done <"$top/fuzz/$t.options"
  fi
  if [ "${FUZZ_KEEP_GOING:-0}" = 1 ]; then
    extra+=(-fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
  fi
  local rc=0
  # The target's scratch files, and libFuzzer's own in fork mode (named after
  # its process id, which another pid namespace may share), under the run's folder.
  TMPDIR=$dir/tmp "$fuzz_build/fuzz/$t" -max_total_time="$seconds" -timeout="$timeout_s" \
    -report_slow_units="$slow_s" -rss_limit_mb="$rss_mb" -dict="$(dictionary_for "$t")" \
    -artifact_prefix="$dir/findings/" -print_final_stats=1 "${extra[@]}" \
    "$dir/corpus" >"$dir/log" 2>&1 || rc=$?
  # However the target ended (a timeout or crash skips its own clean-up),
  # its scratch files go.
  rm -rf "$dir/tmp"
  echo "$rc" >"$dir/rc"
}

echo "== fuzzing ${#targets[@]} targets for ${seconds} s each, $jobs at once, into $out"
running=0
for t in "${targets[@]}"; do
  run_target "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

failed=0
summary=$out/summary.txt
: >"$out/messages.txt"
# The timed replays run one after the other on one CPU: the last one this
# run may use (under taskset, the last of its own set, not of the machine's).
allowed=$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status 2>/dev/null || true)
replay_cpu=${allowed##*[,-]}
[[ $replay_cpu =~ ^[0-9]+$ ]] || replay_cpu=$(($(nproc 2>/dev/null || echo 1) - 1))
printf '%-14s %12s %8s %8s %8s %12s %24s  %s\n' target executions cov ft corpus "slowest us" \
  "nearest bound us" "slowest input" >"$summary"
for t in "${targets[@]}"; do
  dir=$out/$t
  rc=$(cat "$dir/rc")
  # A target stopped before its first status line has no figures ("?").
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -1)
  # In fork mode only the status lines ("#N: cov: ...") count the runs.
  [ -n "$execs" ] || execs=$(sed -n 's/^#\([0-9]*\): cov:.*/\1/p' "$dir/log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$dir/log" | tail -1 | cut -d' ' -f2 || true)
  ft=$(grep -o 'ft: [0-9]*' "$dir/log" | tail -1 | cut -d' ' -f2 || true)
  corpus=$(find "$dir/corpus" -type f | wc -l)
  for f in "$dir"/findings/*; do
    [ -e "$f" ] || continue
    failed=1
    echo "FINDING in $t: $f"
    echo "  reproduce: $fuzz_build/fuzz/$t $f"
  done
  if [ "$rc" != 0 ] && ! ls "$dir"/findings/* >/dev/null 2>&1; then
    failed=1
    echo "FAILURE in $t: exit status $rc without a finding; see $dir/log"
  fi
  # The timed replay of what the run found: each input's fastest of three
  # runs, held to its own bounds where the target tells them.
  slowest_us=- slowest_input=- bound_text=-
  replay_rc=0
  replay=$(taskset -c "$replay_cpu" "$timing_build/fuzz/${t}_replay" --repeat=3 --slowest=1 \
    --hold-bounds "$dir/corpus" 2>&1) || replay_rc=$?
  # The targets' own report of their slowest message and command, if any.
  printf '%s\n' "$replay" | grep "^$t: slowest" | cut -c1-400 >>"$out/messages.txt" || true
  line=$(printf '%s\n' "$replay" | sed -n 's/^slowest 1: //p')
  bound_line=$(printf '%s\n' "$replay" | sed -n 's/^bound 1: //p; s/^over its bound 1: //p' | head -1)
  if [ -n "$line" ]; then
    slowest_us=${line%% us *}
    slowest_input=${line#* us }
  fi
  [ -n "$bound_line" ] && bound_text=${bound_line%% (*}
  if [ "$replay_rc" = 1 ] && printf '%s\n' "$replay" | grep -q '^over its bound'; then
    failed=1
    printf '%s\n' "$replay" | sed -n 's/^over its bound [0-9]*: /  /p' | while read -r over; do
      echo "SLOW in $t: over its bound: $over"
      echo "  reproduce: $timing_build/fuzz/${t}_replay --repeat=3 --hold-bounds ${over##* }"
    done
  elif [ "$replay_rc" != 0 ] || [ -z "$line" ]; then
    failed=1
    echo "FAILURE in $t: the timed replay of $dir/corpus failed:"
    printf '%s\n' "$replay" | tail -5
  elif [ -z "$bound_line" ] &&
    awk -v us="$slowest_us" -v ms="$slow_ms" 'BEGIN { exit !(us > ms * 1000) }'; then
    failed=1
    echo "SLOW in $t: $slowest_input takes ${slowest_us} us, over ${slow_ms} ms"
    echo "  reproduce: $timing_build/fuzz/${t}_replay --repeat=3 $slowest_input"
  fi
  printf '%-14s %12s %8s %8s %8s %12s %24s  %s\n' "$t" "${execs:-?}" "${cov:-?}" "${ft:-?}" \
    "$corpus" "$slowest_us" "${bound_text// us/}" "${slowest_input#"$dir"/}" >>"$summary"
done
echo "== summary (${seconds} s a target; slowest input: its fastest of three unsanitized runs;"
echo "   nearest bound: the input whose time inside the plug-in came closest to its bounds, of them)"
cat "$summary"
if [ -s "$out/messages.txt" ]; then
  echo "== the slowest messages and commands of the final corpora, as the targets timed them"
  cat "$out/messages.txt"
fi
if [ "$failed" -ne 0 ]; then
  echo "run-fuzz.sh: findings above; logs, corpora and inputs kept in $out" >&2
  exit 1
fi
if [ "${KEEP:-0}" = 1 ] || [ -n "${FUZZ_OUT:-}" ]; then
  echo "corpora and logs kept in $out"
else
  rm -rf "$out"
fi
