#!/usr/bin/env python3
"""The Windows package as an operator receives it: the zip that cpack makes
holds the program, the README, the licence, the manual page and the page
written for Windows in HTML, and sim\\
with the simulator's DLL and its wrapper, and nothing else. Unzipped in a
folder of its own, the wrapper rehearses an update under Wine and keeps the
simulated module's flash in the state file it is given, whose folder it makes.

The 64-bit build makes the -win64.zip, the 32-bit build the -win32.zip,
and the program and the DLL in each are built for that machine.

usage: package_zip.py CPACK BUILD_DIR 32|64 EMULATOR...
"""
import glob
import html as htmlmod
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

EXPECTED = {
    "q7340romupdate.exe",
    "README.md",
    "LICENSE",
    "q7340romupdate.html",
    "q7340romupdate-windows.html",
    "sim/simvisa.dll",
    "sim/q7340romupdate-sim.cmd",
}


# What a Windows operator must find on the Windows page.
WINDOWS_FACTS = [
    "%ERRORLEVEL%",                        # statuses as cmd.exe shows them
    "-1073741510",                         # Ctrl-C outside programming
    "visa64.dll", "VISA32.dll", "SysWOW64",  # which VISA, and where it is looked for
    "%LOCALAPPDATA%\\q7340romupdate\\module-state",
    "Ctrl-Break",
    "sim\\q7340romupdate-sim.cmd",
    "if errorlevel 1",                     # what does not work in a batch file
    "if %errorlevel% neq 0",               # and what does
    "Error: unknown option /list; the long option is --list",
]


def page_text(html):
    """The text of a rendered page: tags dropped, entities and dashes plain."""
    text = re.sub(r"<[^>]*>", "", html.decode("utf-8", errors="replace"))
    text = htmlmod.unescape(text)
    for dash in ("\u2010", "\u2011", "\u2212", "\u2013"):
        text = text.replace(dash, "-")
    return re.sub(r"\s+", " ", text)


def windows_path(path):
    """A path as Wine's programs see it: drive Z: is the root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def fail(why):
    print("FAILED: " + why)
    sys.exit(1)


# The machine field of a PE file's header, by the build's pointer width.
PE_MACHINE = {"32": 0x014C, "64": 0x8664}  # IMAGE_FILE_MACHINE_I386, _AMD64


def pe_machine(image):
    """The machine a Windows executable or DLL is built for, or None."""
    if image[:2] != b"MZ" or len(image) < 0x40:
        return None
    header = struct.unpack_from("<I", image, 0x3C)[0]
    if image[header:header + 4] != b"PE\0\0":
        return None
    return struct.unpack_from("<H", image, header + 4)[0]


def make_zip(cpack, build, bits, work):
    subprocess.run([cpack, "-G", "ZIP", "--config", os.path.join(build, "CPackConfig.cmake"),
                    "-B", work], check=True, stdout=subprocess.DEVNULL, timeout=300)
    zips = glob.glob(os.path.join(work, "*.zip"))
    if len(zips) != 1 or not zips[0].endswith(f"-win{bits}.zip"):
        fail(f"expected one *-win{bits}.zip, found {zips}")
    return zips[0]


def check_machine(z, top, bits):
    for binary in ("q7340romupdate.exe", "sim/simvisa.dll"):
        machine = pe_machine(z.read(f"{top}/{binary}"))
        if machine != PE_MACHINE[bits]:
            fail(f"{binary} is built for machine {machine!r}, not {bits}-bit Windows")


def check_contents(archive, bits):
    """Checks what the zip holds; returns its top folder, named as the zip is."""
    top = os.path.basename(archive)[:-len(".zip")]
    with zipfile.ZipFile(archive) as z:
        files = {n for n in z.namelist() if not n.endswith("/")}
        outside = [n for n in files if not n.startswith(top + "/")]
        if outside:
            fail(f"files outside the folder {top}: {outside}")
        found = {n[len(top) + 1:] for n in files}
        if found != EXPECTED:
            fail(f"the zip holds {sorted(found)}, expected {sorted(EXPECTED)}")
        check_machine(z, top, bits)
        wrapper = z.read(top + "/sim/q7340romupdate-sim.cmd")
        if b"\n" in wrapper.replace(b"\r\n", b""):
            fail("the wrapper has a line without CR LF, which cmd.exe may misread")
        if b"Permission is hereby granted" not in z.read(top + "/LICENSE"):
            fail("LICENSE is not the MIT licence")
        if b"<html" not in z.read(top + "/q7340romupdate.html").lower():
            fail("the manual page is not HTML")
        windows_page = page_text(z.read(top + "/q7340romupdate-windows.html"))
        for fact in WINDOWS_FACTS:
            if fact not in windows_page:
                fail(f"the Windows page does not say {fact!r}")
    return top


def rehearse(emulator, folder, state, arguments):
    environment = {k: v for k, v in os.environ.items() if not k.startswith("Q7SIM_")}
    environment.update({
        "WINEDEBUG": "-all",
        "Q7SIM_STATE_FILE": windows_path(state),
        "Q7SIM_PROGRAM_SECONDS": "0.05",
        "Q7SIM_BOOT_SECONDS": "0.2",
    })
    wrapper = windows_path(os.path.join(folder, "sim", "q7340romupdate-sim.cmd"))
    done = subprocess.run(emulator + ["cmd", "/c", wrapper] + arguments,
                          stdin=subprocess.DEVNULL, capture_output=True,
                          env=environment, timeout=300)
    out = done.stdout.replace(b"\r", b"").decode(errors="replace")
    err = done.stderr.replace(b"\r", b"").decode(errors="replace")
    if done.returncode != 0:
        fail(f"{arguments} ended with {done.returncode}:\n{out}{err}")
    return out


def main():
    cpack, build, bits = sys.argv[1:4]
    emulator = sys.argv[4:]
    work = tempfile.mkdtemp(prefix="q7340-windows-zip-")
    try:
        archive = make_zip(cpack, build, bits, work)
        top = check_contents(archive, bits)
        unpacked = os.path.join(work, "unpacked")
        with zipfile.ZipFile(archive) as z:
            z.extractall(unpacked)
        folder = os.path.join(unpacked, top)
        state = os.path.join(work, "not yet made", "module-state")
        out = rehearse(emulator, folder, state, ["-n", "-S", "4"])
        if "Programing ROM segment 4" not in out:
            fail("the rehearsal did not program the self test:\n" + out)
        if not os.path.isfile(state):
            fail("the rehearsal left no state file at " + state)
        out = rehearse(emulator, folder, state, ["-r", "-n"])
        if "4             selfTest        10800" not in out.split("in Q7340 module")[-1]:
            fail("the next run does not find the programmed self test:\n" + out)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("the zip holds what it should, and its wrapper rehearses an update")


if __name__ == "__main__":
    main()
