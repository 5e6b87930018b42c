"""Exact determinants, inverses and solutions of small matrices as stored, for the tests of
det, inv, solve and matrix_power and for the wider sweep that measures them.

The doubles of a matrix are rationals, so Fractions give the determinant, the inverse and the
solution exactly at any scale; condition numbers and norms of errors come from Decimals of
wide exponent range, good to far better than the bounds they are compared with.

    scripts/python tests/inverse_reference.py [matrices per family] [seed]

runs the sweep (each family's matrices through det, inv, solve and matrix_power(a, -2) of the
module on the path) and prints, per family, the worst errors: det in ulps and against
max(4 ulp, cond·2^-52), wrong signs, inv's worst entry in ulps and its normwise error over
cond·2^-52, solve's likewise, and matrices refused that are not singular or answered that are.
"""
import decimal
import math
import random
import sys
from fractions import Fraction

from spectra_reference import rotation  # a random orthogonal matrix, in floats

EPS = 2.0 ** -52
_DEC = decimal.Context(prec=40, Emax=10 ** 6, Emin=-10 ** 6)


# ---- exact values ------------------------------------------------------------------------------

def exact_matrix(rows):
    return [[Fraction(x) for x in r] for r in rows]


def _minor(a, rows, cols):
    (p, q), (k, l) = rows, cols
    return a[p][k] * a[q][l] - a[p][l] * a[q][k]


def determinant(a):
    """The determinant of a matrix of Fractions (or of floats, read exactly)."""
    a = exact_matrix(a)
    if len(a) == 2:
        return _minor(a, (0, 1), (0, 1))
    return a[0][0] * _minor(a, (1, 2), (1, 2)) - a[0][1] * _minor(a, (1, 2), (0, 2)) + \
        a[0][2] * _minor(a, (1, 2), (0, 1))


def determinant_zero(rows):
    """The zero the closed form (((a11·a22 − a21·a12)·a00 − (a22·a10 − a12·a20)·a01) + (a21·a10 −
    a11·a20)·a02, or a00·a11 − a01·a10) gives a singular matrix of finite floats where every
    operation is exact: values are (Fraction, sign of a zero) and a zero's sign follows IEEE 754's
    rules for exact results."""
    def value(x):
        return Fraction(x), x == 0 and math.copysign(1, x) < 0

    def negative(x):
        return x[1] if x[0] == 0 else x[0] < 0

    def times(x, y):
        v = x[0] * y[0]
        return v, v == 0 and negative(x) != negative(y)

    def plus(x, y):
        v = x[0] + y[0]
        return v, v == 0 and x[0] == 0 and y[0] == 0 and x[1] and y[1]

    def minus(x, y):
        return plus(x, (-y[0], y[0] == 0 and not y[1]))

    a = [[value(v) for v in row] for row in rows]
    if len(a) == 2:
        d = minus(times(a[0][0], a[1][1]), times(a[0][1], a[1][0]))
    else:
        def term(p, q, r, s, x):
            return times(minus(times(a[p[0]][p[1]], a[q[0]][q[1]]), times(a[r[0]][r[1]], a[s[0]][s[1]])), x)
        d = plus(minus(term((1, 1), (2, 2), (2, 1), (1, 2), a[0][0]), term((2, 2), (1, 0), (1, 2), (2, 0), a[0][1])),
                 term((2, 1), (1, 0), (1, 1), (2, 0), a[0][2]))
    assert d[0] == 0, "not singular"
    return -0.0 if d[1] else 0.0


def inverse(rows):
    """The exact inverse as Fractions, or None for a singular matrix."""
    a = exact_matrix(rows)
    n, d = len(a), determinant(a)
    if d == 0:
        return None
    if n == 2:
        return [[a[1][1] / d, -a[0][1] / d], [-a[1][0] / d, a[0][0] / d]]
    others = [(1, 2), (0, 2), (0, 1)]
    return [[(-1) ** (i + j) * _minor(a, others[j], others[i]) / d for j in range(3)] for i in range(3)]


def product(x, y):
    return [[sum(x[i][k] * y[k][j] for k in range(len(y))) for j in range(len(y[0]))] for i in range(len(x))]


