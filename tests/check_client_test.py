"""quellot-call --check CALLS -- CLIENT: clients that end every way a real
one does, run by the host itself; and --accept, which accepts no fault."""

import argparse
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree
from concurrent.futures import ThreadPoolExecutor

ARGS = None


def run(*args, stdin=None):
    """Runs the host (under Wine, if any) and returns (exit code, stdout, stderr)."""
    command = ([ARGS.emulator] if ARGS.emulator else []) + [ARGS.host, *args]
    done = subprocess.run(command, capture_output=True, timeout=120, input=stdin,
                          stdin=subprocess.DEVNULL if stdin is None else None)
    return (done.returncode, done.stdout.decode("latin-1").replace("\r\n", "\n"),
            done.stderr.decode("latin-1").replace("\r\n", "\n"))


def run_all(cases):
    with ThreadPoolExecutor(max_workers=4) as pool:
        return list(pool.map(lambda case: run(*case), cases))


def ending(how, *more):
    """The test client, ending as `how` says."""
    return ["--", ARGS.ending_client, "{library}", "{calls}", how, *more]


def verdict(out):
    """The line after the header that says how the client ended, and the
    summary's line that repeats it, if any."""
    top = re.search(r"^The client .*$", out, re.M)
    summary = out[out.rindex("Summary: "):] if "Summary: " in out else ""
    again = re.search(r"^  The client .*$", summary, re.M)
    return (top.group(0) if top else None), (again.group(0).strip() if again else None)


def blocks(out):
    """Each finding of the output as (its diagnosis id, accepted or not)."""
    found = []
    for block in out.split("\n\n"):
        match = re.search(r"^  diagnosis: (\S+): ", block, re.M)
        if match:
            found.append((match.group(1), "accepted: a known limitation" in block))
    return found


def skip_under_qemu(test):
    if ARGS.emulator and not ARGS.windows:
        test.skipTest("an emulated quellot-call starts its client through the kernel, which runs no program "
                      "of another processor here: the client form is tried natively and under Wine")


