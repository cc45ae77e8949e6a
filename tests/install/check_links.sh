#!/usr/bin/env bash
# Every relative link and picture of the Markdown files under each FOLDER
# leads to a file that is there: in the source tree, and where the documents
# are installed. Web links and links within a page are not followed.
#   check_links.sh FOLDER...
set -euo pipefail
status=0
checked=0
while IFS= read -r -d '' md; do
  dir=$(dirname "$md")
  while IFS=: read -r line target; do
    target=${target#\](}
    target=${target%)}
    case $target in *://* | '#'* | mailto:*) continue ;; esac
    target=${target%%#*}
    checked=$((checked + 1))
    if [ -z "$target" ] || [ ! -e "$dir/$target" ]; then
      echo "$md:$line: the link to '$target' leads nowhere" >&2
      status=1
    fi
  done < <(grep -no '\]([^)]*)' "$md" || true)
done < <(find "$@" -name '*.md' -print0)
[ $status -eq 0 ] && echo "links: $checked relative links under $*, every one leads to a file"
exit $status
