#!/usr/bin/env python3
"""Paths outside the ANSI code page, under Wine: the program takes its
command line as UTF-16, so a report, a trace and a VISA library named
Łódź.json, 测试.json and Gdańsk\\simvisa.dll are written and loaded under
exactly those names, never under a best-fit name (Lódz.json) or refused as
an invalid argument (测试.json became ??.json).

usage: wide_paths.py WINDOWS_PROGRAM SIMULATOR_DLL EMULATOR...
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile


def windows_path(path):
    """A path as Wine's programs see it: drive Z: is the root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def main():
    program, library = sys.argv[1:3]
    emulator = sys.argv[3:]
    work = tempfile.mkdtemp(prefix="q7340-wide-paths-")
    try:
        folder = os.path.join(work, "Gdańsk")
        os.mkdir(folder)
        shutil.copyfile(library, os.path.join(folder, "simvisa.dll"))
        report = os.path.join(work, "Łódź.json")
        trace = os.path.join(work, "测试.json")
        environment = {k: v for k, v in os.environ.items() if not k.startswith("Q7SIM_")}
        # Wine reads the command line's bytes in the locale's character set.
        environment.update({"WINEDEBUG": "-all", "LC_ALL": "C.UTF-8", "Q7SIM_MODULE": "older"})
        command = emulator + [program,
                              "--visa-library=" + windows_path(os.path.join(folder, "simvisa.dll")),
                              "--report=" + windows_path(report),
                              "--visa-trace=" + windows_path(trace), "-r", "-n"]
        done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True,
                              env=environment, timeout=300)
        said = (done.stdout + done.stderr).replace(b"\r", b"").decode(errors="replace")
        failures = []
        if done.returncode != 0:
            failures.append(f"the run ended with {done.returncode}:\n{said}")
        names = sorted(os.listdir(work))
        if names != sorted(["Gdańsk", "Łódź.json", "测试.json"]):
            failures.append(f"the folder holds {names}, expected Gdańsk, Łódź.json and 测试.json")
        if os.path.isfile(report):
            with open(report, encoding="utf-8") as file:
                if json.load(file).get("status") != 0:
                    failures.append("the report does not say the run ended with 0")
        if os.path.isfile(trace) and os.path.getsize(trace) == 0:
            failures.append("the trace is empty")
        for failure in failures:
            print("FAILED: " + failure)
        if not failures:
            print("report, trace and VISA library found under their own names")
        return 1 if failures else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
