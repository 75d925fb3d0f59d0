"""What Python's ctypes delivers where the shapes survey shows a change: a
callback's float result. One line per check: PATH, SENT, EXPECTED, ARRIVED
(tab-separated bits in hexadecimal).

    python3 confirm_ctypes.py LIBCONFIRM
"""

import ctypes
import struct
import sys

lib = ctypes.CDLL(sys.argv[1])
lib.float_callback.restype = ctypes.c_uint32
lib.float_bits.restype = ctypes.c_uint32
FloatCallback = ctypes.CFUNCTYPE(ctypes.c_float, ctypes.c_float)


def widened(bits):
    """A float's bits widened to a double's exactly (a NaN's payload kept, quiet bit untouched)."""
    return (bits >> 31) << 63 | 0x7ff << 52 | (bits & 0x7fffff) << 29


def show(path, sent, expected, arrived):
    print("%s\t%s\t%s\t%s" % (path, sent, expected, arrived))


# A float argument, built from its bits in a c_float: the control.
show("float argument", "7f800001", "7f800001",
     "%08x" % lib.float_bits(ctypes.c_float.from_buffer_copy(struct.pack("<I", 0x7f800001))))
# A callback's result is a Python float, which ctypes narrows to the C float;
# the callback returns the double that holds the float's bits exactly.
result = struct.unpack("<d", struct.pack("<Q", widened(0x7f800001)))[0]
callback = FloatCallback(lambda _: result)
show("callback float result (a Python float holding %016x)" % widened(0x7f800001), "7f800001", "7f800001",
     "%08x" % lib.float_callback(callback, 0))
