"""One-operand math functions: the transcendental maps against a plain sequential loop over
the C library, the cheap maps against a parallel copy, and the complex forms."""
import tavelkin as tk

N = 10_000_000


def args(n):
    """The arguments of the machine probe's library loops: 0.5 + (k mod 1000) / 1000."""
    return tk.ndarray([0.5 + (i % 1000) * 0.001 for i in range(n)])


def on(fn, n, make=args):
    def setup():
        a = make(n)
        return lambda: fn(a)
    return setup


def complex_args(n):
    return tk.ndarray([complex(0.5 + (i % 1000) * 0.001, 0.25) for i in range(n)])


def signed_unit_args(n):
    """Both signs inside (-1, 1): atanh's domain."""
    return tk.ndarray([(i % 1999 - 999) * 0.001 for i in range(n)])


def complex_wide_args(n):
    """Imaginary parts from 0 to 3: the tangents' numerators cancel in part of them."""
    return tk.ndarray([complex(0.5 + (i % 1000) * 0.001, (i % 997) * 0.003) for i in range(n)])


CASES = [
    ("sin(x) sequential", 4_095, None, on(tk.sin, 4_095)),
    ("sin(x) parallel", 4_096, None, on(tk.sin, 4_096)),
    ("sin(x)", 8_192, None, on(tk.sin, 8_192)),
    ("sin(x)", 32_768, None, on(tk.sin, 32_768)),
    ("sin(x)", 1_000_000, "sequential_sin", on(tk.sin, 1_000_000)),
    ("exp(x)", 1_000_000, "sequential_exp", on(tk.exp, 1_000_000)),
    ("log(x)", 1_000_000, "sequential_log", on(tk.log, 1_000_000)),
    ("tan(x)", 1_000_000, "sequential_sin", on(tk.tan, 1_000_000)),
    ("atanh(x)", 1_000_000, "sequential_log", on(tk.atanh, 1_000_000, signed_unit_args)),
    ("sqrt(x)", N, "parallel_copy", on(tk.sqrt, N)),
    ("abs(x)", N, "parallel_copy", on(tk.abs, N)),
    ("floor(x)", N, "parallel_copy", on(tk.floor, N)),
    ("sign(x)", N, "parallel_copy", on(tk.sign, N)),
    ("clip(x, 0.7, 1.2)", N, "parallel_copy", on(lambda a: tk.clip(a, 0.7, 1.2), N)),
    ("round(x, 2)", N, "parallel_copy", on(lambda a: tk.round(a, 2), N)),
    ("-x", N, "parallel_copy", on(lambda a: -a, N)),
    ("exp(z) complex", 1_000_000, "sequential_exp", on(tk.exp, 1_000_000, complex_args)),
    ("sqrt(z) complex", 1_000_000, "parallel_copy", on(tk.sqrt, 1_000_000, complex_args)),
    ("log(z) complex", 1_000_000, "sequential_log", on(tk.log, 1_000_000, complex_args)),
    ("tan(z) complex", 1_000_000, "sequential_sin", on(tk.tan, 1_000_000, complex_wide_args)),
]
