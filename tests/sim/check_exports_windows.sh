#!/bin/sh
# Checks the export table of the simulator's DLL: every standard VISA
# function the Linux library exports, by name, at the ordinal the program's
# binding uses for it (vxi/visa_ordinals.h), and nothing else. Exit 77
# (skipped) where MinGW's objdump is missing.
library="$1"
table="$2"
objdump=x86_64-w64-mingw32-objdump
command -v "$objdump" >/dev/null 2>&1 || exit 77
dump=$("$objdump" -p "$library") || exit 1
base=$(printf "%s\n" "$dump" | sed -n "s/^Ordinal Base[[:space:]]*\([0-9]*\).*/\1/p" | head -n 1)
[ -n "$base" ] || { echo "no export table in $library" >&2; exit 1; }
# "ordinal name" for every named export.
exports=$(printf '%s\n' "$dump" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
  sed -n 's/^[[:space:]]*\[ *\([0-9]*\)\] \(vi[A-Za-z0-9]*\)$/\1 \2/p' |
  while read -r index name; do echo "$((base + index)) $name"; done)
status=0
family=""
for bits in 8 16 32 64; do
  family="$family viPeek$bits viPoke$bits"
  for call in viIn viOut viMoveIn viMoveOut; do
    family="$family $call$bits ${call}${bits}Ex"
  done
done
count=0
for name in viOpenDefaultRM viGetDefaultRM viOpen viClose viFindRsrc viFindNext viClear \
    viStatusDesc viGetAttribute viSetAttribute viMapAddress viMapAddressEx viUnmapAddress \
    viMove viMoveEx $family viWrite viVxiCommandQuery viInstallHandler viUninstallHandler \
    viEnableEvent viDisableEvent viDiscardEvents viLock viUnlock viParseRsrc viParseRsrcEx; do
  count=$((count + 1))
  ordinal=$(sed -n "s/.*VISA_ORDINAL($name, \([0-9]*\)).*/\1/p" "$table")
  if [ -z "$ordinal" ]; then
    echo "$name has no ordinal in $table" >&2
    status=1
  elif ! printf '%s\n' "$exports" | grep -qx "$ordinal $name"; then
    echo "$name is not exported at ordinal $ordinal:" \
      "$(printf '%s\n' "$exports" | grep " $name\$" || echo not exported)" >&2
    status=1
  fi
done
total=$(printf '%s\n' "$exports" | grep -c .)
all=$(printf '%s\n' "$dump" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | grep -c '^[[:space:]]\+\[')
if [ "$total" -ne "$count" ] || [ "$all" -ne "$count" ]; then
  echo "$library exports $all names, $count expected:" >&2
  printf '%s\n' "$exports" >&2
  status=1
fi
exit $status
