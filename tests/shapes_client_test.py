"""The shapes clients, run on this machine against the native shapes library
(the Python ones in this machine's own Pythons; LuaJIT's, JNA's, the JDK 17
foreign-function API's, Rust's and Deno's where they are installed): each
makes every call of shapes.txt its FFI can express, names on standard error
each export it cannot, and prints the golden transcript less the skipped
calls' lines, with exactly the differences its FFI is known to make (each confirmed outside quellot, docs/shapes.md)."""

import argparse
import atexit
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

ARGS = None
WORK = tempfile.mkdtemp(prefix="quellot-shapes-clients-built-")
atexit.register(shutil.rmtree, WORK, True)
# Deno keeps its cache in a folder of the test's own.
ENV = dict(os.environ, DENO_DIR=os.path.join(WORK, "deno"), DENO_NO_UPDATE_CHECK="1")

# Per client: the exports its FFI cannot express; how it prints some calls
# otherwise (the call's list line, and the lines it prints from the golden
# ones); the exports whose float signalling NaNs arrive quiet; and the starts
# of the other lines it writes on standard error. The Python clients narrow
# a callback's float result from a Python float, a double, which quiets a
# float signalling NaN; cffi hands every float parameter one. LuaJIT hands
# a float return or callback argument over as a Lua number (quiet), and
# cannot use ffa00000 there at all; JNA quiets a callback's float argument.
# The JDK's foreign API and Rust keep every bit; the JDK's source launcher
# warns that the module is incubating. Deno has no variadic call, hands a
# float parameter a JavaScript number (a double), and turns every NaN that a
# function returns or a callback receives into the default NaN.
FLOATS_10 = "callback_floats_10\t80000000\t00000001\t007fffff\t7f800000\tff800000\t7fc00001\t7f800001\tffa00000\t" \
            "7f7fffff\t00800000"
RESULT_QUIET = {"callback_float\t7f800001": lambda lines: [lines[0], "callback_float => 7f800001 => 7fc00001"]}
BOTH_QUIET = {"callback_float\t7f800001": lambda lines: [quieted(lines[0]), "callback_float => 7f800001 => 7fc00001"]}
EXPECTED = {
    "ctypes": ({"callback_struct_float_2"}, RESULT_QUIET, set(), []),
    "cffi": (set(), RESULT_QUIET,
             {"one_float", "floats_10", "floats_17", "floats_doubles_17", "floats_17_int32_3_int64", "int32_float_9"},
             []),
    "luajit": ({"callback_struct_float_2"},
               dict(BOTH_QUIET, **{"return_float\t7f800001": lambda lines: [lines[0], quieted(lines[1])],
                                   FLOATS_10: lambda lines: lines[1:]}),
               set(), ["callback_floats_10: the callback could not use its arguments"]),
    "jna": (set(), dict(BOTH_QUIET, **{FLOATS_10: lambda lines: [quieted(lines[0]), lines[1]]}), set(), []),
    "foreign": (set(), {}, set(), ["WARNING: Using incubator modules"]),
    "rust": (set(), {}, set(), []),
    "deno": ({"variadic"}, {
        "return_float\t7f800001": lambda lines: [lines[0], "one_float => 7fc00000"],
        "return_double\t7ff0000000000001": lambda lines: [lines[0], "one_double => 7ff8000000000000"],
        "callback_float\t7f800001": lambda lines: ["one_float => 7fc00000", "callback_float => 7f800001 => 7fc00000"],
        "callback_double\t7ff0000000000001": lambda lines: ["one_double => 7ff8000000000000",
                                                            "callback_double => 7ff0000000000001 => 7ff8000000000000"],
        FLOATS_10: lambda lines: [default_nan(lines[0]), lines[1]]},
        {"one_float", "floats_10", "floats_17", "floats_doubles_17", "floats_17_int32_3_int64", "int32_float_9"}, []),
}
# How each client that is not a Python one runs its script (the program the
# test is given, these arguments, the script), and what it needs, with why
# it may be missing.
ARGUMENTS = {"jna": ["-cp", "/usr/share/java/jna.jar"],
             "foreign": ["--add-modules", "jdk.incubator.foreign", "--enable-native-access=ALL-UNNAMED"],
             "deno": ["run", "--allow-read", "--allow-ffi"]}
NEEDS = {"luajit": ["luajit"], "jna": ["java", "/usr/share/java/jna.jar"], "foreign": ["java"], "rust": ["PROGRAM"],
         "deno": ["PROGRAM"]}
MISSING_WHY = {"rust": "Debian's rustc is not installed (make survey installs it, make test does not)",
               "deno": "deno is not installed (make survey installs it from npm into build/survey, make test does not)"}
