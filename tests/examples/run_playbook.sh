#!/bin/sh
# run_playbook.sh <playbook> <simulator wrapper>
# Runs the example playbook for real against this machine (connection local)
# over the simulator wrapper, with a private state file and report directory:
# a first run programs the module (changed) and its verify play passes; a
# second run changes nothing (changed=0 in its recap); a run at an address
# where no module answers fails the play with the report's error line.
# Skipped (77), with the reason, where ansible-playbook is not installed.
# KEEP=1 keeps the temporary directory (logs, reports) for a look.
set -u
playbook=$1
wrapper=$2
if ! command -v ansible-playbook >/dev/null 2>&1; then
    echo "skipped: ansible-playbook is not installed (Debian package ansible-core)"
    exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/q7340-playbook-XXXXXX") || exit 1
# The simulated crate outlives the runs: the script ends the one they started.
crate=$(dirname "$wrapper")/simvisa/q7340-vxisim
trap '"$crate" stop --state-file="$work/module-state" >/dev/null 2>&1; [ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

printf '[vxi_hosts]\nlocalhost ansible_connection=local ansible_python_interpreter=/usr/bin/python3\n' \
    >"$work/inventory"
# Ansible's own files in the temporary directory, no colours, no cows; the
# simulated module's flash in a private state file, with short timings.
play() {  # play <log> [ansible-playbook arguments]
    log=$1
    shift
    env -u Q7SIM_MODULE ANSIBLE_HOME="$work/ansible" ANSIBLE_LOCAL_TEMP="$work/ansible/tmp" \
        ANSIBLE_REMOTE_TEMP="$work/ansible/remote" ANSIBLE_NOCOLOR=1 ANSIBLE_NOCOWS=1 \
        ANSIBLE_RETRY_FILES_ENABLED=0 ANSIBLE_FORCE_COLOR=0 \
        Q7SIM_STATE_FILE="$work/module-state" Q7SIM_PROGRAM_SECONDS=0.05 \
        Q7SIM_BOOT_SECONDS=0.3 Q7SIM_DRAIN_BYTES_PER_SECOND=50000000 \
        timeout 400 ansible-playbook -i "$work/inventory" "$playbook" \
        -e "q7340_program=$wrapper" -e "q7340_report_dir=$work/reports" "$@" \
        </dev/null >"$log" 2>&1
}
recap() {  # the recap line of localhost
    grep -E '^localhost +: ok=' "$1"
}

play "$work/first.log"
status=$?
echo "first run:  $(recap "$work/first.log")"
[ "$status" -eq 0 ] || fail "the first run ended with status $status: $(cat "$work/first.log")"
recap "$work/first.log" | grep -q -E ' changed=[1-9]' ||
    fail "the first run reports no change: $(cat "$work/first.log")"
recap "$work/first.log" | grep -q -E ' failed=0 ' || fail "the first run failed a task"
grep -q -F '"msg": "every segment at its carried revision' "$work/first.log" ||
    fail "the verify play did not pass: $(cat "$work/first.log")"
grep -q -F 'TASK [Reboot the module]' "$work/first.log" &&
    grep -A2 -F 'TASK [Reboot the module]' "$work/first.log" | grep -q '^changed: \[localhost\]' ||
    fail "the reboot play did not reboot the programmed module: $(cat "$work/first.log")"
for kind in update verify; do
    report=$work/reports/localhost-la128-$kind.json
    /usr/bin/python3 -c 'import json, sys; json.load(open(sys.argv[1]))' "$report" 2>/dev/null ||
        fail "no $kind report at $report"
done

play "$work/second.log"
status=$?
echo "second run: $(recap "$work/second.log")"
[ "$status" -eq 0 ] || fail "the second run ended with status $status: $(cat "$work/second.log")"
recap "$work/second.log" | grep -q -E ' changed=0 +unreachable=0 +failed=0 ' ||
    fail "the second run changed something or failed: $(cat "$work/second.log")"

play "$work/wrong.log" -e q7340_la=77
status=$?
echo "wrong address: $(recap "$work/wrong.log")"
[ "$status" -ne 0 ] || fail "the run at a wrong address ended with status 0"
recap "$work/wrong.log" | grep -q -E ' failed=1 ' || fail "the run at a wrong address failed no task"
grep -q -F 'q7340romupdate ended with status 255: Error: failed initialize Q7340, check address' \
    "$work/wrong.log" || fail "the failure does not carry the error line: $(cat "$work/wrong.log")"
[ -f "$work/reports/localhost-la77-update.json" ] ||
    fail "the refused run's report was not fetched as localhost-la77-update.json"
if find "$(dirname "$playbook")" -newer "$work/inventory" -name '*.json' | grep -q .; then
    fail "reports were written beside the playbook"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "playbook: a first run programs and verifies, a second changes nothing, a wrong address fails"
