#!/usr/bin/env bash
# The engine library exports exactly the four pattern routines, carries its
# SONAME, and needs nothing from a host: no host operation is left undefined
# and it links to nothing but the C and C++ runtimes.
#   check_library.sh LIBRARY SONAME
set -u
lib=$1
want_soname=$2
fail=0
want_defined="vek_re_comp vek_re_exec vek_re_modw vek_re_subs"
host_operations="DecryptCString DisposePtr FormattedLogMessage NewPtrClear UserMessage UserPrivateMessage sendMsgDraw sendMsgUserDesc sendMsgUserMove toUser"

defined=$(nm -D --defined-only "$lib" | awk '{print $3}' | grep -v '^_' | sort | tr '\n' ' ' | sed 's/ $//')
if [ "$defined" != "$want_defined" ]; then
  echo "exported: '$defined'"; echo "expected: '$want_defined'"; fail=1
fi
undefined=$(nm -D --undefined-only "$lib" | awk '{print $NF}' | sed 's/@.*//')
for sym in $host_operations; do
  grep -qx "$sym" <<<"$undefined" && { echo "host operation $sym is left undefined"; fail=1; }
done
soname=$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = "$want_soname" ] || { echo "SONAME is '$soname', not '$want_soname'"; fail=1; }
needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for dep in $needed; do
  case "$dep" in
    libc.so*|libm.so*|libstdc++.so*|libgcc_s.so*|libasan.so*|libubsan.so*|ld-linux*) ;;
    *) echo "links to $dep"; fail=1 ;;
  esac
done
[ $fail -eq 0 ] && echo "$(basename "$lib"): four exports, SONAME $soname, no host symbols"
exit $fail
