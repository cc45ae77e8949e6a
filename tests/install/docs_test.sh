#!/usr/bin/env bash
# The commands of the README and of docs/*.md, as a reader would type them.
#
# Every command line of their ```sh blocks, and every command written inline
# in their text (`scripts/...`, `build.../...`, `cmake ...`, `taskset ...`), is
# checked: no sudo; each script is there and reads the variables set before
# it; each build folder is configured by an earlier command of the same page
# or of the README, or by the script that makes it; each program lies in its
# build folder's place for a target that exists; each -D option and --target
# is the project's; each Debian package is one that scripts/deps.sh knows; and
# every relative link leads to a file.
#
# Without --static, the cheap command lines then run, as written, on a fresh
# copy of the tree: page by page in one shell each, from the top of the copy
# (docs/hushwarden-re.md from examples/, where its bad-sounds.txt stands, with
# the built tools on PATH as an install puts them, and EDITOR=true). The costly
# ones (the suite, benchmarks, fuzz runs, memcheck, the by-hand full build,
# apt-get) are only checked; the README's install section is run by
# readme_test.sh. A run that rewrites the committed transcripts must leave
# them as they are, and the output the pages show must be what the tools
# built there print (docs_transcripts.sh).
#   docs_test.sh [--static] SOURCE_DIR WORK_DIR
set -euo pipefail
static=0
if [ "${1:-}" = --static ]; then
  static=1
  shift
