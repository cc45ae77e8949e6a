#!/usr/bin/env bash
# The plug-in's objects hold no mutable static data and no static constructors:
# all of its state lives in the record it allocates from the host.
set -u
fail=0
for obj in "$@"; do
  while read -r name size; do
    case "$name" in
      .data|.data.*|.bss|.bss.*|.tdata*|.tbss*|.init_array*|.ctors*)
        case "$name" in .data.rel.ro*) continue ;; esac
        if [ $((16#$size)) -ne 0 ]; then
          echo "$(basename "$obj"): section $name holds $((16#$size)) bytes"; fail=1
        fi ;;
    esac
  done < <(readelf -S -W "$obj" | sed -n 's/^ *\[ *[0-9]*\] \([^ ]*\) *[A-Z_]* *[0-9a-f]* *[0-9a-f]* *\([0-9a-f]*\).*/\1 \2/p')
done
[ $fail -eq 0 ] && echo "$# objects without mutable static state"
exit $fail
