#!/usr/bin/env python3
"""Makes every call of a quellot shapes list that Python's cffi can express,
in its ABI mode (no compiler), and leaves the shapes library's lines on
standard output; the list is read by the worked client's reader.

    python3 shapes_cffi.py LIBRARY [SHAPES]      (SHAPES: shapes.txt of the kit)

cffi hands a float parameter, return or callback argument a Python float,
a double: a float signalling NaN there arrives quiet. Structs, doubles and
long doubles keep their bits. A float among a variadic call's arguments is
promoted to double by the client (C's conversion, as the float is read from
memory), since cffi would pass it unpromoted. Complex values (which cffi's ABI
mode refuses as arguments), _Float16 and __float128 are skipped, one line on
standard error each: "cannot express: NAME: WHY". Exit status as
shapes_ctypes.py's.
"""

import pathlib
import sys

from cffi import FFI

KIT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(KIT))
from shapes_ctypes import CALLBACK, PLAIN, RETURN, fields_of, read_list, scalar  # noqa: E402  (the kit's reader)

C_TYPES = {"f": "float", "d": "double", "i8": "int8_t", "i16": "int16_t", "i32": "int32_t", "i64": "int64_t",
           "u8": "uint8_t", "p": "const void *", "ld": "long double",
           "sf": "struct quellot_float1", "sd": "struct quellot_double1", "sff": "struct quellot_float2",
           "sfff": "struct quellot_float3", "sffff": "struct quellot_float4", "sdd": "struct quellot_double2",
           "sddd": "struct quellot_double3", "sdddd": "struct quellot_double4",
           "sfi": "struct quellot_float_int32", "sif": "struct quellot_int32_float",
           "sfd": "struct quellot_float_double", "sfsff": "struct quellot_float_float2"}
BITS = {"f": "uint32_t", "d": "uint64_t", "i32": "int32_t"}
MISSING = {"complex_float": "cffi's ABI mode passes no complex value",
           "complex_double": "cffi's ABI mode passes no complex value",
           "float16": "cffi has no _Float16", "float128": "cffi has no __float128"}
# A float among variadic arguments is promoted here, as C does: cffi passes a
# "float" cdata there as it is, a float where the callee reads a double.
VARIADIC = {"d": "double", "f": "double", "i": "int32_t", "l": "int64_t", "p": "void *"}

ffi = FFI()
ffi.cdef("""
    struct quellot_float1 { float a; };
    struct quellot_double1 { double a; };
    struct quellot_float2 { float a, b; };
    struct quellot_float3 { float a, b, c; };
    struct quellot_float4 { float a, b, c, d; };
    struct quellot_double2 { double a, b; };
    struct quellot_double3 { double a, b, c; };
    struct quellot_double4 { double a, b, c, d; };
    struct quellot_float_int32 { float a; int32_t b; };
    struct quellot_int32_float { int32_t a; float b; };
    struct quellot_float_double { float a; double b; };
    struct quellot_float_float2 { float a; struct quellot_float2 b; };
    void variadic(const char *types, ...);
    int fflush(void *stream);
    int ferror(void *stream);
    extern void *stdout;
""")


def bits_parameters(kind):
    """A return_ or callback_ export's integers for a value of the kind."""
    return [BITS[s] for s in fields_of(kind)]


def struct_fields(ctype, offset=0):
    """A struct's scalar fields, nested ones included, as (offset, field)."""
    out = []
    for _, field in (ffi.typeof(ctype) if isinstance(ctype, str) else ctype).fields:
        if field.type.kind == "struct":
            out += struct_fields(field.type, offset + field.offset)
        else:
            out.append((offset + field.offset, field))
    return out


ffi.cdef("\n".join(
    ["void %s(%s);" % (name, ", ".join(C_TYPES[k] for k in kinds)) for name, kinds in PLAIN.items()
     if name not in MISSING] +
    ["%s %s(%s);" % (C_TYPES[kind], name, ", ".join(bits_parameters(kind))) for name, (kind, _) in RETURN.items()] +
    ["void %s(%s (*)(%s), %s);" % (name, C_TYPES[kind], ", ".join(C_TYPES[k] for k in kinds),
                                   ", ".join(b for k in kinds for b in bits_parameters(k)))
     for name, (kind, kinds, _) in CALLBACK.items()]))


def value(kind, fields):
    """A value of the kind built from its fields' bits, through memory."""
    ctype = C_TYPES[kind]
    memory = ffi.new(ctype.replace("const ", "") + " *")
    if kind.startswith("s"):
        for offset, _ in struct_fields(ctype):
            raw = bytes(scalar(*next(fields)))
            ffi.memmove(ffi.cast("char *", memory) + offset, raw, len(raw))
    else:
        raw = bytes(scalar(*next(fields)))
        ffi.memmove(memory, raw, min(len(raw), ffi.sizeof(ctype)))
    return memory[0]


def values(kinds, fields):
    fields = iter(fields)
    return [value(kind, fields) for kind in kinds]


def make_callbacks(library):
    """Each callback export's callback: it hands its arguments to the echo
    export and returns its last argument of its result type."""
    callbacks = {}
    for name, (kind, kinds, echo) in CALLBACK.items():
        last = max(n for n, k in enumerate(kinds) if k == kind)

        def callback(*args, echo=getattr(library, echo), last=last):
            echo(*args)
            return args[last]
        signature = "%s(%s)" % (C_TYPES[kind], ", ".join(C_TYPES[k] for k in kinds))
        callbacks[name] = ffi.callback(signature, callback)
    return callbacks


def integers(fields):
    """The fields as return_ and callback_ exports take them: int32_t ones signed."""
    return [bits - (bits >> 31 << 32) if kind == "i32" else bits for kind, bits in fields]


def call(library, callbacks, name, types, fields):
    if name == "variadic":
        args = [ffi.cast(VARIADIC[letter], v if letter != "p" else bits)
                for letter, v, (_, bits) in zip(types, values([k for k, _ in fields], fields), fields)]
        library.variadic(types.encode("ascii"), *args)
    elif name in RETURN:
        getattr(library, RETURN[name][1])(getattr(library, name)(*integers(fields)))
    elif name in CALLBACK:
        getattr(library, name)(callbacks[name], *integers(fields))
    else:
        getattr(library, name)(*values(PLAIN[name], fields))


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    calls = read_list(sys.argv[2] if len(sys.argv) == 3 else KIT / "shapes.txt")
    library = ffi.dlopen(sys.argv[1])
    runtime = ffi.dlopen("msvcrt" if sys.platform == "win32" else None)
    callbacks = make_callbacks(library)
    said = set()
    for name, types, fields in calls:
        if name not in MISSING:
            call(library, callbacks, name, types, fields)
        elif name not in said:
            said.add(name)
            print("cannot express: %s: %s" % (name, MISSING[name]), file=sys.stderr)
    flushed = runtime.fflush(ffi.NULL) == 0 and (sys.platform == "win32" or runtime.ferror(runtime.stdout) == 0)
    if not flushed:
        print("the shapes library's lines could not all be written to standard output", file=sys.stderr)
        sys.exit(4)


if __name__ == "__main__":
    main()
