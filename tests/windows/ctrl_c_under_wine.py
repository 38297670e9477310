#!/usr/bin/env python3
"""Ctrl-C typed during programming into the console Wine draws on a
terminal: the Windows program holds it as the Linux program holds SIGINT.
Programming runs to its end, the images are removed, the module is not
rebooted, and the run ends with the Linux build's lines and status 255.

Wine turns the byte 0x03 typed on its terminal into CTRL_C_EVENT. Its
console draws text with escape codes and cursor moves, so the transcript is
compared with those and all blanks removed.

usage: ctrl_c_under_wine.py WINDOWS_PROGRAM WINDOWS_LIBRARY EMULATOR...
"""
import fcntl
import os
import pty
import re
import select
import shutil
import subprocess
import sys
import tempfile
import termios
import time

# One segment keeps the run short: Wine's console draws the progress slowly.
ARGUMENTS = ["-n", "-S", "1"]
EXPECTED = [
    "Programing ROM segment 1",
    "SIGINT received: programming continues, and the update stops after it.",
    "Error: update interrupted by SIGINT after programming",
]


def squeeze(text):
    text = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]|\x1b\][^\x07]*\x07|\x1b[()][A-Z0-9]", "", text)
    return re.sub(r"\s+", "", text)


def controlling_terminal():
    """The pty becomes the child's controlling terminal, as a terminal window's is."""
    os.setsid()
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)


def main():
    program, library = sys.argv[1:3]
    emulator = sys.argv[3:]
    work = tempfile.mkdtemp(prefix="q7340-ctrl-c-")
    environment = {k: v for k, v in os.environ.items() if not k.startswith("Q7SIM_")}
    environment.update({
        "WINEDEBUG": "-all",
        "TERM": "xterm",
        "Q7SIM_MODULE": "older",
        "Q7SIM_STATE_FILE": "Z:" + os.path.join(work, "module-state"),
        "Q7SIM_PROGRAM_SECONDS": "3",
        "Q7SIM_BOOT_SECONDS": "0.2",
        "Q7SIM_DRAIN_BYTES_PER_SECOND": "50000000",
    })
    master, slave = pty.openpty()
    child = subprocess.Popen(emulator + [program, "--visa-library=Z:" + os.path.abspath(library)]
                             + ARGUMENTS,
                             stdin=slave, stdout=slave, stderr=slave, env=environment,
                             preexec_fn=controlling_terminal)
    os.close(slave)
    seen = b""
    sent = False
    deadline = time.monotonic() + 240
    try:
        while time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 0.5)
            if ready:
                try:
                    chunk = os.read(master, 65536)
                except OSError:
                    break
                if not chunk:
                    break
                seen += chunk
            if not sent and squeeze(EXPECTED[0]) in squeeze(seen.decode(errors="replace")):
                os.write(master, b"\x03")
                sent = True
            if child.poll() is not None and not ready:
                break
        status = child.wait(timeout=30)
    finally:
        if child.poll() is None:
            child.kill()
        os.close(master)
        shutil.rmtree(work, ignore_errors=True)
    text = squeeze(seen.decode(errors="replace"))
    failures = []
    if not sent:
        failures.append("programming never started")
    position = 0
    for line in EXPECTED:
        found = text.find(squeeze(line), position)
        if found < 0:
            failures.append(f"missing, or out of order: {line}")
        else:
            position = found
    if "Rebooting" in text:
        failures.append("the module was rebooted")
    if status != 255:
        failures.append(f"exit status {status}, not 255")
    if failures:
        print("\n".join(failures))
        print("--- end of the transcript, escape codes and blanks removed:\n" + text[-2000:])
        return 1
    print("Ctrl-C held until programming ended; status 255")
    return 0


if __name__ == "__main__":
    sys.exit(main())
