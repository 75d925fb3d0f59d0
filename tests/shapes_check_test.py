"""quellot-call --check of a shapes list: the reference host's own transcript
of conformance/shapes.txt, damaged in known ways, gets each damage named
right (which value arrived wrong, and the fault); an intact transcript, and
the output of a client that replays the list, pass. The broken shapes host
makes shape faults for real, through wrong function types, and each is named
as this target's ABI makes it."""

import argparse
import pathlib
import re
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

ARGS = None

SUMMARY_LINE = re.compile(r"^\s+(\d+)\s+([a-z][a-z0-9-]*)(?:\s|$)")


def run(*args, program=None):
    command = ([ARGS.emulator] if ARGS.emulator else []) + [program or ARGS.host, *args]
    result = subprocess.run(command, capture_output=True, timeout=300)
    out = result.stdout.replace(b"\r\n", b"\n") if ARGS.windows else result.stdout
    return result.returncode, out.decode("ascii", "replace"), result.stderr.decode("utf-8", "replace")


def diagnoses(out):
    """The diagnosis ids counted in the summary, and the summary's text."""
    summary = out[out.rindex("Summary: "):] if "Summary: " in out else ""
    return {m.group(2) for m in map(SUMMARY_LINE.match, summary.split("\n")[1:]) if m}, summary


def replaced(lines, start, new):
    """The transcript with the first line that starts with `start` made `new`."""
    at = next(i for i, line in enumerate(lines) if line.startswith(start))
    return lines[:at] + [new] + lines[at + 1:]


def with_values(lines, start, change):
    """The first line that starts with `start`, its values changed by `change`."""
    at = next(i for i, line in enumerate(lines) if line.startswith(start))
    name, values = lines[at].split(" => ", 1)
    return lines[:at] + [name + " => " + " ".join(change(values.split(" ")))] + lines[at + 1:]


def after(lines, start, new):
    """The transcript with the line after the first that is `start` made `new`."""
    at = lines.index(start) + 1
    return lines[:at] + [new] + lines[at + 1:]


def swapped(lines, start):
    """The first line that starts with `start` and the line after it swapped."""
    at = next(i for i, line in enumerate(lines) if line.startswith(start))
    return lines[:at] + [lines[at + 1], lines[at]] + lines[at + 2:]


