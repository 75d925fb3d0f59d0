#!/usr/bin/env python3
"""qemu_i386_ns.py COMMAND [ARG...]: runs COMMAND where every i386 program
runs through qemu-i386-static, on any 64-bit x86 kernel, whether or not it
runs i386 programs itself.

COMMAND runs in a user namespace of its own (every user and group mapped to
itself, so that files keep their owners) and a mount namespace of its own,
in which binfmt_misc is mounted and i386 ELF programs are registered with
qemu-i386-static (flags F: the emulator is opened now, so that it serves
inside another root too; P: the program keeps its argv[0]). The
registration belongs to the user namespace (Linux 6.7 and later): nothing
is registered for the machine, and it ends with the last process inside.

Every system call not made in 64-bit mode kills its process
(no_i386_syscalls.py): a kernel that runs i386 programs proves this route
exactly as one that runs none.

Needs root (it maps every user). Where the route cannot be set up, prints
why on one line and exits 125."""

import ctypes
import os
import sys

import no_i386_syscalls

QEMU = "/usr/bin/qemu-i386-static"
BINFMT = "/proc/sys/fs/binfmt_misc"
# An i386 ELF program or shared object (ET_EXEC or ET_DYN), as Debian's
# qemu-user-static registers it.
MAGIC = rb"\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00"
MASK = rb"\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff"

CLONE_NEWNS = 0x00020000
CLONE_NEWUSER = 0x10000000
MS_REC = 0x4000
MS_PRIVATE = 1 << 18


class Unavailable(Exception):
    pass


def libc_call(libc, what, function, *args):
    if function(*args) != 0:
        error = ctypes.get_errno()
        raise Unavailable("%s: %s" % (what, os.strerror(error)))


def enter_namespaces(libc):
    """Moves this process into new user and mount namespaces, with every
    user and group mapped to itself. The map is written by a child that
    stays behind in this machine's namespace, where it may map them all."""
    ready, go = os.pipe()
    child = os.fork()
    if child == 0:
        os.close(go)
        os.read(ready, 1)
        status = 0
        try:
            for name in ("uid_map", "gid_map"):
                with open("/proc/%d/%s" % (os.getppid(), name), "w") as f:
                    f.write("0 0 4294967295\n")
        except OSError as error:
            print("mapping the users: %s" % error.strerror, file=sys.stderr)
            status = 1
        os._exit(status)
    os.close(ready)
    try:
        libc_call(libc, "making a user namespace (user namespaces are off or not allowed here)",
                  libc.unshare, CLONE_NEWUSER | CLONE_NEWNS)
    finally:
        os.close(go)
    _, status = os.waitpid(child, 0)
    if status != 0:
        raise Unavailable("mapping every user into the user namespace failed")


def register_qemu(libc):
    libc_call(libc, "making this namespace's mounts private", libc.mount, None, b"/", None,
              MS_REC | MS_PRIVATE, None)
    libc_call(libc, "mounting binfmt_misc in a user namespace (it takes Linux 6.7 or later)",
              libc.mount, b"binfmt_misc", BINFMT.encode(), b"binfmt_misc", 0, None)
    line = b":qemu-i386:M::" + MAGIC + b":" + MASK + b":" + QEMU.encode() + b":FP"
    try:
        with open(BINFMT + "/register", "wb") as f:
            f.write(line)
    except OSError as error:
        raise Unavailable("registering %s with binfmt_misc: %s" % (QEMU, error.strerror))


def main():
    if len(sys.argv) < 2:
        print("usage: %s COMMAND [ARG...]" % sys.argv[0], file=sys.stderr)
        sys.exit(2)
    libc = ctypes.CDLL(None, use_errno=True)
    try:
        if os.geteuid() != 0:
            raise Unavailable("running i386 programs through qemu in a user namespace needs root here")
        if not os.access(QEMU, os.X_OK):
            raise Unavailable("%s is not installed (Debian's qemu-user-static)" % QEMU)
        no_i386_syscalls.install()
        enter_namespaces(libc)
        register_qemu(libc)
    except (Unavailable, OSError) as error:
        print("qemu_i386_ns.py: %s" % (error.strerror if isinstance(error, OSError) else error), file=sys.stderr)
        sys.exit(125)
    os.execvp(sys.argv[1], sys.argv[1:])


if __name__ == "__main__":
    main()
