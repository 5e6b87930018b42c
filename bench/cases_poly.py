"""Polynomials: sums, differences, derivatives and integrals of long coefficient vectors
(a copy of the result's size is their floor), products, values and fits."""
import tavelkin as tk

_cache = {}


def values(n, phase=0.0):
    key = (n, phase)
    if key not in _cache:
        _cache[key] = tk.sin(tk.arange(0, n) * 0.37 + phase)
    return _cache[key]


def call(fn, *sizes):
    def setup():
        args = [values(n, 0.5 * k) for k, n in enumerate(sizes)]
        return lambda: fn(*args)
    return setup


N = 10_000_000
CASES = [
    ("polyadd(a, b)", N, "parallel_copy", call(tk.polyadd, N, N)),
    ("polyadd(a, b) b shorter by 3", N, "parallel_copy", call(tk.polyadd, N, N - 3)),
    ("polysub(a, b)", N, "parallel_copy", call(tk.polysub, N, N)),
    ("polyder_rs(c)", N, "parallel_copy", call(tk.polyder_rs, N)),
    ("polyder_rs(c, 2)", N, "parallel_copy", call(lambda c: tk.polyder_rs(c, 2), N)),
    ("polyint_rs(c)", N, "parallel_copy", call(tk.polyint_rs, N)),
    ("polyint_rs(c, 3, 1.0)", N, "parallel_copy", call(lambda c: tk.polyint_rs(c, 3, 1.0), N)),
    ("polymul(a, b) 30000 x 30000, per product", 900_000_000, None, call(tk.polymul, 30_000, 30_000)),
    ("polymul(a, b) 1M x 10, per product", 10_000_000, None, call(tk.polymul, 1_000_000, 10)),
    ("polyval_rs(6 coefficients, x)", N, "parallel_copy", call(tk.polyval_rs, 6, N)),
    ("polyval_rs(1M coefficients, one point)", 1_000_000, None, call(tk.polyval_rs, 1_000_000, 1)),
    ("polyfit_rs(x, y, 5), per point", 4_000_000, "streaming_read",
     call(lambda x, y: tk.polyfit_rs(x, y, 5), 4_000_000, 4_000_000)),
]
