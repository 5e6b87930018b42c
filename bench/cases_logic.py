"""Comparison and logic: element-wise pairs against a parallel copy, whole-array answers against a streaming read."""
import tavelkin as tk

N = 10_000_000


def arrays(n):
    a = tk.ndarray([float(i % 1000) + 0.5 for i in range(n)])
    b = tk.ndarray([float(i % 777) + 1.5 for i in range(n)])
    return a, b


def two(fn, n):
    a, b = arrays(n)
    return lambda: fn(a, b)


def whole(fn, n, differ_at=None):
    a = tk.ndarray([float(i % 1000) + 0.5 for i in range(n)])
    xs = [float(i % 1000) + 0.5 for i in range(n)]
    if differ_at is not None:
        xs[differ_at] += 1.0
    b = tk.ndarray(xs)
    return lambda: fn(a, b)


CASES = [
    ("less(a, b)", N, "parallel_copy", lambda: two(tk.less, N)),
    ("equal(a, b)", N, "parallel_copy", lambda: two(tk.equal, N)),
    ("maximum(a, b)", N, "parallel_copy", lambda: two(tk.maximum, N)),
    ("isclose(a, b)", N, "parallel_copy", lambda: two(tk.isclose, N)),
    ("allclose(a, a') full walk", N, "streaming_read", lambda: whole(lambda a, b: tk.allclose(a, b, 1e-5, 1e-8), N)),
    ("allclose(a, b) differing first", N, None, lambda: whole(lambda a, b: tk.allclose(a, b, 0.0, 0.0), N, 0)),
    ("array_equal(a, a') full walk", N, "streaming_read", lambda: whole(tk.array_equal, N)),
    ("array_equal(a, b) differing first", N, None, lambda: whole(tk.array_equal, N, 0)),
]
