"""A host killed mid-update, and a lab user's pyvisa session from another
process that finds the module as the host left it, as a real module would be:

- killed while the module programs a segment: the programming function runs
  to its end unwatched, its answer (tag 0x77, result 0) waits in the outgoing
  FIFO for whoever reads it, and the flash holds the new revision;
- killed in the middle of a file-write request: the module goes on taking
  the dead host's bytes, and a request sent now is swallowed as more of that
  file: no answer comes.

usage: pyvisa_killed_host.py <directory of libvisa.so and q7340-vxisim> <q7340romupdate> [scenario]
Runs each scenario in a process of its own (the library serves one
mainframe per process); prints one line per check; exits 1 when one fails.
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import pyvisa
from pyvisa import constants

A16 = constants.AddressSpace.a16
FIFO16, IN16_COUNT, OUT16_COUNT = 0x2C, 0x2E, 0x32
simvisa, program = sys.argv[1], sys.argv[2]
failures = 0


def check(what, good, detail=""):
    global failures
    print(("ok   " if good else "FAIL ") + what + ("" if good else ": " + str(detail)))
    if not good:
        failures += 1


def crate(command):
    return subprocess.run([os.path.join(simvisa, "q7340-vxisim"), command], capture_output=True,
                          text=True).stdout


def host_killed_when(pattern, limit=120):
    """Runs a forced update and SIGKILLs it once the crate's status matches;
    the first status that showed the flash and the one that matched, or
    None."""
    host = subprocess.Popen([program, "-f", "-n"], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + limit
    status = first = ""
    while time.monotonic() < deadline and host.poll() is None:
        status = crate("status")
        if not first and "flash:" in status:
            first = status
        if re.search(pattern, status):
            host.send_signal(signal.SIGKILL)
            host.wait()
            return first, status
        time.sleep(0.02)
    host.kill()
    host.wait()
    print("the update never reached /%s/; last status:\n%s" % (pattern, status))
    return None


def read16(module, offset):
    return module.read_memory(A16, offset, 16)


def scenario(settings):
    directory = tempfile.mkdtemp(prefix="q7340-pyvisa-")
    # The host, pyvisa and the operator's command share these settings, and
    # so one mainframe.
    for name in [n for n in os.environ if n.startswith("Q7SIM_")]:
        del os.environ[name]
    os.environ.update(settings)
    os.environ.update({"Q7SIM_STATE_FILE": os.path.join(directory, "module-state"),
                       "Q7SIM_MODULE": "older", "Q7SIM_IDLE_SECONDS": "30",
                       "LD_LIBRARY_PATH": simvisa})
    return directory


def end(directory, rm):
    rm.close()
    crate("stop")
    shutil.rmtree(directory, ignore_errors=True)


def killed_while_programming():
    directory = scenario({"Q7SIM_PROGRAM_SECONDS": "2"})
    statuses = host_killed_when(r"programming segment (\d)")
    if statuses is None:
        check("the host was killed while the module programmed", False)
        return
    first, status = statuses
    segment = re.search(r"programming segment (\d)", status).group(1)
    revision = r"segment%s (\d+)" % segment
    started = time.monotonic()
    rm = pyvisa.ResourceManager(os.path.join(simvisa, "libvisa.so"))
    module = rm.open_resource("VXI0::128::INSTR")
    while read16(module, OUT16_COUNT) < 6 and time.monotonic() - started < 10:
        time.sleep(0.01)
    waited = time.monotonic() - started
    transfers = [read16(module, FIFO16) for _ in range(6)]
    words = [transfers[i] << 16 | transfers[i + 1] for i in range(0, 6, 2)]
    check("the programming function's answer waits for pyvisa after %.1f s" % waited,
          words == [4, 0x77, 0], words)
    check("it came within the programming time", waited < 2 + 1, waited)
    after = crate("status")
    before = re.search(revision, first).group(1)
    check("the module is up, segment %s no longer at revision %s" % (segment, before),
          ", up" in after and re.search(revision, after).group(1) != before, after)
    end(directory, rm)


def request_under_way(status):
    """(bytes in the incoming FIFO, bytes of the request received) of a status."""
    found = re.search(r"16-bit channel: incoming FIFO (\d+) of \d+ bytes.*"
                      r"a request with tag 0x7b, (\d+) of \d+ bytes received", status)
    return (int(found.group(1)), int(found.group(2))) if found else None


def killed_mid_request():
    # A slow drain keeps what the host wrote in the FIFO long enough to see.
    directory = scenario({"Q7SIM_DRAIN_BYTES_PER_SECOND": "20000"})
    if host_killed_when(r"incoming FIFO [1-9]\d* of .* a request with tag 0x7b, [1-9]\d* of") is None:
        check("the host was killed in the middle of a file write", False)
        return
    killed = request_under_way(crate("status"))
    rm = pyvisa.ResourceManager(os.path.join(simvisa, "libvisa.so"))
    module = rm.open_resource("VXI0::128::INSTR")
    while read16(module, IN16_COUNT) != 0:
        time.sleep(0.01)
    drained = request_under_way(crate("status"))
    # A half word the module had taken is counted once it is whole.
    check("the module took all the dead host left in the FIFO %s, then %s" % (killed, drained),
          killed is not None and drained is not None and drained[0] == 0 and
          drained[1] - killed[1] - killed[0] in (0, 2), (killed, drained))
    # An empty request (size 0, tag 0x5F), which a module between requests answers at once.
    for transfer in (0, 0, 0, 0x5F):
        module.write_memory(A16, FIFO16, transfer, 16)
    time.sleep(0.3)
    check("a request sent now gets no answer", read16(module, OUT16_COUNT) == 0,
          read16(module, OUT16_COUNT))
    after = request_under_way(crate("status"))
    check("it became 8 more bytes of the file: %s" % (after,),
          drained is not None and after == (0, drained[1] + 8), (drained, after))
    end(directory, rm)


SCENARIOS = {"programming": killed_while_programming, "mid-request": killed_mid_request}
if len(sys.argv) > 3:
    SCENARIOS[sys.argv[3]]()
else:
    for name in SCENARIOS:
        if subprocess.run([sys.executable, __file__, simvisa, program, name]).returncode != 0:
            failures += 1
sys.exit(1 if failures else 0)
