"""The route that runs i386 programs on a 64-bit x86 kernel with or without
i386 support: the filter that kills 32-bit system calls, as such a kernel
refuses them (tools/no_i386_syscalls.py), and qemu-i386 registered in a user
namespace (tools/qemu_i386_ns.py)."""

import argparse
import os
import signal
import struct
import subprocess
import sys
import tempfile
import unittest

ARGS = None

# The smallest i386 Linux program: exit(7) by int 0x80.
BASE = 0x08048000
CODE = bytes([0xB8, 0x01, 0x00, 0x00, 0x00,  # mov eax, 1 (exit)
              0xBB, 0x07, 0x00, 0x00, 0x00,  # mov ebx, 7
              0xCD, 0x80])                   # int 0x80
HEADERS = 52 + 32
SIZE = HEADERS + len(CODE)
I386_EXIT_7 = (struct.pack("<4sBBBB8xHHIIIIIHHHHHH", b"\x7fELF", 1, 1, 1, 0, 2, 3, 1, BASE + HEADERS, 52,
                           0, 0, 52, 32, 1, 0, 0, 0)
               + struct.pack("<IIIIIIII", 1, 0, BASE, BASE, SIZE, SIZE, 5, 0x1000) + CODE)

# A 64-bit Python that makes one 32-bit system call, getpid by int 0x80, and
# prints what it returned.
INT_0X80 = r"""
import ctypes, mmap
code = bytes([0xB8, 0x14, 0x00, 0x00, 0x00,  # mov eax, 20 (i386 getpid)
              0xCD, 0x80,                    # int 0x80
              0xC3])                         # ret
page = mmap.mmap(-1, mmap.PAGESIZE, prot=mmap.PROT_READ | mmap.PROT_WRITE | mmap.PROT_EXEC)
page.write(code)
address = ctypes.addressof(ctypes.c_char.from_buffer(page))
print(ctypes.CFUNCTYPE(ctypes.c_int)(address)())
"""


def tool(name):
    return [sys.executable, os.path.join(ARGS.tools, name)]


def run(command):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def outcome(run_result):
    code = run_result.returncode
    return "killed by %s" % signal.Signals(-code).name if code < 0 else "exit %d" % code


class WithI386Program(unittest.TestCase):
    """Writes the i386 program to a folder of the test's own."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.i386_program = os.path.join(cls.folder.name, "exit7")
        with open(cls.i386_program, "wb") as f:
            f.write(I386_EXIT_7)
        os.chmod(cls.i386_program, 0o700)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()


class Filter(WithI386Program):
    """What a process under the filter may do, and what kills it."""

    def test_a_64_bit_program_runs_with_the_filter_on(self):
        result = run(tool("no_i386_syscalls.py") + ["grep", "^Seccomp:", "/proc/self/status"])
        self.assertEqual((result.returncode, result.stdout.split()), (0, ["Seccomp:", "2"]), result.stderr)

    def test_a_32_bit_system_call_of_a_64_bit_program_kills_it(self):
        plain = run([sys.executable, "-c", INT_0X80])
        if plain.returncode != 0:
            self.skipTest("this kernel refuses int 0x80 without the filter (%s), so the filter's kill "
                          "cannot be told from the kernel's" % outcome(plain))
        filtered = run(tool("no_i386_syscalls.py") + [sys.executable, "-c", INT_0X80])
        self.assertEqual(filtered.returncode, -signal.SIGSYS, outcome(filtered))

    def test_an_i386_program_is_killed(self):
        try:
            plain = run([self.i386_program])
        except OSError as error:
            self.skipTest("this kernel runs no i386 program (%s), so the filter's kill cannot be "
                          "told from the kernel's refusal" % error.strerror)
        self.assertEqual(plain.returncode, 7, outcome(plain))
        filtered = run(tool("no_i386_syscalls.py") + [self.i386_program])
        self.assertEqual(filtered.returncode, -signal.SIGSYS, outcome(filtered))



class Namespace(WithI386Program):
    """qemu-i386 registered in a user namespace of its own, under the filter."""

    def test_through_qemu_an_i386_program_runs_with_the_filter_on(self):
        # The namespace's runner puts the filter on before it starts
        # anything: only qemu can have run the program to its end.
        result = run(tool("qemu_i386_ns.py") + [self.i386_program])
        self.assertEqual(result.returncode, 7, outcome(result) + " " + result.stderr)

    def test_the_registration_ends_with_the_namespace(self):
        before = self.machine_runs_it()
        if before == "exit 7":
            self.skipTest("this machine itself runs i386 programs through an emulator")
        self.assertEqual(run(tool("qemu_i386_ns.py") + [self.i386_program]).returncode, 7)
        self.assertEqual(self.machine_runs_it(), before)

    def machine_runs_it(self):
        """How the i386 program ends outside any namespace of the route,
        under the filter: killed where the kernel runs it, refused where it
        does not, and exit 7 only where the machine has an emulator
        registered for it."""
        try:
            return outcome(run(tool("no_i386_syscalls.py") + [self.i386_program]))
        except OSError as error:
            return error.strerror

    def test_files_keep_their_owners_in_the_namespace(self):
        # Every user is mapped to itself: apt's own user owns its folder
        # there as here, so that a package's maintainer script can give
        # files to a system user.
        with tempfile.NamedTemporaryFile(dir=self.folder.name) as f:
            os.chown(f.name, 42, 42)
            inside = run(tool("qemu_i386_ns.py") + ["stat", "-c", "%u:%g", f.name])
            self.assertEqual(inside.stdout.strip(), "42:42", inside.stderr)
            chown = run(tool("qemu_i386_ns.py") + ["chown", "43:43", f.name])
            self.assertEqual(chown.returncode, 0, chown.stderr)
            self.assertEqual((os.stat(f.name).st_uid, os.stat(f.name).st_gid), (43, 43))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--tools", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest])
