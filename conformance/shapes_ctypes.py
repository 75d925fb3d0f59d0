#!/usr/bin/env python3
"""Makes every call of a quellot shapes list that Python's ctypes can express
and leaves the shapes library's lines on standard output: the worked shapes
client, whose transcript must equal `quellot-call --replay` of the same list
byte for byte, less the lines of the calls it cannot make.

    python3 shapes_ctypes.py LIBRARY [SHAPES]     (SHAPES: shapes.txt beside this file)

Every value is built from its bits (a ctypes object copied from the bytes,
never a Python float), so that a signalling NaN travels unchanged; a float
return or callback argument is typed as a subclass of c_float, which ctypes
hands over as the object rather than as a Python float. What ctypes cannot
express at all is skipped, one line on standard error per export:

    cannot express: NAME: WHY

Where ctypes can make a call but not keep its bits, it makes it and the
transcript shows it: a callback's float result is a Python float (a
double) that ctypes narrows, so a returned float signalling NaN arrives
quiet (callback_float of 7f800001 prints "=> 7fc00001" on x86-64).

Exit status: 0, every call it can express made; 2, a malformed list
(nothing called); 4, the lines could not be written.
"""

import ctypes
import pathlib
import sys

from replay_ctypes import HEX, flush_c_stdout


class Float(ctypes.c_float):
    """A float that ctypes returns and hands to callbacks as itself, bits and all."""


class Double(ctypes.c_double):
    """A double that ctypes returns and hands to callbacks as itself."""


def struct(name, *fields):
    return type(name, (ctypes.Structure,), {"_fields_": [(chr(ord("a") + n), t) for n, t in enumerate(fields)]})


Float2 = struct("quellot_float2", Float, Float)

# Each kind of quellot_shapes.h: its ctypes type, or why ctypes has none.
TYPES = {
    "f": Float, "d": Double, "i8": ctypes.c_int8, "i16": ctypes.c_int16, "i32": ctypes.c_int32,
    "i64": ctypes.c_int64, "u8": ctypes.c_uint8, "p": ctypes.c_void_p, "ld": ctypes.c_longdouble,
    "sf": struct("quellot_float1", Float),
    "sd": struct("quellot_double1", Double),
    "sff": Float2,
    "sfff": struct("quellot_float3", Float, Float, Float),
    "sffff": struct("quellot_float4", Float, Float, Float, Float),
    "sdd": struct("quellot_double2", Double, Double),
    "sddd": struct("quellot_double3", Double, Double, Double),
    "sdddd": struct("quellot_double4", Double, Double, Double, Double),
    "sfi": struct("quellot_float_int32", Float, ctypes.c_int32),
    "sif": struct("quellot_int32_float", ctypes.c_int32, Float),
    "sfd": struct("quellot_float_double", Float, Double),
    "sfsff": struct("quellot_float_float2", Float, Float2),
}
MISSING = {
    "cf": "ctypes has no complex type",
    "cd": "ctypes has no complex type",
    "f16": "ctypes has no _Float16",
    "f128": "ctypes has no __float128",
}


def long_double_layout():
    """How this target's long double shows in a line: its digits, and
    whether it is the 80-bit format, two doubles (IBM double-double) or one
    number (a double, or binary128)."""
    one = bytes(ctypes.c_longdouble(1.0))
    if len(one) == 8:
        return 16, "number"
    if one[:8] == bytes(ctypes.c_double(1.0)):
        return 32, "pair"
    if one[:10] in (bytes.fromhex("0000000000000080ff3f"), bytes.fromhex("3fff0000800000000000")):
        return 20, "x87"
    return 32, "number"


# The digits of each scalar kind's field; complex kinds have two.
DIGITS = {"f": 8, "d": 16, "i8": 2, "i16": 4, "i32": 8, "i64": 16, "u8": 2, "p": 16,
          "ld": long_double_layout()[0], "cf": 8, "cd": 16, "f16": 4, "f128": 32}
VARIADIC = {"d": "d", "f": "f", "i": "i32", "l": "i64", "p": "p"}

