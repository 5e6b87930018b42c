"""Item access, slicing, masks and gathers."""
import random

import tavelkin as tk

_cache = {}


def cached(key, make):
    if key not in _cache:
        _cache[key] = make()
    return _cache[key]


def flat(n):
    return cached(("flat", n), lambda: tk.ndarray([float(i) for i in range(n)]))


def half_mask(n):
    rng = random.Random(n)
    return cached(("mask", n), lambda: tk.ndarray([float(rng.random() < 0.5) for _ in range(n)]))


def random_indices(n):
    rng = random.Random(n + 1)
    return cached(("idx", n), lambda: tk.ndarray([float(rng.randrange(n)) for _ in range(n)]))


def square(n):
    return cached(("square", n), lambda: tk.ndarray([float(i) for i in range(n * n)]).reshape([n, n]))


def case(make, fn):
    def setup():
        args = make()
        return lambda: fn(*args)
    return setup


M = 1_000_000
CASES = [
    ("a[mask]", M, "sequential_mask", case(lambda: (flat(M), half_mask(M)), lambda a, m: a[m])),
    ("masked_select(a, mask, 1)", M, "sequential_mask",
     case(lambda: (flat(M), half_mask(M)), lambda a, m: tk.masked_select(a, m, 1))),
    ("getitem_multi(a, (idx,)) gather", M, "sequential_gather",
     case(lambda: (flat(M), random_indices(M)), lambda a, i: tk.getitem_multi(a, (i,), (M,)))),
    ("a.__getitem_slice__(10:-10) 1000x1000", 980 * 1000, "parallel_copy",
     case(lambda: (square(1000),), lambda a: a.__getitem_slice__(slice(10, -10)))),
    ("getitem_multi(a, (10:-10, 10:-10)) 1000x1000", 980 * 980, "parallel_copy",
     case(lambda: (square(1000),), lambda a: tk.getitem_multi(a, (slice(10, -10), slice(10, -10)), (1000, 1000)))),
    ("a[500] 1000x1000", 1000, None, case(lambda: (square(1000),), lambda a: a[500])),
    ("a[7] 1-D", 1, None, case(lambda: (flat(M),), lambda a: a[7])),
    ("getitem_scalar(a, [3, 4])", 1, None, case(lambda: (square(1000),), lambda a: tk.getitem_scalar(a, [3, 4]))),
    ("setitem_multi(a, (idx,), 1.0)", M, "sequential_gather",
     case(lambda: (flat(M).copy(), random_indices(M)), lambda a, i: tk.setitem_multi(a, (i,), (M,), 1.0))),
]
