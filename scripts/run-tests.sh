#!/usr/bin/env bash
# Builds and runs the whole test suite: with g++ (warnings as errors) and
# clang-tidy over the plug-in's sources, with
# clang under AddressSanitizer and UndefinedBehaviorSanitizer, where the kept
# fuzz inputs are replayed as well, the thread and fault-injection tests under
# ThreadSanitizer, and as a Release build made by the README's install
# commands, run as written, whose install and Debian package are checked too.
# Last, the other commands of the README and docs/*.md, as written on a fresh
# copy of the tree (the costly ones checked, not run).
# JOBS caps the parallel builds and tests.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/deps.sh"
need_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"

jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
base=${BUILD_DIR:-$top/build}
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs

echo "== g++, RelWithDebInfo"
cmake -S "$top" -B "$base-gcc" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ >/dev/null
cmake --build "$base-gcc" -j "$jobs"
ctest --test-dir "$base-gcc" -j "$jobs" --output-on-failure

echo "== clang-tidy over the plug-in's sources, with the g++ build's compile commands"
BUILD_DIR=$base JOBS=$jobs bash "$top/scripts/run-tidy.sh"

echo "== clang, AddressSanitizer + UndefinedBehaviorSanitizer, fuzz targets"
cmake -S "$top" -B "$base-clang-asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DHUSHWARDEN_SANITIZE=address,undefined -DHUSHWARDEN_BUILD_FUZZERS=ON \
  -DHUSHWARDEN_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$base-clang-asan" -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$base-clang-asan" -j "$jobs" --output-on-failure

echo "== clang, ThreadSanitizer: two plug-in instances on two threads, and the reliability tests"
cmake -S "$top" -B "$base-clang-tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DHUSHWARDEN_SANITIZE=thread \
  -DHUSHWARDEN_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$base-clang-tsan" -j "$jobs" --target reliability.threads_test \
  reliability.alloc_fail_test plugin.lifecycle_test
for t in reliability/reliability.threads_test reliability/reliability.alloc_fail_test \
  plugin/plugin.lifecycle_test; do
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 "$base-clang-tsan/tests/$t" --gtest_brief=1
done

echo "== the README's install section as written, then the Release build's tests"
bash "$top/tests/install/readme_test.sh" "$top" "$base-release" "$base-release-readme"
cmake -S "$top" -B "$base-release" -DHUSHWARDEN_BUILD_TESTS=ON >/dev/null
cmake --build "$base-release" -j "$jobs"
ctest --test-dir "$base-release" -j "$jobs" --output-on-failure

echo "== the commands of the README and docs/*.md as written, on a fresh copy of the tree"
bash "$top/tests/install/docs_test.sh" "$top" "$base-docs"
