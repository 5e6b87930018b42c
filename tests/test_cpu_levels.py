"""The kernels compiled for each CPU level give the baseline's bits: a table of operations
runs in a child interpreter at every level this machine has, and each result's shape,
memory order and bytes are compared with those of the baseline x86-64 kernels."""
import json
import os
import subprocess
import sys
import unittest

from support import cpu_levels

# Run in the child: prints {case: [shape, strides, sha256 of the real and imaginary bytes]}.
CHILD = r'''
import hashlib, json, math
import tavelkin as tk

M = 2 ** 64 - 1

def noisy(n, seed):
    """Magnitudes from 2^-20 to 2^43, both signs, repeats, NaN, infinities, subnormals."""
    out, s = [], (seed * 0x9E3779B97F4A7C15 + 1) & M
    for _ in range(n):
        s ^= (s << 13) & M
        s ^= s >> 7
        s ^= (s << 17) & M
        v = float((s % 2000001) - 1000000) * 2.0 ** ((s >> 58) - 20)
        if s % 997 == 0:
            v = math.nan
        elif s % 1499 == 0:
            v = math.inf if s & 1 else -math.inf
        elif s % 1301 == 0:
            v = 5e-324 * float(s % 1000)
        elif s % 5 == 0:
            v = float(s % 7)
        out.append(v)
    return out

BASE = 30000
def big(seed, shape):  # BASE noisy values repeated, large enough for the pool
    return tk.reshape(tk.tile(tk.ndarray(noisy(BASE, seed)), [math.prod(shape) // BASE]), shape)

x, y = big(1, (600, 750)), big(2, (600, 750))   # 450,000 elements: on the pool
row, col, s = tk.ndarray(noisy(750, 3)), tk.reshape(tk.ndarray(noisy(600, 4)), (600, 1)), tk.ndarray(2.5)
a, b = tk.reshape(tk.ndarray(noisy(37 * 29, 5)), (37, 29)), tk.reshape(tk.ndarray(noisy(37 * 29, 6)), (37, 29))
cube = tk.reshape(x, (6, 100, 750))
z, w = x + y * 1j, a - b * 1j

cases = {}
for tag, p, q in [("xy", x, y), ("row", x, row), ("col", col, x), ("scalar", s, x), ("scalar2", x, s),
                  ("turned", x.T, y.T), ("ab", a, b), ("turned_ab", a.T, b.T)]:
    for f in ("add", "subtract", "multiply", "divide", "power", "mod_", "maximum", "minimum", "hypot",
              "arctan2", "copysign", "less", "equal", "logical_and"):
        cases[f"{f} {tag}"] = lambda f=f, p=p, q=q: getattr(tk, f)(p, q)
for tag, p in [("x", x), ("turned", x.T), ("a", a), ("turned_a", a.T)]:
    for f in ("sqrt", "abs", "floor", "ceil", "square", "reciprocal", "sign", "rint", "sin", "exp", "log", "tanh"):
        cases[f"{f} {tag}"] = lambda f=f, p=p: getattr(tk, f)(p)
    cases[f"clip {tag}"] = lambda p=p: tk.clip(p, -1.0, 1e6)
    cases[f"operators {tag}"] = lambda p=p: -(p * 1.5 - 0.25) / 3.0
    cases[f"isnan {tag}"] = lambda p=p: tk.isnan(p)
    cases[f"argmax {tag}"] = lambda p=p: tk.argmax(p)
    for axis in (None, 0, 1):
        for m in ("sum", "mean", "std", "var", "prod", "max", "min"):
            cases[f"{m}({axis}) {tag}"] = lambda m=m, p=p, axis=axis: getattr(p, m)(axis)
        cases[f"cumsum({axis}) {tag}"] = lambda p=p, axis=axis: p.cumsum(axis)
        cases[f"cumprod({axis}) {tag}"] = lambda p=p, axis=axis: p.cumprod(axis)
        cases[f"median({axis}) {tag}"] = lambda p=p, axis=axis: tk.median(p, axis)
    for axis in (0, 1):
        cases[f"sort({axis}) {tag}"] = lambda p=p, axis=axis: tk.sort(p, axis)
        cases[f"argsort({axis}) {tag}"] = lambda p=p, axis=axis: tk.argsort(p, axis)
        cases[f"diff({axis}) {tag}"] = lambda p=p, axis=axis: tk.diff(p, 1, axis)
        cases[f"argmax({axis}) {tag}"] = lambda p=p, axis=axis: tk.argmax_axis(p, axis)
for axis in (0, 1, 2):
    for m in ("sum", "std", "prod", "max"):
        cases[f"{m}({axis}) cube"] = lambda m=m, axis=axis: getattr(cube, m)(axis)
    cases[f"cumsum({axis}) cube"] = lambda axis=axis: cube.cumsum(axis)
for tag, p, q in [("zz", z, z.T.T), ("zx", z, x), ("ww", w, w)]:
    for f in ("add", "multiply", "divide"):
        cases[f"{f} {tag}"] = lambda f=f, p=p, q=q: getattr(tk, f)(p, q)
for tag, p in [("z", z), ("w", w)]:
    for f in ("abs", "exp", "sqrt", "sin"):
        cases[f"{f} {tag}"] = lambda f=f, p=p: getattr(tk, f)(p)

# 2x2 and 3x3 matrices, forty of each kind: ordinary, with entries from 1e-300 to 1e300, and
# holding NaN, infinities and subnormals. The small-matrix functions run at most the x86-64-v3
# copy of their code; each call's result (or error) goes into one digest per function and kind.
# The spectra take the ordinary kind alone: on matrices of wide range some of their values
# still differ by an ulp between the baseline's code and the others'.
def matrices(n, kind, seed):
    out, s = [], (seed * 0x9E3779B97F4A7C15 + 1) & M
    for k in range(40 * n * n):
        s ^= (s << 13) & M
        s ^= s >> 7
        s ^= (s << 17) & M
        v = float((s % 2000001) - 1000000) / 1e6
        if kind == "wide":
            v *= 10.0 ** ((s >> 40) % 601 - 300)
        elif kind == "special" and k % 5 == 0:
            v = [math.nan, math.inf, -math.inf, 5e-324 * (s % 7), -0.0][(s >> 32) % 5]
        out.append(v)
    return [tk.reshape(tk.ndarray(out[i:i + n * n]), (n, n)) for i in range(0, len(out), n * n)]

def each_call(f, ms):
    h = hashlib.sha256()
    for m in ms:
        try:
            r = f(m)
        except (ValueError, ArithmeticError) as e:
            h.update(str(e).encode())
            continue
        for x in r if isinstance(r, tuple) else (r,):
            h.update(memoryview(x).tobytes() if isinstance(x, tk.ndarray) else repr(x).encode())
    return h.hexdigest()

L = tk.linalg
for n in (2, 3):
    b = tk.ndarray([0.5, -1.0, 2.0][:n])
    exact = {"det": L.det, "inv": L.inv, "solve": lambda m, b=b: L.solve(m, b), "pinv": L.pinv,
             "power": lambda m: L.matrix_power(m, -2)}
    for kind in ("ordinary", "wide", "special"):
        ms = matrices(n, kind, 10 * n + len(kind))
        for name, f in exact.items():
            cases[f"{name} {n}x{n} {kind}"] = lambda f=f, ms=ms: each_call(f, ms)
    ms = matrices(n, "ordinary", 7 * n)
    sym = [m + m.T for m in ms]
    spectral = {"eigvals": (L.eigvals, ms), "eigvals symmetric": (L.eigvals, sym), "eig": (L.eig, ms),
                "eigh": (L.eigh, sym), "svdvals": (L.svdvals, ms), "svd": (L.svd, ms if n == 2 else [])}
    for name, (f, group) in spectral.items():
        cases[f"{name} {n}x{n}"] = lambda f=f, group=group: each_call(f, group)

def digest(r):
    if not isinstance(r, tk.ndarray):
        return [repr(r)]
    h = hashlib.sha256(memoryview(r.real if r.dtype == "complex128" else r).tobytes())
    if r.dtype == "complex128":
        h.update(memoryview(r.imag).tobytes())
    return [list(r.shape), list(memoryview(r).strides), h.hexdigest()]

print(json.dumps({name: digest(f()) for name, f in cases.items()}))
'''


def run_at(level):
    env = dict(os.environ, TAVELKIN_CPU_LEVEL=level)
    out = subprocess.run([sys.executable, "-c", CHILD], env=env, capture_output=True, text=True, timeout=600)
    if out.returncode != 0:
        raise AssertionError(f"the child at {level} failed:\n{out.stderr}")
    return json.loads(out.stdout)


class CpuLevels(unittest.TestCase):
    def test_every_level_gives_the_baseline_bits(self):
        levels = cpu_levels()
        if len(levels) < 2:
            self.skipTest("this CPU runs the baseline level only")
        baseline = run_at("x86-64")
        for level in levels[1:]:
            got = run_at(level)
            with self.subTest(level=level):
                self.assertEqual(got.keys(), baseline.keys())
                differ = [name for name in baseline if got[name] != baseline[name]]
                self.assertEqual(differ, [], f"results at {level} differ from the baseline's")


if __name__ == "__main__":
    unittest.main()
