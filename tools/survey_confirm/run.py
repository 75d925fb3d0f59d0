#!/usr/bin/env python3
"""Checks, outside quellot, what each FFI of the shapes survey delivers where
the survey shows a value changed: each FFI's small program calls this
folder's own library (confirm.c, compiled here with gcc) and prints, per
check, the path, the bits sent, the bits an exact FFI delivers and the bits
that arrived.

    python3 tools/survey_confirm/run.py [WORK]     (WORK: build/survey; koffi and deno from WORK/node_modules)

It prints the checks as a tab-separated table; tools/survey_shapes.py writes
them into docs/survey.md. For the Windows x64 table, tools/survey_shapes.py
also runs confirm_koffi.mjs in Node for Windows under Wine, against
confirm.c built with MinGW-w64 (confirm_windows_koffi).
"""

import os
import pathlib
import shutil
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
PYTHON = "/usr/bin/python3"  # Debian's, which has Debian's cffi
JNA = "/usr/share/java/jna.jar"

# Each FFI: the name the survey's table gives it, the program that needs
# to be there, and the command (LIB: the library; DENO: the deno that the
# survey installed from npm).
PROGRAMS = [
    ("Python ctypes", PYTHON, [PYTHON, str(HERE / "confirm_ctypes.py"), "LIB"]),
    ("Python cffi", PYTHON, [PYTHON, str(HERE / "confirm_cffi.py"), "LIB"]),
    ("Node koffi", "node", ["node", str(HERE / "confirm_koffi.mjs"), "LIB"]),
    ("LuaJIT ffi", "luajit", ["luajit", str(HERE / "confirm_luajit.lua"), "LIB"]),
    ("Java JNA", "java", ["java", "-cp", JNA, str(HERE / "ConfirmJna.java"), "LIB"]),
    ("Deno `Deno.dlopen`", "DENO", ["DENO", "run", "--allow-ffi", str(HERE / "confirm_deno.mjs"), "LIB"]),
]


def build(work, compiler="gcc", name="libconfirm.so"):
    """The confirmations' library, built from confirm.c by `compiler` (a
    cross compiler for a target under qemu or Windows)."""
    library = work / name
    subprocess.run([compiler, "-O1", "-Wall", "-Wextra", "-Werror", "-shared", "-fPIC", "-o", str(library),
                    str(HERE / "confirm.c")], check=True)
    return library


def checks_of(code, out, err):
    """A program's checks, and why its run failed ('' when it did not)."""
    checks = [tuple(line.rstrip("\r").split("\t")) for line in out.splitlines() if line.count("\t") == 3]
    return checks, "" if code == 0 else "exit %d: %s" % (code, err.strip()[-300:])


def run(command, library, work, env=None):
    """(checks, why it failed or '') of one FFI's program."""
    done = subprocess.run([str(library) if a == "LIB" else a for a in command], capture_output=True,
                          text=True, errors="replace", cwd=work, env=env, timeout=300)
    return checks_of(done.returncode, done.stdout, done.stderr)


def confirm_windows_koffi(work, node, run):
    """koffi's checks in Node for Windows (NODE, node.exe), against the
    library built for Windows x64 by MinGW-w64 (which exports every function
    of a DLL that marks none): ([(path, sent, expected, arrived)], why it
    failed or ''). RUN(command) runs a Windows program under Wine with WORK
    (where koffi is) as its folder: (exit status, output, error)."""
    library = build(work, "x86_64-w64-mingw32-gcc", "confirm.dll")
    return checks_of(*run([str(node), str(HERE / "confirm_koffi.mjs"), str(library)]))


def confirm(work):
    """Per FFI: (name, [(path, sent, expected, arrived)], why it did not run or '')."""
    work.mkdir(parents=True, exist_ok=True)
    library = build(work)
    found = []
    # deno, looked up as Node looks up koffi: in WORK's node_modules or a parent's.
    npm = next((d for d in [work, *work.parents] if (d / "node_modules" / ".bin" / "deno").exists()), work)
    deno = str(npm / "node_modules" / ".bin" / "deno")
    env = dict(os.environ, DENO_DIR=str(npm / "deno"), DENO_NO_UPDATE_CHECK="1")
    for name, program, command in PROGRAMS:
        program, command = (deno, [deno if a == "DENO" else a for a in command]) if program == "DENO" else \
            (program, command)
        if shutil.which(program) is None or (program == "java" and not pathlib.Path(JNA).exists()):
            found.append((name, [], "not run: %s is not installed" % ("JNA" if program == "java" else program)))
            continue
        found.append((name,) + run(command, library, work, env))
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
