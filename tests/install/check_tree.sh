#!/usr/bin/env bash
# Checks an installed hushwarden tree from the outside, wherever it lies:
# the files are where the pkg-config and CMake packages say, the plug-in and
# the engine library export what they should, the installed hushwarden-host
# runs the installed example session exactly as the committed transcript
# says, and a program outside the tree builds against the engine library
# through pkg-config and through find_package(hushwarden) and runs.
#   check_tree.sh PREFIX SOURCE_DIR WORK_DIR
set -euo pipefail
prefix=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
work=$3
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"

fail() { echo "check_tree: $*" >&2; exit 1; }

pc=$(find "$prefix" -name hushwarden-re.pc)
if [ -z "$pc" ] || [ "$(wc -l <<<"$pc")" -ne 1 ]; then
  fail "not exactly one hushwarden-re.pc under $prefix: '$pc'"
fi
pcdir=$(dirname "$pc")
[ -f "$pcdir/hushwarden.pc" ] || fail "no hushwarden.pc next to $pc"
export PKG_CONFIG_PATH=$pcdir
for name in hushwarden hushwarden-re; do
  pkg-config --validate "$name" || fail "$pcdir/$name.pc does not validate"
done
unset PKG_CONFIG_LIBDIR PKG_CONFIG_SYSROOT_DIR

# The plug-in where hushwarden.pc says, exporting and importing what a host expects.
plugin=$(pkg-config --variable=plugin hushwarden)
[ -f "$plugin" ] || fail "pkg-config names the plug-in $plugin, which is not there"
"$src/tests/plugin/check_exports.sh" "$plugin" >/dev/null || fail "the installed plug-in's exports"

# The engine library: what pkg-config links, with its SONAME.
libdir=$(pkg-config --variable=libdir hushwarden-re)
version=$(pkg-config --modversion hushwarden-re)
soname=libhushwarden-re.so.${version%%.*}
[ -f "$libdir/libhushwarden-re.a" ] || fail "no libhushwarden-re.a in $libdir"
[ "$(readlink "$libdir/libhushwarden-re.so")" = "$soname" ] ||
  fail "libhushwarden-re.so does not point at $soname"
"$here/check_library.sh" "$libdir/$soname" "$soname" >/dev/null || fail "the installed engine library's exports"

# The package files name no source folder and no absolute prefix: they find
# the tree from where they lie.
cmakedir=$libdir/cmake/hushwarden
[ -f "$cmakedir/hushwardenConfig.cmake" ] || fail "no hushwardenConfig.cmake in $cmakedir"
if grep -rIl -e "$src" -e "$prefix" "$pcdir"/hushwarden*.pc "$cmakedir" >"$work/absolute-paths"; then
  fail "absolute paths in: $(tr '\n' ' ' <"$work/absolute-paths")"
fi
# shellcheck disable=SC2016 # the literal text of the .pc file
grep -L '^prefix=${pcfiledir}/' "$pcdir"/hushwarden*.pc >"$work/absolute-paths" || true
[ -s "$work/absolute-paths" ] && fail "a prefix not found from the file's place in: $(cat "$work/absolute-paths")"

# The example session through the installed hushwarden-host and plug-in, run
# from the installed documents so that the paths in it resolve as in the
# source tree.
docdir=$prefix/share/doc/hushwarden
[ -x "$prefix/bin/hushwarden-host" ] || fail "no bin/hushwarden-host"
for f in README.md LICENSE CHANGELOG.md examples/bad-sounds.txt examples/chat.session \
         examples/engine.c; do
  [ -f "$docdir/$f" ] || fail "no share/doc/hushwarden/$f"
