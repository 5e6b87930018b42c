"""Array creation: fills, ranges and conversion of nested Python data."""
import tavelkin as tk

N = 10_000_000


def nested(rows, cols):
    data = [[float(i * cols + j) for j in range(cols)] for i in range(rows)]
    return lambda: tk.array(data)


def nested_kinds(rows, cols):
    data = [[float(i * cols + j) for j in range(cols)] for i in range(rows)]
    return lambda: tk.build_array(data)


CASES = [
    ("zeros", 1_000, None, lambda: (lambda: tk.zeros(1_000))),
    ("zeros", N, "parallel_fill", lambda: (lambda: tk.zeros(N))),
    ("ones", 1_000, None, lambda: (lambda: tk.ones(1_000))),
    ("ones", N, "parallel_fill", lambda: (lambda: tk.ones(N))),
    ("full", N, "parallel_fill", lambda: (lambda: tk.full(N, 2.5))),
    ("eye(3000)", 9_000_000, "parallel_fill", lambda: (lambda: tk.eye(3000))),
    ("arange", 1_000, None, lambda: (lambda: tk.arange(0, 1_000))),
    ("arange", N, "parallel_fill", lambda: (lambda: tk.arange(0, N * 0.5, 0.5))),
    ("linspace", 1_000, None, lambda: (lambda: tk.linspace(0, 1, 1_000))),
    ("linspace", N, "parallel_fill", lambda: (lambda: tk.linspace(0, 1, N))),
    ("geomspace", N, "parallel_fill", lambda: (lambda: tk.geomspace(1, 2, N))),
    ("array(1000 lists of 1000 floats)", 1_000_000, None, lambda: nested(1000, 1000)),
    ("build_array(1000 lists of 1000 floats)", 1_000_000, None, lambda: nested_kinds(1000, 1000)),
    ("meshgrid(1000, 1000)", 2_000_000, "parallel_fill",
     lambda: (lambda x=tk.arange(0, 1000): tk.meshgrid(x, x))),
]