# ---- measures -------------------------------------------------------------------------------------

def to_float(q):
    """A Fraction rounded to the nearest float: infinite past the range."""
    try:
        return float(q)
    except OverflowError:
        return math.inf if q > 0 else -math.inf


def ulps(got, exact):
    """|got − exact| in units in the last place of exact rounded (a Fraction); inf for NaN and
    for a finite value where exact rounds to an infinity (or the reverse)."""
    e = to_float(exact)
    if math.isinf(e) or not math.isfinite(got):
        return 0.0 if got == e else math.inf
    r = abs(Fraction(got) - exact) / Fraction(math.ulp(e))
    return float(r) if r < 10 ** 300 else math.inf


def _dec(q):
    return _DEC.divide(decimal.Decimal(q.numerator), decimal.Decimal(q.denominator))


def norm2(m):
    """The spectral norm of a matrix of Fractions or floats, to about 1e-6 relative: the power
    method on MᵀM in Decimals, which hold any exponent."""
    d = [[_dec(Fraction(x)) for x in r] for r in m]
    n = len(d)
    g = [[_DEC.add(0, sum((_DEC.multiply(d[k][i], d[k][j]) for k in range(n)), decimal.Decimal(0)))
          for j in range(n)] for i in range(n)]
    v = [decimal.Decimal(1)] * n
    for i in range(n):  # start from the longest column, with a little of every axis
        if g[i][i] >= max(g[k][k] for k in range(n)):
            v = [decimal.Decimal(1) if k == i else decimal.Decimal("0.3") for k in range(n)]
    lam = decimal.Decimal(0)
    for _ in range(60):
        w = [_DEC.add(0, sum((_DEC.multiply(g[i][j], v[j]) for j in range(n)), decimal.Decimal(0))) for i in range(n)]
        size = max(abs(x) for x in w)
        if size == 0:
            return decimal.Decimal(0)
        new = _DEC.divide(sum((_DEC.multiply(w[i], v[i]) for i in range(n)), decimal.Decimal(0)),
                          sum((_DEC.multiply(v[i], v[i]) for i in range(n)), decimal.Decimal(0)))
        v = [_DEC.divide(x, size) for x in w]
        if lam and abs(new - lam) <= lam * decimal.Decimal("1e-12"):
            lam = new
            break
        lam = new
    return _DEC.sqrt(lam)


def relative_error(got, exact, cond):
    """‖got − exact‖₂ / ‖exact‖₂ in units of cond·2^-52, as a float. An exact entry beyond the
    double range is to be got as the infinity it rounds to (the error is inf otherwise) and
    counts no error; one below the normal range is compared with its rounding."""
    diff = []
    for r, re in zip(got, exact):
        diff.append([])
        for x, e in zip(r, re):
            f = to_float(e)
            if math.isinf(f) or not math.isfinite(x):
                if x != f:
                    return math.inf
                diff[-1].append(0)
            else:
                diff[-1].append(Fraction(x) - (Fraction(f) if abs(f) < 2.0 ** -1022 else e))
    top, bottom = norm2(diff), norm2(exact)
    return float(_DEC.divide(top, _DEC.multiply(bottom, cond * _dec(Fraction(EPS))))) if bottom else math.inf


def in_range(m):
    """Every nonzero entry (a Fraction) a normal double."""
    return all(x == 0 or Fraction(2) ** -1022 <= abs(x) < Fraction(2) ** 1024 for r in m for x in r)


def condition(rows, inv):
    """‖A‖₂·‖A⁻¹‖₂ as a Decimal."""
    return _DEC.multiply(norm2(rows), norm2(inv))


# ---- families --------------------------------------------------------------------------------------

def near_singular(rng, n, s2, s3):
    """U·diag(1, s2, s3)·Vᵀ formed in floats (for n = 2, diag(1, s3))."""
    u, v = rotation(rng, n), rotation(rng, n)
    s = [1.0, s2, s3] if n == 3 else [1.0, s3]
    return [[math.fsum(u[i][k] * s[k] * v[j][k] for k in range(n)) for j in range(n)] for i in range(n)]


def _wide(rng, k):
    return rng.choice((-1.0, 1.0)) * 10.0 ** rng.uniform(-k, k)


