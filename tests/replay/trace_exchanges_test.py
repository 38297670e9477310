#!/usr/bin/python3
"""Cases of tools/trace_exchanges.py on small hand-made traces: frames cut
across moves, a marker, polling that must not show, long bodies as digests;
malformed traces answered with one line and status 2, and the record written
whole or not at all."""

import hashlib
import importlib.util
import json
import os
import stat
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, "..", "..", "tools", "trace_exchanges.py")
source = importlib.util.spec_from_file_location("trace_exchanges", TOOL)
tool = importlib.util.module_from_spec(source)
source.loader.exec_module(tool)

WINDOW = 0x7F0000000000
LA = 128
FIFO = 0xC000 + 64 * LA + 0x2C
STATUS = WINDOW + 0xC000 + 64 * LA + 4
COUNT_OUT = WINDOW + 0xC000 + 64 * LA + 0x32


class Trace:
    def __init__(self):
        self.t = 10.0
        self.lines = [json.dumps({"trace": "q7340romupdate VISA calls", "version": "1.0.1.0",
                                  "library": "libvisa.so", "implVersion": None})]
        self.call("viMapAddress", vi=4098, space=1, offset="0x0", size=65536, status=0,
                  address="0x%x" % WINDOW)

    def call(self, fn, **fields):
        self.t += 0.001
        self.lines.append(json.dumps(dict({"t": self.t, "fn": fn}, **fields)))
        return self

    def peek(self, address, value):
        return self.call("viPeek16", vi=4098, address="0x%x" % address, value=value)

    def move(self, fn, words):
        data = "".join("%08x" % word for word in words)
        return self.call(fn, vi=4098, space=1, offset="0x%x" % FIFO, count=len(data) // 4,
                         status=0, data=data)


def conversation(polls):
    """An empty request answered after a marker, in two reads; a command with
    an 8-byte body and no answer; Status going down and up. `polls` repeats
    every poll of the host that many times."""
    trace = Trace()
    for _ in range(polls):
        trace.peek(STATUS, 1)
    trace.move("viMoveOut16", [0, 0x5F])
    for _ in range(polls):
        trace.peek(COUNT_OUT, 0)
    trace.move("viMoveIn16", [1, 4])
    trace.move("viMoveIn16", [0x5F, 0])
    trace.move("viMoveOut16", [8, 0x77, 0x61626364, 0x65666768])
    for value in (1, 0, 0, 1):
        for _ in range(polls):
            trace.peek(STATUS, value)
    return trace.lines


def without_times(records):
    return [{key: value for key, value in record.items() if key != "t"} for record in records]


class TraceExchangesTest(unittest.TestCase):
    def test_requests_replies_and_status_changes_in_order(self):
        records = without_times(tool.convert(conversation(polls=1)))
        empty = hashlib.sha256(b"").hexdigest()
        self.assertEqual(records, [
            {"exchanges": "q7340 module side", "format": 1, "program": "1.0.1.0",
             "library": "libvisa.so", "la": LA},
            {"status": "0x0001"},
            {"n": 1, "request": "0x5f", "length": 0, "sha256": empty, "body": ""},
            {"reply": "0x5f", "size": 4, "words": "00000000", "markers": 1},
            {"n": 2, "request": "0x77", "length": 8,
             "sha256": hashlib.sha256(b"abcdefgh").hexdigest(), "body": "6162636465666768"},
            {"status": "0x0000"},
            {"status": "0x0001"},
        ])

    def test_any_number_of_markers_before_a_reply_is_counted(self):
        trace = Trace()
        trace.move("viMoveOut16", [0, 0x5F])
        trace.move("viMoveIn16", [1] * 1500 + [4, 0x5F, 0])
        records = without_times(tool.convert(trace.lines))
        self.assertEqual(records[-1], {"reply": "0x5f", "size": 4, "words": "00000000",
                                       "markers": 1500})

    def test_the_number_of_polls_does_not_show(self):
        once = without_times(tool.convert(conversation(polls=1)))
        often = without_times(tool.convert(conversation(polls=7)))
        self.assertEqual(once, often)

    def test_long_bodies_keep_only_their_digest_and_stray_words_are_kept(self):
        body = bytes(range(256)) * 17  # 4352 bytes
        words = [int.from_bytes(body[i:i + 4], "big") for i in range(0, len(body), 4)]
        trace = Trace()
        trace.move("viMoveOut16", [len(body), 0x7B] + words[:100])
        trace.move("viMoveOut16", words[100:])
        trace.move("viMoveIn16", [0xFFFFFFFE, 0xFFFFFFFF, 4, 0x7B, 0xFFFFFFF5])
        records = without_times(tool.convert(trace.lines))
        self.assertEqual(records[1], {"n": 1, "request": "0x7b", "length": len(body),
                                      "sha256": hashlib.sha256(body).hexdigest()})
        self.assertEqual(records[2], {"raw": "fffffffeffffffff"})
        self.assertEqual(records[3], {"reply": "0x7b", "size": 4, "words": "fffffff5"})

    def test_what_is_not_a_trace_is_refused(self):
        for lines in ([], ['{"fn":"viOpen"}'], ['not json']):
            with self.assertRaises(tool.TraceError):
                tool.convert(lines)


