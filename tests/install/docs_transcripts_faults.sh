#!/usr/bin/env bash
# docs_transcripts.sh against a copy of the docs whose shown output is stale
# (a count the tool no longer prints): it must fail, naming the page and the
# line of the transcript.
#   docs_transcripts_faults.sh SOURCE_DIR TOOLS_DIR WORK_DIR
set -euo pipefail
src=$(cd "$1" && pwd)
tools=$2
work=$3
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work/tree/docs"
cp "$src/README.md" "$work/tree/"
cp "$src"/docs/*.md "$work/tree/docs/"
cp -R "$src/examples" "$work/tree/"
page=$work/tree/docs/hushwarden-re.md
line=$(grep -n '^\$ hushwarden-re check my-sounds.txt$' "$page" | head -1 | cut -d: -f1)
[ -n "$line" ] || { echo "no check transcript in docs/hushwarden-re.md" >&2; exit 1; }
sed -i 's/^my-sounds.txt: failed: 6 patterns/my-sounds.txt: failed: 7 patterns/' "$page"
status=0
"$here/docs_transcripts.sh" "$work/tree" "$tools" "$work/run" 2>"$work/said" >/dev/null || status=$?
[ $status -eq 1 ] || { echo "docs_transcripts.sh exited $status on a stale figure, not 1" >&2; exit 1; }
want="docs/hushwarden-re.md:$line: the output shown is not what \$ hushwarden-re check my-sounds.txt prints:"
grep -qF -- "$want" "$work/said" || { echo "not said: $want" >&2; cat "$work/said" >&2; exit 1; }
grep -qF -- "-my-sounds.txt: failed: 7 patterns" "$work/said" || { echo "no diff shown" >&2; exit 1; }
echo "docs_transcripts.sh names the stale figure at docs/hushwarden-re.md:$line"
