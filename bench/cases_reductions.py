"""Reductions, cumulative sums and sorting along an axis."""
import random

import tavelkin as tk

_cache = {}


def flat(n):
    if n not in _cache:
        rng = random.Random(n)
        _cache[n] = tk.ndarray([rng.random() for _ in range(n)])
    return _cache[n]


def square(rows, cols):
    key = (rows, cols)
    if key not in _cache:
        rng = random.Random(rows * cols + 1)
        _cache[key] = tk.ndarray([[rng.random() for _ in range(cols)] for _ in range(rows)])
    return _cache[key]


# Far from unit scale (the squares leave the range): deviations are taken again at unit
# scale, in double-double.
FAR = 2.0 ** 1000


def call(make, fn):
    def setup():
        a = make()
        return lambda: fn(a)
    return setup


N = 10_000_000
M = 1_000_000
CASES = [
    ("a.sum()", N, "streaming_read", call(lambda: flat(N), lambda a: a.sum())),
    ("a.mean()", N, "streaming_read", call(lambda: flat(N), lambda a: a.mean())),
    ("sum(a)", N, "streaming_read", call(lambda: flat(N), tk.sum)),
    ("a.max()", N, "streaming_read", call(lambda: flat(N), lambda a: a.max())),
    ("a.std()", N, "streaming_read", call(lambda: flat(N), lambda a: a.std())),
    ("a.sum() 1000x1000", M, "streaming_read", call(lambda: square(1000, 1000), lambda a: a.sum())),
    ("a.sum(axis=0) 1000x1000", M, "streaming_read", call(lambda: square(1000, 1000), lambda a: a.sum(0))),
    ("a.sum(axis=1) 1000x1000", M, "streaming_read", call(lambda: square(1000, 1000), lambda a: a.sum(1))),
    ("a.std(axis=0) 1000x1000", M, "streaming_read", call(lambda: square(1000, 1000), lambda a: a.std(0))),
    ("a.std() at 2^1000", N, "streaming_read", call(lambda: flat(N) * FAR, lambda a: a.std())),
    ("a.std(axis=0) 1000x1000 at 2^1000", M, "streaming_read",
     call(lambda: square(1000, 1000) * FAR, lambda a: a.std(0))),
    ("a.cumsum()", N, "parallel_copy", call(lambda: flat(N), lambda a: a.cumsum())),
    ("a.cumsum(axis=0) 1000x1000", M, "parallel_copy", call(lambda: square(1000, 1000), lambda a: a.cumsum(0))),
    ("a.cumsum(axis=1) 1000x1000", M, "parallel_copy", call(lambda: square(1000, 1000), lambda a: a.cumsum(1))),
    ("a.sort() 1-D", M, None, call(lambda: flat(M), lambda a: a.sort())),
    ("a.argsort() 1-D", M, None, call(lambda: flat(M), lambda a: a.argsort())),
    ("a.sort(axis=0) 1000x1000", M, None, call(lambda: square(1000, 1000), lambda a: a.sort(0))),
    ("a.sort(axis=1) 1000x1000", M, None, call(lambda: square(1000, 1000), lambda a: a.sort(1))),
    ("a.argsort(axis=0) 1000x1000", M, None, call(lambda: square(1000, 1000), lambda a: a.argsort(0))),
    ("a.argsort(axis=1) 1000x1000", M, None, call(lambda: square(1000, 1000), lambda a: a.argsort(1))),
    ("a.sum() small", 100, None, call(lambda: flat(100), lambda a: a.sum())),
    ("a.sort() small", 100, None, call(lambda: flat(100), lambda a: a.sort())),
]
