#!/usr/bin/env bash
# cmake --install into a temporary prefix, then the whole tree moved
# elsewhere: everything must still be found and work from its new place.
#   relocate_test.sh BUILD_DIR SOURCE_DIR WORK_DIR
set -euo pipefail
build=$1
src=$2
work=$3
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work"

cmake --install "$build" --prefix "$work/installed" >"$work/install.log"
mv "$work/installed" "$work/moved"
[ ! -e "$work/installed" ]
"$here/check_tree.sh" "$work/moved" "$src" "$work/check"
if grep -rIl "$work/installed" "$work/moved" >"$work/stale"; then
  echo "the first prefix is still named in: $(tr '\n' ' ' <"$work/stale")" >&2
  exit 1
fi
