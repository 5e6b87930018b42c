"""Selection by condition and the nonzero family."""
import random

import tavelkin as tk

_cache = {}


def cached(key, make):
    if key not in _cache:
        _cache[key] = make()
    return _cache[key]


def values(n):
    rng = random.Random(n)
    return cached(("v", n), lambda: tk.ndarray([rng.random() for _ in range(n)]))


def condition(n):
    rng = random.Random(n + 7)
    return cached(("c", n), lambda: tk.ndarray([float(rng.random() < 0.5) for _ in range(n)]))


def case(make, fn):
    def setup():
        args = make()
        return lambda: fn(*args)
    return setup


N = 10_000_000
CASES = [
    ("where(c, x, y)", N, "parallel_copy", case(lambda: (condition(N), values(N), values(N)), tk.where)),
    ("count_nonzero(a)", N, "parallel_copy", case(lambda: (condition(N),), tk.count_nonzero)),
    ("flatnonzero(a)", N, "parallel_copy", case(lambda: (condition(N),), tk.flatnonzero)),
    ("nonzero_arrs(a)", N, "parallel_copy", case(lambda: (condition(N),), tk.nonzero_arrs)),
    ("extract(c, a)", N, "parallel_copy", case(lambda: (condition(N), values(N)), tk.extract)),
    ("where(c) 1-D", N, "parallel_copy", case(lambda: (condition(N),), tk.where)),
]
