#!/usr/bin/env bash
# Every man page formats without a warning from groff (the check lintian runs
# on the package's pages).
#   check_man.sh PAGE...
set -u
command -v groff >/dev/null || { echo "no groff: apt-get install groff-base"; exit 77; }
fail=0
for page in "$@"; do
  warnings=$(LC_ALL=C.UTF-8 groff -Tutf8 -man -ww -z "$page" 2>&1)
  if [ -n "$warnings" ]; then
    echo "$page:"; echo "$warnings"; fail=1
  fi
done
[ $fail -eq 0 ] && echo "$# man pages format without warnings"
exit $fail