def _subnormal(rng):
    return rng.choice((-1.0, 1.0)) * 5e-324 * rng.randint(1, 2 ** 40)


def family(name, rng, n):
    """One matrix of the named family, n x n."""
    r = range(n)
    if name == "uniform":
        return [[rng.uniform(-1, 1) for _ in r] for _ in r]
    if name == "integers":
        return [[float(rng.randint(-9, 9)) for _ in r] for _ in r]
    if name == "near-singular":
        s2 = 10.0 ** -rng.uniform(0, 15)
        return near_singular(rng, n, s2, s2 * 10.0 ** -rng.uniform(0, 15 + math.log10(s2)))
    if name.startswith("wide"):  # "wide 300", "wide symmetric 100"
        k = int(name.split()[-1])
        m = [[_wide(rng, k) for _ in r] for _ in r]
        return [[m[min(i, j)][max(i, j)] for j in r] for i in r] if "symmetric" in name else m
    if name == "graded":  # D·S·D⁻¹, D up to 2^±500
        d = [rng.randint(-500, 500) for _ in r]
        return [[math.ldexp(rng.uniform(-1, 1), d[i] - d[j]) for j in r] for i in r]
    if name == "scaled":  # D1·S·D2 of any power of two that leaves the entries normal
        d1, d2 = [rng.randint(-500, 500) for _ in r], [rng.randint(-500, 500) for _ in r]
        return [[math.ldexp(rng.uniform(-1, 1), d1[i] + d2[j]) for j in r] for i in r]
    if name == "near-singular graded":
        d = [rng.randint(-300, 300) for _ in r]
        m = near_singular(rng, n, 10.0 ** -rng.uniform(0, 8), 10.0 ** -rng.uniform(8, 15))
        return [[math.ldexp(m[i][j], d[i] - d[j]) for j in r] for i in r]
    if name == "triangular":  # diagonal or triangular, entries from 1e±200 and subnormals
        pick = lambda: _subnormal(rng) if rng.random() < 0.2 else _wide(rng, 200)
        t = [[pick() if i == j or (i < j and rng.random() < 0.6) else 0.0 for j in r] for i in r]
        return [list(c) for c in zip(*t)] if rng.random() < 0.5 else t
    raise ValueError(name)


FAMILIES = ["uniform", "integers", "near-singular", "wide 30", "wide 100", "wide 300", "wide symmetric 300",
            "graded", "scaled", "near-singular graded", "triangular"]


# ---- the sweep ----------------------------------------------------------------------------------

def power(x, k):
    """x^k for k >= 1, exactly, by repeated squaring."""
    r = None
    while k:
        if k & 1:
            r = x if r is None else product(r, x)
        k >>= 1
        if k:
            x = product(x, x)
    return r


def inverse_power(rows, k):
    """A^-k (k >= 1) exactly, or None for a singular matrix: (numerators row by row, a positive
    denominator, an exponent), each entry numerator / denominator · 2^exponent. The integer
    adjugate's power over the determinant's, without a Fraction's gcd at each step."""
    n = len(rows)
    scale = max(Fraction(x).denominator.bit_length() - 1 for r in rows for x in r)  # A = Z·2^-scale
    z = [[int(Fraction(x) * 2 ** scale) for x in r] for r in rows]
    others = [(1, 2), (0, 2), (0, 1)]
    if n == 2:
        adj = [[z[1][1], -z[0][1]], [-z[1][0], z[0][0]]]
    else:
        adj = [[(-1) ** (i + j) * _minor(z, others[j], others[i]) for j in range(3)] for i in range(3)]
    det = sum(z[0][j] * adj[j][0] for j in range(n))
    if det == 0:
        return None
    top, bottom = [v for r in power(adj, k) for v in r], det ** k
    if bottom < 0:
        top, bottom = [-v for v in top], -bottom
    return top, bottom, k * scale


