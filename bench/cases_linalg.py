"""Matrix and vector products, norms, polynomial evaluation and Fourier transforms."""
import math
import random

import tavelkin as tk

L = tk.linalg
_cache = {}


def flat(n, seed=0):
    key = (n, seed)
    if key not in _cache:
        rng = random.Random(n + seed)
        _cache[key] = tk.array([rng.uniform(-1, 1) for _ in range(n)])
    return _cache[key]


def matrix(n, seed=0):
    return flat(n * n, seed).reshape((n, n))


def call(fn, *makers):
    def setup():
        args = [m() for m in makers]
        return lambda: fn(*args)
    return setup


N = 10_000_000
K = 1000
PRIME = 999_983  # the largest prime below 1,000,000
LONG_PRIME = 16_777_259  # the least prime above 2**24


def randn(n):  # long inputs: a list of Python floats would take seconds to make
    key = ("randn", n)
    if key not in _cache:
        _cache[key] = tk.random.Generator(n).standard_normal(n)
    return _cache[key]


def _varied(rng, n, k):
    """The k-th of a cycle of n x n matrices of real spectrum: symmetric, triangular, similar to
    a triangular one (a rotation of it), with a close pair, graded (D·S·D⁻¹, S symmetric)."""
    r = range(n)
    u = [[rng.uniform(-1, 1) for _ in r] for _ in r]
    kind = k % 5
    if kind == 0:
        return [[u[i][j] + u[j][i] for j in r] for i in r]
    if kind == 1:
        return [[u[i][j] if i <= j else 0.0 for j in r] for i in r]
    c, s = math.cos(k), math.sin(k)
    q = [[c, -s, 0.0], [s, c, 0.0], [0.0, 0.0, 1.0]]
    if kind == 2:
        t = [[u[i][j] if i <= j else 0.0 for j in r] for i in r]
    elif kind == 3:
        d = [1.0, 1.0 + 1e-5, -0.5]
        t = [[d[i] if i == j else (u[i][j] if i < j else 0.0) for j in r] for i in r]
    else:
        g = [10.0 ** (-3 * i) for i in r]
        return [[g[i] * (u[i][j] + u[j][i]) / g[j] for j in r] for i in r]
    q = [row[:n] for row in q[:n]]
    qt = [list(col) for col in zip(*q)]
    return [[sum(q[i][a] * t[a][b] * qt[b][j] for a in r for b in r) for j in r] for i in r]


def _similar(rng, block):
    """B·block·B⁻¹ for an integer B of determinant one: exact in integers, not symmetric."""
    a, b, c = (rng.randint(-3, 3) for _ in range(3))
    lo, lo_inv = [[1, 0, 0], [a, 1, 0], [b, c, 1]], [[1, 0, 0], [-a, 1, 0], [a * c - b, -c, 1]]
    a, b, c = (rng.randint(-3, 3) for _ in range(3))
    up, up_inv = [[1, a, b], [0, 1, c], [0, 0, 1]], [[1, -a, a * c - b], [0, 1, -c], [0, 0, 1]]
    mul = lambda x, y: [[sum(x[i][k] * y[k][j] for k in range(3)) for j in range(3)] for i in range(3)]
    return [[float(v) for v in row] for row in mul(mul(mul(lo, up), block), mul(up_inv, lo_inv))]


def _rotation(rng):
    q = [[1.0 if i == j else 0.0 for j in range(3)] for i in range(3)]
    for p, r in ((0, 1), (0, 2), (1, 2)):
        t = rng.uniform(0.0, 2 * math.pi)
        g = [[1.0 if i == j else 0.0 for j in range(3)] for i in range(3)]
        g[p][p], g[p][r], g[r][p], g[r][r] = math.cos(t), -math.sin(t), math.sin(t), math.cos(t)
        q = [[sum(q[i][k] * g[k][j] for k in range(3)) for j in range(3)] for i in range(3)]
    return q


def _of_kind(kind, rng):
    """A 3x3 matrix of one of the kinds that leave the ordinary path (clusters, rotations,
    Jordan blocks, graded and wide entries)."""
    q = _rotation(rng)
    if kind == "symmetric double root":  # Q·diag(d, d, e)·Qᵀ, symmetric
        d, e = rng.uniform(-2, 2), rng.uniform(-2, 2)
        m = [[sum(q[i][k] * (d, d, e)[k] * q[j][k] for k in range(3)) for j in range(3)] for i in range(3)]
        return [[(m[i][j] + m[j][i]) * 0.5 for j in range(3)] for i in range(3)]
    if kind == "triple root":  # similar to a Jordan block of three
        d = rng.randint(-4, 4)
        return _similar(rng, [[d, 1, 0], [0, d, 1], [0, 0, d]])
    if kind == "rotation":
        return q
    if kind == "perturbed Jordan block":  # a block of two split by √ε, ε 1e-8 to 1e-12: real
        d, e = rng.sample(range(-4, 5), 2)
        return _similar(rng, [[d, 1, 0], [10.0 ** -rng.uniform(8, 12), d, 0], [0, 0, e]])
    if kind == "graded 2^±300":  # D·S·D⁻¹, S symmetric, D powers of two to 2^±300
        d = [rng.randint(-300, 300) for _ in range(3)]
        u = [[rng.uniform(-1, 1) for _ in range(3)] for _ in range(3)]
        return [[math.ldexp(u[i][j] + u[j][i], d[i] - d[j]) for j in range(3)] for i in range(3)]
    if kind == "log-uniform 1e±300":
        return [[rng.choice([-1.0, 1.0]) * 10.0 ** rng.uniform(-300, 300) for _ in range(3)] for _ in range(3)]
    raise ValueError(kind)


