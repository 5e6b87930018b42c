"""Two-operand math functions on the engine, the special functions and convolution."""
import tavelkin as tk


def arrays(n):
    a = tk.ndarray([float(i % 1000) - 499.5 for i in range(n)])
    b = tk.ndarray([float(i % 777) * 0.25 - 90.0 for i in range(n)])
    return a, b


def two(fn, n):
    a, b = arrays(n)
    return lambda: fn(a, b)


def one(fn, n):
    a, _ = arrays(n)
    return lambda: fn(a)


def interp_case(n, samples):
    x = tk.ndarray([float(i % 10007) * 0.1 for i in range(n)])
    xp = tk.ndarray([float(i) for i in range(samples)])
    fp = tk.ndarray([float(i * i % 97) for i in range(samples)])
    return lambda: tk.interp(x, xp, fp)


def convolve_case(n, m, mode="full"):
    a = tk.ndarray([float(i % 101) * 0.5 for i in range(n)])
    v = tk.ndarray([float(j % 13) - 6.0 for j in range(m)])
    return lambda: tk.convolve(a, v, mode)


CASES = [
    ("hypot(a, b)", 1_000_000, "parallel_copy", lambda: two(tk.hypot, 1_000_000)),
    ("hypot(a, b)", 10_000_000, "parallel_copy", lambda: two(tk.hypot, 10_000_000)),
    ("arctan2(a, b)", 10_000_000, "parallel_copy", lambda: two(tk.arctan2, 10_000_000)),
    ("copysign(a, b)", 10_000_000, "parallel_copy", lambda: two(tk.copysign, 10_000_000)),
    ("nextafter(a, b)", 10_000_000, "parallel_copy", lambda: two(tk.nextafter, 10_000_000)),
    ("ldexp(a, b)", 10_000_000, "parallel_copy", lambda: two(tk.ldexp, 10_000_000)),
    ("i0(a)", 1_000_000, "parallel_copy", lambda: one(tk.i0, 1_000_000)),
    ("interp(x, 1000 samples)", 1_000_000, "parallel_copy", lambda: interp_case(1_000_000, 1000)),
    ("frexp(a)", 1_000_000, "parallel_copy", lambda: one(tk.frexp, 1_000_000)),
    # elements = multiply-adds
    ("convolve(1000, 100)", 100_000, None, lambda: convolve_case(1000, 100)),
    ("convolve(100000, 1000)", 100_000_000, None, lambda: convolve_case(100_000, 1000)),
    ("convolve(100000, 1000) valid", 100_000_000, None, lambda: convolve_case(100_000, 1000, "valid")),
    ("convolve(1000, 100000)", 100_000_000, None, lambda: convolve_case(1000, 100_000)),
]
