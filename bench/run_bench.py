#!/usr/bin/env python3
"""Measures what a probe call costs against the printf it must make, and
prints the figures.

Linux: instructions counted by callgrind, taken as the difference between
runs of N and 11*N calls so that start-up cancels out; the same for one
export of each shapes family against a printf of the same line, and for
loading and unloading the library against an empty library built the same
way.
Then quellot-call --replay: the instructions and the CPU time of a call
replayed from a list, against the same printf loop, and its peak resident
memory against the list's size. Windows, under Wine: the probe and printf
comparison timed in-process (a rough figure: Wine is not Windows). Then
quellot-call --check of a generated list of a million calls against
transcripts identical, damaged, cut short and shuffled: wall and CPU time
against --replay of the list, and peak memory against the list's and the
transcript's sizes; the same times for a generated shapes list of a
million calls, identical and with 1% of its lines damaged; and --check
LIST -- CLIENT with the ctypes client against the client writing to a file
and --check of the file. Last, the sizes of the stripped libraries.

Only figures that a rerun reproduces are gated: instruction counts and
memory. Times are printed with their ratios, not gated: a busy machine
makes them vary by half.

    run_bench.py --native build/native [--windows build/windows]
"""

import argparse
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

PROBES = ["call_float", "call_float_filename", "call_double", "call_double_filename"]
TARGET = 1.005
# --replay: time per call against the printf loop, and memory beyond the
# list's size against the host's own with an empty list.
REPLAY_TARGET = 1.5
MEMORY_SLACK_KIB = 1024

# One call a line, with probe_cost's value (1234.5678) and file name.
REPLAY_LINES = {
    "call_float": "call_float\t449A522B\n",
    "call_float_filename": "call_float_filename\t449A522B\tdata.bin\n",
    "call_double": "call_double\t40934A456D5CFAAD\n",
    "call_double_filename": "call_double_filename\t40934A456D5CFAAD\tdata.bin\n",
}


def instructions(program, *args):
    """Instructions that callgrind counts for one run, standard output discarded."""
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "callgrind.out")
        subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, program, *args],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(out) as f:
            return int(re.search(r"^(?:summary|totals): (\d+)", f.read(), re.M).group(1))


def per_call(program, n, *args):
    """Instructions of one more call: (I(11n) - I(n)) / 10n."""
    return (instructions(program, *args, str(11 * n)) - instructions(program, *args, str(n))) / (10 * n)


def cpu_time(program, *args, allowed=(0,)):
    """User and system seconds of one run, standard output to a file."""
    with tempfile.TemporaryFile() as sink:
        child = subprocess.Popen([program, *args], stdout=sink)
        _, status, usage = os.wait4(child.pid, 0)
    if not os.WIFEXITED(status) or os.WEXITSTATUS(status) not in allowed:
        sys.exit("%s %s failed" % (program, " ".join(args)))
    return usage.ru_utime + usage.ru_stime


def call_list(folder, probe, n):
    """A list of n calls of `probe`."""
    path = os.path.join(folder, "%s-%d.txt" % (probe, n))
    with open(path, "w") as f:
        f.write(REPLAY_LINES[probe] * n)
    return path


