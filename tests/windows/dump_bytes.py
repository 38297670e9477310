#!/usr/bin/env python3
"""-d on Windows, run under Wine into a pipe: the image of the segment must
reach standard output byte for byte (no line feed turned into CR LF), while
the run's text lines around it are those of the Linux program, carriage
returns removed.

usage: dump_bytes.py IMAGE LINUX_PROGRAM LINUX_LIBRARY WINDOWS_PROGRAM
                     WINDOWS_LIBRARY EMULATOR...
"""
import os
import shutil
import subprocess
import sys
import tempfile

ARGUMENTS = ["-n", "-S", "1", "-d", "1"]


def main():
    image_path, linux_program, linux_library, windows_program, windows_library = sys.argv[1:6]
    emulator = sys.argv[6:]
    with open(image_path, "rb") as file:
        image = file.read()
    if b"\n" not in image:
        print(f"{image_path} holds no line feed: the test could not see a translation")
        return 1
    work = tempfile.mkdtemp(prefix="q7340-windows-dump-")
    try:
        outputs = {}
        for side in ("linux", "windows"):
            environment = {k: v for k, v in os.environ.items() if not k.startswith("Q7SIM_")}
            environment.update({
                "WINEDEBUG": "-all",
                "Q7SIM_MODULE": "older",
                "Q7SIM_PROGRAM_SECONDS": "0.05",
                "Q7SIM_BOOT_SECONDS": "0.2",
                "Q7SIM_DRAIN_BYTES_PER_SECOND": "50000000",
            })
            state = os.path.join(work, side, "module-state")
            os.makedirs(os.path.dirname(state))
            if side == "linux":
                environment["Q7SIM_STATE_FILE"] = state
                command = [linux_program, "--visa-library=" + linux_library]
            else:
                environment["Q7SIM_STATE_FILE"] = "Z:" + state
                command = emulator + [windows_program, "--visa-library=Z:" + windows_library]
            done = subprocess.run(command + ARGUMENTS, stdin=subprocess.DEVNULL,
                                  capture_output=True, env=environment, timeout=300)
            outputs[side] = (done.stdout, done.returncode)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    (linux, linux_status), (windows, windows_status) = outputs["linux"], outputs["windows"]
    failures = []
    if linux_status != 0 or windows_status != 0:
        failures.append(f"status {linux_status} on Linux, {windows_status} on Windows")
    if windows.count(image) != 1:
        failures.append(f"the image ({len(image)} bytes) is not in the Windows output byte for "
                        f"byte; the output has {len(windows)} bytes")
    if linux.count(image) != 1:
        failures.append("the image is not in the Linux output")
    rest_linux = linux.replace(image, b"")
    rest_windows = windows.replace(image, b"").replace(b"\r", b"")
    if rest_linux != rest_windows:
        failures.append("the text around the image differs:\n--- Linux\n"
                        + rest_linux.decode(errors="replace") + "\n--- Windows\n"
                        + rest_windows.decode(errors="replace"))
    for failure in failures:
        print(failure)
    if not failures:
        print(f"the image's {len(image)} bytes came through unchanged")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
