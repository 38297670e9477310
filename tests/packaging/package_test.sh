#!/bin/sh
# package_test.sh <CPackConfig.cmake> <cpack> [hardened|unhardened]
# Builds the Debian package, unpacks it into a temporary root with dpkg-deb
# and checks what a user of the package gets: the layout, the declared
# dependencies, the licence, the hardened and stripped binaries, the
# installed program's --version against the package's version, the manual
# page rendered without warnings, the simulator wrapper running an update
# over its own library with its state kept per user, the trace converter
# turning a trace of it into a record, and lintian's verdict (where lintian
# is installed: no hardening or unstripped-binary tag, no error, and every
# remaining tag explained in the packaged README).
set -u
config=$1
cpack=$2
hardening=${3:-hardened}  # unhardened: a build without the hardening flags (sanitizers)

for tool in dpkg-deb:dpkg dpkg-shlibdeps:dpkg-dev groff:groff-base readelf:binutils; do
  if ! command -v "${tool%%:*}" >/dev/null 2>&1; then
    echo "skipped: ${tool%%:*} is missing (Debian package ${tool#*:})"
    exit 77
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/q7340-package-XXXXXX") || exit 1
# The wrapper's runs leave the simulated crate running: the test ends it.
trap '[ -x "$work/root/usr/lib/q7340romupdate/simvisa/q7340-vxisim" ] &&
  "$work/root/usr/lib/q7340romupdate/simvisa/q7340-vxisim" stop \
    --state-file="$work/state/q7340romupdate/module-state" >/dev/null 2>&1; rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

if ! "$cpack" --config "$config" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "FAIL: cpack could not build the package"
  exit 1