def replay(native, printf_costs, calls, timed_calls, rounds):
    """Prints the --replay figures; returns whether they meet the targets."""
    bin_dir = os.path.join(native, "bin")
    host, bench = os.path.join(bin_dir, "quellot-call"), os.path.join(bin_dir, "probe_cost")
    met = True
    print("\nLinux, quellot-call --replay against the same printf loop: instructions per call"
          " (callgrind; lists of %d and %d calls) and CPU time per call (user + system, best of %d;"
          " lists of %d calls; standard output to a file)" % (calls, 11 * calls, rounds, timed_calls))
    print("%-22s %12s %12s %8s %12s %12s %8s"
          % ("probe", "replay", "printf", "ratio", "replay ns", "printf ns", "ratio"))
    with tempfile.TemporaryDirectory() as folder:
        for probe in PROBES:
            large = instructions(host, "--replay", call_list(folder, probe, 11 * calls))
            small = instructions(host, "--replay", call_list(folder, probe, calls))
            replay_cost = (large - small) / (10 * calls)
            timed_list = call_list(folder, probe, timed_calls)
            replay_time = min(cpu_time(host, "--replay", timed_list) for _ in range(rounds))
            printf_time = min(cpu_time(bench, "printf", probe, str(timed_calls)) for _ in range(rounds))
            ratios = (replay_cost / printf_costs[probe], replay_time / printf_time)
            met = met and ratios[0] <= REPLAY_TARGET
            print("%-22s %12.1f %12.1f %8.3f %12.1f %12.1f %8.3f"
                  % (probe, replay_cost, printf_costs[probe], ratios[0], 1e9 * replay_time / timed_calls,
                     1e9 * printf_time / timed_calls, ratios[1]))
        print("target: at most %.1f times the printf loop in instructions: %s (CPU times not gated)"
              % (REPLAY_TARGET, "met" if met else "NOT MET"))
        fast = met

        peak = os.path.join(bin_dir, "peak_memory")
        empty = os.path.join(folder, "empty.txt")
        open(empty, "w").close()
        # The worst case for memory: one call whose record is as long as its line.
        long_name = os.path.join(folder, "long-name.txt")
        with open(long_name, "w") as f:
            f.write("call_double_filename\t40934A456D5CFAAD\t" + "n" * (32 << 20) + "\n")
        lists = [("empty list", empty)] + [("%d x %s" % (timed_calls, probe), call_list(folder, probe, timed_calls))
                                           for probe in PROBES] + [("1 call, a 32 MiB file name", long_name)]
        print("\nLinux, peak resident memory of quellot-call --replay (ru_maxrss, KiB) against the list's size")
        print("%-32s %12s %12s %12s" % ("list", "size", "peak", "peak - size"))
        base = None
        small = True
        for name, path in lists:
            size = os.path.getsize(path) // 1024
            used = int(subprocess.run([peak, host, "--replay", path], check=True, capture_output=True,
                                      text=True).stdout)
            base = used if base is None else base
            small = small and used - size <= base + MEMORY_SLACK_KIB
            print("%-32s %12d %12d %12d" % (name, size, used, used - size))
        print("target: at most the list's size plus the empty list's peak plus %d KiB: %s"
              % (MEMORY_SLACK_KIB, "met" if small else "NOT MET"))
    return fast and small


# A shapes export against a printf of the same line, per family.
SHAPE_TARGET = 1.05


def shape_rows(native, calls):
    """Prints one row per shapes family; returns whether every row meets the target."""
    bench = os.path.join(native, "bin", "shape_cost")
    families = [line.split("\t") for line in
                subprocess.run([bench, "families"], check=True, capture_output=True, text=True).stdout.split("\n")
                if line]
    print("\nLinux, a shapes export against a printf of the same line made directly: instructions per call"
          " (callgrind; runs of %d and %d calls)" % (calls, 11 * calls))
    print("%-10s %-22s %10s %10s %8s %s" % ("family", "export", "export", "printf", "ratio", "target"))
    met = True
    for family, export in families:
        lines = [subprocess.run([bench, mode, family, "1"], check=True, capture_output=True).stdout
                 for mode in ("export", "printf")]
        if lines[0] != lines[1]:
            sys.exit("shape_cost: %s's line differs from its printf's:\n%r\n%r" % (export, *lines))
        export_cost = per_call(bench, calls, "export", family)
        printf_cost = per_call(bench, calls, "printf", family)
        ratio = export_cost / printf_cost
        met = met and ratio <= SHAPE_TARGET
        print("%-10s %-22s %10.1f %10.1f %8.4f %s" % (family, export, export_cost, printf_cost, ratio,
                                                       "met" if ratio <= SHAPE_TARGET else "NOT MET"))
    print("target: at most %.2f times the printf in every family: %s" % (SHAPE_TARGET, "met" if met else "NOT MET"))
    return met


# --check of a generated list: wall time against --replay of the same list,
# and peak memory against twice the list and the transcript plus 64 MiB.
CHECK_TIME_TARGET = 3.0
SHUFFLED_TIME_TARGET = 10.0
CHECK_MEMORY_SLACK_KIB = 64 << 10
# Without --all, the findings printed for any transcript stay under 1 MiB.
CHECK_OUTPUT_LIMIT = 1 << 20


def sign_flipped(report):
    """A "%f" report with its value's sign changed."""
    return report[:40] + (report[41:] if report[40:41] == b"-" else b"-" + report[40:])


def split_reports(listing, transcript):
    """The transcript of a list cut into its calls' reports (one line, and
    one for each line feed in a file name)."""
    lines = [line + b"\n" for line in transcript.split(b"\n")[:-1]]
    reports, at = [], 0
    for line in listing.split(b"\n"):
        if not line.strip(b" \t\r") or line.startswith(b"#"):
            continue
        fields = line.split(b"\t")
        size = 1 + (sum(1 for e in re.findall(rb"\\(\\|n|t|r|x..)", fields[2]) if e == b"n") if len(fields) == 3 else 0)
        reports.append(b"".join(lines[at:at + size]))
        at += size
    return reports