COMPLEX_KINDS = ("rotation", "log-uniform 1e±300")  # of complex eigenvalues: singular values only
KINDS = ["symmetric double root", "triple root", "rotation", "perturbed Jordan block", "graded 2^±300",
         "log-uniform 1e±300"]


def small_matrices(kind, count=1000, n=3):
    """count n x n matrices: of uniform elements in [-1, 1] (any, symmetric, or with real
    eigenvalues, drawn until eigvals accepts them), or a cycle of varied kinds."""
    key = ("small", kind, count, n)
    if key not in _cache:
        rng = random.Random(3)
        out = []
        while len(out) < count:
            if kind == "varied":
                out.append(tk.array(_varied(rng, n, len(out))))
                continue
            if kind in KINDS:
                out.append(tk.array(_of_kind(kind, rng)))
                continue
            m = [[rng.uniform(-1, 1) for _ in range(n)] for _ in range(n)]
            if kind == "symmetric":
                m = [[m[i][j] + m[j][i] for j in range(n)] for i in range(n)]
            a = tk.array(m)
            if kind == "real":
                try:
                    L.eigvals(a)
                except ValueError:
                    continue
            out.append(a)
        _cache[key] = out
    return _cache[key]


def _inverse_case(rng, n, kind):
    """An n x n matrix for the inverses: of uniform entries, near-singular (U·diag(1, s2, s3)·Vᵀ,
    s2 and s3 down to 1e-15, whose cofactors cancel to their last bits), graded by 2^±300, or
    of entries log-uniform in 10^±300."""
    r = range(n)
    if kind == "uniform":
        return [[rng.uniform(-1, 1) for _ in r] for _ in r]
    if kind == "near-singular":
        s = [1.0, 10.0 ** -rng.uniform(8, 15), 10.0 ** -rng.uniform(12, 15)][:n]
        u, v = ([[rng.uniform(-1, 1) for _ in r] for _ in r] for _ in range(2))
        q = [_orthonormal(u), _orthonormal(v)]
        return [[sum(q[0][i][k] * s[k] * q[1][j][k] for k in r) for j in r] for i in r]
    if kind == "wide":
        return [[rng.choice((-1.0, 1.0)) * 10.0 ** rng.uniform(-300, 300) for _ in r] for _ in r]
    d = [300, 0, -300][:n]
    return [[math.ldexp(rng.uniform(-1, 1), d[i] - d[j]) for j in r] for i in r]


def _orthonormal(m):
    """The columns of m made orthonormal (Gram–Schmidt), as rows of the result transposed."""
    cols = []
    for c in zip(*m):
        c = list(c)
        for q in cols:
            t = sum(x * y for x, y in zip(c, q))
            c = [x - t * y for x, y in zip(c, q)]
        size = math.sqrt(sum(x * x for x in c))
        cols.append([x / size for x in c])
    return [list(row) for row in zip(*cols)]


def inverse_matrices(kind, n=3, count=1000):
    key = ("inverse", kind, n, count)
    if key not in _cache:
        rng = random.Random(70)
        _cache[key] = [tk.array(_inverse_case(rng, n, kind)) for _ in range(count)]
    return _cache[key]


def each_inverse(name, kind, n=3):
    def setup():
        ms = inverse_matrices(kind, n)
        b = tk.array([0.5, -1.0, 2.0][:n])
        fn = {"det": L.det, "inv": L.inv, "solve": lambda a: L.solve(a, b),
              "matrix_power -2": lambda a: L.matrix_power(a, -2)}[name]
        def run():
            for m in ms:
                fn(m)
        return run
    return setup


def each(fn, kind, n=3):
    def setup():
        ms = small_matrices(kind, n=n)
        def run():
            for m in ms:
                fn(m)
        return run
    return setup


