#!/usr/bin/env bash
# docs_test.sh --static against a copy of the tree whose docs gain a page of
# commands that cannot run on a fresh clone: each must be named, with its
# page and line, and the check must fail.
#   docs_test_faults.sh SOURCE_DIR WORK_DIR
set -euo pipefail
src=$(cd "$1" && pwd)
work=$2
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work/tree"
(cd "$src" && tar --exclude='./build*' --exclude=./.git -cf - .) | tar -xf - -C "$work/tree"

# Each faulty command, and what the check must say about it.
cases=(
  "sudo apt-get install g++|sudo, which a minimal Debian lacks"
  "build/bench/set_bench|build/bench/set_bench: build/ is set up without bench/ programs"
  "cmake --build build-nowhere|--build build-nowhere: nothing before it configures build-nowhere/"
  "build-nowhere/tools/hushwarden-host|nothing before it sets up build-nowhere/"
  "scripts/run-nothing.sh|scripts/run-nothing.sh is not an executable script of the tree"
  "FUZZ_NO_SUCH=1 scripts/run-fuzz.sh 5|scripts/run-fuzz.sh does not read FUZZ_NO_SUCH"
  "cmake -S . -B build-x -G Ninja -DHUSHWARDEN_NO_SUCH=ON|-DHUSHWARDEN_NO_SUCH is no option of the project"
  "build-x/tools/no-such-tool|build-x/tools/no-such-tool: no target no-such-tool in tools/CMakeLists.txt"
  "build-x/fuzz/chat_fuzz|build-x/fuzz/chat_fuzz: build-x/ is set up without fuzz/ programs"
  "cmake --build build-x --target no_such_target|--target no_such_target: no such target"
  "apt-get install g++ no-such-package|package no-such-package is not in scripts/deps.sh"
)
page=$work/tree/docs/faults.md
{
  echo "# Faults"
  echo
  echo "Run \`scripts/run-example.sh\` first, and see [the missing page](missing.md)."
  echo
  echo '```sh'
  for c in "${cases[@]}"; do echo "${c%%|*}"; done
  echo '```'
} >"$page"

status=0
"$here/docs_test.sh" --static "$work/tree" "$work/check" 2>"$work/said" >/dev/null || status=$?
fail=0
[ $status -eq 1 ] || { echo "docs_test.sh exited $status on the faulty page, not 1" >&2; fail=1; }
line=6
for c in "${cases[@]}"; do
  want="docs/faults.md:$line: ${c#*|}"
  grep -qF -- "$want" "$work/said" || { echo "not said: $want" >&2; fail=1; }
  line=$((line + 1))
done
grep -qF "faults.md:3: the link to 'missing.md' leads nowhere" "$work/said" ||
  { echo "not said: the link to missing.md" >&2; fail=1; }
problems=$(grep -c '^docs/faults.md:\|faults.md:3: the link' "$work/said" || true)
[ "$problems" -eq $((${#cases[@]} + 1)) ] ||
  { echo "said $problems problems, not $((${#cases[@]} + 1)):" >&2; cat "$work/said" >&2; fail=1; }
[ $fail -eq 0 ] && echo "docs_test.sh names each of the ${#cases[@]} faulty commands and the broken link"
exit $fail