class CheckClient(unittest.TestCase):
    def setUp(self):
        skip_under_qemu(self)

    def test_the_reference_client_checks_clean(self):
        """The ctypes client natively (the Windows build's own reference
        client under Wine), given the library as an argument and through
        the environment, against both libraries."""
        if ARGS.windows:
            clients = [ending("clean"),
                       ["--", "cmd", "/c", ARGS.ending_client, "%QUELLOT_LIBRARY%", "%QUELLOT_CALLS%", "clean"]]
        else:
            clients = [["--", ARGS.python, ARGS.ctypes_client, "{library}", "{calls}"],
                       ["--", "sh", "-c", 'exec "$0" "$1" "$QUELLOT_LIBRARY" "$QUELLOT_CALLS"', ARGS.python,
                        ARGS.ctypes_client]]
        cases = [(*library, "--check", ARGS.calls, *client)
                 for library in ([], ["--library", ARGS.library]) for client in clients]
        for case, (code, out, err) in zip(cases, run_all(cases)):
            with self.subTest(case=case):
                self.assertEqual((code, err), (0, ""), out[-3000:])
                self.assertIn("Summary: 210 of 210 calls identical\n", out)
                self.assertEqual(verdict(out), ("The client ended with exit status 0.", None))
                library = "main" if "--library" in case else "exact"
                self.assertIn("with the reference made by the %s library" % library, out)

    def test_a_transcript_of_many_blocks_arrives_whole(self):
        """100,000 generated calls: their transcript (over 6 MB) is read in
        many reads and several blocks, and checks clean."""
        folder = pathlib.Path(tempfile.mkdtemp(prefix="quellot-client-", dir="."))
        self.addCleanup(shutil.rmtree, folder)
        listing = folder / "many.txt"
        listing.write_bytes(subprocess.run(([ARGS.emulator] if ARGS.emulator else []) +
                                           [ARGS.host, "--generate", "100000", "--seed", "3"],
                                           capture_output=True, check=True, timeout=120).stdout)
        client = ending("clean") if ARGS.windows else ["--", ARGS.python, ARGS.ctypes_client, "{library}", "{calls}"]
        code, out, err = run("--check", str(listing), *client)
        self.assertEqual((code, err), (0, ""), out[-2000:])
        self.assertIn("Summary: 100000 of 100000 calls identical\n", out)

    def test_clients_that_die_are_said_to_and_fail(self):
        """A client that traps on a signalling NaN (with the main library,
        whose float probes widen it), one that aborts, one that crashes and
        one that ends with a status: each said at the top, in the summary
        and in the JUnit file, never as output not flushed."""
        folder = pathlib.Path(tempfile.mkdtemp(prefix="quellot-client-", dir="."))
        self.addCleanup(shutil.rmtree, folder)
        ends = {"trap": r"was ended by exception 0xC00002B5|was ended by exception 0xC0000090"
                        if ARGS.windows else r"was killed by SIGFPE \(",
                "abort": r"ended with exit status 3" if ARGS.windows else r"was killed by SIGABRT \(",
                # Wine under qemu-i386 reports the crash's access violation
                # as an illegal instruction.
                "crash": (r"was ended by exception 0xC0000005" + (r"|was ended by exception 0xC000001D"
                                                                  if ARGS.emulated else ""))
                         if ARGS.windows else r"was killed by SIGSEGV \(",
                "status": r"ended with exit status 217"}
        cases = [("--junit", str(folder / (how + ".xml")), "--library", ARGS.library, "--check", ARGS.calls,
                  *ending(how)) for how in ends]
        for (how, words), (code, out, err) in zip(ends.items(), run_all(cases)):
            with self.subTest(how=how):
                if how == "trap" and ARGS.target not in ("linux-x86_64", "windows-x64"):
                    self.skipTest("the invalid-operation trap is unmasked on x86-64 only")
                self.assertEqual(code, 1, out[-3000:])
                top, again = verdict(out)
                self.assertRegex(top or "", r"^The client " + words)
                self.assertEqual(top, again)
                self.assertNotIn("not flushed", out[:-1500])
                if how == "trap":
                    # It dies in the first call that sends a float signalling NaN.
                    self.assertIn("after the report of %s:173; the next call is %s:181 (call_float 0x7f800001), "
                                  "which sends a signalling NaN: its runtime probably traps invalid operations"
                                  % (ARGS.calls, ARGS.calls), top)
                    self.assertTrue(re.search(r"\n\s+78\s+missing\s", out), out[-1500:])
                else:
                    self.assertIn("the next call is %s:145 (call_float 0xff7fffff). Reports still in its buffer "
                                  "are lost with it" % ARGS.calls, top)
                    self.assertNotIn("traps", out)
                self.assertIn("Summary: %d of 210 calls identical" % (132 if how == "trap" else 105), out[-1500:])
                root = xml.etree.ElementTree.parse(folder / (how + ".xml")).getroot()
                # A group's name is its comment's first sentence, whole.
                names = [case.get("name") for case in root.iter("testcase")]
                self.assertIn("Signalling and quiet NaNs with payloads, of both signs: a client or a register move "
                              "that quiets a signalling NaN (0x7F800001 arriving as 0x7FC00001), or loses or "
                              "changes the payload. (%s:181-204)" % ARGS.calls, names)
                client = [case for case in root.iter("testcase") if case.get("name") == "the client's end"]
                self.assertEqual(len(client), 1)
                self.assertEqual([failure.get("message") for failure in client[0].iter("failure")], [top])

    def test_a_client_that_hangs_is_ended_after_the_timeout(self):
        """Whether it holds its standard output open or has closed it."""
        if ARGS.emulated:
            self.skipTest("under Wine on qemu-i386, quellot-call ending a client at --timeout was seen to hang "
                          "past 120 s (and to pass once); tried where the processor runs it")
        hows = ("hang", "closed")
        for how, (code, out, err) in zip(hows, run_all(
                [("--timeout", "3", "--check", ARGS.calls, *ending(how)) for how in hows])):
            with self.subTest(how=how):
                self.assertEqual((code, err), (1, ""), out[-3000:])
                top, again = verdict(out)
                self.assertEqual(top, again)
                self.assertTrue(top.startswith(
                    "The client did not end within 3 s (--timeout): quellot-call ended it (%s) after the report "
                    "of %s:144;" % ("TerminateProcess" if ARGS.windows else "SIGKILL", ARGS.calls)), top)
                self.assertNotIn("not flushed", out)

    def test_a_client_that_ends_normally_unflushed_gets_the_flush_hint(self):
        code, out, err = run("--check", ARGS.calls, "--", ARGS.broken_host, "{library}", "{calls}", "missing")
        self.assertEqual((code, err), (1, ""))
        self.assertEqual(verdict(out), ("The client ended with exit status 0.", None))
        self.assertIn("every missing report is at the end: the C runtime's standard output was probably not "
                      "flushed", out)

    def test_a_client_that_cannot_start_is_exit_5(self):
        missing = "no-such-client" + (".exe" if ARGS.windows else "")
        code, out, err = run("--check", ARGS.calls, "--", missing, "{library}")
        self.assertEqual((code, out), (5, ""))
        self.assertRegex(err, r"^quellot-call: cannot start the client '%s': .+\n$" % missing)

    def test_the_clients_standard_error_passes_through(self):
        code, out, err = run("--check", ARGS.calls, "--", ARGS.ending_client, "{library}", "{calls}", "sideways")
        self.assertEqual(code, 1)
        self.assertIn("ending_client: unknown way to end 'sideways'", err)
        self.assertTrue(verdict(out)[0].startswith("The client ended with exit status 2 before the first report;"))

    def test_options_stand_anywhere_around_the_list_and_transcript(self):
        folder = pathlib.Path(tempfile.mkdtemp(prefix="quellot-client-", dir="."))
        self.addCleanup(shutil.rmtree, folder)
        golden = str(pathlib.Path(ARGS.calls).with_suffix(".exact.txt"))
        orders = [["--accept", "quieted", "--check", ARGS.calls, golden],
                  ["--check", "--accept", "quieted", ARGS.calls, golden],
                  ["--check", ARGS.calls, "--accept", "quieted", golden],
                  ["--check", ARGS.calls, golden, "--accept", "quieted"]]
        refused = [(["--check", ARGS.calls], "--check CALLS needs a TRANSCRIPT, or -- CLIENT ARGS..."),
                   (["--check"], "--check needs CALLS and a TRANSCRIPT, or CALLS -- CLIENT ARGS..."),
                   (["--check", ARGS.calls, golden, "x"], "--check takes CALLS and TRANSCRIPT, got 3 arguments"),
                   (["--check", ARGS.calls, golden, "--", "x"],
                    "--check CALLS -- CLIENT takes no TRANSCRIPT: the client's output is the transcript"),
                   (["--check", ARGS.calls, "--"], '--check: "--" needs a CLIENT after it'),
                   (["--timeout", "5", "--check", ARGS.calls, golden], "--timeout goes with --check CALLS -- CLIENT"),
                   (["--timeout", "0", "--check", ARGS.calls, "--", "x"],
                    "--timeout '0': give a number of seconds from 1 to 1000000"),
                   (["--check", ARGS.calls, golden, "--bits"], "--check takes no --bits, --ordinal or --replay")]
        results = run_all(orders + [case for case, _ in refused])
        for order, (code, out, err) in zip(orders, results):
            with self.subTest(order=order):
                self.assertEqual((code, err), (0, ""))
                self.assertIn("Summary: 210 of 210 calls identical\n", out)
        for (case, message), (code, out, err) in zip(refused, results[len(orders):]):
            with self.subTest(case=case):
                self.assertEqual((code, out, err), (2, "", "quellot-call: %s\n" % message))