F10 = ["f"] * 10
# Every export: plain ones by their parameter kinds; return_ ones by the kind
# returned and the export that prints it; callback_ ones by the callback's
# result and parameter kinds and the export it hands them to.
PLAIN = {
    "one_float": ["f"], "one_double": ["d"],
    "floats_10": F10, "floats_17": ["f"] * 17, "doubles_17": ["d"] * 17,
    "floats_doubles_17": ["f", "d"] * 8 + ["f"], "doubles_8_floats_3": ["d"] * 8 + ["f"] * 3,
    "floats_17_int32_3_int64": ["f"] * 17 + ["i32"] * 3 + ["i64"],
    "int32_double_int32_float": ["i32", "d", "i32", "f"], "double_pointer_float_int32": ["d", "p", "f", "i32"],
    "int8_int16_float_int64_double_uint8_float": ["i8", "i16", "f", "i64", "d", "u8", "f"],
    "int32_4_float_double": ["i32"] * 4 + ["f", "d"], "int64_8_float_double": ["i64"] * 8 + ["f", "d"],
    "int32_float_9": ["i32", "f"] * 9,
    "struct_float": ["sf"], "struct_double": ["sd"], "struct_float_2": ["sff"], "struct_float_3": ["sfff"],
    "struct_float_4": ["sffff"], "struct_double_2": ["sdd"], "struct_double_3": ["sddd"],
    "struct_double_4": ["sdddd"], "struct_float_int32": ["sfi"], "struct_int32_float": ["sif"],
    "struct_float_double": ["sfd"], "struct_float_struct_float_2": ["sfsff"],
    "struct_float_3_twice": ["sfff", "sfff"], "doubles_8_struct_float_4": ["d"] * 8 + ["sffff"],
    "long_double": ["ld"], "complex_float": ["cf"], "complex_double": ["cd"], "float16": ["f16"],
    "float128": ["f128"],
}
RETURN = {"return_float": ("f", "one_float"), "return_double": ("d", "one_double")}
RETURN.update({"return_" + name: (kinds[0], name) for name, kinds in PLAIN.items()
               if name.startswith("struct_") and len(kinds) == 1})
CALLBACK = {
    "callback_float": ("f", ["f"], "one_float"),
    "callback_double": ("d", ["d"], "one_double"),
    "callback_int32_double_int32_float": ("d", ["i32", "d", "i32", "f"], "int32_double_int32_float"),
    "callback_floats_10": ("f", F10, "floats_10"),
    "callback_struct_float_2": ("sff", ["sff"], "struct_float_2"),
}


def fields_of(kind):
    """The scalar kinds of a kind's printed fields, in order."""
    if kind in MISSING or kind not in TYPES or not issubclass(TYPES[kind], ctypes.Structure):
        return [kind, kind] if kind in ("cf", "cd") else [kind]
    return [scalar for _, t in TYPES[kind]._fields_ for scalar in fields_of(kind_of(t))]


def kind_of(ctype):
    return next(k for k, t in TYPES.items() if t is ctype)


def cannot_express(name):
    """Why ctypes cannot make this export's call, or None."""
    if name in CALLBACK and CALLBACK[name][0].startswith("s"):
        return "a ctypes callback cannot return a structure"
    why = [MISSING[k] for k in PLAIN.get(name, []) if k in MISSING]
    return why[0] if why else None


def parameters(name):
    """The scalar kinds of a list line's fields after the name."""
    if name in PLAIN:
        return [s for k in PLAIN[name] for s in fields_of(k)]
    if name in RETURN:
        return fields_of(RETURN[name][0])
    return [s for k in CALLBACK[name][1] for s in fields_of(k)]


def parse(fields):
    """A line's fields as (name, TYPES or None, [(scalar kind, bits)])."""
    name, types, rest = fields[0], None, fields[1:]
    if name == "variadic":
        if not rest or not 1 <= len(rest[0]) <= 12 or not set(rest[0]) <= set(VARIADIC):
            raise ValueError("variadic takes TYPES, 1 to 12 of the letters dfilp")
        types, rest = rest[0], rest[1:]
        kinds = [VARIADIC[letter] for letter in types]
    elif name in PLAIN or name in RETURN or name in CALLBACK:
        kinds = parameters(name)
    else:
        raise ValueError("unknown shape %r" % name)
    if len(rest) != len(kinds):
        raise ValueError("%s takes %d fields, not %d" % (name, len(kinds), len(rest)))
    for kind, field in zip(kinds, rest):
        if len(field) != DIGITS[kind] or not set(field) <= HEX:
            raise ValueError("field %r is not %d hexadecimal digits" % (field, DIGITS[kind]))
    return name, types, [(kind, int(field, 16)) for kind, field in zip(kinds, rest)]


def read_list(path):
    """Every call of the list, all checked before any is made; a malformed
    line ends the program with status 2. Comments, blank lines and line
    ends as calls.txt's."""
    calls = []
    with open(path, "rb") as f:
        text = f.read().decode("latin-1")
    for number, line in enumerate(text.split("\n"), 1):
        line = line[:-1] if line.endswith("\r") else line
        if not line.strip(" \t") or line.startswith("#"):
            continue
        try:
            calls.append(parse(line.split("\t")))
        except ValueError as error:
            print("%s:%d: %s" % (path, number, error), file=sys.stderr)
            sys.exit(2)
    return calls


