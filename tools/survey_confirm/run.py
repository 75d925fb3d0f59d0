#!/usr/bin/env python3
"""Checks, outside quellot, what each FFI of the shapes survey delivers where
the survey shows a value changed: each FFI's small program calls this
folder's own library (confirm.c, compiled here with gcc) and prints, per
check, the path, the bits sent, the bits an exact FFI delivers and the bits
that arrived.

    python3 tools/survey_confirm/run.py [WORK]     (WORK: build/survey; koffi and deno from WORK/node_modules)

It prints the checks as a tab-separated table; tools/survey_shapes.py writes
them into docs/survey.md.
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


def build(work):
    """The confirmations' library, built from confirm.c."""
    library = work / "libconfirm.so"
    subprocess.run(["gcc", "-O1", "-Wall", "-Wextra", "-Werror", "-shared", "-fPIC", "-o", str(library),
                    str(HERE / "confirm.c")], check=True)
    return library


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
        done = subprocess.run([str(library) if a == "LIB" else a for a in command], capture_output=True,
                              text=True, errors="replace", cwd=work, env=env, timeout=300)
        checks = [tuple(line.split("\t")) for line in done.stdout.splitlines() if line.count("\t") == 3]
        why = "" if done.returncode == 0 else "exit %d: %s" % (done.returncode, done.stderr.strip()[-300:])
        found.append((name, checks, why))
    return found


def main():
    work = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else HERE.parent.parent / "build" / "survey").resolve()
    for name, checks, why in confirm(work):
        for check in checks:
            print("\t".join((name,) + check))
        if why:
            print("%s\t%s" % (name, why))


if __name__ == "__main__":
    main()
