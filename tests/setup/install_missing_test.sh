#!/bin/bash
# setup/install-missing against lists of its own: what it prints, installs
# nothing when all is there, stops with the one command to run where it may
# not install, and the README's manual line is the list's.
set -u
src=$1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
script=$work/install-missing
cp "$src/setup/install-missing" "$script"
list() { printf '%s\n' "$@" > "$work/debian-packages"; }

# The README's manual line is the one the script prints for demo and test.
expected=$("$src/setup/install-missing" --command demo test)
grep -qxF "    $expected" "$src/README.md" ||
  fail "README.md lacks the line '    $expected'"

# Everything there: silent, status 0 (dpkg itself is on every Debian).
list "# a comment" "" "dpkg   demo,test   the package manager"
out=$("$script" demo 2>&1); status=$?
[ "$status" -eq 0 ] && [ -z "$out" ] || fail "all present: status $status, output '$out'"

# A group nothing in the list belongs to is an error.
"$script" nosuchgroup >/dev/null 2>&1; status=$?
[ "$status" -eq 2 ] || fail "unknown group: status $status"

# Only the groups asked for, in the list's order; an architecture brings
# its own steps into the line.
list "dpkg  demo  a" "q7-none-a  test,fuzz  b" "q7-none-b:i386  windows  c" "q7-none-c  fuzz  d"
out=$("$script" --command fuzz)
[ "$out" = "apt-get install q7-none-a q7-none-c" ] || fail "--command fuzz: '$out'"
out=$("$script" --command windows)
[ "$out" = "dpkg --add-architecture i386 && apt-get update && apt-get install q7-none-b:i386" ] ||
  fail "--command windows: '$out'"

# Missing and not allowed to install: one line naming the command, status 1,
# nothing installed. As root the script is run as nobody for this.
list "dpkg  demo  a" "q7-no-such-package  demo  what it is for"
as_user=()
[ "$(id -u)" -eq 0 ] && as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
out=$("${as_user[@]}" env PATH=/usr/sbin:/usr/bin:/sbin:/bin "$script" demo 2>&1); status=$?
if [ "$(id -u)" -ne 0 ] && sudo -n true 2>/dev/null; then
  echo "this user may sudo without a password: the refusal is not tried"
else
  [ "$status" -eq 1 ] || fail "no root: status $status"
  [ "$out" = "error: missing Debian packages; as root, run: apt-get install q7-no-such-package" ] ||
    fail "no root: output '$out'"
fi

if [ "$failures" -ne 0 ]; then exit 1; fi
echo "install-missing: all cases passed"
