"""Benchmarks of tavelkin: times operations at several sizes and prints a table.

Each operation is compared with the matching limit of this machine measured in the
same run by the native probe `machine_limits` (a parallel copy or fill into fresh
memory, a single-threaded streaming read), so the ratios compare across machines.

    PYTHONPATH=build python bench/bench.py [filter]

The kernels run at the CPU level the library picks, the highest this machine has; to time a
lower one, set it for the run, as for any program of the library:

    TAVELKIN_CPU_LEVEL=x86-64-v3 PYTHONPATH=build python bench/bench.py "linalg."

Cases live in bench/cases_*.py: each module defines CASES, a list of
(name, elements, limit, setup) where setup() returns a zero-argument callable to
time (with an attribute `nbytes`, the bytes it reads or writes, for a rate in MB/s) and
limit is one of "parallel_copy", "parallel_fill", "streaming_read",
"comparison_sort", "sequential_gather", "sequential_mask", a reference computation of
the probe ("dgemm" of two n x n matrices with elements = n*n, "radix2_fft" of the next
power of two) or None.
"""
import glob
import importlib.util
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.environ.get("TAVELKIN_BUILD", os.path.join(HERE, "..", "build"))


def median_time(fn, min_time=0.2, max_reps=2001):
    fn()  # warm up
    times = []
    start = time.perf_counter()
    inner = 1
    t0 = time.perf_counter()
    fn()
    once = time.perf_counter() - t0
    if once < 1e-4:
        inner = max(1, int(1e-4 / max(once, 1e-8)))
    while len(times) < max_reps and (time.perf_counter() - start < min_time or len(times) < 5):
        t0 = time.perf_counter()
        for _ in range(inner):
            fn()
        times.append((time.perf_counter() - t0) / inner)
    times.sort()
    return times[len(times) // 2]


def in_turns(fns, rounds=5):
    """The median time of each of fns, timed in turns in this run, so that a busy moment of
    the machine weighs on all of them alike."""
    times = [[] for _ in fns]
    for _ in range(rounds):
        for spent, fn in zip(times, fns):
            start = time.perf_counter()
            fn()
            spent.append(time.perf_counter() - start)
    return [sorted(spent)[len(spent) // 2] for spent in times]


PROBES = {"dgemm": lambda n: f"dgemm:{int(round(n ** 0.5))}", "radix2_fft": lambda n: f"radix2_fft:{n}"}


def machine_limits(requests):
    exe = os.path.join(BUILD, "machine_limits")
    sizes = sorted({n for limit, n in requests if limit not in PROBES})
    probes = sorted({PROBES[limit](n) for limit, n in requests if limit in PROBES})
    out = subprocess.run([exe] + [str(s) for s in sizes] + probes, capture_output=True, text=True, check=True).stdout
    limits = {}
    for line in out.splitlines():
        name, n, secs = line.split()
        limits[(name, int(n))] = float(secs)
    return limits


def load_cases():
    cases = []
    for path in sorted(glob.glob(os.path.join(HERE, "cases_*.py"))):
        spec = importlib.util.spec_from_file_location(os.path.basename(path)[:-3], path)
        mod = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(mod)
        cases.extend(mod.CASES)
    return cases


def fmt_time(t):
    if t < 1e-6:
        return f"{t * 1e9:8.1f} ns"
    if t < 1e-3:
        return f"{t * 1e6:8.2f} us"
    return f"{t * 1e3:8.2f} ms"


def main():
    flt = sys.argv[1] if len(sys.argv) > 1 else ""
    cases = [c for c in load_cases() if flt in c[0]]
    requests = {(limit, n) for (_, n, limit, _) in cases if limit}
    limits = machine_limits(requests) if requests else {}
    print(f"{'operation':44} {'elements':>10} {'time':>11} {'per elem':>10} {'limit':>11} {'ratio':>6}")
    for name, n, limit, setup in cases:
        fn = setup()
        t = median_time(fn)
        per = f"{t / n * 1e9:7.2f} ns" if n else ""
        # A case that reads or writes bytes gives their count to its callable as `nbytes`.
        rate = f"  {fn.nbytes / t / 1e6:.0f} MB/s" if hasattr(fn, "nbytes") else ""
        if limit:
            lt = limits[(limit, n)]
            print(f"{name:44} {n:>10} {fmt_time(t)} {per:>10} {fmt_time(lt)} {t / lt:6.2f}  ({limit}){rate}")
        else:
            print(f"{name:44} {n:>10} {fmt_time(t)} {per:>10}{rate}")


if __name__ == "__main__":
    main()
