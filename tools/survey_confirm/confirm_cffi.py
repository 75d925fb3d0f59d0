"""What Python's cffi (ABI mode) delivers where the shapes survey shows a
change: float arguments, returns and callbacks. One line per check: PATH,
SENT, EXPECTED, ARRIVED (tab-separated bits in hexadecimal).

    python3 confirm_cffi.py LIBCONFIRM
"""

import struct
import sys

from cffi import FFI

ffi = FFI()
ffi.cdef("""
    uint32_t float_bits(float x);
    float float_of(uint32_t b);
    uint32_t float_callback(float (*callback)(float), uint32_t b);
""")
lib = ffi.dlopen(sys.argv[1])


def widened(bits):
    """A float's bits widened to a double's exactly (a NaN's payload kept, quiet bit untouched)."""
    return (bits >> 31) << 63 | 0x7ff << 52 | (bits & 0x7fffff) << 29


def bits(number):
    return "%016x" % struct.unpack("<Q", struct.pack("<d", number))[0]


def show(path, sent, expected, arrived):
    print("%s\t%s\t%s\t%s" % (path, sent, expected, arrived))


for sent in (0x7f800001, 0xffa00000):
    cell = ffi.new("float *")
    ffi.memmove(cell, struct.pack("<I", sent), 4)
    # Reading a float cdata gives a Python float: what does it hold?
    show("float read from cffi memory", "%08x" % sent, "%016x" % widened(sent), bits(cell[0]))
    # cffi has no float value but a Python float: pass the one that holds the
    # float's bits exactly.
    exact = struct.unpack("<d", struct.pack("<Q", widened(sent)))[0]
    show("float argument (a Python float holding %016x)" % widened(sent), "%08x" % sent, "%08x" % sent,
         "%08x" % lib.float_bits(exact))
    show("float return", "%08x" % sent, "%016x" % widened(sent), bits(lib.float_of(sent)))
    got = []
    lib.float_callback(ffi.callback("float(float)", lambda x: got.append(x) or 0.0), sent)
    show("callback float argument", "%08x" % sent, "%016x" % widened(sent), bits(got[0]))
    callback = ffi.callback("float(float)", lambda _: exact)
    show("callback float result (a Python float holding %016x)" % widened(sent), "%08x" % sent, "%08x" % sent,
         "%08x" % lib.float_callback(callback, 0))
