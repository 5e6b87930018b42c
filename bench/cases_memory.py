"""Results of every size in a steady loop: element-wise results from 1,000 to 100,000,000
elements, so that a cliff in the time per element (fresh pages, the pool's threshold)
shows as a jump between neighbouring sizes. Compared with a parallel copy of the same
bytes into memory that is already faulted in (the probe's second and later rounds)."""
import tavelkin as tk

SIZES = [1_000, 10_000, 100_000, 262_143, 262_144, 500_000, 1_000_000, 2_000_000, 5_000_000,
         10_000_000, 30_000_000, 100_000_000]


def operands(n):
    a = tk.arange(0.5, n + 0.5)
    b = tk.arange(1.5, n + 1.5)
    return a, b


def case(fn):
    def setup(n):
        a, b = operands(n)
        return lambda: fn(a, b)
    return setup


OPS = [
    ("loop add", case(tk.add)),
    ("loop multiply", case(tk.multiply)),
    ("loop copy", case(lambda a, b: a.copy())),
    ("loop a + 1.5", case(lambda a, b: a + 1.5)),
]

CASES = [(f"{name} n={n}", n, "parallel_copy", (lambda s=setup, n=n: s(n))) for name, setup in OPS for n in SIZES]


def outer_product():
    row = tk.arange(0.0, 1000.0)
    col = tk.arange(0.0, 1000.0).reshape((1000, 1))
    m = tk.arange(0.0, 1_000_000.0).reshape((1000, 1000))
    return [
        ("(1000,) * (1000, 1000)", 1_000_000, "parallel_copy", lambda: (lambda: row * m)),
        ("(1000, 1000) * (1000, 1000)", 1_000_000, "parallel_copy", lambda: (lambda: m * m)),
        ("(1000, 1) * (1000,)", 1_000_000, "parallel_copy", lambda: (lambda: col * row)),
        ("sum(axis=0) 1000x1000", 1_000_000, "streaming_read", lambda: (lambda: m.sum(0))),
        ("sum(axis=1) 1000x1000", 1_000_000, "streaming_read", lambda: (lambda: m.sum(1))),
    ]


CASES += outer_product()


# A call repeated on one input: from its second round on, its scratch and its result come
# from blocks the round before it freed.
def repeated(fn, n):
    def setup():
        a = tk.random.Generator(n).uniform(0.0, 1.0, n)
        return lambda: fn(a)
    return setup


REPEATED = [("sort", tk.sort), ("argsort", tk.argsort),
            ("unique_full (all outputs)", lambda a: tk.unique_full(a, True, True, True))]
CASES += [(f"repeated {name} n={n}", n, "comparison_sort", repeated(fn, n))
          for name, fn in REPEATED for n in (10_000, 131_072, 262_143)]
CASES += [("repeated argsort n=10000000", 10_000_000, "comparison_sort", repeated(tk.argsort, 10_000_000))]
