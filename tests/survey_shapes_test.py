"""The shapes survey's judging, on transcripts damaged on purpose: each
differing field is found, labelled and given its fault; a client's skipped
exports keep the rest aligned; a family's cell says what its calls showed."""

import pathlib
import sys
import tempfile
import unittest

SOURCE = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(SOURCE / "tools"))
import survey_shapes  # noqa: E402

SHAPES = SOURCE / "conformance" / "shapes.txt"
GOLDEN = SHAPES.with_suffix(".exact.txt").read_text()


def damaged(replacements, dropped=()):
    """The golden with lines replaced (old -> new) and some lines left out."""
    lines = GOLDEN.splitlines()
    for old, new in replacements.items():
        lines[lines.index(old)] = new
    return "".join(line + "\n" for line in lines if line not in dropped)


def failing(judged):
    return {line: (faults, [(f[0], f[3]) for _, _, fields in lines for f in fields])
            for _, line, faults, lines in judged if faults}


class Judging(unittest.TestCase):
    def setUp(self):
        self.families = survey_shapes.families()

    def test_every_call_has_a_family_and_every_family_a_column(self):
        names = {name for name, _ in survey_shapes.calls(SHAPES)}
        self.assertEqual(names - set(self.families), set())
        self.assertEqual(set(self.families.values()), set(survey_shapes.FAMILIES.values()))

    def test_the_golden_passes_every_family(self):
        judged, cannot = survey_shapes.judge(SHAPES, GOLDEN, GOLDEN, "")
        self.assertEqual(failing(judged), {})
        for family in set(self.families.values()) - {"wide"}:
            self.assertEqual(survey_shapes.cell(family, self.families, judged, cannot), ("pass", []))

    def test_a_call_takes_the_diagnosis_the_checker_named(self):
        # The reference host's real --check output, read back per list line;
        # a call the checker names nothing for keeps its fields' fault.
        host = SOURCE / "build" / "native" / "bin" / "quellot-call"
        if not host.exists():
            self.skipTest("build/native/bin/quellot-call is not built")
        transcript = damaged({
            "one_float => 7f800001": "one_float => 7fc00001",
            "variadic => f 3ff0000000000000": "variadic => f 000000003f800000",
        })
        with tempfile.TemporaryDirectory() as work:
            diagnosed = survey_shapes.check_diagnoses(survey_shapes.host_output([str(host)], work), SHAPES,
                                                      transcript, pathlib.Path(work))
        self.assertEqual(sorted(set(diagnosed.values())), ["quieted", "variadic-float-unpromoted"])
        one_float = next(n for n, (name, line, number) in enumerate(survey_shapes.calls(SHAPES, True))
                         if line == "one_float\t7f800001")
        diagnosed.pop(survey_shapes.calls(SHAPES, True)[one_float][2])
        judged, _ = survey_shapes.judge(SHAPES, GOLDEN, transcript, "", diagnosed)
        self.assertEqual({line: faults for line, (faults, _) in failing(judged).items()}, {
            "one_float\t7f800001": ("quieted",),
            "variadic\tf\t3f800000": ("variadic-float-unpromoted",),
        })

    def test_each_differing_field_is_labelled_with_its_fault(self):
        transcript = damaged({
            "one_float => 7f800001": "one_float => 7fc00001",
            "struct_float_3 => 80000000 00000001 007fffff": "struct_float_3 => 80000000 00000000 007fffff",
            "callback_float => 7f800001 => 7f800001": "callback_float => 7f800001 => 7fc00000",
            "variadic => f 3ff0000000000000": "variadic => f 000000003f800000",
        })
        judged, _ = survey_shapes.judge(SHAPES, GOLDEN, transcript, "")
        self.assertEqual(failing(judged), {
            "one_float\t7f800001": (("quieted",), [("field 1", "quieted")]),
            "struct_float_3\t80000000\t00000001\t007fffff": (("wrong value",), [("field 2", "wrong value")]),
            "callback_float\t7f800001": (("NaN changed",), [("callback result field 1", "NaN changed")]),
            "variadic\tf\t3f800000": (("wrong value",), [("value 1", "wrong value")]),
        })

    def test_skipped_exports_keep_the_rest_aligned_and_a_short_transcript_shows(self):
        # The golden ends with the four callback_struct_float_2 calls, two lines each.
        body = GOLDEN.splitlines()[:-8]
        self.assertTrue(GOLDEN.splitlines()[-1].startswith("callback_struct_float_2 "))
        err = "cannot express: callback_struct_float_2: no structure as a callback's result\n"
        judged, cannot = survey_shapes.judge(SHAPES, GOLDEN, "".join(line + "\n" for line in body), err)
        self.assertEqual(failing(judged), {})
        self.assertEqual(survey_shapes.cell("callbacks", self.families, judged, cannot),
                         ("pass; cannot express: `callback_struct_float_2`", []))
        short = "".join(line + "\n" for line in body[:-1])
        judged, _ = survey_shapes.judge(SHAPES, GOLDEN, short, err)
        self.assertEqual(list(failing(judged).values()), [(("no line",), [])])

    def test_a_callback_whose_echo_is_missing_leaves_the_calls_after_it_aligned(self):
        echo = "floats_10 => 80000000 00000001 007fffff 7f800000 ff800000 7fc00001 7f800001 ffa00000 7f7fffff 00800000"
        lines = GOLDEN.splitlines()
        at = lines.index(echo, lines.index("callback_float => 3f800000 => 3f800000"))
        transcript = "".join(line + "\n" for n, line in enumerate(lines) if n != at)
        judged, _ = survey_shapes.judge(SHAPES, GOLDEN, transcript, "")
        self.assertEqual([(line.split("\t")[0], faults) for _, line, faults, _ in judged if faults],
                         [("callback_floats_10", ("no line",))])

    def test_kept_sections_are_the_abis_not_the_native_table_or_the_confirmations(self):
        page = ("# The shapes survey\n\nintro\n\n## x86-64 (native)\n\ntable\n\n### x86-64 (native): a, b\n\n"
                "## Confirmed outside quellot\n\nchecks\n\n## linux-i386 (i386)\n\ni386\n\n## linux-ppc64\n\nnone\n")
        self.assertEqual(survey_shapes.kept_sections(page),
                         ["## linux-i386 (i386)\n\ni386\n\n", "## linux-ppc64\n\nnone\n"])

    def test_a_family_the_client_cannot_express_at_all(self):
        wide = b"long_double\t3fff8000000000000000\nfloat16\t3c00\n"
        with tempfile.NamedTemporaryFile(suffix=".txt") as listing:
            listing.write(wide)
            listing.flush()
            reference = "long_double => 3fff8000000000000000\nfloat16 => 3c00\n"
            err = "cannot express: long_double: none\ncannot express: float16: none\n"
            judged, cannot = survey_shapes.judge(pathlib.Path(listing.name), reference, "", err)
            self.assertEqual(survey_shapes.cell("wide", self.families, judged, cannot), ("cannot express", []))
            judged, cannot = survey_shapes.judge(pathlib.Path(listing.name), reference, "long_double => "
                                                 "3fff8000000000000000\n", "cannot express: float16: none\n")
            self.assertEqual(survey_shapes.cell("wide", self.families, judged, cannot),
                             ("pass; cannot express: `float16`", []))

    def test_quieting_is_told_from_other_nans_and_values(self):
        cases = [("7f800001", "7fc00001", "quieted"), ("fff4000000000000", "fffc000000000000", "quieted"),
                 ("7fc00001", "7fc00000", "NaN changed"), ("7f800001", "7fc00000", "NaN changed"),
                 ("7f800000", "7fc00000", "wrong value"), ("3f800000", "3f800001", "wrong value"),
                 ("7fff8000000000000001", "7fffc000000000000001", "wrong value")]
        for expected, arrived, fault in cases:
            with self.subTest(expected=expected, arrived=arrived):
                self.assertEqual(survey_shapes.nan_fault(expected, arrived), fault)


if __name__ == "__main__":
    unittest.main(verbosity=2)