# Compiled clients: the program builds SCRIPT into OUT, and RUN runs it
# (the JDK's own compiler module, which its runtime has, saves the source
# launcher's compilation on each run).
BUILDS = {"rust": (["PROGRAM", "--edition", "2021", "-O", "-o", "OUT", "SCRIPT"], ["OUT"]),
          "foreign": (["PROGRAM", "-m", "jdk.compiler/com.sun.tools.javac.Main", "--add-modules",
                       "jdk.incubator.foreign", "-d", "OUT", "SCRIPT"],
                      ["PROGRAM", *ARGUMENTS["foreign"], "-cp", "OUT", "ShapesForeign"])}
BUILT = {}

# Long doubles as x86-64 prints them (sign and exponent, then the
# significand): one, a signalling NaN with a payload, the least subnormal,
# minus infinity, an unnormal; then the formats ctypes and cffi lack.
WIDER = b"""long_double\t3fff8000000000000000
long_double\t7fff8000000000000001
long_double\t00000000000000000001
long_double\tffff8000000000000000
long_double\t3fff0000000000000001
complex_float\t3f800000\t7f800001
complex_double\t3ff0000000000000\t0000000000000001
float16\t3c00
float128\t3fff0000000000000000000000000000
"""
LACKING = {"complex_float", "complex_double", "float16", "float128"}
LACKING_OF = {"luajit": {"long_double", "float16", "float128"}, "jna": LACKING | {"long_double"},
              "foreign": LACKING | {"long_double"}, "rust": LACKING | {"long_double"},
              "deno": LACKING | {"long_double"}}


def calls(text):
    """The list's calls as (export name, line)."""
    lines = [line.rstrip(b"\r") for line in text.split(b"\n")]
    return [(line.split(b"\t")[0].decode(), line) for line in lines if line.strip(b" \t") and line[:1] != b"#"]


def without(golden, listing, skipped, edits=None):
    """The golden transcript less the lines of the skipped exports' calls
    (two lines for a return_ or callback_ call, one for any other), each
    call in `edits` printed as its function makes its golden lines."""
    lines, out = golden.decode().splitlines(), []
    for name, line in calls(listing):
        count = 2 if name.startswith(("return_", "callback_")) else 1
        edit = (edits or {}).get(line.decode(), lambda mine: mine)
        out += [] if name in skipped else edit(lines[:count])
        lines = lines[count:]
    return "".join(line + "\n" for line in out + lines).encode()


def quieted(line):
    """The line with each float signalling NaN (8 digits) made quiet."""
    def quiet(field):
        bits = int(field, 16) if len(field) == 8 else 0
        return "%08x" % (bits | 0x400000) if bits & 0x7f800000 == 0x7f800000 and bits & 0x3fffff else field
    return " ".join(quiet(field) for field in line.split(" "))


def default_nan(line):
    """The line with each float NaN (8 digits) made the default NaN, 7fc00000."""
    def default(field):
        bits = int(field, 16) if len(field) == 8 else 0
        return "7fc00000" if bits & 0x7f800000 == 0x7f800000 and bits & 0x7fffff else field
    return " ".join(default(field) for field in line.split(" "))


def cannot_express(err):
    return {line.split(b": ")[1].decode() for line in err.splitlines() if line.startswith(b"cannot express: ")}


def run_client(client, listing, stdout=subprocess.PIPE):
    program, script = ARGS.client[client]
    command = BUILT.get(client) or [program, *ARGUMENTS.get(client, []), script]
    done = subprocess.run([*command, ARGS.library, str(listing)], stdin=subprocess.DEVNULL, stdout=stdout,
                          stderr=subprocess.PIPE, timeout=60, env=ENV)
    return done.returncode, done.stdout, done.stderr


