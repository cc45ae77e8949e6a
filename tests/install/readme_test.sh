#!/usr/bin/env bash
# Runs the command blocks (```sh) of the README's "Installing it on a server"
# section as written, one after the other in one shell, from the top of the
# tree, with three changes only: a leading "sudo " is dropped, PREFIX points
# at a temporary folder, and the build folder build-release may be moved.
# Then the installed tree is checked as every install is.
#   readme_test.sh SOURCE_DIR BUILD_DIR WORK_DIR
# shellcheck disable=SC2016 # "$PREFIX" and "$README_BUILD" are the blocks' own text
set -euo pipefail
src=$(cd "$1" && pwd)
build=$2
work=$3
here=$(cd "$(dirname "$0")" && pwd)
section="## Installing it on a server"

fail() { echo "readme_test: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
awk -v section="$section" '
  $0 == section { inside = 1; next }
  inside && /^## / { inside = 0 }
  inside && /^```sh$/ { block = 1; print "# --- block " ++n; next }
  inside && block && /^```/ { block = 0; next }
  inside && block { print }
' "$src/README.md" >"$work/blocks.sh"
grep -q '^# --- block' "$work/blocks.sh" || fail "no sh blocks in the section '$section' of README.md"

# A block must not reach outside the temporary prefix or change the system.
while IFS= read -r line; do
  case "$line" in
    *"cmake --install"*) [[ "$line" == *'--prefix "$PREFIX"'* ]] ||
      fail "README.md installs without --prefix \"\$PREFIX\": $line" ;;
    *apt-get*|*"dpkg -i"*|*"dpkg --install"*) fail "README.md block changes the system: $line" ;;
  esac
done <"$work/blocks.sh"
grep -q '^PREFIX=' "$work/blocks.sh" || fail "README.md sets no PREFIX"

{
  echo "set -euxo pipefail"
  echo "cd $(printf '%q' "$src")"
  echo "README_BUILD=$(printf '%q' "$build")"
  # The installed tools, as an operator's PATH finds them under the prefix.
  echo "export PATH=$(printf '%q' "$work/prefix/bin"):\$PATH"
  sed -e 's/^sudo //' \
      -e 's|build-release|"$README_BUILD"|g' \
      -e "s|^PREFIX=.*|PREFIX=$(printf '%q' "$work/prefix")|" "$work/blocks.sh"
} >"$work/run.sh"
bash "$work/run.sh" || fail "the README's install commands failed (as run: $work/run.sh)"

"$here/check_tree.sh" "$work/prefix" "$src" "$work/check"
ls "$build"/package/hushwarden_*.deb >/dev/null 2>&1 ||
  fail "the README's package command left no $build/package/hushwarden_*.deb"
echo "README install section: every block ran, the tree and the package are as expected"
