"""Construction, conversion back to Python and the cost of a minimal call."""
import tavelkin as tk


def from_list(n):
    data = [float(i) for i in range(n)]
    return lambda: tk.ndarray(data)


def nested_list(rows, cols):
    data = [[float(i * cols + j) for j in range(cols)] for i in range(rows)]
    return lambda: tk.ndarray(data)


def tolist(n):
    a = tk.ndarray([float(i) for i in range(n)])
    return a.tolist


def tolist_rows(rows, cols):
    a = tk.ndarray([[float(i * cols + j) for j in range(cols)] for i in range(rows)])
    return a.tolist


def items(n, keep):
    a = tk.ndarray([float(i) for i in range(n)])
    if keep:
        return lambda: list(a)

    def loop():
        for x in a:
            pass
    return loop


def scalar_sum(make):
    a = make()
    return a.sum


def attr_size():
    a = tk.ndarray([1.0, 2.0])
    return lambda: a.size


CASES = [
    ("ndarray(list of floats)", 1_000, None, lambda: from_list(1_000)),
    ("ndarray(list of floats)", 1_000_000, "streaming_read", lambda: from_list(1_000_000)),
    ("ndarray(1000 lists of 1000 floats)", 1_000_000, None, lambda: nested_list(1000, 1000)),
    ("tolist()", 1_000, None, lambda: tolist(1_000)),
    ("tolist()", 1_000_000, "streaming_read", lambda: tolist(1_000_000)),
    ("tolist() of 1000 rows of 1000", 1_000_000, "streaming_read", lambda: tolist_rows(1000, 1000)),
    ("ndarray(0.0)", 1, None, lambda: (lambda: tk.ndarray(0.0))),
    ("a.size", 1, None, attr_size),
    ("list(a)", 1_000_000, None, lambda: items(1_000_000, True)),
    ("for x in a: pass", 1_000_000, None, lambda: items(1_000_000, False)),
    ("a.sum() of 100 elements (0-d result)", 1, None, lambda: scalar_sum(lambda: tk.ndarray([1.0] * 100))),
    ("a.sum() of a 0-d array", 1, None, lambda: scalar_sum(lambda: tk.ndarray(2.5))),
]
