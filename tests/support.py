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
