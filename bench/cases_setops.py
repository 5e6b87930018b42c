"""Unique values, set functions, membership, partition, lexsort and sorted search."""
import random

import tavelkin as tk

_cache = {}


def data(n, seed=0, spread=None):
    key = (n, seed, spread)
    if key not in _cache:
        rng = random.Random(n * 7 + seed)
        if spread is None:
            _cache[key] = tk.ndarray([rng.random() for _ in range(n)])
        else:
            _cache[key] = tk.ndarray([float(rng.randrange(spread)) for _ in range(n)])
    return _cache[key]


def call(make, fn):
    def setup():
        args = make()
        return lambda: fn(*args)
    return setup


def searches(n):
    def setup():
        a = data(n).sort()
        qs = [random.Random(1).random() for _ in range(n)]
        search = tk.searchsorted
        return lambda: [search(a, q) for q in qs]
    return setup


M = 1_000_000
CASES = [
    # unique sorts by bit pattern (radix): compare with a comparison sort of as many doubles
    ("unique 1-D random", M, "comparison_sort", call(lambda: (data(M),), tk.unique)),
    ("unique_full 1-D random (all outputs)", M, "comparison_sort",
     call(lambda: (data(M),), lambda a: tk.unique_full(a, True, True, True))),
    ("unique_all_rs 1-D random", M, "comparison_sort", call(lambda: (data(M),), tk.unique_all_rs)),
    ("union1d 1M and 1M", 2 * M, None, call(lambda: (data(M), data(M, 1)), tk.union1d)),
    ("isin 1M against 100k", M, None, call(lambda: (data(M), data(100_000, 2)), tk.isin)),
    ("searchsorted 1M queries into 1M sorted", M, None, searches(M)),
    ("lexsort two keys of 1M", M, "comparison_sort",
     call(lambda: ([data(M, 3, 1000), data(M, 4, 1000)],), tk.lexsort)),
    ("partition 1M, kth middle", M, None, call(lambda: (data(M), [M // 2]), tk.partition)),
    ("argpartition 1M random, kth middle", M, None, call(lambda: (data(M), [M // 2]), tk.argpartition)),
    ("argpartition 1M of 3 values, kth middle", M, None,
     call(lambda: (data(M, 5, 3), [M // 2]), tk.argpartition)),
    ("partition 1000x1000 axis 0, kth 10", M, None,
     call(lambda: (data(M).reshape((1000, 1000)), [10], 0), tk.partition)),
    ("unique_axis 100000x4 rows of 0/1", 400_000, None,
     call(lambda: (data(400_000, 6, 2).reshape((100_000, 4)), 0), tk.unique_axis)),
]
