"""Two-operand element-wise operations: the engine's paths and the arithmetic functions."""
import tavelkin as tk


def arrays(n, *more):
    a = tk.ndarray([float(i % 1000) + 0.5 for i in range(n)])
    b = tk.ndarray([float(i % 777) + 1.5 for i in range(n)])
    return a, b


def two(fn, n):
    a, b = arrays(n)
    return lambda: fn(a, b)


def scalar_first(fn, n):
    a, _ = arrays(n)
    s = tk.ndarray(2.5)
    return lambda: fn(s, a)


def row_over_matrix(fn, rows, cols):
    m = tk.ndarray([[float(i * cols + j) for j in range(cols)] for i in range(rows)])
    r = tk.ndarray([float(j) for j in range(cols)])
    return lambda: fn(m, r)


def same_shape_matrix(fn, rows, cols):
    m = tk.ndarray([[float(i * cols + j) for j in range(cols)] for i in range(rows)])
    m2 = tk.ndarray([[float(j) for j in range(cols)] for _ in range(rows)])
    return lambda: fn(m, m2)


def complex_pair(fn, n):
    a = tk.ndarray([complex(i % 100, 1) for i in range(n)])
    b = tk.ndarray([complex(1, i % 50) for i in range(n)])
    return lambda: fn(a, b)


CASES = [
    ("add(a, b)", 10, None, lambda: two(tk.add, 10)),
    ("add(a, b)", 1_000, None, lambda: two(tk.add, 1_000)),
    ("add(a, b)", 32_768, None, lambda: two(tk.add, 32_768)),
    ("add(a, b)", 100_000, None, lambda: two(tk.add, 100_000)),
    ("add(a, b) sequential", 262_143, "parallel_copy", lambda: two(tk.add, 262_143)),
    ("add(a, b) parallel", 262_144, "parallel_copy", lambda: two(tk.add, 262_144)),
    ("add(a, b)", 1_000_000, "parallel_copy", lambda: two(tk.add, 1_000_000)),
    ("add(a, b)", 10_000_000, "parallel_copy", lambda: two(tk.add, 10_000_000)),
    ("add(0-d, a)", 10_000_000, "parallel_copy", lambda: scalar_first(tk.add, 10_000_000)),
    ("add(1000x1000, 1000) broadcast", 1_000_000, "parallel_copy", lambda: row_over_matrix(tk.add, 1000, 1000)),
    ("add(1000x1000, 1000x1000) same shape", 1_000_000, "parallel_copy", lambda: same_shape_matrix(tk.add, 1000, 1000)),
    ("divide(a, b)", 10_000_000, "parallel_copy", lambda: two(tk.divide, 10_000_000)),
    ("power(a, b)", 1_000_000, "parallel_copy", lambda: two(tk.power, 1_000_000)),
    ("mod_(a, b)", 1_000_000, "parallel_copy", lambda: two(tk.mod_, 1_000_000)),
    ("gcd(a, b)", 1_000_000, "parallel_copy", lambda: two(tk.gcd, 1_000_000)),
    ("multiply(complex, complex) sequential", 1_000_000, "parallel_copy", lambda: complex_pair(tk.multiply, 1_000_000)),
]
