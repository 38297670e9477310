#!/usr/bin/python3
"""Every DLL the program imports is one of Windows' known DLLs, which the
loader takes from the system directory only: a DLL of the same name put in
the program's folder is never loaded in their place.

usage: check_imports.py OBJDUMP PROGRAM.exe"""

import subprocess
import sys

# HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\KnownDLLs of
# Windows 10 and 11, and ntdll, which the loader maps before any search.
KNOWN = {
    "advapi32.dll", "clbcatq.dll", "combase.dll", "comdlg32.dll", "coml2.dll",
    "difxapi.dll", "gdi32.dll", "gdiplus.dll", "imagehlp.dll", "imm32.dll",
    "kernel32.dll", "msctf.dll", "msvcrt.dll", "normaliz.dll", "nsi.dll",
    "ntdll.dll", "ole32.dll", "oleaut32.dll", "psapi.dll", "rpcrt4.dll",
    "sechost.dll", "setupapi.dll", "shcore.dll", "shell32.dll", "shlwapi.dll",
    "user32.dll", "wldap32.dll", "ws2_32.dll",
}


def imports(objdump, program):
    listing = subprocess.run([objdump, "-p", program], capture_output=True, text=True,
                             check=True).stdout
    return [line.split(":", 1)[1].strip() for line in listing.splitlines()
            if line.strip().startswith("DLL Name:")]


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__.split("\n\n")[1] + "\n")
        return 2
    found = imports(argv[1], argv[2])
    if not found:
        sys.stderr.write("no import table read from %s\n" % argv[2])
        return 1
    searched = [name for name in found if name.lower() not in KNOWN]
    for name in searched:
        sys.stderr.write("%s imports %s, which Windows looks for beside the program\n"
                         % (argv[2], name))
    return 1 if searched else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