fi
[ $# -eq 2 ] || { echo "usage: docs_test.sh [--static] SOURCE_DIR WORK_DIR" >&2; exit 2; }
src=$(cd "$1" && pwd)
work=$2
here=$(cd "$(dirname "$0")" && pwd)
case "$src/" in "$(mkdir -p "$work" && cd "$work" && pwd)"/*)
  echo "docs_test: WORK_DIR $work holds the source tree; name a folder of its own" >&2
  exit 2 ;;
esac
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)

pages=("$src/README.md" "$src"/docs/*.md)
problems=0
problem() { echo "$1: $2" >&2; problems=$((problems + 1)); }

# One command a line: PAGE<TAB>LINE<TAB>KIND<TAB>SECTION<TAB>COMMAND, KIND
# "block" or "inline"; continued lines are joined, comments dropped.
extract() {
  awk -v page="$1" '
    BEGIN { section = "-" } # read splits on runs of tabs: no field may be empty
    function emit(kind, line, text) {
      sub(/^[ \t]+/, "", text); sub(/[ \t]+$/, "", text)
      if (text != "") printf "%s\t%d\t%s\t%s\t%s\n", page, line, kind, section, text
    }
    /^## / { section = $0 }
    !fence && /^```sh$/ { fence = "sh"; next }
    !fence && /^```/ { fence = "other"; next }
    fence && /^```$/ { fence = ""; next }
    fence == "sh" {
      if (joined == "") start = NR
      line = $0
      if (line ~ /^[ \t]*#/) next
      sub(/[ \t]+#.*$/, "", line)
      if (line ~ /\\$/) { sub(/\\$/, "", line); joined = joined line " "; next }
      emit("block", start, joined line); joined = ""; next
    }
    fence { next }
    {
      rest = $0
      while (match(rest, /`[^`]+`/)) {
        span = substr(rest, RSTART + 1, RLENGTH - 2)
        before = RSTART > 1 ? substr(rest, RSTART - 1, 1) : ""
        rest = substr(rest, RSTART + RLENGTH)
        if (before == "`" || substr(rest, 1, 1) == "`") continue
        if (span ~ /^(scripts\/|build[-a-z]*\/|taskset |cmake |ctest |apt-get |([A-Z_]+=[^ ]* )+scripts\/)/)
          emit("inline", NR, span)
      }
    }
  ' "$1"
}
for page in "${pages[@]}"; do extract "$page"; done >"$work/commands.tsv"

# Build folders that a script makes, and the text of the script that names them.
declare -A made_by=(
  [build]="run-example.sh:\$top/build}" [build-gcc]="run-tests.sh:-gcc" [build-clang-asan]="run-tests.sh:-clang-asan"
  [build-clang-tsan]="run-tests.sh:-clang-tsan" [build-release]="run-tests.sh:-release"
  [build-release-readme]="run-tests.sh:-release-readme" [build-docs]="run-tests.sh:-docs"
  [build-fuzz]="run-fuzz.sh:-fuzz" [build-fuzz-timing]="run-fuzz.sh:-fuzz-timing"
  [build-bench]="run-bench.sh:}-bench")
for folder in "${!made_by[@]}"; do
  script=${made_by[$folder]%%:*}
  grep -qF -- "${made_by[$folder]#*:}" "$src/scripts/$script" ||
    problem "tests/install/docs_test.sh" "scripts/$script no longer makes $folder/"
done

# A program P in DIR/ of a build folder: a target of DIR/CMakeLists.txt.
target_in() {
  local dir=$1 prog=$2 lists=$src/$1/CMakeLists.txt
  [ -f "$lists" ] || return 1
  grep -q "add_executable(${prog}[ )]" "$lists" && return 0
  if [ -f "$src/$dir/$prog.cpp" ] && grep -q 'GLOB' "$lists"; then return 0; fi
  [[ $prog == *_replay ]] && [ -f "$src/$dir/${prog%_replay}.cpp" ] && grep -q '_replay' "$lists"
}
target_anywhere() {
  local lists
  while IFS= read -r lists; do
    target_in "$(dirname "${lists#"$src"/}")" "$1" && return 0
  done < <(find "$src" -name CMakeLists.txt -not -path "$src/build*")
  return 1
}
packages=$(bash -c ". '$src/scripts/deps.sh'; echo \${BUILD_PACKAGES[*]} \${TEST_PACKAGES[*]} \
  \${MEMCHECK_PACKAGES[*]} \${BENCH_PACKAGES[*]}")

declare -A configured=() ran_script=()
# Whether FOLDER, set up by CONFIG (a configure command, or the script that
# makes it), builds the program DIR/PROG.
builds() {
  local config=$1 dir=$2 prog=$3
  case $dir/$prog in
    bench/*) [[ $config != *-DHUSHWARDEN_BUILD_BENCHMARKS=OFF* ]] ;;
    tools/*) [[ $config != *-DHUSHWARDEN_BUILD_TOOLS=OFF* ]] ;;
    fuzz/*_replay) [[ $config != *-DHUSHWARDEN_BUILD_TESTS=OFF* || $config == *fuzz-timing* ]] ;;
    fuzz/*) [[ $config == *-DHUSHWARDEN_BUILD_FUZZERS=ON* ]] ;;
    *) true ;;
  esac
}
costly() { # COMMAND: checked only
  local c=$1
  while [[ $c =~ ^[A-Z_]+=[^\ ]*\ (.*)$ ]]; do c=${BASH_REMATCH[1]}; done
  case $c in
    scripts/run-tests.sh* | scripts/run-bench.sh* | scripts/run-fuzz.sh* | scripts/run-valgrind.sh*) return 0 ;;
    apt-get* | taskset* | *build-fuzz* | *build-bench* | *build-dev*) return 0 ;;
  esac
  return 1
}

while IFS=$'\t' read -r page line kind section command; do
  where=${page#"$src"/}:$line
  [[ $page == */README.md && $kind == block ]] && key=README || key=$page
  if [[ $command == *sudo* ]]; then
    problem "$where" "sudo, which a minimal Debian lacks (say 'as root'): $command"
  fi
  read -r -a words <<<"$command"
  env_vars=()
  for ((i = 0; i < ${#words[@]}; i++)); do
    w=${words[$i]}
    next=${words[$((i + 1))]:-}
    case $w in
      [A-Z_]*=*) [ "$i" -eq 0 ] || [ ${#env_vars[@]} -gt 0 ] && env_vars+=("${w%%=*}") ;;
    esac
    case $w in
      scripts/*)
        if [ "$kind" = block ]; then ran_script[$key:${w#scripts/}]=1; fi
        if [ ! -x "$src/$w" ]; then
          problem "$where" "$w is not an executable script of the tree"
        else
          for v in "${env_vars[@]}"; do
            grep -qw "$v" "$src/$w" "$src/scripts/deps.sh" || problem "$where" "$w does not read $v"
          done
        fi
        env_vars=() ;;
      build*/*)
        folder=${w%%/*}
        rest=${w#*/}
        # What set the folder up: a configure command before it on this page
        # or in the README, or a script that a command before it runs.
        config=${configured[$key:$folder]:-${configured[README:$folder]:-}}
        script=${made_by[$folder]:-}
        script=${script%%:*}
        if [ -z "$config" ] && [ -n "$script" ] &&
           [ -n "${ran_script[$key:$script]:-}${ran_script[README:$script]:-}" ]; then
          config=$(cat "$src/scripts/$script")
        fi
        if [ -z "$config" ]; then
          problem "$where" "nothing before it sets up $folder/ (a command 'cmake -S . -B $folder ...'${script:+, or scripts/$script})"
        elif [[ $rest == */* && $rest != */*/* && $rest != *.* ]] && [ -f "$src/${rest%%/*}/CMakeLists.txt" ]; then
          if ! target_in "${rest%%/*}" "${rest#*/}"; then
            problem "$where" "$w: no target ${rest#*/} in ${rest%%/*}/CMakeLists.txt"
          elif ! builds "$config" "${rest%%/*}" "${rest#*/}"; then
            problem "$where" "$w: $folder/ is set up without ${rest%%/*}/ programs"
          fi
        fi ;;
      -B)
        # The configure command is the words from cmake up to the next '&&'.
        configured[$key:${next%/}]=${command%%&&*} ;;
      --test-dir | --build)
        folder=${next%/}
        if [[ $folder == build* ]] && [ -z "${configured[$key:$folder]:-}${configured[README:$folder]:-}" ]; then
          problem "$where" "$w $folder: nothing before it configures $folder/ (a command 'cmake -S . -B $folder ...')"
        fi ;;
      --target) target_anywhere "$next" || problem "$where" "--target $next: no such target" ;;
      -D*=* | -D[A-Z]*)
        name=${w#-D}
        name=${name%%=*}
        name=${name%%:*}
        case $name in
          CMAKE_*) ;;
          *) grep -rqw --include=CMakeLists.txt --include='*.cmake' "$name" "$src" ||
               problem "$where" "-D$name is no option of the project" ;;
        esac ;;
    esac
  done
  if [[ $command =~ apt-get\ install\ (.*)$ ]]; then
    for pkg in ${BASH_REMATCH[1]}; do
      case $pkg in ./* | -*) continue ;; esac
      grep -qw -- "$pkg" <<<"$packages" || problem "$where" "package $pkg is not in scripts/deps.sh"
    done
  fi
done <"$work/commands.tsv"

"$here/check_links.sh" "$src/README.md" "$src/CHANGELOG.md" "$src/docs" >/dev/null ||
  problem "README.md, docs" "links lead nowhere (above)"
count=$(wc -l <"$work/commands.tsv")
if [ $problems -ne 0 ]; then
  echo "docs_test: $problems problems in the $count commands of the README and docs/*.md" >&2
  exit 1
fi
echo "docs_test: the $count commands of the README and docs/*.md name what exists"
if [ $static -eq 1 ]; then exit 0; fi

# ---- Running the cheap ones on a fresh copy ----
copy=$work/tree
mkdir -p "$copy"
# shellcheck disable=SC2016 # the inner shell expands "$f"
if git -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  # What a clone holds, with the changes not yet committed.
  git -C "$src" ls-files -z --cached --others --exclude-standard |
    (cd "$src" && xargs -0 sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh) |
    (cd "$src" && tar --null -T - -cf -) | tar -xf - -C "$copy"
else
  (cd "$src" && tar --exclude='./build*' -cf - .) | tar -xf - -C "$copy"
fi

ran=0
skipped=0
for page in "${pages[@]}"; do
  name=${page#"$src"/}
  folder=$copy
  if [ "$name" = docs/hushwarden-re.md ]; then folder=$copy/examples; fi
  script=$work/run-$(basename "$name" .md).sh
  {
    echo "set -euxo pipefail"
    echo "cd $(printf '%q' "$folder")"
    echo "export PATH=$(printf '%q' "$copy/build/tools"):\$PATH EDITOR=true"
  } >"$script"
  n=0
  while IFS=$'\t' read -r p line kind section command; do
    if [ "$p" != "$page" ] || [ "$kind" != block ]; then continue; fi
    if [ "$name" = README.md ] && [ "$section" = "## Installing it on a server" ]; then continue; fi
    if costly "$command"; then
      skipped=$((skipped + 1))
      continue
    fi
    printf '# %s:%s\n%s </dev/null\n' "$name" "$line" "$command" >>"$script"
    n=$((n + 1))
  done <"$work/commands.tsv"
  if [ $n -eq 0 ]; then continue; fi
  ran=$((ran + n))
  echo "== $name: $n commands"
  # The scripts' own build folders, as on a fresh clone, not the caller's.
  env -u BUILD_DIR bash "$script" >"$work/run-$(basename "$name" .md).log" 2>&1 || {
    tail -20 "$work/run-$(basename "$name" .md).log" >&2
    echo "docs_test: a command of $name failed; the last one above, the script in $script" >&2
    exit 1
  }
done
for f in "$src"/examples/*.expected; do
  cmp -s "$f" "$copy/examples/$(basename "$f")" ||
    { echo "docs_test: the documented commands rewrote examples/$(basename "$f") otherwise" >&2; exit 1; }
done
# The output the pages show is the tools' own (docs_transcripts.sh).
if [ -x "$copy/build/tools/hushwarden-re" ]; then
  "$here/docs_transcripts.sh" "$copy" "$copy/build/tools" "$work/transcripts" >/dev/null || exit 1
fi
echo "docs_test: $ran cheap commands ran as written on a fresh copy; $skipped costly ones checked only"