class ShapesCheck(unittest.TestCase):
    def setUp(self):
        if ARGS.emulator and not ARGS.windows:
            self.skipTest("the damages are made as a little-endian 64-bit or 32-bit x86 ABI makes them: "
                          "tried natively and under Wine")
        code, out, err = run("--library", ARGS.library, "--replay", ARGS.shapes)
        self.assertEqual((code, err), (0, ""))
        self.lines = out.split("\n")[:-1]
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.folder = pathlib.Path(folder.name)

    def check(self, name, lines, *options):
        transcript = self.folder / (name.replace(" ", "_") + ".txt")
        transcript.write_text("".join(line + "\n" for line in lines))
        return run(*options, "--check", ARGS.shapes, str(transcript))

    def test_an_intact_transcript_and_a_replaying_client_pass(self):
        code, out, err = self.check("intact", self.lines)
        calls = re.search(r"against the (\d+) calls", out).group(1)
        self.assertEqual((code, err), (0, ""), out)
        self.assertIn("Summary: %s of %s calls identical\n" % (calls, calls), out)
        code, out, err = run("--check", ARGS.shapes, "--", ARGS.host, "--library", "{library}", "--replay", "{calls}")
        self.assertEqual((code, err, diagnoses(out)[0]), (0, "", set()), out)

    def test_an_export_the_ffi_cannot_make_is_accepted_by_its_name(self):
        # The lines of every callback_struct_float_2 call left out (the
        # callback's own line comes first), as a client whose FFI cannot make
        # that callback leaves them: they end the list.
        lines = []
        for line in self.lines:
            if line.startswith("callback_struct_float_2 =>"):
                lines.pop()
            else:
                lines.append(line)
        self.assertEqual(len(self.lines) - len(lines), 8)
        code, out, _ = self.check("not made", lines)
        self.assertEqual((code, diagnoses(out)[0]), (1, {"missing"}), out)
        code, out, _ = self.check("not made", lines, "--accept", "callback_struct_float_2")
        self.assertEqual(code, 0, out)
        self.assertNotIn("probably not flushed", out)
        self.assertIn("accepted: a known limitation", out)
        # Only its missing lines: a wrong value elsewhere, or in one of its
        # calls, still fails.
        damaged = with_values(lines, "one_double => ", lambda v: ["0" * 16])
        code, out, _ = self.check("not made, damaged", damaged, "--accept", "callback_struct_float_2")
        self.assertEqual(code, 1, out)
        code, out, err = run("--accept", "no_such_export", "--check", ARGS.shapes, "-")
        self.assertEqual((code, err.replace("\r\n", "\n")),
                         (2, "quellot-call: --accept: 'no_such_export' is not a diagnosis id or a shapes export\n"))

    def test_each_damage_is_named(self):
        lines = self.lines
        shift = lambda v: v[:8] + v[7:-1]                     # from the 9th on, each value its predecessor's
        middle = lambda v: v[:4] + v[3:6] + v[7:]             # the 5th to 7th, each its predecessor's
        zeros = lambda v: v[:12] + ["00000000"] * 5           # nothing from the 13th on
        as_float = lambda v: v[:4] + ["0000000040a00000"] + v[5:]  # 5.0 as a float in a double's slot
        cases = [
            # (damage, transcript, diagnoses, words the finding shows)
            ("a shifted run", with_values(lines, "floats_17 => 3f800000", shift),
             {"wrong-from-nth"}, ["from argument 9 on", "argument 17: sent 41880000", "arguments-shifted"]),
            ("a run of zeros to the end", with_values(lines, "doubles_17 => 3ff0", lambda v: v[:12] + ["0" * 16] * 5),
             {"wrong-from-nth"}, ["from argument 13 on, 5 values"]),
            ("values out of step", with_values(lines, "floats_17 => 3f800000", middle),
             {"arguments-shifted"}, ["argument 5: sent 40a00000 (5), arrived 40800000 (4): shifted"]),
            # As 32-bit x86 reads 17 floats sent in doubles' low halves.
            ("floats in wider slots", with_values(lines, "floats_17 => 3f800000",
                                                  lambda v: [v[k // 2] if k % 2 == 0 else "00000000" for k in range(17)]),
             {"wrong-from-nth"}, ["from argument 2 on, 16 values",
                                  "argument 3, argument 5, argument 7, argument 9, argument 11, argument 13, argument 15, "
                                  "argument 17 hold the values sent half as far past argument 1: each sent in a slot "
                                  "twice as wide as the one read"]),
            # Signalling NaNs quieted where a quiet NaN with the same bits was
            # sent two places before: quieted, not a move.
            ("quieted beside a quiet NaN", with_values(lines, "floats_doubles_17 => 80000000",
                                                       lambda v: v[:12] + ["7fc00001", v[13], "ffe00000"] + v[15:]),
             {"quieted"}, ["argument 13: sent 7f800001 (signalling NaN, payload 0x1), arrived 7fc00001"]),
            ("zeros, not to the end", with_values(lines, "floats_17 => 3f800000", lambda v: zeros(v)[:16] + v[16:]),
             {"zero"}, ["argument 13: sent 41500000 (13), arrived 00000000 (0): zero"]),
            # The last value sent is +0 itself: it arrived as the run gives it.
            ("zeros to a zero sent last", with_values(lines, "floats_17 => 80000000", zeros),
             {"wrong-from-nth"}, ["from argument 13 on, 5 values",
                                  "argument 17: sent 00000000 (0), arrived as sent, but +0 arrived for the values "
                                  "before it"]),
            # As Win64 makes int32_4_float_double with the float and double
            # passed first: the integers two places on, the first two
            # arguments what their registers held.
            ("values moved two places", with_values(lines, "int32_4_float_double => 00000001",
                                                    lambda v: ["32ea1f90", v[2], v[0], v[1], v[2], "00000000" + v[3]]),
             {"arguments-shifted"}, ["argument 3 to argument 6 hold the values sent 2 places before them" +
                                     (": as many places as the call's floating-point values take, as if they were "
                                      "passed before the integers" if ARGS.target == "windows-x64" else "\n"),
                                     "argument 5: sent 3f800000 (1), arrived 00000003",
                                     "shifted (argument 3's value)",
                                     "shifted (argument 4's value in its low 32 bits)"]),
            # As 32-bit x86 makes it: every value read 12 bytes off, the
            # float's and the double's bits first; the first integer arrives
            # right as the float -0 has its bits.
            ("values rotated", with_values(lines, "int32_4_float_double => 80000000",
                                           lambda v: [v[4], "00000000", v[5][:8], v[0], v[1], "00000000" + v[2]]),
             {"arguments-shifted"}, ["argument 4 to argument 6 hold the values sent 3 places before them",
                                     "argument 1: sent 80000000, arrived as sent, but argument 5 was sent with "
                                     "the same bits",
                                     "argument 6: sent 8000000000000000 (-0), arrived 00000000ffffffff"]),
            ("a float as double", with_values(lines, "doubles_17 => 3ff0", as_float),
             {"float-as-double"}, ["argument 5: sent 4014000000000000 (5)"]),
            ("a struct field as double",
             with_values(lines, "struct_float_double => 3f800000", lambda v: [v[0], "000000003f800000"]),
             {"float-as-double"}, ["argument 1 .b: sent 3ff0000000000000 (1)"]),
            ("a quieted NaN", replaced(lines, "one_double => 7ff0000000000001", "one_double => 7ff8000000000001"),
             {"quieted"}, ["argument 1: sent 7ff0000000000001"]),
            ("a sign lost", replaced(lines, "struct_float => 80000000", "struct_float => 00000000"),
             {"sign-lost"}, ["argument 1 .a: sent 80000000 (-0), arrived 00000000 (0)"]),
            ("a struct of doubles by reference",
             replaced(lines, "struct_double_2 => 3ff0", "struct_double_2 => 00007ffc1234abc0 0000000000000000"),
             {"struct-by-reference"}, ["argument 1's fields hold an address"]),
            ("a struct of floats by reference",
             replaced(lines, "struct_float_2 => 3f800000", "struct_float_2 => 1234abc0 00007ffc"),
             {"struct-by-reference"}, ["argument 1 .b: sent 40000000 (2)"]),
            ("a variadic float not promoted",
             replaced(lines, "variadic => f 3ff0000000000000", "variadic => f 000000003f800000"),
             {"variadic-float-unpromoted"}, ["argument 2: sent 3ff0000000000000 (1)"]),
            ("a return read from the wrong place",
             after(lines, "return_double => 3ff0000000000000", "one_double => 0000000000000000"),
             {"return-misread"}, ["(its second line)", "returned: sent 3ff0000000000000 (1)"]),
            ("a callback's return lost",
             replaced(lines, "callback_double => 3ff0", "callback_double => 3ff0000000000000 => 0000000000000000"),
             {"return-misread"}, ["callback's return: sent 3ff0000000000000 (1)"]),
            ("a callback's argument as float",
             replaced(lines, "int32_double_int32_float => 80000000",
                      "int32_double_int32_float => 80000000 0000000080000000 7fffffff 80000000"),
             {"float-as-double"}, ["argument 2: sent 8000000000000000 (-0)"]),
            ("a line missing", [line for line in lines if not line.startswith("struct_float_4 => 3f80")],
             {"missing"}, ["no line"]),
            ("lines swapped", swapped(lines, "floats_10 => "), {"order"}, []),
            ("a line of no call", lines[:3] + ["hello"] + lines[3:], {"extra"}, ["a line of no call"]),
        ]
        # Variadic doubles lost where this ABI passes them in registers,
        # right on the stack past them.
        in_registers = {"windows-x64": 3, "linux-x86_64": 8, "linux-aarch64": 8}.get(ARGS.target)
        if in_registers:
            lost = lambda v: [v[0]] + ["0" * 16] * in_registers + v[1 + in_registers:]
            cases.append(("variadic doubles in the wrong registers",
                          with_values(lines, "variadic => dddddddddddd 3ff0", lost),
                          {"variadic-register-class"}, ["argument %d: sent" % (in_registers + 1)]))
        # Each fails whatever --accept names: only a quieted float is ever
        # accepted.
        every = ",".join(sorted({id for case in cases for id in case[2]} - {"quieted"}))
        for damage, transcript, ids, words in cases:
            with self.subTest(damage=damage):
                code, out, err = self.check(damage, transcript, "--accept", every)
                found, summary = diagnoses(out)
                self.assertEqual((code, err, found), (1, "", ids), out)
                for word in words:
                    self.assertIn(word, out)

    def test_bounds_and_junit(self):
        # 10,050 floats that all arrive +0, then a double that arrives right:
        # the first 10,000 are diagnosed, 100 of each diagnosis printed.
        shapes = self.folder / "bounds.txt"
        shapes.write_text("# Floats one by one.\n" + "one_float\t3f800000\n" * 10050 +
                          "# Doubles one by one.\none_double\t3ff0000000000000\n")
        transcript = self.folder / "bounds-transcript.txt"
        transcript.write_text("one_float => 00000000\n" * 10050 + "one_double => 3ff0000000000000\n")
        report = self.folder / "bounds.xml"
        # (options, zero findings, those printed, undiagnosed, not printed)
        for options, zero, printed, undiagnosed, left_out in (([], 10000, 100, 50, 9900),
                                                              (["--all"], 10050, 10050, 0, 0),
                                                              (["--junit", str(report)], 10050, 100, 0, 9950)):
            with self.subTest(options=options):
                code, out, err = run(*options, "--check", str(shapes), str(transcript))
                found, summary = diagnoses(out)
                self.assertEqual((code, err), (1, ""))
                self.assertIn("%5d  zero " % zero, summary)
                self.assertEqual(out.count("diagnosis: zero:"), printed)
                self.assertEqual(out.count("diagnosis: undiagnosed:"), undiagnosed)
                if undiagnosed:
                    self.assertIn("%5d  undiagnosed " % undiagnosed, summary)
                self.assertEqual("%d findings are not printed" % left_out in summary, left_out > 0, summary)
        # The JUnit report holds every finding, a test case per group.
        cases = ElementTree.parse(report).getroot().findall("testsuite/testcase")
        self.assertEqual([case.get("name") for case in cases],
                         ["Floats one by one. (%s:2-10051)" % shapes, "Doubles one by one. (%s:10053-10053)" % shapes,
                          "the transcript's lines of no call and line ends"])
        self.assertEqual([case.find("failure").get("message") if case.find("failure") is not None else None
                          for case in cases], ["10050 findings", None, None])
        # A client's end is a test case of its own; the list's groups are
        # its comments' first sentences.
        code, out, err = run("--junit", str(report), "--check", ARGS.shapes, "--",
                             ARGS.host, "--library", "{library}", "--replay", "{calls}")
        self.assertEqual((code, err), (0, ""), out)
        root = ElementTree.parse(report).getroot()
        names = [case.get("name") for case in root.findall("testsuite/testcase")]
        self.assertEqual((root.get("failures"), len(names)), ("0", 9), names)
        self.assertTrue(names[1].startswith("Many arguments: past the floating-point registers, onto the stack ("),
                        names)
        self.assertEqual(names[-1], "the client's end")

    def test_faults_made_through_wrong_types(self):
        # fault -> {target: (diagnoses, words the findings show), or why it
        # is not judged there}. Diagnoses None: whatever the unwritten
        # registers held decides them, the words are what the ABI fixes.
        # What arrives was seen on each target (the call is undefined in C++).
        faults = {
            # Floats past the registers packed 4 bytes apart: each stack
            # slot read holds every other float, then zeros. The list's
            # second floats_17 call ends with a zero sent, which arrives as
            # the run's zeros do and belongs to the run.
            "floats-stack-packed": {
                "linux-x86_64": ({"wrong-from-nth"}, ["from argument 10 on, 8 values",
                                                      "argument 10 to argument 13 hold the values sent twice as far "
                                                      "past argument 9: packed closer than the slots read",
                                                      "argument 11: sent 41300000 (11), arrived 41500000 (13): "
                                                      "shifted (argument 13's value)",
                                                      "argument 17: sent 00000000 (0), arrived as sent"]),
                "windows-x64": ({"wrong-from-nth"}, ["from argument 6 on, 12 values",
                                                     "argument 17: sent 00000000 (0), arrived as sent"]),
                "windows-x86": (set(), []),  # 4-byte stack slots: the right layout
            },
            # A float in each double's low half: right where stack slots
            # are 8 bytes and a register's low half is the float.
            "floats-in-double-slots": {
                "linux-x86_64": (set(), []),
                "windows-x64": (set(), []),
                "windows-x86": ({"wrong-from-nth"}, ["from argument 2 on, 16 values",
                                                     "hold the values sent half as far past argument 1: each sent in "
                                                     "a slot twice as wide as the one read"]),
            },
            "struct-by-pointer": {
                "linux-x86_64": ({"struct-by-reference"}, ["argument 1's fields hold an address"]),
                "windows-x64": ({"struct-by-reference"}, ["argument 1's fields hold an address"]),
                "windows-x86": ({"struct-by-reference"}, ["argument 1's fields hold an address"]),
            },
            "variadic-float-unpromoted": {
                target: ({"variadic-float-unpromoted"}, ["argument 2: sent 3ff0000000000000 (1), arrived "
                                                        "000000003f800000"])
                for target in ("linux-x86_64", "windows-x64", "windows-x86")
            },
            "variadic-fixed-doubles": {
                "linux-x86_64": "a call through a fixed prototype leaves AL, which says whether the callee saves "
                                "the vector registers, holding whatever it held",
                "windows-x64": ({"variadic-register-class"}, ["variadic => dddddddddddd"]),
                "windows-x86": (set(), []),  # variadic or not, the same stack
            },
            # RAX (EDX:EAX) holds what the library's last call left there.
            "return-double-as-int64": {
                "linux-x86_64": ({"return-misread"}, ["returned: sent 3ff0000000000000 (1), arrived 00000000"]),
                "windows-x64": ({"return-misread"}, ["returned: sent 3ff0000000000000 (1), arrived 00000000"]),
                "windows-x86": ({"return-misread"}, ["returned: sent 3ff0000000000000 (1), arrived "]),
            },
            # The float in XMM0's low half read as a double: a subnormal
            # that rounds to a zero of its sign. 32-bit x86 returns both in
            # the same x87 register.
            "return-float-as-double": {
                "linux-x86_64": ({"return-misread", "sign-lost"}, ["returned: sent 3f800000 (1), arrived 00000000"]),
                "windows-x64": ({"return-misread", "sign-lost"}, ["returned: sent 3f800000 (1), arrived 00000000"]),
                "windows-x86": (set(), []),
            },
            # Float and double first: System V counts each register class
            # apart, so the same registers carry them; Win64 assigns by
            # position: the integers arrive two places on, the first two
            # from registers that nothing wrote; on 32-bit x86 every value
            # is read from the stack 12 bytes off (the float's and the
            # double's bits first; the second call's first integer arrives
            # right, as the float -0 has its bits).
            # Two integers passed before the call's own: the integers move
            # two places on, and on Win64 (by position) the float and the
            # double hold the last two integers, as when those come first.
            "two-arguments-first": {
                "linux-x86_64": ({"arguments-shifted"},
                                 ["argument 1: sent 00000001, arrived 5eed0001: unexplained",
                                  "argument 3 to argument 4 hold the values sent 2 places before them\n"]),
                "windows-x64": ({"arguments-shifted"},
                                ["argument 3 to argument 6 hold the values sent 2 places before them: as many "
                                 "places as the call's floating-point values take"]),
                "windows-x86": ({"arguments-shifted"},
                                ["argument 3 to argument 6 hold the values sent 2 places before them\n"]),
            },
            "float-double-first": {
                "linux-x86_64": (set(), []),
                "windows-x64": ({"arguments-shifted"},
                                ["argument 3: sent 00000003, arrived 00000001: shifted (argument 1's value)",
                                 "argument 6: sent 3ff0000000000000 (1), arrived 0000000000000004",
                                 "argument 3 to argument 6 hold the values sent 2 places before them: as many "
                                 "places as the call's floating-point values take"]),
                "windows-x86": ({"arguments-shifted"},
                                ["argument 1: sent 00000001, arrived 3f800000: shifted (argument 5's value)",
                                 "argument 4 to argument 6 hold the values sent 3 places before them: as many "
                                 "places as the call's floating-point values take",
                                 "argument 1: sent 80000000, arrived as sent"]),
            },
        }
        for fault, targets in faults.items():
            with self.subTest(fault=fault):
                expected = targets.get(ARGS.target, "not tried on this target's ABI")
                if isinstance(expected, str):
                    self.skipTest(expected)
                ids, words = expected
                code, out, err = run(ARGS.library, ARGS.shapes, fault, program=ARGS.broken_host)
                self.assertEqual((code, err), (0, ""), "the broken host's run")
                code, out, err = self.check(fault, out.split("\n")[:-1])
                found, summary = diagnoses(out)
                self.assertEqual((code, err), (1 if ids != set() else 0, ""), out)
                if ids is not None:
                    self.assertEqual(found, ids, out)
                for word in words:
                    self.assertIn(word, out)


class BigEndianCheck(unittest.TestCase):
    """On a big-endian target a struct's fields hold an address in that byte
    order, and the bits of a double are not read as a little-endian
    target's: no diagnosis that holds only there is named."""

    # Each big-endian target's pointer size, in bytes.
    POINTER = {"linux-m68k": 4, "linux-mips": 4, "linux-powerpc": 4, "linux-hppa": 4,
               "linux-s390x": 8, "linux-ppc64": 8, "linux-sparc64": 8}

    def test_addresses_in_this_byte_order(self):
        pointer = self.POINTER.get(ARGS.target)
        if pointer is None:
            self.skipTest("a little-endian target: ShapesCheck judges its layouts")
        code, out, err = run("--library", ARGS.library, "--replay", ARGS.shapes)
        self.assertEqual((code, err), (0, ""))
        lines = out.split("\n")[:-1]
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        # The struct's first bytes an address: a double's high half on a
        # 32-bit target, its first field the high half of a 64-bit one.
        address = {4: (["0040a0b012345678", "0" * 16], ["0040a0b0", "40000000"]),
                   8: (["00007ffc1234abc0", "0" * 16], ["00007ffc", "1234abc0"])}[pointer]
        cases = [("a struct of doubles by reference", replaced(lines, "struct_double_2 => 3ff0",
                                                              "struct_double_2 => " + " ".join(address[0])),
                  lambda found: found == {"struct-by-reference"}),
                 ("a struct of floats by reference", replaced(lines, "struct_float_2 => 3f800000",
                                                             "struct_float_2 => " + " ".join(address[1])),
                  lambda found: found == {"struct-by-reference"})]
        if pointer == 8:
            # The same bytes in little-endian order are no address here.
            cases.append(("floats in the other order", replaced(lines, "struct_float_2 => 3f800000",
                                                                "struct_float_2 => 1234abc0 00007ffc"),
                          lambda found: "struct-by-reference" not in found))
        else:
            # An address's 32 bits where a little-endian target has them.
            cases.append(("a double's low half", replaced(lines, "one_double => 3ff0",
                                                          "one_double => 000000000040a0b0"),
                          lambda found: found == {"unexplained"}))
        for damage, transcript, judged in cases:
            with self.subTest(damage=damage):
                path = pathlib.Path(folder.name, damage.replace(" ", "_") + ".txt")
                path.write_text("".join(line + "\n" for line in transcript))
                code, out, err = run("--check", ARGS.shapes, str(path))
                found, summary = diagnoses(out)
                self.assertEqual((code, err), (1, ""), out)
                self.assertTrue(judged(found), out)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--library", required=True, help="the shapes library")
    parser.add_argument("--broken-host", required=True, help="tests/broken_shapes_host")
    parser.add_argument("--shapes", required=True, help="conformance/shapes.txt")
    parser.add_argument("--target", required=True)
    parser.add_argument("--emulator", default="")
    parser.add_argument("--windows", action="store_true")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest])
