#!/usr/bin/env python3
"""The Windows program over the simulator's DLL, run under Wine, against the
Linux program over the simulator's libvisa.so: for each of the main sessions
both get the same arguments, standard input and module, and their standard
output, standard error and exit status must be the same, carriage returns
removed. Both run in real time with short module timings.

usage: compare_sessions.py LINUX_PROGRAM LINUX_LIBRARY WINDOWS_PROGRAM
                           WINDOWS_LIBRARY EMULATOR...

A WINDOWS_LIBRARY of "-" names none: the Windows program loads the VISA
installed in the system directory.
"""
import os
import shutil
import subprocess
import sys
import tempfile

# name, arguments, standard input, module preset, extra simulator settings;
# a session whose name ends in "+" runs on the module the one before left.
SESSIONS = [
    ("older module, interactive update with reboot", [], "\n\ny\ny\n\n", "older", {}),
    ("then everything is up to date+", [], "\n\n\n", "older", {}),
    ("up-to-date module", ["-n"], "", "uptodate", {}),
    ("newer module without -f", ["-n"], "", "newer", {}),
    ("newer module, interactive, declined", [], "\n\nn\n\n", "newer", {}),
    ("revisions only", ["-r", "-n"], "", "older", {}),
    ("revisions only, options with /", ["/r", "/n"], "", "older", {}),
    ("reboot on request", ["-R", "-n"], "", "uptodate", {}),
    ("wrong address", ["-n", "-L", "77"], "", "older", {}),
    ("failing programming command", ["-n"], "", "older",
     {"Q7SIM_FAIL_COMMAND": "q7340FlashProgVxiga:-8"}),
    ("invalid segment", ["-n", "-S", "5"], "", "older", {}),
]


def windows_path(path):
    """A path as Wine's programs see it: drive Z: is the root."""
    return "Z:" + os.path.abspath(path)


def run(command, stdin_text, environment):
    done = subprocess.run(command, input=stdin_text.encode(), capture_output=True,
                          env=environment, timeout=300)
    return (done.stdout.replace(b"\r", b"").decode(errors="replace"),
            done.stderr.replace(b"\r", b"").decode(errors="replace"),
            done.returncode)


def main():
    linux_program, linux_library, windows_program, windows_library = sys.argv[1:5]
    emulator = sys.argv[5:]
    base = {k: v for k, v in os.environ.items() if not k.startswith("Q7SIM_")}
    base["WINEDEBUG"] = "-all"
    failures = 0
    work = tempfile.mkdtemp(prefix="q7340-windows-e2e-")
    try:
        state = {}
        for index, (name, arguments, stdin_text, preset, settings) in enumerate(SESSIONS):
            if not name.endswith("+"):
                state = {side: os.path.join(work, f"{index}-{side}", "module-state")
                         for side in ("linux", "windows")}
                for path in state.values():
                    os.makedirs(os.path.dirname(path))
            outcomes = {}
            for side in ("linux", "windows"):
                environment = dict(base)
                environment.update({
                    "Q7SIM_MODULE": preset,
                    "Q7SIM_PROGRAM_SECONDS": "0.05",
                    "Q7SIM_BOOT_SECONDS": "0.2",
                    "Q7SIM_DRAIN_BYTES_PER_SECOND": "50000000",
                })
                environment.update(settings)
                if side == "linux":
                    environment["Q7SIM_STATE_FILE"] = state[side]
                    command = [linux_program, "--visa-library=" + linux_library] + arguments
                else:
                    environment["Q7SIM_STATE_FILE"] = windows_path(state[side])
                    command = emulator + [windows_program]
                    if windows_library != "-":
                        command.append("--visa-library=" + windows_path(windows_library))
                    command += arguments
                outcomes[side] = run(command, stdin_text, environment)
            linux, windows = outcomes["linux"], outcomes["windows"]
            if not linux[0] and not linux[1]:
                failures += 1
                print(f"NOTHING SAID: {name} (status {linux[2]}); the comparison would be empty")
                continue
            if linux == windows:
                print(f"same: {name} (status {linux[2]})")
                continue
            failures += 1
            print(f"DIFFERENT: {name}")
            for label, a, b in (("stdout", linux[0], windows[0]), ("stderr", linux[1], windows[1]),
                                ("status", str(linux[2]), str(windows[2]))):
                if a != b:
                    print(f"--- {label} on Linux:\n{a}\n--- {label} on Windows:\n{b}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"{len(SESSIONS) - failures} of {len(SESSIONS)} sessions the same")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
