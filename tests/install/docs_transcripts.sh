#!/usr/bin/env bash
# The output the docs show is the tools' own: each ``` block of README.md and
# docs/*.md that holds "$ COMMAND" lines is a transcript. The page's ```sh
# blocks run first, in a scratch copy of examples/ (docs/hushwarden-re.md's
# commands run from there), with the built tools on PATH; then each
# transcript's command runs there, and what it prints (standard output and
# error, as a terminal shows them) must be the lines under it, byte for byte.
# README.md's ```sh blocks build and install, so none of them runs first:
# its transcripts read the example file, which FILE names, as the install put
# it in place. A figure the tool no longer prints fails, with the page, line
# and a diff.
#   docs_transcripts.sh SOURCE_DIR TOOLS_DIR WORK_DIR
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: docs_transcripts.sh SOURCE_DIR TOOLS_DIR WORK_DIR" >&2; exit 2; }
src=$(cd "$1" && pwd)
tools=$(cd "$2" && pwd)
work=$3
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
fail=0
shown=0
for page in "$src/README.md" "$src"/docs/*.md; do
  grep -q '^\$ ' "$page" || continue
  name=${page#"$src"/}
  base=$work/$(basename "$page" .md)
  mkdir -p "$base/t" "$base/run"
  cp -R "$src/examples/." "$base/run/"
  awk '/^```sh$/ { f = 1; next } f && /^```$/ { f = 0; next } f { print }' "$page" >"$base/setup.sh"
  if [ "$name" != README.md ]; then
    (cd "$base/run" && PATH="$tools:$PATH" EDITOR=true bash "$base/setup.sh" </dev/null >"$base/setup.log" 2>&1) || true
  fi
  # Each transcript command as t/N.cmd (its page line in t/N.line), its lines as t/N.want.
  awk -v dir="$base/t" '
    !fence && /^```sh$/ { fence = "sh"; next }
    !fence && /^```/ { fence = "out"; next }
    fence && /^```$/ { fence = ""; cur = ""; next }
    fence == "out" && /^\$ / {
      n++; cur = dir "/" n
      print substr($0, 3) > (cur ".cmd"); close(cur ".cmd")
      print NR > (cur ".line"); close(cur ".line")
      printf "" > (cur ".want"); next
    }
    fence == "out" && cur != "" { print >> (cur ".want") }
  ' "$page"
  for cmd in "$base"/t/*.cmd; do
    [ -e "$cmd" ] || continue
    t=${cmd%.cmd}
    (cd "$base/run" && PATH="$tools:$PATH" FILE=bad-sounds.txt bash -c "$(cat "$cmd")" </dev/null >"$t.got" 2>&1) || true
    shown=$((shown + 1))
    if ! cmp -s "$t.want" "$t.got"; then
      echo "$name:$(cat "$t.line"): the output shown is not what \$ $(cat "$cmd") prints:" >&2
      diff -u --label shown --label printed "$t.want" "$t.got" >&2 || true
      fail=1
    fi
  done
done
[ $fail -eq 0 ] && echo "docs_transcripts: $shown transcripts of the docs are the tools' own output"
exit $fail
