#!/usr/bin/env bash
# Runs the command blocks (```sh) of the README's "Installing it on a server"
# section as written, one after the other in one shell, from the top of the
# tree, with two changes only: PREFIX points at a temporary folder, and the
# build folder build-release may be moved. A ```text block after a command
# block is what that block prints, byte for byte. Then the installed tree is
# checked as every install is.
#   readme_test.sh SOURCE_DIR BUILD_DIR WORK_DIR
# shellcheck disable=SC2016 # "$PREFIX" and "$README_BUILD" are the blocks' own text
set -euo pipefail
src=$(cd "$1" && pwd)
build=$2
work=$3
here=$(cd "$(dirname "$0")" && pwd)
section="## Installing it on a server"

fail() { echo "readme_test: $*" >&2; exit 1; }

case "$src/" in "$(mkdir -p "$work" && cd "$work" && pwd)"/*)
  fail "WORK_DIR $work holds the source tree; name a folder of its own" ;;
esac
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
# Each block's output goes to out/N, and is shown; a ```text block after it
# becomes out/N.expected.
mkdir -p "$work/out"
awk -v section="$section" -v out="$work/out" '
  $0 == section { inside = 1; next }
  inside && /^## / { inside = 0 }
  inside && /^```sh$/ { block = 1; print "# --- block " ++n " (README.md:" NR ")"; print "{"; next }
  inside && block && /^```/ {
    block = 0; print "} >\"$README_OUT/" n "\""; print "cat \"$README_OUT/" n "\""; next }
  inside && block { print; next }
  inside && /^```text$/ { text = 1; printf "" >(out "/" n ".expected"); next }
  inside && text && /^```/ { text = 0; next }
  inside && text { print >(out "/" n ".expected") }
' "$src/README.md" >"$work/blocks.sh"
grep -q '^# --- block' "$work/blocks.sh" || fail "no sh blocks in the section '$section' of README.md"

# A block must not reach outside the temporary prefix or change the system.
while IFS= read -r line; do
  case "$line" in
    *"cmake --install"*) [[ "$line" == *'--prefix "$PREFIX"'* ]] ||
      fail "README.md installs without --prefix \"\$PREFIX\": $line" ;;
    *apt-get*|*"dpkg -i"*|*"dpkg --install"*) fail "README.md block changes the system: $line" ;;
    *sudo*) fail "README.md block uses sudo, which a minimal Debian lacks (say 'as root'): $line" ;;
  esac
done <"$work/blocks.sh"
grep -q '^PREFIX=' "$work/blocks.sh" || fail "README.md sets no PREFIX"

{
  echo "set -euxo pipefail"
  echo "cd $(printf '%q' "$src")"
  echo "README_BUILD=$(printf '%q' "$build")"
  echo "README_OUT=$(printf '%q' "$work/out")"
  # The installed tools, as an operator's PATH finds them under the prefix.
  echo "export PATH=$(printf '%q' "$work/prefix/bin"):\$PATH"
  sed -e 's|build-release|"$README_BUILD"|g' \
      -e "s|^PREFIX=.*|PREFIX=$(printf '%q' "$work/prefix")|" "$work/blocks.sh"
} >"$work/run.sh"
bash "$work/run.sh" || fail "the README's install commands failed (as run: $work/run.sh)"
for expected in "$work"/out/*.expected; do
  [ -e "$expected" ] || continue
  n=$(basename "$expected" .expected)
  where=$(sed -n "s/^# --- block $n (\(.*\))$/\1/p" "$work/blocks.sh")
  diff -u "$expected" "$work/out/$n" >&2 ||
    fail "the block at $where prints other than the README shows after it"
done

"$here/check_tree.sh" "$work/prefix" "$src" "$work/check"
ls "$build"/package/hushwarden_*.deb >/dev/null 2>&1 ||
  fail "the README's package command left no $build/package/hushwarden_*.deb"
echo "README install section: every block ran, the tree and the package are as expected"