def never_accepted_ids():
    """The ids that docs/ffi.md says never to accept, in backquotes in its
    list; decimal-N stands for decimal-1 to decimal-17."""
    text = pathlib.Path(ARGS.source_dir, "docs", "ffi.md").read_text()
    section = text[text.index("Never accept"):]
    section = section[:section.index("\n## ")]
    return set(re.findall(r"`([a-z][a-z0-9-]*(?:-N)?)`", section))


def shape_ids():
    """The ids of docs/shapes.md's table of the faults of a call's shape,
    which shapes_check_test.py shows failing."""
    text = pathlib.Path(ARGS.source_dir, "docs", "shapes.md").read_text()
    section = text[text.index("## Checking a shapes client"):]
    section = section[:section.index("\n## ")]
    return set(re.findall(r"^\| `([a-z][a-z0-9-]*)` \|", section, re.M))


def every_id():
    """Every id of docs/checker.md's table of diagnoses, with decimal-N spelt out."""
    text = pathlib.Path(ARGS.source_dir, "docs", "checker.md").read_text()
    ids = set(re.findall(r"^\| `([a-z][a-z0-9-]*)` \|", text, re.M))
    return sorted(ids - {"decimal-N"}) + ["decimal-%d" % n for n in range(1, 18)]


class Accept(unittest.TestCase):
    def setUp(self):
        if ARGS.emulator and not ARGS.windows:
            self.skipTest("host logic: tried natively and under Wine")
        self.folder = pathlib.Path(tempfile.mkdtemp(prefix="quellot-accept-", dir="."))
        self.addCleanup(shutil.rmtree, self.folder)

    def transcripts(self):
        """{fault: transcript path} for a fault of each never-accepted id:
        the broken host's, made for real, and lines edited for the rest."""
        faults = ["double-as-float", "float-as-double", "narrowed", "decimal-6", "sign-lost", "quieted",
                  "flushed", "shifted", "after-pointer", "name-reencoded", "name-truncated", "name-null",
                  "name-unterminated", "by-reference", "missing", "extra", "order"]
        made = {}
        for fault in faults:
            command = ([ARGS.emulator] if ARGS.emulator else []) + [ARGS.broken_host, ARGS.exact_library,
                                                                     ARGS.calls, fault]
            made[fault] = subprocess.run(command, capture_output=True, check=True, timeout=120).stdout
        clean = subprocess.run(([ARGS.emulator] if ARGS.emulator else []) +
                               [ARGS.broken_host, ARGS.exact_library, ARGS.calls, "none"],
                               capture_output=True, check=True, timeout=120).stdout
        lines = clean.split(b"\n")
        edited = {
            # Another probe's report in place of the first call's.
            "wrong-probe": [line.replace(b"call_float           => MyFloatValue  = 0x00000000",
                                         b"call_double          => MyDoubleValue = 0x0000000000000000", 1)
                            if n == 0 else line for n, line in enumerate(lines)],
            # A value that no fault explains.
            "unexplained": [line.replace(b"0x00000000", b"0x12345679", 1) if n == 0 else line
                            for n, line in enumerate(lines)],
            # The name otherwise different, the value intact.
            "name-other": [line.replace(b"filename = data.bin", b"filename = data.bim", 1) for line in lines],
        }
        for fault, edit in edited.items():
            made[fault] = b"\n".join(edit)
        # Line ends that this C runtime does not write: CR LF on Linux, a few
        # lines in LF on Windows (a transcript all in LF passes there).
        made["line-ends"] = clean.replace(b"\r\n", b"\n", 3) if ARGS.windows else clean.replace(b"\n", b"\r\n")
        paths = {}
        for fault, data in made.items():
            paths[fault] = self.folder / (fault + ".txt")
            paths[fault].write_bytes(data)
        return paths

    def test_what_is_never_to_be_accepted_fails_under_every_accept(self):
        """Every id the docs list as never to accept, each in a transcript
        that shows it, fails with every id given to --accept; quieted is
        accepted on the float probes alone."""
        every = ",".join(every_id())
        paths = self.transcripts()
        junit = {fault: str(self.folder / (fault + ".xml")) for fault in paths}
        faults = sorted(paths)
        results = run_all([("--library", ARGS.exact_library, "--accept", every, "--junit", junit[fault], "--check",
                            ARGS.calls, str(paths[fault])) for fault in faults])
        failed = set()
        for fault, (code, out, err) in zip(faults, results):
            with self.subTest(fault=fault):
                self.assertEqual((code, err), (1, ""), out[-2000:])
                root = xml.etree.ElementTree.parse(junit[fault]).getroot()
                self.assertGreater(int(root.get("failures")), 0)
                for id, accepted in blocks(out):
                    if id == "quieted" and accepted:
                        continue
                    self.assertFalse(accepted, id)
                    failed.add(id)
                if "after-pointer" in out.split("Summary: ")[-1]:
                    failed.add("after-pointer")
                self.assertIn("--accept: ", out)
        # quieted: its float findings accepted, its double ones not.
        quieted = blocks(results[faults.index("quieted")][1])
        self.assertEqual(sorted(set(quieted)), [("quieted", False), ("quieted", True)])
        self.assertIn("not accepted: quieted on a double probe can never be accepted",
                      results[faults.index("quieted")][1])
        never = never_accepted_ids()
        # The shape faults are those of shapes lists.
        self.assertLessEqual(shape_ids(), never, "docs/ffi.md's list and the table of docs/shapes.md")
        never -= shape_ids()
        # undiagnosed is never shown with --junit, which diagnoses every value.
        spelt = {id for id in never if not id.endswith("-N") and id not in ("quieted", "undiagnosed")}
        self.assertIn("decimal-N", never)
        self.assertTrue({"decimal-6"} <= failed)
        self.assertLessEqual(spelt, failed, "ids the docs never accept that no transcript here showed failing")
        # The docs' list names every id of the table but quieted.
        table = {id for id in every_id() if not id.startswith("decimal-")}
        self.assertIn("undiagnosed", never)
        self.assertEqual(table - {"quieted", "undiagnosed"}, spelt, "docs/ffi.md's list and the table of docs/checker.md")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--ending-client", required=True)
    parser.add_argument("--broken-host", required=True)
    parser.add_argument("--library", required=True)
    parser.add_argument("--exact-library", required=True)
    parser.add_argument("--calls", required=True)
    parser.add_argument("--python", required=True)
    parser.add_argument("--ctypes-client", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--target", default="native")
    parser.add_argument("--emulator", default="")
    parser.add_argument("--windows", action="store_true")
    parser.add_argument("--emulated", action="store_true", help="the target's processor is emulated (Wine under qemu)")
    ARGS, rest = parser.parse_known_args()
    result = unittest.main(argv=[sys.argv[0], *rest], verbosity=2, exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    whole = [test for test, _ in result.skipped if not hasattr(test, "test_case")]
    ran = result.testsRun - sum(isinstance(test, unittest.TestCase) for test in whole)
    sys.exit(77 if whole and ran == 0 else 0)
