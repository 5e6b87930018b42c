"""Conversions between arrays, Python lists and bytes, each beside the yardstick it is
held to, measured in the same run: an array's own copy, the standard library's making of
the same floats, bytes(memoryview(x)) of the same bytes, sum() and tk.array of the same list."""
import array

import tavelkin as tk
from bench import in_turns

M = 2_000_000


def cached(make, store={}):
    if make not in store:
        store[make] = make()
    return store[make]


def vector():
    return tk.random.Generator(5).random(M)


def matrix():
    return tk.reshape(tk.random.Generator(6).random(M), (1000, 2000))


def floats(n):
    return [float(i) * 0.5 for i in range(n)]


def ints(n):
    return [i * 7 - n for i in range(n)]


def rows(r, c):
    return [[float(i * c + j) for j in range(c)] for i in range(r)]


def against(label, fn, yardstick, what):
    """Times fn and its yardstick in turns, prints their ratio and returns fn."""
    mine, theirs = in_turns([fn, yardstick])
    print(f"# {label} takes {mine / theirs:.2f} x {what} ({theirs * 1e3:.2f} ms)")
    return fn


def array_of_array():
    a = cached(vector)
    return against("array(a) of 2M", lambda: tk.array(a), a.copy, "a.copy()")


def tolist():
    a = cached(vector)
    same = array.array("d", bytes(memoryview(a)))
    return against("a.tolist() of 2M", a.tolist, same.tolist, "array.array('d').tolist() of the same values")


def interface(n, call):
    def setup():
        a = tk.random.Generator(7).random(n)
        fn = lambda: call(a)
        fn.nbytes = 8 * n
        return against(f"the array interface's bytes of {n}", fn, lambda: bytes(memoryview(a)),
                        "bytes(memoryview(x))")
    return setup


def from_list(label, data):
    """tk.array of a list, beside sum() of the same values (one pass of the interpreter's
    own over the float objects)."""
    def setup():
        values = data()
        flat = [x for row in values for x in row] if isinstance(values[0], list) else values
        return against(f"tk.array of {label}", lambda: tk.array(values), lambda: sum(flat),
                       "sum() of the same values")
    return setup


def reader(label, fn, data):
    def setup():
        values = data()
        return against(label, lambda: fn(values), lambda: tk.array(values),
                        "tk.array of the same list")
    return setup


CASES = [
    ("array(a), a of 2M", M, "parallel_copy", array_of_array),
    ("a.copy(), a of 2M", M, "parallel_copy", lambda: cached(vector).copy),
    ("array(a.T), a of 1000 x 2000", M, "parallel_copy", lambda: (lambda a=cached(matrix).T: tk.array(a))),
    ("ndarray(a), a complex of 2M", M, "parallel_copy",
     lambda: (lambda a=tk.add(cached(vector), tk.ndarray(1j)): tk.ndarray(a))),
    ("tolist() of 2M", M, "streaming_read", tolist),
    ("__array_interface__ of 1M", 1_000_000, "parallel_copy", interface(1_000_000, lambda a: a.__array_interface__)),
    ("__array_interface__ of 10M", 10_000_000, "parallel_copy",
     interface(10_000_000, lambda a: a.__array_interface__)),
    ("array_interface(x, '<f8') of 10M", 10_000_000, "parallel_copy",
     interface(10_000_000, lambda a: tk.array_interface(a, "<f8"))),
    ("array_interface(x, '>i2') of 10M", 10_000_000, "parallel_copy",
     interface(10_000_000, lambda a: tk.array_interface(a, ">i2"))),
    ("bytes(memoryview(x)) of 10M", 10_000_000, "parallel_copy",
     lambda: (lambda a=tk.random.Generator(7).random(10_000_000): bytes(memoryview(a)))),
    ("array(list of 5M floats)", 5_000_000, "streaming_read", from_list("5M floats", lambda: floats(5_000_000))),
    ("array(5000 lists of 1000 floats)", 5_000_000, "streaming_read",
     from_list("5000 x 1000 floats", lambda: rows(5000, 1000))),
    ("build_array(1000 lists of 1000 floats)", 1_000_000, "streaming_read",
     reader("build_array of 1000 x 1000", tk.build_array, lambda: rows(1000, 1000))),
    ("build_array(list of 1M floats)", 1_000_000, "streaming_read",
     reader("build_array of 1M", tk.build_array, lambda: floats(1_000_000))),
    ("isum(list of 1M ints)", 1_000_000, "streaming_read", reader("isum of 1M", tk.isum, lambda: ints(1_000_000))),
    ("imax(list of 1M ints)", 1_000_000, "streaming_read", reader("imax of 1M", tk.imax, lambda: ints(1_000_000))),
    ("iscomplex_cpx(list of 1M complex)", 1_000_000, "streaming_read",
     lambda: (lambda v=[complex(i, i % 3) for i in range(1_000_000)]: tk.iscomplex_cpx(v))),
    ("iscomplex_cpx(list of 1M floats)", 1_000_000, "streaming_read",
     reader("iscomplex_cpx of 1M", tk.iscomplex_cpx, lambda: floats(1_000_000))),
]