def power_error_in_ulps(got, exact):
    """For A^-k given as inverse_power gives it: the largest |got − exact| over the entries, in
    ulps of the largest exact entry (the top binade's grid continued past the range), and
    whether every entry is ±inf exactly where its exact value is past the overflow threshold
    2^1024 − 2^970. In integers: every value times 2^1074 and the denominator."""
    top, bottom, shift = exact
    largest = max(abs(v) for v in top)
    e = largest.bit_length() + shift - bottom.bit_length() + 1  # 2^e > largest·2^shift / bottom
    while e > -1074 and largest << (shift + 1074) < bottom << (e - 1 + 1074):
        e -= 1
    ulp = 1 << max(e - 1 - 52, -1074) + 1074  # in units of 2^-1074
    threshold = (2 ** 1024 - 2 ** 970) << 1074
    worst, sides = 0, True
    for g, v in zip(got, top):
        x = v << (shift + 1074)  # the exact entry times 2^1074·bottom
        if abs(x) >= threshold * bottom:
            sides &= g == (math.inf if v > 0 else -math.inf)
        elif not math.isfinite(g):
            sides = False
        else:
            m, d = g.as_integer_ratio()  # d a power of two, at most 2^1074
            worst = max(worst, abs(m * (2 ** 1074 // d) * bottom - x))
    return Fraction(worst, ulp * bottom), sides


def measure(tk, rows, rng):
    """What one matrix gives: a dict of counts and worst values."""
    la = tk.linalg
    n = len(rows)
    a = tk.array(rows)
    out = {"det_ulps": 0.0, "det_over": 0, "det_sign": 0, "inv_ulps": 0.0, "inv_cond": 0.0, "solve_ulps": 0.0,
           "solve_cond": 0.0, "power_cond": 0.0, "refused": 0, "answered": 0}
    d = determinant(rows)
    got = la.det(a)
    inv = inverse(rows)
    if inv is None:
        out["det_sign"] += got != 0.0
        for f in (la.inv, lambda m: la.solve(m, tk.ones(n))):
            try:
                f(a)
                out["answered"] += 1
            except ValueError:
                pass
        return out
    cond = condition(rows, inv)
    out["det_sign"] += (got > 0) != (d > 0) and to_float(d) != 0.0
    err = ulps(got, d)
    out["det_ulps"] = err
    out["det_over"] += err > 4 and (not math.isfinite(got) or abs(Fraction(got) - d) > Fraction(cond) * Fraction(EPS) * abs(d))
    try:
        x = la.inv(a).tolist()
    except ValueError:
        out["refused"] += 1
        return out
    out["inv_ulps"] = max(ulps(g, e) for r, re in zip(x, inv) for g, e in zip(r, re))
    out["inv_cond"] = relative_error(x, inv, cond)
    b = [rng.uniform(-1, 1) for _ in range(n)]
    want = [sum(inv[i][j] * Fraction(b[j]) for j in range(n)) for i in range(n)]
    xs = la.solve(a, tk.array(b)).tolist()
    out["solve_ulps"] = max(ulps(g, e) for g, e in zip(xs, want))
    out["solve_cond"] = relative_error([xs], [want], cond)
    square = power(inv, 2)
    if in_range(inv) and in_range(square):  # a normwise error needs the powers to be doubles
        p = la.matrix_power(a, -2).tolist()
        out["power_cond"] = relative_error(p, square, cond)
    return out


def sweep(tk, count, seed, sizes=(3, 2), families=FAMILIES):
    """{(family, n): worst values and summed counts} over count matrices of each."""
    table = {}
    for n in sizes:
        for name in families:
            rng = random.Random(f"{seed}-{name}-{n}")
            total = {}
            for _ in range(count):
                for key, v in measure(tk, family(name, rng, n), rng).items():
                    total[key] = max(total.get(key, 0.0), v) if isinstance(v, float) else total.get(key, 0) + v
            table[(name, n)] = total
    return table


def main():
    import tavelkin as tk
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 200
    seed = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    table = sweep(tk, count, seed)
    keys = ["det_ulps", "det_over", "det_sign", "inv_ulps", "inv_cond", "solve_ulps", "solve_cond", "power_cond",
            "refused", "answered"]
    print("family n " + " ".join(keys))
    for (name, n), row in table.items():
        print(name.replace(" ", "_"), n, " ".join(f"{row[k]:.3g}" if isinstance(row[k], float) else str(row[k])
                                                   for k in keys))


if __name__ == "__main__":
    main()