fi
set -- "$work"/out/*.deb
if [ $# -ne 1 ] || [ ! -f "$1" ]; then
  echo "FAIL: expected one package in $work/out, found: $*"
  exit 1
fi
deb=$1
root=$work/root
dpkg-deb -x "$deb" "$root" || { echo "FAIL: dpkg-deb -x $deb"; exit 1; }
version=$(dpkg-deb -f "$deb" Version)

# Layout: the program on the path, the simulator only in its private directory.
for file in usr/bin/q7340romupdate usr/lib/q7340romupdate/q7340romupdate-sim \
            usr/lib/q7340romupdate/trace_exchanges usr/lib/q7340romupdate/simvisa/q7340-vxisim; do
  [ -x "$root/$file" ] || fail "$file is missing or not executable"
done
# The documents the README points to, beside it as in the source tree.
doc=usr/share/doc/q7340romupdate
for file in usr/lib/q7340romupdate/simvisa/libvisa.so usr/share/man/man1/q7340romupdate.1.gz \
            $doc/README.md $doc/copyright $doc/changelog.gz $doc/docs/field-support.md \
            $doc/docs/visa-trace.md $doc/docs/examples/fleet-update.yml $doc/sim/README.md; do
  [ -f "$root/$file" ] || fail "$file is missing"
done

# The licence, in Debian's machine-readable form.
copyright=$root/$doc/copyright
head -n 1 "$copyright" | grep -q -x -F \
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ||
  fail "copyright is not in the machine-readable format"
grep -q -x -F "License: Expat" "$copyright" || fail "copyright names no MIT (Expat) licence"
grep -q -F "Permission is hereby granted, free of charge" "$copyright" ||
  fail "copyright lacks the licence text"
! grep -q -i "all rights reserved" "$copyright" || fail "copyright still reserves all rights"

# Hardened and stripped as Debian builds binaries: RELRO and BIND_NOW, a
# position-independent program, the stack protector and fortified calls,
# no symbol table and no .comment or .note section.
[ "$hardening" = hardened ] ||
  echo "this build is not hardened (the sanitizer build, or Q7_HARDEN off): hardening not checked"
for file in usr/bin/q7340romupdate usr/lib/q7340romupdate/simvisa/libvisa.so \
            usr/lib/q7340romupdate/simvisa/q7340-vxisim; do
  [ "$hardening" = hardened ] || break
  readelf -lW "$root/$file" >"$work/segments" 2>&1
  readelf -dW "$root/$file" >"$work/dynamic" 2>&1
  readelf -SW "$root/$file" >"$work/sections" 2>&1
  readelf --dyn-syms -W "$root/$file" >"$work/symbols" 2>&1
  grep -q GNU_RELRO "$work/segments" || fail "$file has no RELRO"
  grep -q -E '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).* NOW' "$work/dynamic" || fail "$file has no BIND_NOW"
  grep -q -E 'Type: +DYN' "$work/segments" || readelf -hW "$root/$file" | grep -q -E 'Type: +DYN' ||
    fail "$file is not position-independent"
  grep -q ' __stack_chk_fail' "$work/symbols" || fail "$file is built without the stack protector"
  grep -q -E ' __[a-z0-9_]+_chk(@|$)' "$work/symbols" || fail "$file has no fortified call"
  for section in .symtab .comment .note; do
    ! grep -q -E "\] \\$section +" "$work/sections" || fail "$file keeps its $section section"
  done
done
visa_libraries=$(cd "$root" && find . -name 'libvisa*')
[ "$visa_libraries" = ./usr/lib/q7340romupdate/simvisa/libvisa.so ] ||
  fail "libvisa outside its private directory: $visa_libraries"

depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libstdc++6; do
  case ", $depends" in
    *", $library "*) ;;
    *) fail "Depends lacks $library: $depends" ;;
  esac
done

# --version answers at once, without VISA and without the closing prompt.
program_output=$(timeout 10 "$root/usr/bin/q7340romupdate" --version </dev/null 2>"$work/err")
status=$?
[ "$status" -eq 0 ] || fail "q7340romupdate --version: exit status $status"
[ "$program_output" = "q7340romupdate: version $version" ] ||
  fail "q7340romupdate --version printed [$program_output], package version $version"
[ ! -s "$work/err" ] || fail "q7340romupdate --version wrote to standard error: $(cat "$work/err")"

# The manual page renders without a warning and documents the long options.
gzip -dc "$root/usr/share/man/man1/q7340romupdate.1.gz" >"$work/page.1"
groff -man -Tascii -P-cbou -ww "$work/page.1" >"$work/page.txt" 2>"$work/groff.err" ||
  fail "groff could not render the manual page"
[ ! -s "$work/groff.err" ] || fail "groff warnings: $(cat "$work/groff.err")"
for text in "q7340romupdate - update the flash ROM" "--visa-library=PATH" "--version" \
            "--help" "EXIT STATUS" "q7340romupdate-sim -R"; do
  grep -q -F -e "$text" "$work/page.txt" || fail "the rendered manual page lacks \"$text\""
done

# The installed wrapper runs the installed program over the installed library
# (no other VISA is on the path) and keeps the module's flash under
# XDG_STATE_HOME: an update, then a second run that finds it up to date.
simulate() {
  env -u Q7SIM_STATE_FILE -u LD_LIBRARY_PATH XDG_STATE_HOME="$work/state" Q7SIM_MODULE=older \
    Q7SIM_PROGRAM_SECONDS=0.05 Q7SIM_BOOT_SECONDS=0.2 Q7SIM_DRAIN_BYTES_PER_SECOND=50000000 \
    timeout 120 "$root/usr/lib/q7340romupdate/q7340romupdate-sim" "$@" </dev/null
}
simulate -n >"$work/update.out" 2>&1 || fail "update through the wrapper: exit status $? $(cat "$work/update.out")"
grep -q -F "Programing ROM segment 0" "$work/update.out" ||
  fail "update through the wrapper programmed nothing: $(cat "$work/update.out")"
[ -f "$work/state/q7340romupdate/module-state" ] ||
  fail "the wrapper kept no state under XDG_STATE_HOME"
crate_status=$("$root/usr/lib/q7340romupdate/simvisa/q7340-vxisim" status \
  --state-file="$work/state/q7340romupdate/module-state" 2>&1)
echo "$crate_status" | grep -q -F "flash: segment0 110000" ||
  fail "the installed mainframe does not show the programmed flash: $crate_status"
simulate -n >"$work/again.out" 2>&1 || fail "second run through the wrapper: exit status $?"
grep -q -F "All ROM segments are up to date" "$work/again.out" ||
  fail "second run through the wrapper did not find the module up to date: $(cat "$work/again.out")"

# The trace converter, installed, turns a trace of a run through the wrapper
# into a record of the module at 128.
simulate -r -n --visa-trace="$work/revisions.trace" >"$work/revisions.out" 2>&1 ||
  fail "-r through the wrapper: exit status $? $(cat "$work/revisions.out")"
"$root/usr/lib/q7340romupdate/trace_exchanges" "$work/revisions.trace" "$work/revisions.record" \
  >"$work/convert.out" 2>&1 || fail "trace_exchanges: exit status $? $(cat "$work/convert.out")"
head -n 1 "$work/revisions.record" 2>/dev/null |
  grep -q -F '{"exchanges":"q7340 module side","format":1,' ||
  fail "trace_exchanges wrote no exchange record: $(head -c 300 "$work/revisions.record")"
grep -q -F '"request":"0x2b"' "$work/revisions.record" 2>/dev/null ||
  fail "the record lacks the revision query"

# lintian, as pedantic as it goes: nothing about hardening or stripping, no
# error, and each remaining tag named, with its reason, in the README.
if command -v lintian >/dev/null 2>&1; then
  lintian -EvIL +pedantic --no-tag-display-limit "$deb" >"$work/lintian.out" 2>&1
  tags=$(grep -E '^[EWIPX]: ' "$work/lintian.out" | awk '{print $1, $3}' | sort -u)
  if [ "$hardening" != hardened ]; then
    tags=$(echo "$tags" | grep -v -E ' (hardening-|binary-has-unneeded-section)')
  fi
  echo "lintian tags:"
  echo "$tags" | sed 's/^/  /'
  echo "$tags" | grep -E ' (hardening-|binary-has-unneeded-section)' &&
    fail "lintian finds the binaries unhardened or unstripped"
  echo "$tags" | grep -E '^E: ' && fail "lintian finds errors"
  for tag in $(echo "$tags" | awk '{print $2}'); do
    grep -q -F -e "\`$tag\`" "$root/$doc/README.md" ||
      fail "lintian tag $tag is not explained in the README"
  done
else
  echo "lintian is not installed (Debian package lintian): its tags not checked"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "package $(basename "$deb"): layout, documents, licence, hardening, dependencies, --version, manual page, wrapper and converter checked"
