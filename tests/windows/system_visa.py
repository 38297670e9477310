#!/usr/bin/env python3
"""Runs a command with a DLL installed as the VISA32.dll of a Wine prefix's
system directory, as a vendor's 32-bit VISA is installed: in SysWOW64, where
a 32-bit program's system directory leads on 64-bit Windows. The DLL is
taken away again afterwards; a VISA32.dll already there is left alone and
fails the run, since the test would not know what it ran against.

usage: system_visa.py WINE_PREFIX DLL COMMAND...
"""
import os
import shutil
import subprocess
import sys


def main():
    prefix, dll = sys.argv[1:3]
    command = sys.argv[3:]
    target = os.path.join(prefix, "drive_c", "windows", "syswow64", "VISA32.dll")
    if not os.path.isdir(os.path.dirname(target)):
        print(f"FAILED: {os.path.dirname(target)} does not exist: no 64-bit Wine prefix")
        return 1
    if os.path.lexists(target):
        print(f"FAILED: {target} exists already")
        return 1
    shutil.copyfile(dll, target)
    try:
        return subprocess.run(command).returncode
    finally:
        os.remove(target)


if __name__ == "__main__":
    sys.exit(main())