def malformed_cases():
    """(what, trace line 3, line 3's complaint): line 1 is the header, line 2
    maps the window at t 1.7e308, line 3 is the fault."""
    out = '"fn":"viMoveOut16","vi":4098,"space":1,"offset":"0x%x","count":4,"status":0' % FIFO
    return [
        ("an array", "[]", "not a JSON object"),
        ("null", "null", "not a JSON object"),
        ("a string", '"viMoveOut16"', "not a JSON object"),
        ("a time that is text", '{"t":"soon","fn":"viClose","vi":1}', "t is not a finite number"),
        ("a time beyond range", '{"t":1e999,"fn":"viClose","vi":1}', "not JSON"),
        ("a time of 400 digits", '{"t":%s,"fn":"viClose","vi":1}' % ("9" * 400),
         "t is not a finite number"),
        ("a time of NaN", '{"t":NaN,"fn":"viClose","vi":1}', "not JSON"),
        ("a time of Infinity", '{"t":-Infinity,"fn":"viClose","vi":1}', "not JSON"),
        ("a time far from the first", '{"t":-1.7e308,"fn":"viClose","vi":1}',
         "t is too far from the first call's"),
        ("an offset that is a number", '{"t":1,%s,"data":"00000000"}' % out.replace(
            '"0x%x"' % FIFO, str(FIFO)), "offset is not hexadecimal text"),
        ("an offset that is not hexadecimal", '{"t":1,%s,"data":"00000000"}' % out.replace(
            "0x%x" % FIFO, "0xfifo"), "offset is not hexadecimal text"),
        ("data that is a number", '{"t":1,%s,"data":0}' % out, "data is not whole bytes"),
        ("data that is not hexadecimal", '{"t":1,%s,"data":"0000zz00"}' % out,
         "data is not whole bytes"),
        ("data of half a byte", '{"t":1,%s,"data":"000"}' % out, "data is not whole bytes"),
        ("data with spaces", '{"t":1,%s,"data":"00 00"}' % out, "data is not whole bytes"),
        ("a status that is text", '{"t":1,%s,"data":"00000000"}' % out.replace(
            '"status":0', '"status":"ok"'), "status is not a whole number"),
        ("a session that is a list", '{"t":1,"fn":"viUnmapAddress","vi":[1]}',
         "vi is not a whole number"),
        ("a peeked value that is text", '{"t":1,"fn":"viPeek16","vi":4098,"address":"0x%x",'
         '"value":"one"}' % STATUS, "value is not a whole number"),
        ("a mapped address that is missing", '{"t":1,"fn":"viMapAddress","vi":7,"space":1,'
         '"offset":"0x0","status":0}', "address is not hexadecimal text"),
        ("a line that is not UTF-8", b'{"t":1,"fn":"viClose\xff"}', "not UTF-8"),
    ]


