"""Text rendering: str/repr bodies and the float renderer, on integral and fractional values."""
import random

import tavelkin as tk


def values(n, integral):
    rng = random.Random(7)
    if integral:
        return [float(rng.randrange(-1000, 1000)) for _ in range(n)]
    return [rng.uniform(-1000.0, 1000.0) for _ in range(n)]


def render(fn, shape, integral):
    n = 1
    for s in shape:
        n *= s
    flat = values(n, integral)
    data = flat if len(shape) == 1 else [flat[i:i + shape[1]] for i in range(0, n, shape[1])]
    a = tk.ndarray(data)
    return lambda: fn(a)


CASES = [
    ("str, 10000 integral values", 10_000, None, lambda: render(str, (10_000,), True)),
    ("str, 10000 fractional values", 10_000, None, lambda: render(str, (10_000,), False)),
    ("repr, 1000000 fractional values", 1_000_000, None, lambda: render(repr, (1_000_000,), False)),
    ("repr, 1000x1000 fractional values", 1_000_000, None, lambda: render(repr, (1000, 1000), False)),
    ("repr, 1000x1000 integral values", 1_000_000, None, lambda: render(repr, (1000, 1000), True)),
    ("_format_float_str, 10000 fractional values", 10_000, None,
     lambda: render(tk._format_float_str, (10_000,), False)),
    ("_format_float_str, 1000x1000 fractional", 1_000_000, None,
     lambda: render(tk._format_float_str, (1000, 1000), False)),
    ("_format_complex_str, 10000 fractional values", 10_000, None,
     lambda: render(tk._format_complex_str, (10_000,), False)),
    ("str, 10 values", 10, None, lambda: render(str, (10,), False)),
]