done
# The documents as the source tree lays them out, the performance page's
# pictures beside it, and every link between them resolving where they lie.
for f in "$src"/docs/*.md "$src"/docs/performance/*.png; do
  [ -e "$f" ] || continue
  cmp -s "$f" "$docdir/${f#"$src"/}" || fail "${f#"$src"/} is not installed as $docdir/${f#"$src"/}"
done
"$here/check_links.sh" "$docdir" >/dev/null || fail "links of the installed documents lead nowhere"
(cd "$docdir" && "$prefix/bin/hushwarden-host" --plugin "$plugin" examples/chat.session \
   -- examples/bad-sounds.txt) >"$work/chat.actual" 2>"$work/chat.stderr" ||
  fail "the installed hushwarden-host failed: $(cat "$work/chat.stderr")"
[ -s "$work/chat.stderr" ] && fail "the installed hushwarden-host wrote to stderr: $(cat "$work/chat.stderr")"
diff -u "$src/examples/chat.expected" "$work/chat.actual" >&2 ||
  fail "the installed example session differs from examples/chat.expected"
# From any other folder, with the files named absolutely, only the names differ.
(cd / && "$prefix/bin/hushwarden-host" --plugin "$plugin" "$docdir/examples/chat.session" \
   -- "$docdir/examples/bad-sounds.txt") 2>&1 | sed "s|$docdir/||g" >"$work/chat-elsewhere.actual"
diff -u "$src/examples/chat.expected" "$work/chat-elsewhere.actual" >&2 ||
  fail "the installed example session run from / differs from examples/chat.expected"

if grep -q 'add_executable(hushwarden-re' "$src/tools/CMakeLists.txt" &&
   [ ! -x "$prefix/bin/hushwarden-re" ]; then
  fail "hushwarden-re is built but not installed in bin/"
fi
if [ -x "$prefix/bin/hushwarden-re" ]; then
  "$prefix/bin/hushwarden-re" check "$docdir/examples/bad-sounds.txt" >"$work/re-check.out" 2>&1 ||
    fail "hushwarden-re check on the installed example failed: $(cat "$work/re-check.out")"
else
  echo "note: no bin/hushwarden-re in this build; its check of the example file is skipped"
fi

# Every man page of docs/man/, compressed into its section; every completion
# of tools/completion/ under its command's name.
for page in "$src"/docs/man/*.[1-9]; do
  [ -e "$page" ] || continue
  name=$(basename "$page")
  gz=$prefix/share/man/man${name##*.}/$name.gz
  if [ ! -f "$gz" ] || ! cmp -s "$page" <(gzip -dc "$gz"); then
    fail "man page $name is not installed as $gz"
  fi
done
for script in "$src"/tools/completion/*; do
  [ -e "$script" ] || continue
  name=$(basename "$script")
  name=${name%.bash}
  name=${name%.sh}
  cmp -s "$script" "$prefix/share/bash-completion/completions/$name" ||
    fail "completion $(basename "$script") is not installed as share/bash-completion/completions/$name"
done

# A program outside the tree, through pkg-config, found at run time the two
# ways the README gives for a prefix outside the loader's path: an rpath of
# $PREFIX/lib, or LD_LIBRARY_PATH. Without either, this prefix's library is
# not found (or another one is), which is why the README says so.
[ "$(cd "$libdir" && pwd -P)" = "$(cd "$prefix/lib" && pwd -P)" ] ||
  fail "pkg-config's libdir $libdir is not \$PREFIX/lib, as the README says"
cc=${CC:-cc}
own_library() { # PROGRAM: the engine library the loader picks is this prefix's
  local picked
  picked=$(env -u LD_LIBRARY_PATH ldd "$1" | awk -v so="$soname" '$1 == so { print $3 }')
  [ -n "$picked" ] && [ -e "$picked" ] &&
    [ "$(realpath "$picked")" = "$(realpath "$libdir/$soname")" ]
}
# shellcheck disable=SC2046 # pkg-config prints several words on purpose
"$cc" -std=c11 -Wall -Wextra -Werror -o "$work/consumer_pc" "$here/consumer/consumer.c" \
  $(pkg-config --cflags --libs hushwarden-re hushwarden) -Wl,-rpath,"$prefix/lib"
[ "$(env -u LD_LIBRARY_PATH "$work/consumer_pc")" = "engine ok" ] || fail "the pkg-config consumer with an rpath"
own_library "$work/consumer_pc" || fail "the consumer with an rpath does not load $libdir/$soname"
readelf -d "$work/consumer_pc" | grep -q "NEEDED.*\[$soname\]" || fail "the consumer does not need $soname"
# shellcheck disable=SC2046
"$cc" -std=c11 -Wall -Wextra -Werror -o "$work/consumer_bare" "$here/consumer/consumer.c" \
  $(pkg-config --cflags --libs hushwarden-re hushwarden)
[ "$(LD_LIBRARY_PATH="$prefix/lib" "$work/consumer_bare")" = "engine ok" ] ||
  fail "the pkg-config consumer with LD_LIBRARY_PATH"
if env -u LD_LIBRARY_PATH "$work/consumer_bare" >/dev/null 2>&1; then
  own_library "$work/consumer_bare" && fail "the loader finds $libdir without being told"
  echo "note: the loader finds another $soname; the consumer without a path would use that one"
fi
# The example program the install ships, built as the README builds it.
# shellcheck disable=SC2046
"$cc" -std=c11 -Wall -Wextra -Werror -o "$work/engine" "$docdir/examples/engine.c" \
  $(pkg-config --cflags --libs hushwarden-re) -Wl,-rpath,"$prefix/lib"
status=0
env -u LD_LIBRARY_PATH "$work/engine" 'boom$' ')kaboom' ')boomer' >"$work/engine.out" || status=$?
if [ "$status" -ne 0 ] || [ "$(tr '\n' ' ' <"$work/engine.out")" != ")kaboom: banned )boomer: passes " ]; then
  fail "the installed examples/engine.c: exit $status, $(cat "$work/engine.out")"
fi
# Its refusals: a pattern that does not compile (1), no pattern (2).
for want in "1 engine: a): Unmatched )" "2 usage: engine PATTERN CUE..."; do
  status=0
  if [ "${want%% *}" = 1 ]; then
    "$work/engine" 'a)' ')a' >"$work/engine.out" 2>"$work/engine.err" || status=$?
  else
    "$work/engine" >"$work/engine.out" 2>"$work/engine.err" || status=$?
  fi
  if [ "$status $(cat "$work/engine.err")" != "$want" ] || [ -s "$work/engine.out" ]; then
    fail "examples/engine.c: '$status $(cat "$work/engine.err")', not '$want'"
  fi
done

# ... and through find_package(hushwarden), against the shared and the static library.
cmake -S "$here/consumer" -B "$work/consumer-cmake" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" >"$work/consumer-cmake.log" 2>&1 ||
  { cat "$work/consumer-cmake.log" >&2; fail "find_package(hushwarden) from $prefix"; }
cmake --build "$work/consumer-cmake" >>"$work/consumer-cmake.log" 2>&1 ||
  { cat "$work/consumer-cmake.log" >&2; fail "building the CMake consumer"; }
for kind in shared static; do
  [ "$("$work/consumer-cmake/consumer_$kind")" = "engine ok" ] || fail "the CMake consumer ($kind)"
done
if readelf -d "$work/consumer-cmake/consumer_static" | grep -q libhushwarden-re; then
  fail "the static consumer still needs the shared library"
fi

echo "installed tree in $prefix: files, exports, example session and both consumers as expected"
