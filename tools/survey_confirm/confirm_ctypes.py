"""What Python's ctypes delivers where the shapes survey shows a change: a
callback's float argument and result. One line per check: PATH, SENT,
EXPECTED, ARRIVED (tab-separated bits in hexadecimal). Runs on any target
with that target's own CPython (the bits are packed in its byte order).

    python3 confirm_ctypes.py LIBCONFIRM
"""

import ctypes
import struct
import sys

lib = ctypes.CDLL(sys.argv[1])
lib.float_callback.restype = ctypes.c_uint32
lib.float_bits.restype = ctypes.c_uint32


class Float(ctypes.c_float):
    """A float that ctypes hands to a callback as itself, bits and all."""


def widened(bits):
    """A float's bits widened to a double's exactly (a NaN's payload kept, quiet bit untouched)."""
    return (bits >> 31) << 63 | 0x7ff << 52 | (bits & 0x7fffff) << 29


def float_bits(value):
    return struct.unpack("=I", bytes(value))[0]


def show(path, sent, expected, arrived):
    print("%s\t%08x\t%08x\t%08x" % (path, sent, expected, arrived))


for sent in (0x7f800001, 0xffa00000):
    # A float argument, built from its bits in a c_float: the control.
    show("float argument", sent, sent, lib.float_bits(ctypes.c_float.from_buffer_copy(struct.pack("=I", sent))))
    # A callback's argument typed as a c_float subclass reaches it as the ctypes
    # object, whose bytes are what the FFI stored.
    received = []
    taking = ctypes.CFUNCTYPE(ctypes.c_float, Float)(lambda x: received.append(float_bits(x)) or 0.0)
    lib.float_callback(taking, sent)
    show("callback float argument (a c_float subclass)", sent, sent, received[0])
    # A callback's result is a Python float, which ctypes narrows to the C
    # float; the callback returns the double that holds the float's bits exactly.
    result = struct.unpack("=d", struct.pack("=Q", widened(sent)))[0]
    giving = ctypes.CFUNCTYPE(ctypes.c_float, ctypes.c_float)(lambda _: result)
    show("callback float result (a Python float holding %016x)" % widened(sent), sent, sent,
         lib.float_callback(giving, 0))