CASES = [
    # one call per matrix: the interpreter's call costs are part of these. The ordinary 2x2 and
    # 3x3 rows of every small-matrix function (solve's and negative powers' are the uniform rows
    # below), to be compared at each CPU level (bench.py)
    *[row for n in (3, 2) for row in [
        *[(f"linalg.{f.__name__} 1000 {n}x{n}", 1000, None, each(f, "any", n))
          for f in (L.det, L.inv, L.pinv, L.svdvals) + ((L.svd,) if n == 2 else ())],
        *[(f"linalg.{f.__name__} 1000 symmetric {n}x{n}", 1000, None, each(f, "symmetric", n))
          for f in (L.eig, L.eigh, L.eigvals)],
        *[(f"linalg.{f.__name__} 1000 {n}x{n} of real eigenvalues", 1000, None, each(f, "real", n))
          for f in (L.eig, L.eigvals)]]],
    ("linalg.qr 1000 3x3", 1000, None, each(L.qr, "any")),
    # a cycle of kinds (symmetric, triangular, similar to triangular, close pair, graded)
    *[(f"linalg.{f.__name__} 1000 varied {n}x{n}", 1000, None, each(f, "varied", n))
      for n in (3, 2) for f in (L.det, L.inv, L.eig, L.eigvals, L.svdvals, L.qr)],
    # the kinds that leave the ordinary path, beside its cycle above (each call at most twice its
    # time: eigvals and svdvals of every kind; eig where the kind has real eigenvalues)
    *[(f"linalg.{f.__name__} 1000 {kind} 3x3", 1000, None, each(f, kind))
      for kind in KINDS for f in (L.eigvals, L.eig, L.svdvals) if f is L.svdvals or kind not in COMPLEX_KINDS],
    # ordinary, near-singular (the determinant exact where the expansion cannot settle it),
    # graded by 2^±300 (rows and columns brought to unit scale) and of entries in 10^±300
    # (values carried with exponents of their own)
    *[(f"linalg.{name} 1000 {kind} {n}x{n}", 1000, None, each_inverse(name, kind, n))
      for kind in ("uniform", "near-singular", "graded", "wide") for n in (3, 2)
      for name in ("det", "inv", "solve", "matrix_power -2")],
    ("linalg.matmul 1000x1000", K * K, "dgemm", call(L.matmul, lambda: matrix(K, 1), lambda: matrix(K, 2))),
    ("linalg.matmul 300x300", 300 * 300, "dgemm", call(L.matmul, lambda: matrix(300, 1), lambda: matrix(300, 2))),
    ("linalg.matmul 3000x3000", 3000 * 3000, "dgemm", call(L.matmul, lambda: matrix(3000, 1), lambda: matrix(3000, 2))),
    ("linalg.dot 1000x1000", K * K, "dgemm", call(L.dot, lambda: matrix(K, 1), lambda: matrix(K, 2))),
    ("linalg.matmul 1000x1000, a transposed", K * K, "dgemm",
     call(L.matmul, lambda: matrix(K, 1).T, lambda: matrix(K, 2))),
    ("linalg.dot vectors", N, "streaming_read", call(L.dot, lambda: flat(N, 1), lambda: flat(N, 2))),
    ("linalg.dot 1000x1000 by vector", K * K, "streaming_read", call(L.dot, lambda: matrix(K, 1), lambda: flat(K, 3))),
    ("linalg.norm", N, "streaming_read", call(L.norm, lambda: flat(N, 1))),
    ("linalg.vdot", N, "streaming_read", call(L.vdot, lambda: flat(N, 1), lambda: flat(N, 2))),
    ("py_fft_ndarray 2**20", 2**20, "radix2_fft", call(tk.py_fft_ndarray, lambda: flat(2**20))),
    ("py_fft_ndarray 1,000,000", 1_000_000, "radix2_fft", call(tk.py_fft_ndarray, lambda: flat(1_000_000))),
    ("py_fft_ndarray 999,983 (prime)", PRIME, "radix2_fft", call(tk.py_fft_ndarray, lambda: flat(PRIME))),
    ("py_rfft_ndarray 1,000,000", 1_000_000, "radix2_fft", call(tk.py_rfft_ndarray, lambda: flat(1_000_000))),
    ("py_ifft_ndarray 1,000,000 pairs", 1_000_000, "radix2_fft", call(tk.py_ifft_ndarray, lambda: flat(2_000_000))),
    ("py_fft_ndarray 1024 (planned once)", 1024, None, call(tk.py_fft_ndarray, lambda: flat(1024))),
    # long transforms, made of shorter ones on the pool (the probe would take seconds)
    *[(f"py_fft_ndarray 2**{k}", 2**k, None, call(tk.py_fft_ndarray, lambda k=k: randn(2**k))) for k in range(21, 27)],
    *[(f"py_rfft_ndarray 2**{k}", 2**k, None, call(tk.py_rfft_ndarray, lambda k=k: randn(2**k))) for k in (21, 24)],
    ("py_ifft_ndarray 2**24 pairs", 2**24, None, call(tk.py_ifft_ndarray, lambda: randn(2**25))),
    ("py_fft_ndarray 16,777,259 (prime)", LONG_PRIME, None, call(tk.py_fft_ndarray, lambda: randn(LONG_PRIME))),
    ("py_rfft_ndarray 16,777,259 (prime)", LONG_PRIME, None, call(tk.py_rfft_ndarray, lambda: randn(LONG_PRIME))),
    ("polyval_rs degree 5 at 1,000,000 points", 1_000_000, None,
     call(tk.polyval_rs, lambda: flat(6), lambda: flat(1_000_000))),
]
