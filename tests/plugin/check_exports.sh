#!/usr/bin/env bash
# The shared library exports exactly the entry points and the pattern routines,
# imports the ten host operations, and links to no host library.
set -u
so=$1
fail=0
want_defined="handleMessage initializeServerPlugin shutdownServerPlugin vek_re_comp vek_re_exec vek_re_modw vek_re_subs"
want_undefined="DecryptCString DisposePtr FormattedLogMessage NewPtrClear UserMessage UserPrivateMessage sendMsgDraw sendMsgUserDesc sendMsgUserMove toUser"

defined=$(nm -D --defined-only "$so" | awk '{print $3}' | grep -v '^_' | sort | tr '\n' ' ' | sed 's/ $//')
if [ "$defined" != "$want_defined" ]; then
  echo "exported: '$defined'"; echo "expected: '$want_defined'"; fail=1
fi
undefined=$(nm -D --undefined-only "$so" | awk '{print $NF}')
for sym in $want_undefined; do
  grep -qx "$sym" <<<"$undefined" || { echo "host operation $sym is not imported"; fail=1; }
done
needed=$(readelf -d "$so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for lib in $needed; do
  case "$lib" in
    libc.so*|libm.so*|libstdc++.so*|libgcc_s.so*|libasan.so*|libubsan.so*|ld-linux*) ;;
    *) echo "links to $lib"; fail=1 ;;
  esac
done
case "$(basename "$so")" in
  hushwarden.so) ;;
  *) echo "library file is $(basename "$so"), not hushwarden.so"; fail=1 ;;
esac
[ $fail -eq 0 ] && echo "exports, imports and links as expected"
exit $fail
