"""The shapes kit: quellot-call --replay of conformance/shapes.txt gives the
shipped transcript on this target (under its emulator, if any), or the
target's documented difference; a malformed shapes list is refused
before any call, with its line; and a generated shapes list is the same
bytes on every target and replays."""

import argparse
import hashlib
import pathlib
import re
import subprocess
import sys
import tempfile
import unittest

ARGS = None

# The targets whose ABI returns a float or double through an FPU register
# whose load quiets a signalling NaN: the x87 stack, m68k's fp0 (which also
# returns a struct of one float or one double).
X87_RETURNS = {"linux-i386", "windows-x86", "linux-m68k"}
FPU_STRUCT_RETURNS = {"linux-m68k"}


def run(*args):
    command = ([ARGS.emulator] if ARGS.emulator else []) + [ARGS.host, *args]
    result = subprocess.run(command, capture_output=True, timeout=300)
    out = result.stdout
    if ARGS.windows:
        out = out.replace(b"\r\n", b"\n")
    return result.returncode, out.decode("ascii", "replace"), result.stderr.decode("utf-8", "replace")


def quieted(field):
    """A float's (8 digits) or double's (16) field after an x87 load."""
    single = len(field) == 8
    bits = int(field, 16)
    exponent = 0x7f800000 if single else 0x7ff0000000000000
    fraction = 0x007fffff if single else 0x000fffffffffffff
    if bits & exponent == exponent and bits & fraction:
        bits |= 0x00400000 if single else 0x0008000000000000
    return "%0*x" % (len(field), bits)


def declarations(c):
    """C declarations, one a string, in a form that does not depend on
    spelling: no comments, preprocessor lines, attributes or parameter names
    drawn from the table (a0, a0_1, b0), GCC's __complex__ as _Complex, and
    no blanks beside punctuation."""
    c = re.sub(r"/\*.*?\*/", " ", c, flags=re.S)
    c = re.sub(r"(?m)^\s*#.*$", " ", c)
    c = re.sub(r"__attribute__\(\((?:[^()]|\([^()]*\))*\)\)|__extension__", " ", c)
    c = re.sub(r"__complex__ (float|double)", r"\1 _Complex", c)
    c = re.sub(r"\b(?:a\d+(?:_\d+)?|b\d+)\b(?=\s*[,)])", " ", c)
    c = re.sub(r"\s*([(){},;*])\s*", r"\1", re.sub(r"\s+", " ", c))
    return [d.strip() for d in c.split(";") if d.strip()]


def on_this_target(golden):
    """The golden transcript as this target's ABI delivers it: on 32-bit x86
    and m68k, the value a return_float or return_double hands back and what a
    float or double callback returns pass through an FPU register."""
    if ARGS.target not in X87_RETURNS:
        return golden
    lines = golden.split("\n")
    for i, line in enumerate(lines):
        structs = "|struct_float|struct_double" if ARGS.target in FPU_STRUCT_RETURNS else ""
        if re.match(r"return_(float|double%s) => " % structs, line):
            name, field = lines[i + 1].split(" => ")
            lines[i + 1] = name + " => " + quieted(field)
        elif re.match(r"callback_(float|double|int32_double_int32_float|floats_10) => ", line):
            head, returned = line.rsplit(" => ", 1)
            lines[i] = head + " => " + quieted(returned)
    return "\n".join(lines)


# What quellot-call --generate 3000 --shapes --seed 5 writes, on every target.
GENERATED_SHAPES_3000_SEED_5 = "c29f88579202cfefc5f24e9d1de0104f999ba23907471d4086aada6db2e1f0fa"


def calls_of(listing):
    """The calls of a shapes list: each line's fields."""
    return [line.split("\t") for line in listing.split("\n") if line and not line.startswith("#")]


