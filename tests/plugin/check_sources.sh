#!/usr/bin/env bash
# The plug-in's sources stay small and their includes form no loop: no file
# over 600 lines, and no chain of #include "..." that comes back to where it
# began (tsort finds it). Includes are read as the build resolves them: from
# the file's own folder first, then from the top of the tree.
#   check_sources.sh ROOT FOLDER...
#   check_sources.sh --self-test   (a tree with a loop and a long file must fail)
set -u
limit=600

check() {
  local root=$1
  shift
  local fail=0 pairs file dir inc target
  pairs=$(mktemp)
  while IFS= read -r file; do
    local lines
    lines=$(wc -l <"$root/$file")
    if [ "$lines" -gt $limit ]; then
      echo "$file: $lines lines, over $limit"
      fail=1
    fi
    dir=$(dirname "$file")
    echo "$file $file" >>"$pairs"
    while IFS= read -r inc; do
      if [ -f "$root/$dir/$inc" ]; then
        target=$(realpath -m --relative-to="$root" "$root/$dir/$inc")
      elif [ -f "$root/$inc" ]; then
        target=$inc
      else
        continue # a system header
      fi
      echo "$file $target" >>"$pairs"
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$root/$file")
  done < <(cd "$root" && find "$@" -type f \( -name '*.h' -o -name '*.c' -o -name '*.cpp' \) | sort)
  if ! out=$(tsort "$pairs" 2>&1 >/dev/null) || [ -n "$out" ]; then
    echo "includes that come back to where they began:"
    echo "$out" | sed -n 's/^tsort: //p'
    fail=1
  fi
  rm -f "$pairs"
  return $fail
}

if [ "${1-}" = --self-test ]; then
  t=$(mktemp -d)
  trap 'rm -rf "$t"' EXIT
  mkdir -p "$t/a" "$t/b"
  printf '#include "b/two.h"\n' >"$t/a/one.h"
  printf '#include "three.h"\n' >"$t/b/two.h"
  printf '#include "a/one.h"\n#include <stdio.h>\n' >"$t/b/three.h"
  seq 1 $((limit + 1)) | sed 's|^|// |' >"$t/a/long.cpp"
  printf '#include "a/one.h"\n' >"$t/a/fine.cpp"
  out=$(check "$t" a b)
  status=$?
  if [ $status -eq 0 ] || ! grep -q "a/long.cpp: $((limit + 1)) lines" <<<"$out" ||
    ! grep -q "b/three.h" <<<"$out"; then
    echo "the check let a loop or a long file through:"
    echo "$out"
    exit 1
  fi
  rm "$t/a/long.cpp"
  printf '#include "a/fine.h"\n' >"$t/b/three.h"
  touch "$t/a/fine.h"
  if ! out=$(check "$t" a b); then
    echo "the check refused a tree without a loop:"
    echo "$out"
    exit 1
  fi
  echo "a loop and a long file are caught; a clean tree passes"
  exit 0
fi

root=$1
shift
check "$root" "$@" && echo "no file over $limit lines, no include loop in: $*"
