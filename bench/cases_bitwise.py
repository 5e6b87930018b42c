"""Bitwise functions on two large arrays, against a parallel copy of the same bytes."""
import tavelkin as tk

N = 10_000_000


def two(name, n):
    a = tk.ndarray([float(i % 100_003) - 50_000.5 for i in range(n)])
    b = tk.ndarray([float(i % 67) for i in range(n)])
    fn = getattr(tk, name)
    return lambda: fn(a, b)


def one(name, n):
    a = tk.ndarray([float(i % 100_003) - 50_000.5 for i in range(n)])
    fn = getattr(tk, name)
    return lambda: fn(a)


CASES = [(f"{name}(a, b)", N, "parallel_copy", (lambda name=name: two(name, N)))
         for name in ("bitwise_and", "bitwise_or", "bitwise_xor", "left_shift", "right_shift")]
CASES += [("bitwise_not(a)", N, "parallel_copy", lambda: one("bitwise_not", N))]
