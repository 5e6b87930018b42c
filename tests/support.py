"""Helpers shared by the test modules."""
import math
import os
import re


def parallel_threshold(cost="CHEAP"):
    """The work size from which a cost class goes to the worker pool, read from the header
    that defines it, so that tests of both sides follow any retuning."""
    header = os.path.join(os.path.dirname(__file__), "..", "src", "core", "parallel.h")
    with open(header) as f:
        m = re.search(r"PARALLEL_FROM_%s = (\d+);" % cost, f.read())
    return int(m.group(1))


# The instruction-set levels the kernels are compiled for, each with the CPU flags (as
# /proc/cpuinfo names them) its code may use.
CPU_LEVELS = {
    "x86-64": (),
    "x86-64-v3": ("avx", "avx2", "bmi1", "bmi2", "f16c", "fma", "movbe", "popcnt", "sse4_2", "ssse3", "xsave"),
    "x86-64-v4": ("avx2", "bmi2", "fma", "avx512f", "avx512bw", "avx512cd", "avx512dq", "avx512vl"),
}


def cpu_levels():
    """The kernel levels this machine runs, lowest first (only the baseline off Linux x86-64)."""
    flags = set()
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("flags"):
                    flags = set(line.split(":", 1)[1].split())
                    break
    except OSError:
        pass
    return [level for level, need in CPU_LEVELS.items() if all(f in flags for f in need)]


def same(x, y):
    """Equal as floats, NaN equal to NaN, zeros of the same sign; lists and complex numbers element-wise."""
    if isinstance(x, list):
        return isinstance(y, list) and len(x) == len(y) and all(same(a, b) for a, b in zip(x, y))
    if isinstance(x, complex) or isinstance(y, complex):
        x, y = complex(x), complex(y)
        return same(x.real, y.real) and same(x.imag, y.imag)
    if math.isnan(x):
        return math.isnan(y)
    return x == y and math.copysign(1, x) == math.copysign(1, y)


def run_in_threads(work, count=4):
    """Runs work() on `count` threads at once; returns the exceptions they raised."""
    import threading

    errors = []

    def guarded():
        try:
            work()
        except Exception as e:  # reported to the caller
            errors.append(e)

    threads = [threading.Thread(target=guarded) for _ in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return errors
