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


def drawn_indices(n):
    return cached(("drawn", n), lambda: tk.random.Generator(n).integers(0, n, size=n))


def in_order(n):
    return cached(("in_order", n), lambda: tk.arange(0.0, float(n)))


def put_case(n, indices, values_len):
    def setup():
        a = tk.zeros(n)
        idx = indices(n)
        values = tk.ones(values_len if values_len else n)
        return lambda: a.put(idx, values)
    return setup


def case(make, fn):
    def setup():
        args = make()
        return lambda: fn(*args)
    return setup


M = 1_000_000
ELEMENT = [  # single elements in a loop of calls, beside the cheapest calls of the module
    ("add(b, c) of one element each (floor)", 1, None,
     case(lambda: (tk.ones(1), tk.ones(1)), lambda b, c: tk.add(b, c))),
    ("x.size (floor)", 1, None, case(lambda: (flat(1000),), lambda x: x.size)),
    ("getitem_multi(A, (i, j)) 1000x1000", 1, None,
     case(lambda: (square(1000),), lambda a: tk.getitem_multi(a, (3, 4), (1000, 1000)))),
    ("setitem_multi(A, (i, j), 2.0) 1000x1000", 1, None,
     case(lambda: (square(1000).copy(),), lambda a: tk.setitem_multi(a, (3, 4), (1000, 1000), 2.0))),
    ("x.item(k)", 1, None, case(lambda: (flat(1000),), lambda x: x.item(7))),
    ("A.item(i, j) 1000x1000", 1, None, case(lambda: (square(1000),), lambda a: a.item(3, 4))),
]
# put with as many values as indices, at random (written in order, one at a time: against a
# gather at random positions) and in order (split: against a parallel copy), on both sides
# of the last level cache and of the C allocator's reuse (32 MiB); and with one value.
PUT = [("a.put(idx, values) random idx", n, "sequential_gather", put_case(n, drawn_indices, 0))
       for n in (M, 4 * M, 6 * M, 10 * M)]
PUT += [("a.put(idx, values) idx in order", n, "parallel_copy", put_case(n, in_order, 0)) for n in (4 * M, 10 * M)]
PUT += [("a.put(idx, one value) random idx", 10 * M, "sequential_gather", put_case(10 * M, drawn_indices, 1))]
CASES = ELEMENT + PUT + [
    ("tuple_getitem(A, [(0, 1000, 2), (0, 1000, 1)])", 500 * 1000, "parallel_copy",
     case(lambda: (square(1000),), lambda a: tk.tuple_getitem(a, [(0, 1000, 2), (0, 1000, 1)]))),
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
