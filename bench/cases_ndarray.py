"""Element-wise methods, transposition and the element-rearranging methods of ndarray."""
import tavelkin as tk

N = 10_000_000


def big(n=N):
    return tk.ndarray([float(i % 1000) - 500.25 for i in range(n)])


def square(side):
    return big(side * side).reshape((side, side))


def method(name, *args):
    def setup():
        a = big()
        f = getattr(a, name)
        return lambda: f(*args)
    return setup


def on(make, fn):
    def setup():
        a = make()
        return lambda: fn(a)
    return setup


CASES = [
    ("a.copy()", N, "parallel_copy", method("copy")),
    ("a.astype('float64')", N, "parallel_copy", method("astype", "float64")),
    ("a.astype('int')", N, "parallel_copy", method("astype", "int")),
    ("a.clip(-100, 100)", N, "parallel_copy", method("clip", -100.0, 100.0)),
    ("abs(a)", N, "parallel_copy", on(big, abs)),
    ("-a", N, "parallel_copy", on(big, lambda a: -a)),
    ("a.__round__(None)", N, "parallel_copy", method("__round__", None)),
    ("a.T (4000x4000)", 16_000_000, "parallel_copy", on(lambda: square(4000), lambda a: a.T)),
    ("a.T.T (4000x4000, column-major source)", 16_000_000, "parallel_copy",
     on(lambda: square(4000).T, lambda a: a.T)),
    ("a.flatten() (4000x4000 transposed)", 16_000_000, "parallel_copy",
     on(lambda: square(4000).T, lambda a: a.flatten())),
    ("a.reshape(-1)", N, "parallel_copy", method("reshape", -1)),
    ("a.fill(1.0)", N, "parallel_fill", method("fill", 1.0)),
    ("a.copy()", 1_000, None, lambda: (lambda a: a.copy)(big(1_000))),
    ("-a", 1_000, None, on(lambda: big(1_000), lambda a: -a)),
]