def check_rows(native, calls, rounds):
    """Prints the --check figures; returns whether the memory targets are met."""
    bin_dir = os.path.join(native, "bin")
    host, peak = os.path.join(bin_dir, "quellot-call"), os.path.join(bin_dir, "peak_memory")
    met = True
    with tempfile.TemporaryDirectory() as folder:
        listing_path = os.path.join(folder, "calls.txt")
        with open(listing_path, "wb") as f:
            subprocess.run([host, "--generate", str(calls), "--seed", "1"], stdout=f, check=True)
        reference = subprocess.run([host, "--replay", listing_path], capture_output=True, check=True).stdout
        with open(listing_path, "rb") as f:
            listing = f.read()
        reports = split_reports(listing, reference)
        numbers = random.Random(1)
        damaged = list(reports)
        for k in numbers.sample(range(len(reports)), len(reports) // 100):
            at = damaged[k].index(b"= ") + 2
            damaged[k] = damaged[k][:at] + b"9" + damaged[k][at:]
        dropped = set(numbers.sample(range(len(reports)), len(reports) // 100))
        shuffled = list(reports)
        numbers.shuffle(shuffled)
        with tempfile.TemporaryDirectory() as other_folder:
            other_path = os.path.join(other_folder, "other.txt")
            with open(other_path, "wb") as f:
                subprocess.run([host, "--generate", str(calls), "--seed", "2"], stdout=f, check=True)
            other_list = subprocess.run([host, "--replay", other_path], capture_output=True, check=True).stdout
        transcripts = [
            ("identical", reference, CHECK_TIME_TARGET, True),
            ("1% of the values damaged", b"".join(damaged), CHECK_TIME_TARGET, True),
            ("1% of the lines dropped", b"".join(r for k, r in enumerate(reports) if k not in dropped),
             CHECK_TIME_TARGET, True),
            ("cut short at half", b"".join(reports[:len(reports) // 2]), CHECK_TIME_TARGET, True),
            # Its budget is time alone.
            ("fully shuffled", b"".join(shuffled), SHUFFLED_TIME_TARGET, False),
            # Wrong throughout: a short verdict, in the same memory.
            ("every sign flipped", b"".join(sign_flipped(r) for r in reports), CHECK_TIME_TARGET, True),
            ("of another list", other_list, CHECK_TIME_TARGET, True),
        ]
        del reports, damaged, shuffled, other_list
        replay_wall, replay_cpu = best_times(rounds, host, "--replay", listing_path)
        print("\nLinux, quellot-call --check of %d calls from --generate (main library), against --replay of the"
              " same list: %.2f s wall, %.2f s CPU (each the best of %d runs); peak memory (ru_maxrss) against"
              " 2 x (list + transcript) + 64 MiB; standard output to /dev/null, its size without --all against"
              " %d KiB" % (calls, replay_wall, replay_cpu, rounds, CHECK_OUTPUT_LIMIT >> 10))
        print("%-26s %9s %9s %7s %7s %7s %11s %11s %11s" % ("transcript", "wall s", "CPU s", "wall x", "CPU x",
                                                          "target", "peak KiB", "budget KiB", "output KiB"))
        for name, data, target, memory_budget in transcripts:
            wall, cpu, used, output = measure_check(rounds, host, peak, listing_path, folder, data)
            budget = 2 * (len(listing) + len(data)) // 1024 + CHECK_MEMORY_SLACK_KIB
            met = met and (used <= budget or not memory_budget) and output < CHECK_OUTPUT_LIMIT
            print("%-26s %9.2f %9.2f %7.2f %7.2f %7.1f %11d %11s %11d" % (name, wall, cpu, wall / replay_wall,
                                                                          cpu / replay_cpu, target, used,
                                                                          budget if memory_budget else "none",
                                                                          output >> 10))
        print("target: peak memory within budget and output under %d KiB: %s (times printed against their "
              "targets, not gated)" % (CHECK_OUTPUT_LIMIT >> 10, "met" if met else "NOT MET"))
    return met


def damaged_line(line):
    """A shapes line with the first digit of its last value changed."""
    at = line.rindex(b" ") + 1
    return line[:at] + (b"1" if line[at:at + 1] == b"0" else b"0") + line[at + 1:]


def shape_check_rows(native, calls, rounds):
    """Prints --check of a generated shapes list against --replay of it."""
    bin_dir = os.path.join(native, "bin")
    host, peak = os.path.join(bin_dir, "quellot-call"), os.path.join(bin_dir, "peak_memory")
    with tempfile.TemporaryDirectory() as folder:
        listing_path = os.path.join(folder, "shapes.txt")
        with open(listing_path, "wb") as f:
            subprocess.run([host, "--generate", str(calls), "--shapes", "--seed", "1"], stdout=f, check=True)
        reference = subprocess.run([host, "--replay", listing_path], capture_output=True, check=True).stdout
        lines = [line + b"\n" for line in reference.split(b"\n")[:-1]]
        for k in random.Random(1).sample(range(len(lines)), len(lines) // 100):
            lines[k] = damaged_line(lines[k][:-1]) + b"\n"
        transcripts = [("identical", reference), ("1% of the lines damaged", b"".join(lines))]
        del lines
        replay_wall, replay_cpu = best_times(rounds, host, "--replay", listing_path)
        print("\nLinux, quellot-call --check of %d shape calls from --generate --shapes (shapes library), against"
              " --replay of the same list: %.2f s wall, %.2f s CPU (each the best of %d runs); peak memory"
              " (ru_maxrss); standard output to /dev/null" % (calls, replay_wall, replay_cpu, rounds))
        print("%-26s %9s %9s %7s %7s %7s %11s %11s" % ("transcript", "wall s", "CPU s", "wall x", "CPU x",
                                                     "target", "peak KiB", "output KiB"))
        for name, data in transcripts:
            wall, cpu, used, output = measure_check(rounds, host, peak, listing_path, folder, data)
            print("%-26s %9.2f %9.2f %7.2f %7.2f %7.1f %11d %11d" % (name, wall, cpu, wall / replay_wall,
                                                                  cpu / replay_cpu, CHECK_TIME_TARGET, used,
                                                                  output >> 10))
        print("target: at most %.1f x --replay (printed, not gated)" % CHECK_TIME_TARGET)


def measure_check(rounds, host, peak, listing_path, folder, data):
    """--check of the list against the transcript DATA: its best wall and CPU
    times, its peak memory in KiB and the bytes it prints."""
    path = os.path.join(folder, "transcript.txt")
    with open(path, "wb") as f:
        f.write(data)
    wall, cpu = best_times(rounds, host, "--check", listing_path, path, allowed=(0, 1))
    used = int(subprocess.run([peak, host, "--check", listing_path, path], capture_output=True, text=True).stdout)
    output = len(subprocess.run([host, "--check", listing_path, path], capture_output=True).stdout)
    return wall, cpu, used, output


def best_times(rounds, program, *args, allowed=(0,), output=None):
    """The least wall and the least CPU seconds (user and system, of the
    program and the children it waited for) of `rounds` runs, standard
    output to the file `output` or to /dev/null; a run whose status is not
    `allowed` ends the benchmark."""
    walls, cpus = [], []
    for _ in range(rounds):
        start = time.monotonic()
        sink = open(output, "wb") if output else subprocess.DEVNULL
        child = subprocess.Popen([program, *args], stdout=sink, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(child.pid, 0)
        if output:
            sink.close()
        walls.append(time.monotonic() - start)
        cpus.append(usage.ru_utime + usage.ru_stime)
        if not os.WIFEXITED(status) or os.WEXITSTATUS(status) not in allowed:
            sys.exit("%s %s failed" % (program, " ".join(args)))
    return min(walls), min(cpus)


# --check CALLS -- CLIENT against the client writing to a file and --check
# of that file, one after the other.
CLIENT_TIME_TARGET = 1.2


def client_row(native, calls, rounds):
    """Prints the one command's wall time against its two steps'."""
    bin_dir = os.path.join(native, "bin")
    host, library = os.path.join(bin_dir, "quellot-call"), os.path.join(bin_dir, "libquellot_exact.so.1")
    client = [sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "conformance",
                                           "replay_ctypes.py")]
    with tempfile.TemporaryDirectory() as folder:
        listing, transcript = os.path.join(folder, "calls.txt"), os.path.join(folder, "mine.txt")
        with open(listing, "wb") as f:
            subprocess.run([host, "--generate", str(calls), "--seed", "1"], stdout=f, check=True)
        alone, alone_cpu = best_times(rounds, *client, library, listing, output=transcript)
        checked, checked_cpu = best_times(rounds, host, "--check", listing, transcript)
        one, one_cpu = best_times(rounds, host, "--check", listing, "--", *client, "{library}", "{calls}")
    ratio = one / (alone + checked)
    print("\nLinux, quellot-call --check LIST -- CLIENT with the ctypes client (conformance/replay_ctypes.py,"
          " exact library) on %d calls from --generate, against the client writing to a file and --check LIST"
          " FILE after it (each the best of %d runs; standard output to /dev/null)" % (calls, rounds))
    print("%-34s %9s %9s" % ("", "wall s", "CPU s"))
    print("%-34s %9.2f %9.2f" % ("client > FILE", alone, alone_cpu))
    print("%-34s %9.2f %9.2f" % ("--check LIST FILE", checked, checked_cpu))
    print("%-34s %9.2f %9.2f" % ("--check LIST -- CLIENT", one, one_cpu))
    print("one command / the two steps: %.2f x (target: at most %.1f x): %s (printed, not gated)"
          % (ratio, CLIENT_TIME_TARGET, "met" if ratio <= CLIENT_TIME_TARGET else "NOT MET"))


def stripped_size(strip, path):
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "stripped")
        subprocess.run([strip, "-o", out, path], check=True)
        return os.path.getsize(out)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--native", required=True)
    parser.add_argument("--windows")
    parser.add_argument("--calls", type=int, default=2000, help="N, for the probe and printf runs")
    parser.add_argument("--loads", type=int, default=20, help="N, for the load and unload runs")
    parser.add_argument("--timed-calls", type=int, default=200000, help="calls per round under Wine")
    parser.add_argument("--replay-calls", type=int, default=1000000, help="calls of the timed --replay lists")
    parser.add_argument("--rounds", type=int, default=3, help="timed --replay runs, the best is kept")
    parser.add_argument("--check-calls", type=int, default=1000000, help="calls of the generated --check list")
    args = parser.parse_args()
    bench = os.path.join(args.native, "bin", "probe_cost")

    print("Linux, instructions per call (valgrind --tool=callgrind; runs of %d and %d calls)"
          % (args.calls, 11 * args.calls))
    print("%-22s %12s %12s %8s" % ("probe", "probe", "printf", "ratio"))
    worst = 0.0
    printf_costs = {}
    for probe in PROBES:
        probe_cost = per_call(bench, args.calls, "probe", probe)
        printf_cost = printf_costs[probe] = per_call(bench, args.calls, "printf", probe)
        worst = max(worst, probe_cost / printf_cost)
        print("%-22s %12.1f %12.1f %8.4f" % (probe, probe_cost, printf_cost, probe_cost / printf_cost))
    print("highest ratio %.4f (target: at most %.3f): %s"
          % (worst, TARGET, "met" if worst <= TARGET else "NOT MET"))
    shapes_met = shape_rows(args.native, args.calls)
    replay_met = replay(args.native, printf_costs, args.calls, args.replay_calls, args.rounds)
    check_met = check_rows(args.native, args.check_calls, args.rounds)
    shape_check_rows(args.native, args.check_calls, args.rounds)
    client_row(args.native, args.check_calls, args.rounds)

    library = os.path.join(args.native, "bin", "libquellot.so.1")
    empty = os.path.join(args.native, "bin", "libquellot_empty.so")
    quellot_load = per_call(bench, args.loads, "load", library)
    empty_load = per_call(bench, args.loads, "load", empty)
    print("\nLinux, instructions per load and unload (runs of %d and %d)" % (args.loads, 11 * args.loads))
    print("%-22s %12.0f\n%-22s %12.0f\n%-22s %12.0f"
          % ("libquellot.so.1", quellot_load, "empty library", empty_load, "difference", quellot_load - empty_load))

    print("\nStripped sizes, bytes")
    print("%-22s %12d" % ("libquellot.so.1", stripped_size("strip", os.path.realpath(library))))
    if args.windows:
        dll = os.path.join(args.windows, "bin", "quellot_x64.dll")
        print("%-22s %12d" % ("quellot_x64.dll", stripped_size("x86_64-w64-mingw32-strip", dll)))

        # A file, not /dev/null: msvcrt.dll leaves a character device
        # unbuffered, and under Wine every unbuffered write is a server call.
        print("\nWindows under Wine, timed in-process with QueryPerformanceCounter (best of 5 rounds"
              " of %d calls; standard output to a file)" % args.timed_calls)
        sys.stdout.flush()
        with tempfile.TemporaryFile() as sink:
            done = subprocess.run([os.path.join(args.windows, "wine-run"),
                                   os.path.join(args.windows, "bin", "probe_cost.exe"), "timed",
                                   str(args.timed_calls)],
                                  stdout=sink, stderr=subprocess.PIPE, text=True, check=True)
        print(done.stderr.replace("\r", ""), end="")
    return 0 if worst <= TARGET and shapes_met and replay_met and check_met else 1


if __name__ == "__main__":
    if shutil.which("valgrind") is None:
        sys.exit("run_bench.py needs valgrind")
    sys.exit(main())