class MalformedTraceTest(unittest.TestCase):
    """The command as support runs it: a bad trace line is one line on
    standard error naming it, status 2, no traceback, and the record that was
    there before is left as it was."""

    def run_tool(self, lines, *extra):
        with tempfile.TemporaryDirectory() as work:
            trace = os.path.join(work, "trace")
            record = os.path.join(work, "record")
            with open(trace, "wb") as out:
                out.write(b"\n".join(line if isinstance(line, bytes) else line.encode()
                                      for line in lines) + b"\n")
            with open(record, "w") as out:
                out.write("the previous record\n")
            run = subprocess.run([sys.executable, TOOL, *extra, trace, record],
                                 capture_output=True, text=True, timeout=60)
            with open(record) as kept:
                content = kept.read()
            leftovers = sorted(set(os.listdir(work)) - {"trace", "record"})
        return run, content, leftovers

    def test_each_malformed_line_is_named_and_nothing_is_written(self):
        header, window = Trace().lines
        window = json.dumps(dict(json.loads(window), t=1.7e308))
        for what, line, complaint in malformed_cases():
            with self.subTest(what):
                run, content, leftovers = self.run_tool([header, window, line])
                self.assertEqual(run.returncode, 2, run.stderr)
                self.assertEqual(len(run.stderr.splitlines()), 1, run.stderr)
                self.assertIn(": line 3", run.stderr)
                self.assertIn(complaint, run.stderr)
                self.assertEqual(run.stdout, "")
                self.assertEqual(content, "the previous record\n")
                self.assertEqual(leftovers, [])

    def test_a_malformed_first_line_is_named(self):
        for line in ("[]", "null", '{"trace":1e999}'):
            with self.subTest(line):
                run, content, _ = self.run_tool([line])
                self.assertEqual(run.returncode, 2, run.stderr)
                self.assertIn(": line 1", run.stderr)
                self.assertNotIn("Traceback", run.stderr)
                self.assertEqual(content, "the previous record\n")

    def test_a_sound_trace_replaces_the_record_whole_keeping_its_mode(self):
        with tempfile.TemporaryDirectory() as work:
            trace = os.path.join(work, "trace")
            record = os.path.join(work, "record")
            link = os.path.join(work, "link")
            with open(trace, "w") as out:
                out.write("\n".join(conversation(polls=1)) + "\n")
            with open(record, "w") as out:
                out.write("old\n")
            os.chmod(record, 0o640)
            os.symlink("record", link)
            run = subprocess.run([sys.executable, TOOL, trace, link], capture_output=True,
                                 text=True, timeout=60)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertTrue(os.path.islink(link), "the link was replaced, not its target")
            with open(record) as kept:
                lines = [json.loads(line) for line in kept]
            self.assertEqual(lines[0]["la"], LA)
            self.assertEqual(len(lines), 7)
            self.assertEqual(stat.S_IMODE(os.stat(record).st_mode), 0o640)
            self.assertEqual(sorted(os.listdir(work)), ["link", "record", "trace"])

    def test_a_record_path_that_is_not_a_regular_file_is_refused(self):
        with tempfile.TemporaryDirectory() as work:
            trace = os.path.join(work, "trace")
            fifo = os.path.join(work, "fifo")
            with open(trace, "w") as out:
                out.write("\n".join(conversation(polls=1)) + "\n")
            os.mkfifo(fifo)
            for target in (fifo, work):
                with self.subTest(target):
                    run = subprocess.run([sys.executable, TOOL, trace, target],
                                         capture_output=True, text=True, timeout=60)
                    self.assertEqual(run.returncode, 1, run.stderr)
                    self.assertIn("not a regular file", run.stderr)
            self.assertTrue(stat.S_ISFIFO(os.stat(fifo).st_mode))
            self.assertEqual(sorted(os.listdir(work)), ["fifo", "trace"])


if __name__ == "__main__":
    unittest.main()
