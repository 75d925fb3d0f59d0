#!/usr/bin/env python3
"""Checks, outside quellot, what each FFI of the shapes survey delivers where
the survey shows a value changed: each FFI's small program calls this
folder's own library (confirm.c, compiled here with gcc) and prints, per
check, the path, the bits sent, the bits an exact FFI delivers and the bits
that arrived.

    python3 tools/survey_confirm/run.py [WORK]     (WORK: build/survey; koffi from WORK/node_modules)

It prints the checks as a tab-separated table; tools/survey_shapes.py writes
them into docs/survey.md.
"""

import pathlib
import shutil
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
PYTHON = "/usr/bin/python3"  # Debian's, which has Debian's cffi
JNA = "/usr/share/java/jna.jar"

# Each FFI: the name the survey's table gives it, the program that needs
# to be there, and the command (LIB: the library).
PROGRAMS = [
    ("Python ctypes", PYTHON, [PYTHON, str(HERE / "confirm_ctypes.py"), "LIB"]),
    ("Python cffi", PYTHON, [PYTHON, str(HERE / "confirm_cffi.py"), "LIB"]),
    ("Node koffi", "node", ["node", str(HERE / "confirm_koffi.mjs"), "LIB"]),
    ("LuaJIT ffi", "luajit", ["luajit", str(HERE / "confirm_luajit.lua"), "LIB"]),
    ("Java JNA", "java", ["java", "-cp", JNA, str(HERE / "ConfirmJna.java"), "LIB"]),
]


def build(work, compiler="gcc"):
    """The confirmations' library, built from confirm.c by `compiler` (a
    cross compiler for a target under qemu)."""
    library = work / "libconfirm.so"
    subprocess.run([compiler, "-O1", "-Wall", "-Wextra", "-Werror", "-shared", "-fPIC", "-o", str(library),
                    str(HERE / "confirm.c")], check=True)
    return library


def run(command, library, work):
    """(checks, why it failed or '') of one FFI's program."""
    done = subprocess.run([str(library) if a == "LIB" else a for a in command], capture_output=True,
                          text=True, errors="replace", cwd=work, timeout=300)
    checks = [tuple(line.split("\t")) for line in done.stdout.splitlines() if line.count("\t") == 3]
    why = "" if done.returncode == 0 else "exit %d: %s" % (done.returncode, done.stderr.strip()[-300:])
    return checks, why


def confirm(work):
    """Per FFI: (name, [(path, sent, expected, arrived)], why it did not run or '')."""
    work.mkdir(parents=True, exist_ok=True)
    library = build(work)
    found = []
    for name, program, command in PROGRAMS:
        if shutil.which(program) is None or (program == "java" and not pathlib.Path(JNA).exists()):
            found.append((name, [], "not run: %s is not installed" % ("JNA" if program == "java" else program)))
            continue
        found.append((name,) + run(command, library, work))
    return found


def confirm_on(program, compiler, runtime, work):
    """One FFI's checks on a target: confirm.c built by the target's cross
    compiler, this folder's `program` run by `runtime` (the command that runs
    the target's CPython or LuaJIT under qemu)."""
    work.mkdir(parents=True, exist_ok=True)
    return run(runtime + [str(HERE / program), "LIB"], build(work, compiler), work)


def main():
    work = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else HERE.parent.parent / "build" / "survey").resolve()
    for name, checks, why in confirm(work):
        for check in checks:
            print("\t".join((name,) + check))
        if why:
            print("%s\t%s" % (name, why))


if __name__ == "__main__":
    main()