class ShapesKit(unittest.TestCase):
    def test_replay_gives_the_golden_transcript(self):
        golden = pathlib.Path(ARGS.shapes).with_suffix(".exact.txt").read_text()
        code, out, err = run("--library", ARGS.library, "--replay", ARGS.shapes)
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(out, on_this_target(golden))

    def test_a_malformed_line_is_refused_before_any_call(self):
        cases = [
            ("floats_10\t3f800000\n", "floats_10 takes 10 fields, got 1"),
            ("floats_10" + "\t3f800000" * 40 + "\n", "floats_10 takes 10 fields, got 40"),
            ("one_float\t3f80000\n", "has 7 digits, not 8"),
            ("one_double\t3ff000000000000g\n", "is not hexadecimal digits"),
            ("struct_float_2\t3f800000\t3f800000\t3f800000\n", "struct_float_2 takes 2 fields, got 3"),
            ("variadic\tdx\t3ff0000000000000\t00000001\n", "variadic: no call of types 'dx'"),
            ("one_float\t3f800000\nno_such_shape\t00\n", "unknown shape 'no_such_shape'"),
        ]
        with tempfile.TemporaryDirectory() as folder:
            for i, (text, message) in enumerate(cases):
                with self.subTest(text=text):
                    listing = pathlib.Path(folder) / ("list%d.txt" % i)
                    listing.write_bytes(b"# a shapes list\n" + text.encode())
                    code, out, err = run("--library", ARGS.library, "--replay", str(listing))
                    self.assertEqual((code, out), (2, ""))
                    self.assertIn(message, err)
                    self.assertRegex(err, r"list%d\.txt:\d+: " % i)

    def test_a_library_without_the_shapes_is_refused(self):
        code, out, err = run("--library", ARGS.main_library, "--replay", ARGS.shapes)
        self.assertEqual((code, out), (3, ""))
        self.assertIn("has no export 'one_float'", err)

    def test_the_list_and_the_docs_cover_every_shape(self):
        """The wider formats, whose digits differ by target, are left out of
        the list; the docs name every export."""
        table = pathlib.Path(ARGS.table).read_text()
        shared = table[:table.index("/* Wider formats")]
        exports = re.findall(r"^QUELLOT_SHAPE(?:_RETURN|_CALLBACK|_VARIADIC)?\((\w+)", table, re.M)
        listing = pathlib.Path(ARGS.shapes).read_text()
        called = set(re.findall(r"^(\w+)\t", listing, re.M))
        for name in re.findall(r"^QUELLOT_SHAPE(?:_RETURN|_CALLBACK|_VARIADIC)?\((\w+)", shared, re.M):
            self.assertIn(name, called)
        for types in re.findall(r'^QUELLOT_SHAPE_VARIADIC_TYPES\(\w+, "(\w+)"', table, re.M):
            self.assertRegex(listing, r"(?m)^variadic\t%s\t" % types)
        docs = pathlib.Path(ARGS.docs).read_text()
        for name in exports:
            self.assertTrue("`%s`" % name in docs, "docs/shapes.md does not name " + name)

    def test_the_docs_declare_every_export_as_the_header_does(self):
        """docs/shapes.md's C block is what the compiler reads in the header
        on x86-64 Linux (every wider format there): the structs, then every
        export in table order."""
        if ARGS.target != "linux-x86_64" or not ARGS.c_compiler:
            self.skipTest("the docs' prototypes are x86-64 Linux's: compared by the native build")
        header = pathlib.Path(ARGS.table).with_name("quellot_shapes.h")
        result = subprocess.run([ARGS.c_compiler, "-E", "-P", "-x", "c", str(header)],
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        preprocessed = result.stdout[result.stdout.index("struct quellot_float1 "):]
        docs = pathlib.Path(ARGS.docs).read_text()
        section = docs[docs.index("\n## The exports in C\n"):]
        block = re.search(r"```c\n(.*?)```", section, re.S).group(1)
        self.assertEqual(declarations(block), declarations(preprocessed))

    def test_a_generated_list_is_the_same_everywhere_and_replays(self):
        """Every shape but the wider formats, every variadic call the table
        lists, the classes of value in a float and in integers of each
        width; the reference replays the list, and checks its own transcript
        as identical."""
        code, out, err = run("--generate", "3000", "--shapes", "--seed", "5")
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(hashlib.sha256(out.encode()).hexdigest(), GENERATED_SHAPES_3000_SEED_5)
        table = pathlib.Path(ARGS.table).read_text()
        shared, wider = table[:table.index("/* Wider formats")], table[table.index("/* Wider formats"):]
        calls = calls_of(out)
        named = {call[0] for call in calls}
        for name in re.findall(r"^QUELLOT_SHAPE(?:_RETURN|_CALLBACK|_VARIADIC)?\((\w+)", shared, re.M):
            self.assertIn(name, named)
        self.assertFalse(named & set(re.findall(r"^QUELLOT_SHAPE\((\w+)", wider, re.M)))
        self.assertEqual({call[1] for call in calls if call[0] == "variadic"},
                         set(re.findall(r'^QUELLOT_SHAPE_VARIADIC_TYPES\(\w+, "(\w+)"', table, re.M)))
        floats = {call[1].lower() for call in calls if call[0] == "one_float"}
        for pattern in (r"[08]0000000", r"[08]0[0-7][0-9a-f]{5}", r"[7f]f800000", r"[7f]f[c-f][0-9a-f]{5}",
                        r"[7f]f[89ab][0-9a-f]{5}", r"[0-7][0-9a-f]{7}"):
            self.assertTrue(any(re.fullmatch(pattern, value) for value in floats), pattern)
        # int8, int16, int64 and uint8 of one shape, int32 of another: 0,
        # the lowest, the highest, -1.
        mixed = [call[1:] for call in calls if call[0] == "int8_int16_float_int64_double_uint8_float"]
        mixed += [[call[1]] for call in calls if call[0] == "int32_double_int32_float"]
        for position in (0, 1, 3, 5):
            values = {fields[position].lower() for fields in mixed if len(fields) > position}
            digits = len(next(iter(values)))
            for limit in ("0" * digits, "8" + "0" * (digits - 1), "7" + "f" * (digits - 1), "f" * digits):
                self.assertIn(limit, values, "field %d" % position)

        with tempfile.TemporaryDirectory() as folder:
            listing = pathlib.Path(folder) / "generated.txt"
            listing.write_bytes(out.encode())
            code, transcript, err = run("--library", ARGS.library, "--replay", str(listing))
            self.assertEqual((code, err), (0, ""))
            (pathlib.Path(folder) / "transcript.txt").write_bytes(transcript.encode())
            code, findings, err = run("--library", ARGS.library, "--check", str(listing),
                                      str(pathlib.Path(folder) / "transcript.txt"))
            self.assertEqual((code, err), (0, ""), findings)

    def test_a_generated_list_of_the_wider_formats_replays(self):
        """This target's wider formats (none on Windows) drawn too, in its
        formats, which its reference takes."""
        code, out, err = run("--generate", "2000", "--shapes", "--wider-formats", "--seed", "5")
        self.assertEqual((code, err), (0, ""))
        named = {call[0] for call in calls_of(out)}
        self.assertEqual("long_double" in named, not ARGS.windows)
        with tempfile.TemporaryDirectory() as folder:
            listing = pathlib.Path(folder) / "generated.txt"
            listing.write_bytes(out.encode())
            code, _, err = run("--library", ARGS.library, "--replay", str(listing))
            self.assertEqual((code, err), (0, ""))

    def test_the_kit_keeps_its_exact_bytes(self):
        for path in (pathlib.Path(ARGS.shapes), pathlib.Path(ARGS.shapes).with_suffix(".exact.txt")):
            self.assertNotIn(b"\r\n", path.read_bytes(), path)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--library", required=True, help="the shapes library")
    parser.add_argument("--main-library", required=True)
    parser.add_argument("--shapes", required=True, help="conformance/shapes.txt")
    parser.add_argument("--table", required=True, help="src/quellot_shapes_table.h")
    parser.add_argument("--docs", required=True, help="docs/shapes.md")
    parser.add_argument("--target", required=True)
    parser.add_argument("--c-compiler", default="", help="the target's C compiler, for its preprocessor")
    parser.add_argument("--emulator", default="")
    parser.add_argument("--windows", action="store_true")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest])
