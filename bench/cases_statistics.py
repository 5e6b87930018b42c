"""Order statistics, binning, differences and covariances.

The median of a million values is found by selection: compare its line with the
full sort of the same values right below it (the selection should be several times
faster)."""
import random

import tavelkin as tk

_cache = {}


def data(key, make):
    if key not in _cache:
        _cache[key] = make()
    return _cache[key]


def uniform(n):
    return data(("u", n), lambda: tk.ndarray([random.Random(n).random() for _ in range(n)]))


def gauss(n):
    return data(("g", n), lambda: tk.ndarray([random.Random(n).gauss(0, 1) for _ in range(n)]))


def integers(n, top):
    return data(("i", n, top), lambda: tk.ndarray([float(random.Random(n).randrange(top)) for _ in range(n)]))


def square(rows, cols):
    return data(("s", rows, cols), lambda: uniform(rows * cols).reshape((rows, cols)))


def call(make, fn):
    def setup():
        a = make()
        return lambda: fn(a)
    return setup


N = 10_000_000
M = 1_000_000
EDGES = 100
CASES = [
    ("median(a) 1-D", M, None, call(lambda: uniform(M), tk.median)),
    ("a.sort() 1-D, same values as the median", M, None, call(lambda: uniform(M), lambda a: a.sort())),
    ("percentile(a, 37) 1-D", M, None, call(lambda: uniform(M), lambda a: tk.percentile(a, 37))),
    ("median(a, axis=0) 1000x1000", M, None, call(lambda: square(1000, 1000), lambda a: tk.median(a, 0))),
    ("median(a, axis=1) 1000x1000", M, None, call(lambda: square(1000, 1000), lambda a: tk.median(a, 1))),
    ("histogram(a, 100)", N, "streaming_read", call(lambda: gauss(N), lambda a: tk.histogram(a, 100))),
    ("bincount(a) 1000 values", N, "streaming_read", call(lambda: integers(N, 1000), tk.bincount)),
    ("digitize(a, 100 edges)", N, "parallel_copy",
     call(lambda: gauss(N), lambda a: tk.digitize(a, uniform(EDGES)))),
    ("average(a, axis=1) 1000x1000", M, "streaming_read", call(lambda: square(1000, 1000), lambda a: tk.average(a, 1))),
    ("diff(a, axis=0) 1000x1000", M, "parallel_copy", call(lambda: square(1000, 1000), lambda a: tk.diff(a, axis=0))),
    ("cov(a) 200x1000", 200 * 1000, None, call(lambda: square(200, 1000), tk.cov)),
    # far from unit scale: deviations and products in double-double
    ("cov(a) 200x1000 at 2^1000", 200 * 1000, None,
     call(lambda: square(200, 1000) * 2.0 ** 1000, tk.cov)),
]