def scalar(kind, bits):
    """A ctypes object of the kind, holding exactly `bits`."""
    if kind == "p":
        return ctypes.c_void_p(bits)
    ctype = TYPES[kind]
    if kind == "ld":
        digits, layout = long_double_layout()
        if layout == "x87" and sys.byteorder == "little":
            raw = (bits & (1 << 64) - 1).to_bytes(8, "little") + (bits >> 64).to_bytes(2, "little")
        elif layout == "x87":
            raw = (bits >> 64).to_bytes(2, "big") + bytes(2) + (bits & (1 << 64) - 1).to_bytes(8, "big")
        elif layout == "pair":
            raw = (bits >> 64).to_bytes(8, sys.byteorder) + (bits & (1 << 64) - 1).to_bytes(8, sys.byteorder)
        else:
            raw = bits.to_bytes(digits // 2, sys.byteorder)
        return ctype.from_buffer_copy(raw.ljust(ctypes.sizeof(ctype), b"\0"))
    return ctype.from_buffer_copy(bits.to_bytes(ctypes.sizeof(ctype), sys.byteorder))


def values(kinds, fields):
    """The arguments of the kinds, each struct filled field by field from
    its bits (never through a Python float)."""
    fields, out = iter(fields), []
    for kind in kinds:
        if not issubclass(TYPES.get(kind, ctypes.c_void_p), ctypes.Structure):
            out.append(scalar(*next(fields)))
            continue
        value = TYPES[kind]()
        fill(value, ctypes.addressof(value), fields)
        out.append(value)
    return out


def fill(value, address, fields):
    for member, ctype in type(value)._fields_:
        offset = address + getattr(type(value), member).offset
        if issubclass(ctype, ctypes.Structure):
            fill(getattr(value, member), offset, fields)
        else:
            piece = scalar(*next(fields))
            ctypes.memmove(offset, ctypes.addressof(piece), ctypes.sizeof(piece))


def declare(library):
    """Every export ctypes can express, declared by its C signature; and
    each callback export's callback, which calls the echo export and returns
    its last argument of the callback's result type."""
    for name, kinds in PLAIN.items():
        if cannot_express(name) is None and hasattr(library, name):
            getattr(library, name).argtypes = [TYPES[k] for k in kinds]
            getattr(library, name).restype = None
    for name, (kind, _) in RETURN.items():
        getattr(library, name).argtypes = [{"f": ctypes.c_uint32, "d": ctypes.c_uint64, "i32": ctypes.c_int32}[s]
                                           for s in fields_of(kind)]
        getattr(library, name).restype = TYPES[kind]
    library.variadic.argtypes = [ctypes.c_char_p]
    library.variadic.restype = None
    callbacks = {}
    for name, (kind, kinds, echo) in CALLBACK.items():
        if cannot_express(name) is not None:
            continue
        prototype = ctypes.CFUNCTYPE(TYPES[kind], *[TYPES[k] for k in kinds])
        last = max(n for n, k in enumerate(kinds) if k == kind)

        def callback(*args, echo=getattr(library, echo), last=last):
            echo(*args)
            return args[last].value
        callbacks[name] = prototype(callback)
        getattr(library, name).argtypes = [prototype] + [{"f": ctypes.c_uint32, "d": ctypes.c_uint64,
                                                          "i32": ctypes.c_int32}[s] for s in parameters(name)]
        getattr(library, name).restype = None
    return callbacks


def call(library, callbacks, name, types, fields):
    if name == "variadic":
        # C promotes a float passed to "..." to double; ctypes passes what
        # it is given, so the client promotes it, through C's conversion.
        args = [ctypes.c_double(value.value) if letter == "f" else value
                for letter, value in zip(types, values([k for k, _ in fields], fields))]
        library.variadic(types.encode("ascii"), *args)
    elif name in RETURN:
        echo = RETURN[name][1]
        getattr(library, echo)(getattr(library, name)(*[bits for _, bits in fields]))
    elif name in CALLBACK:
        getattr(library, name)(callbacks[name], *[bits for _, bits in fields])
    else:
        getattr(library, name)(*values(PLAIN[name], fields))


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    calls = read_list(sys.argv[2] if len(sys.argv) == 3 else pathlib.Path(__file__).with_name("shapes.txt"))
    library = ctypes.CDLL(sys.argv[1])
    callbacks = declare(library)
    said = set()
    for name, types, fields in calls:
        why = cannot_express(name)
        if why is None:
            call(library, callbacks, name, types, fields)
        elif name not in said:
            said.add(name)
            print("cannot express: %s: %s" % (name, why), file=sys.stderr)
    # The lines wait in the C runtime's buffer: flush it through the FFI.
    if not flush_c_stdout():
        print("the shapes library's lines could not all be written to standard output", file=sys.stderr)
        sys.exit(4)


if __name__ == "__main__":
    main()
