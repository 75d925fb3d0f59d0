#!/usr/bin/env python3
"""no_i386_syscalls.py COMMAND [ARG...]: runs COMMAND as a 64-bit x86 kernel
without 32-bit support would: every system call not made in 64-bit mode (an
i386 program's, or `int $0x80` in a 64-bit one) kills the process that made
it, with SIGSYS. The filter is inherited by every process COMMAND starts, so
a machine whose kernel runs i386 programs can still prove that a route to
them makes no 32-bit system call.

install() is the same filter for a Python program that execs afterwards."""

import ctypes
import os
import struct
import sys

PR_SET_NO_NEW_PRIVS = 38
PR_SET_SECCOMP = 22
SECCOMP_MODE_FILTER = 2
AUDIT_ARCH_X86_64 = 0xC000003E
SECCOMP_RET_KILL_PROCESS = 0x80000000
SECCOMP_RET_ALLOW = 0x7FFF0000

# Classic BPF over struct seccomp_data, whose 32-bit field at offset 4 is the
# system call's architecture.
BPF_LD_W_ABS = 0x20
BPF_JEQ_K = 0x15
BPF_RET_K = 0x06
PROGRAM = [
    (BPF_LD_W_ABS, 0, 0, 4),
    (BPF_JEQ_K, 1, 0, AUDIT_ARCH_X86_64),  # 64-bit: skip the next instruction
    (BPF_RET_K, 0, 0, SECCOMP_RET_KILL_PROCESS),
    (BPF_RET_K, 0, 0, SECCOMP_RET_ALLOW),
]


class SockFprog(ctypes.Structure):
    _fields_ = [("len", ctypes.c_ushort), ("filter", ctypes.c_char_p)]


def install():
    """Kills this process, and every process it starts, at its first 32-bit
    system call. Raises OSError where the kernel refuses the filter."""
    if os.uname().machine != "x86_64":
        raise OSError(0, "the filter is for a 64-bit x86 kernel, and this one is %s" % os.uname().machine)
    code = b"".join(struct.pack("<HBBI", *instruction) for instruction in PROGRAM)
    program = SockFprog(len(PROGRAM), code)
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl.argtypes = [ctypes.c_int, ctypes.c_ulong, ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong]
    if libc.prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, ctypes.addressof(program), 0, 0) == 0:
        return
    error = ctypes.get_errno()
    # Without CAP_SYS_ADMIN the kernel takes a filter only from a process
    # that can gain no privileges.
    if error == 13 and libc.prctl(PR_SET_NO_NEW_PRIVS, 1, None, 0, 0) == 0 and \
            libc.prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, ctypes.addressof(program), 0, 0) == 0:
        return
    error = ctypes.get_errno()
    raise OSError(error, "installing the filter that kills 32-bit system calls: " + os.strerror(error))


def main():
    if len(sys.argv) < 2:
        print("usage: %s COMMAND [ARG...]" % sys.argv[0], file=sys.stderr)
        sys.exit(2)
    try:
        install()
        os.execvp(sys.argv[1], sys.argv[1:])
    except OSError as error:
        print("no_i386_syscalls.py: %s" % (error.strerror or error), file=sys.stderr)
        sys.exit(125)


if __name__ == "__main__":
    main()