class ShapesClients(unittest.TestCase):
    def setUp(self):
        if ARGS.emulator or ARGS.windows:
            self.skipTest("the clients load the library into this machine's own runtimes, "
                          "which cannot load a library built for another target")
        self.folder = pathlib.Path(tempfile.mkdtemp(prefix="quellot-shapes-clients-", dir="."))
        self.addCleanup(shutil.rmtree, self.folder)

    def clients(self):
        """The clients whose FFI is installed; each other one is a skipped subtest, saying why."""
        ready = []
        for client in sorted(ARGS.client):
            python = ARGS.client[client][0]
            with self.subTest(client=client):
                if client in NEEDS:
                    lacking = [n for n in NEEDS[client] if shutil.which(python if n == "PROGRAM" else n) is None
                               and not os.path.exists(python if n == "PROGRAM" else n)]
                    if lacking:
                        self.skipTest(MISSING_WHY.get(client, "%s is not installed (tools/install-deps.sh installs it)"
                                                      % lacking[0]))
                    if client == "foreign" and b"jdk.incubator.foreign@" not in subprocess.run(
                            [python, "--list-modules"], capture_output=True).stdout:
                        self.skipTest("%s has no jdk.incubator.foreign module (Debian's JDK 17 has it)" % python)
                    self.build(client)
                elif shutil.which(python) is None or \
                        subprocess.run([python, "-c", "import " + client], capture_output=True).returncode != 0:
                    self.skipTest("%s has no %s module (tools/install-deps.sh installs it)" % (python, client))
                ready.append(client)
        return ready

    def build(self, client):
        """A compiled client, built once for every test."""
        if client in BUILDS and client not in BUILT:
            program, script = ARGS.client[client]
            out = os.path.join(WORK, client)
            build, run = ([{"PROGRAM": program, "OUT": out, "SCRIPT": script}.get(a, a) for a in command]
                          for command in BUILDS[client])
            built = subprocess.run(build, capture_output=True, text=True)
            self.assertEqual(built.returncode, 0, built.stderr)
            BUILT[client] = run

    def test_each_client_prints_the_golden_less_what_it_cannot_express(self):
        listing = pathlib.Path(ARGS.shapes).read_bytes()
        golden = pathlib.Path(ARGS.shapes).with_suffix(".exact.txt").read_bytes()
        for client in self.clients():
            with self.subTest(client=client):
                skipped, edits, quiet, notes = EXPECTED[client]
                self.assertTrue(set(edits) <= {line.decode() for _, line in calls(listing)})
                expected = without(golden, listing, skipped, edits).decode().splitlines()
                expected = [quieted(line) if line.split(" =>")[0] in quiet else line for line in expected]
                code, out, err = run_client(client, ARGS.shapes)
                self.assertEqual((code, cannot_express(err)), (0, skipped), err)
                others = [line for line in err.decode().splitlines() if not line.startswith("cannot express: ")]
                self.assertEqual(len(others), len(notes), err)
                for line, start in zip(others, notes):
                    self.assertTrue(line.startswith(start), err)
                self.assertEqual(out.decode().splitlines(), expected)

    def test_each_client_passes_the_wider_formats_it_has_exactly(self):
        if ARGS.target != "linux-x86_64":
            self.skipTest("the long doubles written here are x86-64's 80-bit format, not %s's" % ARGS.target)
        wider = self.folder / "wider.txt"
        wider.write_bytes(WIDER)
        for client in self.clients():
            with self.subTest(client=client):
                lacking = LACKING_OF.get(client, LACKING)
                made = self.folder / ("made-%s.txt" % client)
                made.write_bytes(b"".join(line + b"\n" for name, line in calls(WIDER) if name not in lacking))
                reference = subprocess.run([ARGS.host, "--replay", str(made)], capture_output=True,
                                           check=True).stdout if lacking != {n for n, _ in calls(WIDER)} else b""
                code, out, err = run_client(client, wider)
                self.assertEqual((code, out, cannot_express(err)), (0, reference, lacking), err)

    def test_each_client_refuses_a_malformed_list_at_its_line(self):
        for number, line in enumerate([b"one_float\t3f80000", b"one_float\t3f800000\t3f800000", b"no_such_shape",
                                       b"struct_float_2\t3f800000", b"variadic\tdx\t3ff0000000000000\t00",
                                       b"variadic\tf\t3ff0000000000000", b"one_double\t3ff000000000000g"]):
            listing = self.folder / ("malformed%d.txt" % number)
            listing.write_bytes(b"# first\none_float\t3f800000\n" + line + b"\n")
            for client in self.clients():
                with self.subTest(client=client, line=line):
                    code, out, err = run_client(client, listing)
                    self.assertEqual((code, out), (2, b""))
                    # The runtime's own warnings may come first.
                    notes = tuple(note.encode() for note in EXPECTED[client][3])
                    said = b"".join(line for line in err.splitlines(True) if not line.startswith(notes))
                    self.assertTrue(said.startswith(b"%s:3: " % str(listing).encode()), err)

    def test_each_client_reports_lines_it_could_not_write(self):
        for client in self.clients():
            with self.subTest(client=client), open("/dev/full", "wb") as full:
                code, _, err = run_client(client, ARGS.shapes, stdout=full)
                self.assertEqual(code, 4, err)
                self.assertIn(b"could not all be written", err)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--library", required=True, help="the shapes library")
    parser.add_argument("--shapes", required=True, help="conformance/shapes.txt")
    parser.add_argument("--target", required=True)
    parser.add_argument("--client", nargs=3, action="append", default=[], metavar=("NAME", "PROGRAM", "SCRIPT"),
                        help="a client: its name (ctypes, cffi, luajit, jna, foreign, rust, deno), the program "
                             "that runs or builds it (a Python for the Python ones), its script")
    parser.add_argument("--emulator", default="")
    parser.add_argument("--windows", action="store_true")
    ARGS, rest = parser.parse_known_args()
    ARGS.client = {name: (python, script) for name, python, script in ARGS.client}
    result = unittest.main(argv=[sys.argv[0], *rest], verbosity=2, exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    sys.exit(77 if result.skipped and len(result.skipped) == result.testsRun else 0)
