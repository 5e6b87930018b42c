"""The class's operators with a number and with an array operand."""
import tavelkin as tk


def array(n, base=0.5):
    return tk.ndarray([float(i % 1000) + base for i in range(n)])


def plus_number(n):
    a = array(n)
    return lambda: a + 1.5


def plus_array(n):
    a, b = array(n), array(n, 1.5)
    return lambda: a + b


def less_number(n):
    a = array(n)
    return lambda: a < 500.0


def complex_plus(n):
    a = tk.ndarray([complex(i % 100, 1) for i in range(n)])
    return lambda: a + 1.5


CASES = [
    ("a + 1.5", 10, None, lambda: plus_number(10)),
    ("a + b", 10, None, lambda: plus_array(10)),
    ("a < 500.0", 10, None, lambda: less_number(10)),
    ("a + 1.5", 1_000_000, "parallel_copy", lambda: plus_number(1_000_000)),
    ("a + 1.5", 10_000_000, "parallel_copy", lambda: plus_number(10_000_000)),
    ("a + b", 10_000_000, "parallel_copy", lambda: plus_array(10_000_000)),
    ("a < 500.0", 10_000_000, "parallel_copy", lambda: less_number(10_000_000)),
    ("complex a + 1.5 (sequential)", 1_000_000, "parallel_copy", lambda: complex_plus(1_000_000)),
]
