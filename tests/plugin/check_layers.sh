#!/usr/bin/env bash
# One layer's include folders: the headers it may include are found, and a
# header of a layer that it does not link is not, so an include running up the
# layers fails to build.
#   check_layers.sh CXX "ALLOWED..." "FORBIDDEN..." -I... ...   (FORBIDDEN "-": none)
set -u
cxx=$1 allowed=$2 forbidden=$3
shift 3
fail=0
try() {
  local header=$1
  shift
  printf '#include "%s"\n' "$header" | "$cxx" -std=c++20 -fsyntax-only "$@" -x c++ - 2>&1
}
for h in $allowed; do
  if ! out=$(try "$h" "$@"); then
    echo "cannot include $h:"; echo "$out" | head -5; fail=1
  fi
done
for h in $forbidden; do
  [ "$h" = - ] && continue # none
  if out=$(try "$h" "$@"); then
    echo "$h is found, though the layer does not link it"; fail=1
  elif ! grep -qE "$h(: No such file|' file not found)" <<<"$out"; then
    echo "$h fails for another reason:"; echo "$out" | head -5; fail=1
  fi
done
[ $fail -eq 0 ] && echo "allowed: $allowed; kept out: $forbidden"
exit $fail
