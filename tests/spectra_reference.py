"""Exact spectra of small matrices as stored, for the eigenvalue and singular-value tests and
for the wider sweep that measures them.

The doubles of a matrix are dyadic rationals: scaled by a power of two they are integers, so
the characteristic polynomial has integer coefficients, and every decision (real or complex,
double or triple roots) comes from exact integer signs. Simple real roots are isolated between
the critical points and narrowed by bisection on exact signs to far below a unit in the last
place of the root.

    scripts/python tests/spectra_reference.py [matrices per family] [seed] [ordinary|wide|all]

runs the wider sweep (each family's matrices through eigvals, eig, eigh, svdvals and svd of
the module on the path) and prints, per family, the values further than 4 ulp from exact,
the decisions that went wrong (pair_off: a complex pair answered as a double root elsewhere
than at its real part rounded) and the worst residuals; with the LAPACK of the system's
OpenBLAS, also the values that are further from exact than both the closed forms and that
backward-stable routine.
"""
import ctypes
import math
import random
import sys
from fractions import Fraction

from support import exact_float as to_float

EPS = 2.0 ** -52
BITS = 72  # the roots' relative precision, in bits: far below an ulp


# ---- exact polynomials -------------------------------------------------------------------------

def _integer_matrix(rows):
    """(M, s): M an integer matrix with rows = M / 2^s."""
    fr = [[Fraction(x) for x in r] for r in rows]
    s = 0
    for r in fr:
        for x in r:
            d = x.denominator
            s = max(s, d.bit_length() - 1)
    return [[int(x * (1 << s)) for x in r] for r in fr], s


def _charpoly(m):
    """(t, c1, c0) with det(xI − M) = x^n − t x^(n−1) + ... for n = 2 (x² − t x + c0, c1 = None)
    or 3 (x³ − t x² + c1 x − c0)."""
    n = len(m)
    if n == 2:
        return m[0][0] + m[1][1], None, m[0][0] * m[1][1] - m[0][1] * m[1][0]
    t = m[0][0] + m[1][1] + m[2][2]
    c1 = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) + (m[0][0] * m[2][2] - m[0][2] * m[2][0]) + \
         (m[1][1] * m[2][2] - m[1][2] * m[2][1])
    c0 = (m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0])
          + m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]))
    return t, c1, c0


def _sign(v):
    return (v > 0) - (v < 0)


class _Cubic:
    """x³ − t x² + c1 x − c0 (or x² − t x + c0) with integer coefficients."""

    def __init__(self, t, c1, c0):
        self.t, self.c1, self.c0 = t, c1, c0
        self.deg = 2 if c1 is None else 3

    def sign_at(self, m, k):
        """The sign of p(m / 2^k), k >= 0."""
        if self.deg == 2:
            return _sign(m * m - self.t * m * (1 << k) + self.c0 * (1 << (2 * k)))
        return _sign(((m - (self.t << k)) * m + (self.c1 << (2 * k))) * m - (self.c0 << (3 * k)))

    def bound(self):
        """All roots lie inside (−2^b, 2^b): twice the largest of |t|, |c1|^(1/2), |c0|^(1/3)."""
        if self.deg == 2:
            return max(abs(self.t).bit_length(), (abs(self.c0).bit_length() + 1) // 2) + 2
        return max(abs(self.t).bit_length(), (abs(self.c1).bit_length() + 1) // 2,
                   (abs(self.c0).bit_length() + 2) // 3) + 2

    def bisect(self, lo, hi, k, bits=BITS):
        """The root in (lo/2^k, hi/2^k), where p changes sign, to `bits` bits of its magnitude
        (or absolutely to 2^-(k+bits) near zero), as a Fraction."""
        if lo < 0 < hi:  # an exact zero root is never a midpoint
            s0 = self.sign_at(0, k)
            if s0 == 0:
                return Fraction(0)
            if s0 == self.sign_at(lo, k):
                lo = 0
            else:
                hi = 0
        slo = self.sign_at(lo, k)
        if slo == 0:
            return Fraction(lo, 1 << k)
        if self.sign_at(hi, k) == 0:
            return Fraction(hi, 1 << k)
        # an interval below 2^-4600 of the first one's reach holds nothing a double (or its square)
        # tells from zero
        floor = max(abs(lo), abs(hi)).bit_length() - k - 4600
        jump = 1
        while True:
            # enough bits: the interval is below 2^-BITS of its smaller end's magnitude
            width = hi - lo
            small = min(abs(lo), abs(hi))
            if max(abs(lo), abs(hi)).bit_length() - k < floor:
                return Fraction(lo + hi, 1 << (k + 1))
            if width.bit_length() + bits <= small.bit_length():
                # and both ends round to the same double (as the root scaled by any power of two
                # does), unless the root lies within 2^-(bits + 200) of a midpoint between two
                if to_float(Fraction(lo, 1 << k)) == to_float(Fraction(hi, 1 << k)) or \
                        width.bit_length() + bits + 200 <= small.bit_length():
                    return Fraction(lo + hi, 1 << (k + 1))
            far = hi if hi > 0 else lo  # the end of larger magnitude
            if abs(far) > 4 * small:
                # the root's magnitude first, halving the interval of its exponent: an interval
                # whose ends differ by many bits would take as many plain halvings
                if small == 0:
                    j, jump = jump, min(2 * jump, 1 << 20)
                else:
                    j = max(1, (abs(far).bit_length() - small.bit_length()) // 2)
                lo, hi, k = lo << j, hi << j, k + j  # the integer far now stands for far/2^j
                s = self.sign_at(far, k)
                if s == 0:
                    return Fraction(far, 1 << k)
                if s == slo:  # the point far/2^j takes the place of the end of its sign
                    lo = far
                else:
                    hi = far
                continue
            lo, hi, k = 2 * lo, 2 * hi, k + 1
            mid = lo + (hi - lo) // 2
            s = self.sign_at(mid, k)
            if s == 0:
                return Fraction(mid, 1 << k)
            if s == slo:
                lo = mid
            else:
                hi = mid


def _isqrt_fraction(q, bits=400):
    """sqrt(q) for a Fraction q >= 0, to about 2^-bits relative."""
    if q == 0:
        return Fraction(0)
    shift = bits + max(0, q.denominator.bit_length() - q.numerator.bit_length())
    shift += shift & 1
    return Fraction(math.isqrt((q.numerator << shift) // q.denominator), 1 << (shift // 2))


def _midpoint(lo, hi):
    """The midpoint between two neighbouring doubles lo < hi, the boundary of overflow beside an
    infinity (DBL_MAX + 2^970, which rounds to it)."""
    if math.isinf(hi):
        return Fraction(lo) + Fraction(2) ** 970
    if math.isinf(lo):
        return -_midpoint(-hi, -lo)
    return (Fraction(lo) + Fraction(hi)) / 2


def _settled(poly, x, scale, square=False):
    """x, a simple root of poly to 2^-72 relative (with square, the square root of one), moved to
    the side of the midpoint beside it where the root lies, or onto it where the root is exactly
    there: the roots are those of the matrix times 2^scale, and a bisection stopped within a few
    bits of its precision of a midpoint between two doubles (a tie, DBL_MAX + 2^970, a root a
    tiny coupling moves off one) may have its value on either side. The bracket x·(1 ± 2^-70)
    holds the root and at most one midpoint, whose exact sign tells the side."""
    if x == 0:
        return x
    unit = Fraction(1, 1 << scale) if scale >= 0 else Fraction(1 << -scale)
    a, b = sorted((x * (1 - Fraction(1, 1 << 70)), x * (1 + Fraction(1, 1 << 70))))
    fa, fb = to_float(a * unit), to_float(b * unit)
    if fa == fb:
        return x
    m = _midpoint(fa, fb) / unit

    def sign(y):
        y = y * y if square else y
        return poly.sign_at(y.numerator, y.denominator.bit_length() - 1)

    sa, sm, sb = sign(a), sign(m), sign(b)
    if sm == 0:
        return m
    if sa == sb or sa == 0 or sb == 0:  # not one simple root in the bracket: as found
        return x
    return (a + m) / 2 if sm == sb else (m + b) / 2


def _roots(poly, scale=None):
    """The spectrum of an integer polynomial: ("complex", imag part estimate) or ("real",
    [roots largest first, as Fractions]); each simple root settled beside the midpoints of the
    doubles of roots/2^scale, unless scale is None."""
    settle = (lambda x: x) if scale is None else (lambda x: _settled(poly, x, scale))
    t, c1, c0 = poly.t, poly.c1, poly.c0
    if poly.deg == 2:
        disc = t * t - 4 * c0
        if disc < 0:
            return "complex", _isqrt_fraction(Fraction(-disc)) / 2
        if disc == 0:
            return "real", [Fraction(t, 2)] * 2
        b = poly.bound() + 1
        return "real", [settle(poly.bisect(t, 1 << b, 1)), settle(poly.bisect(-(1 << b), t, 1))]
    # cubic: the discriminant of x³ + b x² + c x + d
    b_, c_, d_ = -t, c1, -c0
    disc = 18 * b_ * c_ * d_ - 4 * b_ ** 3 * d_ + b_ * b_ * c_ * c_ - 4 * c_ ** 3 - 27 * d_ * d_
    dprime = t * t - 3 * c1
    if disc == 0:
        if dprime == 0:
            return "real", [Fraction(t, 3)] * 3
        double = Fraction(-9 * c0 + t * c1, 2 * dprime)
        single = t - 2 * double
        return "real", sorted([double, double, single], reverse=True)
    b = poly.bound()
    if disc < 0:
        # the pair are the roots of x² − βx + γ, β = t − r and γ = c0/r (γ = c1 where r = 0),
        # whose imaginary part² γ − β²/4 cancels: the real root r to as many bits as that needs
        bits = 4 * BITS
        while True:
            r = poly.bisect(-(1 << b), 1 << b, 0, bits)
            beta = Fraction(t) - r
            gamma = Fraction(c1) if r == 0 else Fraction(c0) / r
            im2 = gamma - beta * beta / 4
            error = (abs(beta) * abs(r) + abs(gamma)) / (1 << bits)
            if r == 0 or error <= abs(im2) / (1 << 20) or bits > 40000:
                return "complex", _isqrt_fraction(max(im2, Fraction(0)))
            bits *= 2
    s = _isqrt_fraction(Fraction(dprime))
    kp, km = (Fraction(t) + s) / 3, (Fraction(t) - s) / 3
    k = 0
    while True:
        k += 64
        hp, hm = math.floor(kp * (1 << k)), math.ceil(km * (1 << k))
        if poly.sign_at(hp, k) < 0 and poly.sign_at(hm, k) > 0 and hm < hp:
            break
        if k > 4000 + 4 * b:
            raise ArithmeticError("no isolation")
        s = _isqrt_fraction(Fraction(dprime), 64 + 2 * k)
        kp, km = (Fraction(t) + s) / 3, (Fraction(t) - s) / 3
    top = poly.bisect(hp, 1 << (b + k), k)
    middle = poly.bisect(hm, hp, k)
    bottom = poly.bisect(-(1 << (b + k)), hm, k)
    return "real", [settle(x) for x in (top, middle, bottom)]


def transpose(x):
    return [list(c) for c in zip(*x)]


def matprod(x, y):
    return [[sum(x[i][k] * y[k][j] for k in range(len(y))) for j in range(len(y[0]))] for i in range(len(x))]


def eigen_spectrum(rows):
    """("complex", imaginary part) or ("real", [exact eigenvalues, largest first])."""
    m, s = _integer_matrix(rows)
    kind, r = _roots(_Cubic(*_charpoly(m)), s)
    if kind == "complex":
        return kind, to_float(r / (1 << s))
    return kind, [x / (1 << s) for x in r]


def complex_parts(rows):
    """For a spectrum with a complex pair: (the real eigenvalue or None for 2x2, the pair's real
    part), exact to 2^-72 relative (Fractions). The real part u is the real root of
    −p(t − v) at v = 2u, t the trace: v³ − 2t·v² + (t² + c1)·v − (c1·t − c0), whose other roots
    are complex too; found apart from the real eigenvalue, so that it keeps its own precision
    where it is far smaller."""
    m, s = _integer_matrix(rows)
    t, c1, c0 = _charpoly(m)
    if c1 is None:
        return None, Fraction(t, 2 << s)
    poly, shifted = _Cubic(t, c1, c0), _Cubic(2 * t, t * t + c1, c1 * t - c0)
    real = _settled(poly, poly.bisect(-(1 << poly.bound()), 1 << poly.bound(), 0), s)
    v = _settled(shifted, shifted.bisect(-(1 << shifted.bound()), 1 << shifted.bound(), 0), s + 1)
    return real / (1 << s), v / (2 << s)


def singular_values(rows):
    """The exact singular values, largest first, each to about 2^-70 relative (Fractions)."""
    m, s = _integer_matrix(rows)
    g = matprod(transpose(m), m)
    gram = _Cubic(*_charpoly(g))
    kind, mus = _roots(gram)
    assert kind == "real"
    return [_settled(gram, _isqrt_fraction(max(mu, Fraction(0)), 160), s, square=True) / (1 << s) for mu in mus]


def is_normal(x):
    """Whether the Fraction x rounds to a normal double (not zero, subnormal or beyond)."""
    e = to_float(x)
    return math.isfinite(e) and abs(e) >= 2.0 ** -1022


def ulps(got, exact):
    """|got − exact| in units in the last place of exact (a Fraction); inf for NaN, and for an
    infinity unless exact rounds to the same one."""
    e = to_float(exact)
    if not math.isfinite(got) or not math.isfinite(e):
        return 0.0 if got == e else math.inf
    unit = math.ulp(e) if e != 0 else math.ulp(0.0)
    r = abs(Fraction(got) - exact) / Fraction(unit)
    return float(r) if r < 10 ** 300 else math.inf


def exact_vector(rows, lam):
    """The unit eigenvector of a simple eigenvalue lam (a Fraction within 2^-72 of exact):
    the longest cross product of two rows of A − lam·I, in exact arithmetic, normalised in
    floats (good to a few 1e-17)."""
    a = [[Fraction(x) for x in r] for r in rows]
    n = len(a)
    for i in range(n):
        a[i][i] -= lam
    if n == 2:
        c = [a[0][1], -a[0][0]] if abs(a[0][0]) + abs(a[0][1]) >= abs(a[1][0]) + abs(a[1][1]) else [a[1][1], -a[1][0]]
    else:
        best = None
        for p, q in ((0, 1), (0, 2), (1, 2)):
            x, y = a[p], a[q]
            c = [x[1] * y[2] - x[2] * y[1], x[2] * y[0] - x[0] * y[2], x[0] * y[1] - x[1] * y[0]]
            size = sum(v * v for v in c)
            if best is None or size > best[0]:
                best = (size, c)
        c = best[1]
    norm = _isqrt_fraction(sum(v * v for v in c), 200)
    return [float(v / norm) for v in c]


# ---- families of ordinary matrices --------------------------------------------------------------

def rotation(rng, n):
    q = [[1.0 if i == j else 0.0 for j in range(n)] for i in range(n)]
    for p, r in ((0, 1), (0, 2), (1, 2))[: 1 if n == 2 else 3]:
        t = rng.uniform(0.0, 2 * math.pi)
        g = [[1.0 if i == j else 0.0 for j in range(n)] for i in range(n)]
        g[p][p], g[p][r], g[r][p], g[r][r] = math.cos(t), -math.sin(t), math.sin(t), math.cos(t)
        q = matprod(q, g)
    return q


def _similar_integer(rng, block):
    """B·block·B⁻¹ for a random integer B of determinant one: exact in integers, and for a
    block of doubles computed exactly and rounded once."""
    n = len(block)
    if n == 2:
        a = rng.randint(-3, 3)
        lo, lo_inv = [[1, 0], [a, 1]], [[1, 0], [-a, 1]]
        b = rng.randint(-3, 3)
        up, up_inv = [[1, b], [0, 1]], [[1, -b], [0, 1]]
    else:
        a, b, c = (rng.randint(-3, 3) for _ in range(3))
        lo, lo_inv = [[1, 0, 0], [a, 1, 0], [b, c, 1]], [[1, 0, 0], [-a, 1, 0], [a * c - b, -c, 1]]
        a, b, c = (rng.randint(-3, 3) for _ in range(3))
        up, up_inv = [[1, a, b], [0, 1, c], [0, 0, 1]], [[1, -a, a * c - b], [0, 1, -c], [0, 0, 1]]
    block = [[Fraction(x) for x in r] for r in block]
    return [[float(x) for x in r] for r in matprod(matprod(matprod(lo, up), block), matprod(up_inv, lo_inv))]


def _rotated(rng, block):
    """Q·block·Qᵀ for a random rotation Q of doubles, computed exactly and rounded once."""
    q = [[Fraction(x) for x in r] for r in rotation(rng, len(block))]
    block = [[Fraction(x) for x in r] for r in block]
    return [[float(x) for x in r] for r in matprod(matprod(q, block), transpose(q))]


def _diagonal(values):
    return [[values[i] if i == j else 0.0 for j in range(len(values))] for i in range(len(values))]


def _close(rng, c, low, high):
    """c moved by |c|·10^-u, u uniform in [low, high], either way: never c itself."""
    d = c + rng.choice([-1.0, 1.0]) * abs(c) * 10.0 ** -rng.uniform(low, high)
    return d if d != c else math.nextafter(c, math.inf)


def _u(rng):
    return rng.uniform(-1, 1)


def family(name, rng, n):
    """One matrix of the named family, n x n."""
    r = range(n)
    if name == "integers":
        return [[float(rng.randint(-9, 9)) for _ in r] for _ in r]
    if name == "uniform":
        return [[_u(rng) for _ in r] for _ in r]
    if name == "symmetric":
        m = [[_u(rng) for _ in r] for _ in r]
        return [[m[i][j] + m[j][i] for j in r] for i in r]
    if name == "near-triangular":
        return [[_u(rng) if i <= j else 1e-8 * _u(rng) for j in r] for i in r]
    if name == "graded":
        d = [10.0 ** (-4 * i) for i in r]
        s = [[_u(rng) for _ in r] for _ in r]
        return [[d[i] * s[i][j] / d[j] for j in r] for i in r]
    if name == "clustered":
        kind = rng.randrange(3)
        if kind == 0:  # integer similarity of a block with a repeated eigenvalue: exact
            d, e = rng.sample(range(-4, 5), 2)
            blocks = ([[[d, 1], [0, d]], [[d, 0], [0, d]], [[d, 0], [0, e]]] if n == 2 else
                      [[[d, 1, 0], [0, d, 0], [0, 0, e]], [[d, 0, 0], [0, d, 0], [0, 0, e]],
                       [[d, 1, 0], [0, d, 1], [0, 0, d]], [[d, 2, 1], [0, d, 0], [0, 0, d]]])
            return _similar_integer(rng, rng.choice(blocks))
        q = rotation(rng, n)
        base = rng.choice([1.0, -2.0, 3.0])
        gap = 10.0 ** -rng.randint(1, 14)
        values = [base, base + gap * abs(base), -0.5 * base][:n]
        if kind == 1:  # symmetric, close values
            return [[sum(q[i][k] * values[k] * q[j][k] for k in r) for j in r] for i in r]
        # similar to triangular through a rotation: close values, not normal
        t = [[values[i] if i == j else (_u(rng) if i < j else 0.0) for j in r] for i in r]
        return matprod(matprod(q, t), transpose(q))
    if name == "rank-one":
        u, v = [_u(rng) for _ in r], [_u(rng) for _ in r]
        return [[u[i] * v[j] + 1e-12 * _u(rng) for j in r] for i in r]
    if name == "triangular-repeated":
        d = rng.uniform(-2, 2)
        e = rng.uniform(-2, 2)
        diag = [d, d, e] if n == 3 else [d, d]
        rng.shuffle(diag)
        t = [[diag[i] if i == j else 0.0 for j in r] for i in r]
        i, j = sorted(rng.sample(list(r), 2))
        t[i][j] = _u(rng)
        return transpose(t) if rng.random() < 0.5 else t
    if name == "normal-pair":
        q = rotation(rng, n)
        a, b = rng.uniform(-2, 2), 10.0 ** -rng.uniform(3, 13)
        block = [[a, -b], [b, a]]
        if n == 3:
            c = rng.uniform(-2, 2)
            block = [[a, -b, 0.0], [b, a, 0.0], [0.0, 0.0, c]]
        return matprod(matprod(q, block), transpose(q))
    if name == "near-symmetric-cluster":
        # Q·diag·Qᵀ formed in doubles, so not quite symmetric: three values (or a pair beside
        # a third apart) closer than the polynomial's rounding tells apart, well conditioned
        q = rotation(rng, n)
        c = rng.uniform(-2, 2)
        gap = abs(c) * 10.0 ** -rng.uniform(9, 14)
        values = [c + gap, c, c - gap * rng.uniform(0.2, 1.0) if rng.random() < 0.7 else rng.uniform(-2, 2)][:n]
        return matprod(matprod(q, [[values[i] if i == j else 0.0 for j in r] for i in r]), transpose(q))
    if name == "close-pair":
        # two real eigenvalues a few ulps to 1e-6 apart (and a third apart), of a matrix similar
        # to a diagonal one through an integer or an orthogonal matrix, rounded once; or for 3x3
        # one whose row beside a diagonal entry is zero but for entries from 1e-16 to 1e-12,
        # that entry close to an eigenvalue of the 2x2 block left
        c = rng.uniform(-2, 2)
        values = [c, _close(rng, c, 6, 16), rng.uniform(-2, 2)][:n]
        kind = rng.randrange(3 if n == 3 else 2)
        if kind < 2:
            return (_similar_integer if kind == 0 else _rotated)(rng, _diagonal(values))
        b = (_similar_integer if rng.random() < 0.5 else _rotated)(rng, _diagonal([values[0], values[2]]))
        small = [c * 10.0 ** -rng.uniform(12, 16) * _u(rng) for _ in range(2)]
        column = [10.0 ** -rng.uniform(0, 4) * _u(rng) for _ in range(2)]
        m = [[b[0][0], column[0], b[0][1]], [small[0], values[1], small[1]], [b[1][0], column[1], b[1][1]]]
        p = list(r)
        rng.shuffle(p)
        return [[m[p[i]][p[j]] for j in r] for i in r]
    if name == "tight-cluster":
        # three eigenvalues (two for 2x2) within 1e-9 to a few ulps of each other
        c = rng.uniform(-2, 2)
        values = [c, _close(rng, c, 9, 16), _close(rng, c, 9, 16)][:n]
        return (_similar_integer if rng.random() < 0.5 else _rotated)(rng, _diagonal(values))
    if name == "non-normal-pair":
        # Q·T·Qᵀ or B·T·B⁻¹ for T triangular with two close diagonal entries: a close pair whose
        # eigenvectors are nearly parallel (rounding may have made it complex)
        c = rng.uniform(-2, 2)
        values = [c, _close(rng, c, 3, 12), rng.uniform(-2, 2)][:n]
        coupling = 10.0 ** -rng.uniform(0, 4)
        t = [[values[i] if i == j else (coupling * _u(rng) if i < j else 0.0) for j in r] for i in r]
        return (_similar_integer if rng.random() < 0.5 else _rotated)(rng, t)
    raise ValueError(name)


FAMILIES = ["integers", "uniform", "symmetric", "near-triangular", "graded", "clustered", "rank-one",
            "triangular-repeated", "normal-pair", "near-symmetric-cluster", "close-pair", "tight-cluster",
            "non-normal-pair"]


# ---- families across the whole range ----------------------------------------------------------------

def _log_uniform(rng, k):
    """±10^u, u uniform in [−k, k]; now and then an exact zero."""
    if rng.random() < 0.08:
        return 0.0
    return rng.choice([-1.0, 1.0]) * 10.0 ** rng.uniform(-k, k)


def _wide_diagonal_entry(rng):
    """An entry from 1e±200, a subnormal or a zero, of either sign."""
    kind = rng.random()
    sign = rng.choice([-1.0, 1.0])
    if kind < 0.1:
        return 0.0
    if kind < 0.25:
        return sign * math.ldexp(rng.randint(1, 1 << rng.randint(1, 52)), -1074)
    return sign * 10.0 ** rng.uniform(-200, 200)


def wide_family(name, rng, n):
    """One matrix of the named family of wide range, n x n."""
    r = range(n)
    if name == "log-uniform":  # entries log-uniform in 10^±k, k up to 300
        k = rng.choice([20, 50, 100, 150, 200, 300])
        return [[_log_uniform(rng, k) for _ in r] for _ in r]
    if name == "symmetric-log-uniform":
        k = rng.choice([20, 50, 100, 150, 200, 300])
        m = [[_log_uniform(rng, k) for _ in r] for _ in r]
        return [[m[min(i, j)][max(i, j)] for j in r] for i in r]
    if name == "graded-wide":  # D·S·D⁻¹, D powers of two up to 2^±500: exact in doubles
        d = [rng.randint(-500, 500) for _ in r]
        return [[math.ldexp(_u(rng), d[i] - d[j]) for j in r] for i in r]
    if name == "graded-symmetric-wide":  # D·S·D, S symmetric, D up to 2^±250
        d = [rng.randint(-250, 250) for _ in r]
        m = [[_u(rng) for _ in r] for _ in r]
        return [[math.ldexp(m[min(i, j)][max(i, j)], d[i] + d[j]) for j in r] for i in r]
    if name == "diagonal-wide":
        return [[_wide_diagonal_entry(rng) if i == j else 0.0 for j in r] for i in r]
    if name == "triangular-wide":
        t = [[_wide_diagonal_entry(rng) if i <= j else 0.0 for j in r] for i in r]
        return transpose(t) if rng.random() < 0.5 else t
    if name == "block-wide":  # a 1x1 block split from a 2x2 one, by a zero row or column
        m = [[_log_uniform(rng, 200) for _ in r] for _ in r]
        s = rng.randrange(n)
        for i in r:
            if i != s:
                if rng.random() < 0.5:
                    m[s][i] = 0.0
                else:
                    m[i][s] = 0.0
        return m
    if name == "near-singular":  # U·diag(1, s2, s3)·Vᵀ, s2 and s3 down to 1e-15
        s2 = 10.0 ** -rng.uniform(0, 15)
        values = [1.0, s2, s2 * 10.0 ** -rng.uniform(0, 15 + math.log10(s2))][:n]
        if n == 2:
            values = [1.0, 10.0 ** -rng.uniform(0, 15)]
        return matprod(matprod(rotation(rng, n), [[values[i] if i == j else 0.0 for j in r] for i in r]),
                       transpose(rotation(rng, n)))
    if name == "scaled":  # an ordinary matrix times 2^k, the whole range
        m = family(rng.choice(FAMILIES), rng, n)
        k = rng.randint(-1070, 1023 - math.frexp(largest(m))[1])
        return [[math.ldexp(x, k) for x in row] for row in m]
    if name == "cluster-tiny-entry":
        # a close pair or a cluster of a matrix that a zero would split (a 1x1 block beside a
        # 2x2 one, or a triangular 2x2), with that zero an entry below 2^-300 of the largest
        c = rng.uniform(-2, 2)
        values = [c, _close(rng, c, 6, 16), _close(rng, c, 6, 16) if rng.random() < 0.7 else rng.uniform(-2, 2)]
        if n == 2:
            t = [[values[0], _u(rng)], [0.0, values[1]]]
        else:
            t = _similar_integer(rng, _diagonal(values[:2])) if rng.random() < 0.5 else _rotated(rng, _diagonal(values[:2]))
            t = [t[0] + [_u(rng)], t[1] + [_u(rng)], [0.0, 0.0, values[2]]]
        p = list(r)
        rng.shuffle(p)
        m = [[t[p[i]][p[j]] for j in r] for i in r]
        zeros = [(i, j) for i in r for j in r if m[i][j] == 0.0 and i != j]
        i, j = rng.choice(zeros)
        m[i][j] = _tiny(rng, largest(m))
        k = rng.choice([0, 0, rng.randint(-200, 200)])  # now and then far from unit scale
        return [[math.ldexp(x, k) for x in row] for row in m]
    if name == "symmetric-tiny-coupling":
        # a symmetric 2x2 block with a close pair beside a third close value, coupled to it by an
        # entry below 2^-300 of the largest (for 2x2: two close diagonal entries so coupled)
        c = rng.uniform(-2, 2)
        if n == 2:
            t = _tiny(rng, abs(c))
            m = [[c, t], [t, _close(rng, c, 6, 16)]]
        else:
            b = _rotated(rng, _diagonal([c, _close(rng, c, 6, 16)]))  # symmetric: Q·D·Qᵀ rounded once
            t = _tiny(rng, abs(c))
            m = [b[0] + [t], b[1] + [0.0], [t, 0.0, _close(rng, c, 6, 16)]]
            if rng.random() < 0.5:
                m[0][2], m[1][2], m[2][0], m[2][1] = 0.0, t, 0.0, t
        p = list(r)
        rng.shuffle(p)
        return [[m[p[i]][p[j]] for j in r] for i in r]
    if name == "near-scalar":
        # d·I plus off-diagonal entries from 1e-80 to 1e-300 of d (some zero), symmetric or not:
        # every eigenvalue rounds to d, a complex pair's imaginary part is as small
        d = rng.choice([-1.0, 1.0]) * 10.0 ** rng.uniform(-5, 5)
        tiny = 10.0 ** -rng.uniform(80, 300)
        m = [[d if i == j else (0.0 if rng.random() < 0.2 else d * tiny * _u(rng)) for j in r] for i in r]
        if rng.random() < 0.4:
            m = [[m[min(i, j)][max(i, j)] for j in r] for i in r]
        return m
    if name == "near-scalar-symmetric":
        # d·I coupled symmetrically by entries from 1e-7 down to 1e-300 of d (some zero): the state
        # a converged iteration leaves
        d = rng.choice([-1.0, 1.0]) * 10.0 ** rng.uniform(-5, 5)
        m = [[d if i == j else 0.0 for j in r] for i in r]
        for i in r:
            for j in range(i + 1, n):
                m[i][j] = m[j][i] = d * 10.0 ** -rng.uniform(7, 300) * _u(rng) if rng.random() < 0.85 else 0.0
        return m
    if name == "far-pair":
        # a complex pair whose imaginary part lies far below 2^-42 of the largest entry, beside a
        # third value at a wide span
        k = rng.randint(20, 300)
        a, b, s = _u(rng) * 10.0 ** rng.uniform(-k, 0), 10.0 ** -rng.uniform(k, 2 * k), 10.0 ** rng.uniform(-k / 2, k / 2)
        if n == 2:
            return [[a, -b * s], [b / s, a]]
        m = [[a, -b * s, _u(rng) * 10.0 ** rng.uniform(-k, k)], [b / s, a, 0.0], [0.0, 0.0, _u(rng) * 10.0 ** rng.uniform(-k, k)]]
        if rng.random() < 0.5:
            m[2][0], m[2][1] = (_u(rng) * 10.0 ** -rng.uniform(k, 2 * k) for _ in range(2))
        p = list(r)
        rng.shuffle(p)
        return [[m[p[i]][p[j]] for j in r] for i in r]
    if name == "scattered":
        # a diagonal, anti-diagonal or permutation matrix (now and then one more entry: triangular
        # with zeros) of small integers or uniform values, scaled by 2^k over the whole range
        p = list(r)
        rng.shuffle(p)
        k = rng.randint(-1000, 1000)
        scale = lambda x: math.ldexp(x, k) if abs(math.ldexp(x, k)) <= 1.7e308 else x
        m = [[0.0] * n for _ in r]
        for i in r:
            m[i][p[i]] = scale(rng.choice([0.0, float(rng.randint(-9, 9)), _u(rng)]))
        if rng.random() < 0.3:
            i, j = rng.randrange(n), rng.randrange(n)
            if j != p[i]:
                m[i][j] = scale(_u(rng))
        return m
    raise ValueError(name)


TOP = 1.7976931348623157e308


def top_family(name, rng, n):
    """Matrices at the top of the range, whose products leave it."""
    r = range(n)
    if name == "top-binade-tiny":
        # entries of the top binade and one entry far below (a tiny one, 1 or 0); now and then a
        # row that is the negative of another (a zero eigenvalue and singular value)
        m = [[rng.choice([-1.0, 1.0]) * rng.uniform(0.2, 1.0) * TOP for _ in r] for _ in r]
        if rng.random() < 0.5:
            m[1] = [-x for x in m[0]]
        m[rng.randrange(n)][rng.randrange(n)] = _tiny(rng, TOP) if rng.random() < 0.5 else rng.choice([1.0, -1.0, 0.0])
        return m
    if name == "one-overflowing":  # symmetric, its largest eigenvalue beyond the range
        m = [[0.0] * n for _ in r]
        for i in r:
            m[i][i] = rng.uniform(0.6, 1.0) * TOP
            for j in range(i + 1, n):
                m[i][j] = m[j][i] = _u(rng) * 0.5 * TOP
        return m
    if name == "overflowing-unsymmetric":  # the same without symmetry: real spectra or a pair
        m = [[_u(rng) * 0.3 * TOP for _ in r] for _ in r]
        for i in r:
            m[i][i] = rng.uniform(0.6, 1.0) * TOP
        return m
    if name == "overflow-boundary":
        # an eigenvalue or a singular value within a few ulps of DBL_MAX + 2^970, the midpoint
        # beyond which a value rounds to an infinity: a diagonal of DBL_MAX less a few ulps and
        # an entry of about 2^970 beside it (of about 2^997 for a singular value, whose square
        # moves it as much), with a third row and column coupled by 1, a tiny entry or more
        ulp = 2.0 ** 971
        m = [[0.0] * n for _ in r]
        for i in r:
            m[i][i] = TOP - rng.choice([0, 0, 1, 2, 4]) * ulp
        if n == 3:
            m[2][2] = _u(rng) * TOP
        kind = rng.choice(["symmetric", "unsymmetric", "singular"])
        if kind == "singular":
            m[0][1] = rng.choice([-1.0, 1.0]) * math.ldexp(rng.uniform(0.5, 1.0), 997 + rng.randint(-4, 1))
            m[1][1] = rng.choice([0.0, 1.0, _tiny(rng, TOP)])
        else:
            b = rng.choice([-1.0, 1.0]) * math.ldexp(rng.uniform(0.5, 1.0), 970 + rng.choice([rng.randint(-30, 2), 0, 1]))
            k = 0 if kind == "symmetric" else rng.randint(-40, 40)
            m[0][1], m[1][0] = math.ldexp(b, k), math.ldexp(b, -k)
        if n == 3:
            t = rng.choice([1.0, _tiny(rng, TOP), math.ldexp(1.0, rng.randint(400, 960))])
            m[0][2], m[2][0] = t, t if kind == "symmetric" else rng.choice([0.0, t, -t])
        p = list(r)
        rng.shuffle(p)
        return [[m[p[i]][p[j]] for j in r] for i in r]
    if name == "beside-max":
        # a largest value within a few ulps of DBL_MAX, most often within half an ulp of it: a
        # diagonal entry of DBL_MAX less a few ulps, another 1 to 2^50 ulps below it, and
        # off-diagonal entries (of any ratio) whose product moves the values by up to 4 ulps and
        # most often by far less; for 3x3 a third row and column coupled by 1, a tiny entry or
        # nothing; of either sign
        ulp = 2.0 ** 971
        d = TOP - rng.choice([0, 0, 1, 2, 3]) * ulp
        a = d - ulp * 2.0 ** rng.uniform(0, 50)
        move = rng.uniform(-4.0, 4.0) * 10.0 ** -rng.uniform(0, 20)
        root = math.sqrt(d - a) * math.sqrt(ulp * abs(move))  # of the product, (d − a)·ulp·move
        reach = min(300.0, 1020.0 - math.log2(root))  # no entry beyond the range
        k = rng.choice([rng.uniform(-reach, reach), rng.uniform(-min(20.0, reach), min(20.0, reach))])
        m = [[a, math.copysign(root * 2.0 ** k, move)], [root * 2.0 ** -k, d]]
        if n == 3:
            t = rng.choice([1.0, 0.0, _tiny(rng, TOP)])
            m = [m[0] + [t], m[1] + [0.0], [rng.choice([0.0, t]), 0.0, _u(rng) * TOP]]
        p = list(r)
        rng.shuffle(p)
        sign = rng.choice([-1.0, 1.0])
        return [[sign * m[p[i]][p[j]] for j in r] for i in r]
    raise ValueError(name)


TOP_FAMILIES = ["top-binade-tiny", "one-overflowing", "overflowing-unsymmetric", "overflow-boundary"]


def _tiny(rng, big):
    """A value of either sign below 2^-300 of big: down to 2^-1074 of it, a subnormal now and then."""
    v = math.ldexp(big * rng.uniform(0.5, 1.0), -rng.randint(300, 1074))
    return rng.choice([-1.0, 1.0]) * (v if v != 0.0 else 5e-324)


WIDE_FAMILIES = ["log-uniform", "symmetric-log-uniform", "graded-wide", "graded-symmetric-wide", "diagonal-wide",
                 "triangular-wide", "block-wide", "near-singular", "scaled", "cluster-tiny-entry",
                 "symmetric-tiny-coupling", "near-scalar", "near-scalar-symmetric", "far-pair", "scattered"]


def any_family(name, rng, n):
    return wide_family(name, rng, n) if name in WIDE_FAMILIES else family(name, rng, n)


# ---- the Part's closed forms, in doubles, and a backward-stable routine ------------------------------

def closed_eigvals(a):
    """The closed forms' eigenvalues (largest first), or None where they call them complex."""
    if len(a) == 2:
        tr, dd = a[0][0] + a[1][1], a[0][0] * a[1][1] - a[1][0] * a[0][1]
        if dd * 4.0 > tr * tr:
            return None
        s = math.sqrt(dd * -4.0 + tr * tr)
        return [(tr + s) * 0.5, (tr - s) * 0.5]
    tr = (a[0][0] + a[1][1]) + a[2][2]
    c1 = ((a[0][0] * a[2][2] - a[0][2] * a[2][0]) + (a[0][0] * a[1][1] - a[1][0] * a[0][1])) + \
         (a[1][1] * a[2][2] - a[2][1] * a[1][2])
    dt = ((a[1][1] * a[2][2] - a[2][1] * a[1][2]) * a[0][0] - (a[2][2] * a[1][0] - a[1][2] * a[2][0]) * a[0][1]) + \
         (a[2][1] * a[1][0] - a[1][1] * a[2][0]) * a[0][2]
    return _cubic_closed(tr, c1, dt)


def _cubic_closed(tr, c1, dt, real=False):
    p = c1 - (tr * tr) / 3
    q = (c1 * tr) / 3 - ((tr * tr + tr * tr) * tr) / 27 - dt
    if (p * p * p) / 27 + (q * q) * 0.25 > 1e-10 and not real:
        return None
    try:
        m = math.sqrt(p / -3.0)
        m3 = (m * m) * m
        big_l = -q / (m3 + m3)
    except (ValueError, ZeroDivisionError):
        return [tr / 3] * 3
    big_l = max(-1.0, min(1.0, big_l))
    phi = math.acos(big_l) / 3
    m2 = m + m
    return [math.cos(phi) * m2 + tr / 3, math.cos(phi - 2.0943951023931953) * m2 + tr / 3,
            math.cos(phi - 4.1887902047863905) * m2 + tr / 3]


def closed_svdvals(a):
    if len(a) == 2:
        b11 = a[1][0] * a[1][0] + a[0][0] * a[0][0]
        b12 = a[1][0] * a[1][1] + a[0][0] * a[0][1]
        b22 = a[1][1] * a[1][1] + a[0][1] * a[0][1]
        t = b11 + b22
        s = math.sqrt(max((b22 * b11 - b12 * b12) * -4.0 + t * t, 0.0))
        return [math.sqrt(max((t + s) * 0.5, 0.0)), math.sqrt(max((t - s) * 0.5, 0.0))]
    x = a
    c00 = x[2][0] * x[2][0] + (x[1][0] * x[1][0] + x[0][0] * x[0][0])
    c11 = x[2][1] * x[2][1] + (x[1][1] * x[1][1] + x[0][1] * x[0][1])
    c22 = x[2][2] * x[2][2] + (x[1][2] * x[1][2] + x[0][2] * x[0][2])
    c01 = x[2][1] * x[2][0] + (x[1][0] * x[1][1] + x[0][1] * x[0][0])
    c02 = x[2][0] * x[2][2] + (x[0][0] * x[0][2] + x[1][2] * x[1][0])
    c12 = x[2][1] * x[2][2] + (x[0][1] * x[0][2] + x[1][2] * x[1][1])
    tr = (c00 + c11) + c22
    c1 = ((((c00 * c11 - c01 * c01) + c00 * c22) - c02 * c02) + c11 * c22) - c12 * c12
    dt = (c12 * c01 - c11 * c02) * c02 + ((c11 * c22 - c12 * c12) * c00 - (c22 * c01 - c02 * c12) * c01)
    return [math.sqrt(max(v, 0.0)) for v in _cubic_closed(tr, c1, dt, True)]


class Lapack:
    """dgeev and dgesvd of the system's OpenBLAS, or None where it is not there."""

    def __init__(self):
        self.lib = None
        for path in ("/usr/lib/x86_64-linux-gnu/openblas-serial/libopenblas.so.0", "liblapack.so.3"):
            try:
                self.lib = ctypes.CDLL(path)
                break
            except OSError:
                continue

    def _col(self, a):
        n = len(a)
        return (ctypes.c_double * (n * n))(*[a[i][j] for j in range(n) for i in range(n)])

    def eigvals(self, a):
        """Real parts largest first, or None where an imaginary part is not zero."""
        n = len(a)
        c = ctypes.c_char
        N = ctypes.c_int(n)
        wr, wi = (ctypes.c_double * n)(), (ctypes.c_double * n)()
        work = (ctypes.c_double * 64)()
        info = ctypes.c_int(0)
        dummy = (ctypes.c_double * 1)()
        one = ctypes.c_int(1)
        self.lib.dgeev_(ctypes.byref(c(b"N")), ctypes.byref(c(b"N")), ctypes.byref(N), self._col(a), ctypes.byref(N),
                        wr, wi, dummy, ctypes.byref(one), dummy, ctypes.byref(one), work,
                        ctypes.byref(ctypes.c_int(64)), ctypes.byref(info))
        if any(x != 0.0 for x in wi):
            return None
        return sorted(wr, reverse=True)

    def svdvals(self, a):
        n = len(a)
        c = ctypes.c_char
        N = ctypes.c_int(n)
        s = (ctypes.c_double * n)()
        work = (ctypes.c_double * 64)()
        info = ctypes.c_int(0)
        dummy = (ctypes.c_double * 1)()
        one = ctypes.c_int(1)
        self.lib.dgesvd_(ctypes.byref(c(b"N")), ctypes.byref(c(b"N")), ctypes.byref(N), ctypes.byref(N), self._col(a),
                         ctypes.byref(N), s, dummy, ctypes.byref(one), dummy, ctypes.byref(one), work,
                         ctypes.byref(ctypes.c_int(64)), ctypes.byref(info))
        return list(s)


# ---- the sweep --------------------------------------------------------------------------------------

def largest(a):
    return max(abs(v) for r in a for v in r)


def _count(out, prefix, got, exact, closed, stable):
    """Values that are not finite where the exact one is; values whose exact one is a normal
    double further than 4 ulp from it; and values further than 4 ulp and than both the closed
    forms' and a backward-stable routine's (either None where it has no values)."""
    for i, (g, e) in enumerate(zip(got, exact)):
        err = ulps(g, e)
        out[prefix + "values"] += 1
        if not math.isfinite(g) and math.isfinite(to_float(e)):
            out[prefix + "nonfinite"] += 1
        if is_normal(e):
            out[prefix + "worst_ulps"] = max(out[prefix + "worst_ulps"], err)
            if err > 4:
                out[prefix + "over4"] += 1
        if err > 4:
            better = min(ulps(closed[i], e) if closed else math.inf, ulps(stable[i], e) if stable else math.inf)
            if err > better:
                out[prefix + "worse"] += 1


def _closed(f, rows):
    try:
        return f(rows)
    except (ValueError, OverflowError, ZeroDivisionError):
        return None


def _normal_entries(rows):
    """Whether every nonzero entry is a normal double."""
    return all(x == 0.0 or abs(x) >= 2.0 ** -1022 for r in rows for x in r)


def _orthonormality(v):
    n = len(v)
    return max(abs(math.fsum(v[i][p] * v[i][q] for i in range(n)) - (p == q)) for p in range(n) for q in range(n))


KEYS = ["values", "over4", "worse", "worst_ulps", "nonfinite", "refused_real", "answered_complex", "pair_off", "eig_differs",
        "residual", "unit", "orthonormal", "vector", "sv_values", "sv_over4", "sv_worse", "sv_worst_ulps",
        "sv_nonfinite", "svd"]


def _vectors(out, rows, exact, w, v):
    """Unit length and residuals of eig's columns, and each column of well separated
    eigenvalues against the exact unit vector."""
    n, big = len(rows), largest(rows) or 1.0
    normal = _normal_entries(rows)
    if not all(math.isfinite(x) for r in v for x in r):
        out["nonfinite"] += 1
        return
    for j in range(n):
        col = [v[i][j] for i in range(n)]
        out["unit"] = max(out["unit"], abs(math.fsum(x * x for x in col) - 1.0))
        if normal and math.isfinite(w[j]) and (w[j] == 0.0 or abs(w[j]) >= 2.0 ** -1022):
            # exactly: near the top of the range the products' partial sums leave the doubles
            res = max(abs(sum(Fraction(rows[i][k]) * Fraction(col[k]) for k in range(n)) - Fraction(w[j]) * Fraction(col[i]))
                      for i in range(n))
            out["residual"] = max(out["residual"], float(res / Fraction(big)))
    simple = len({to_float(x) for x in exact}) == n
    if simple and all(abs(to_float(exact[i] - exact[i + 1])) > 0.25 * big for i in range(n - 1)):
        for j in range(n):  # well separated: the exact unit vector, up to sign
            want = exact_vector(rows, exact[j])
            col = [v[i][j] for i in range(n)]
            sgn = 1.0 if sum(x * y for x, y in zip(col, want)) >= 0 else -1.0
            out["vector"] = max(out["vector"], math.sqrt(sum((sgn * x - y) ** 2 for x, y in zip(col, want))))


def measure(tk, rows, lapack=None):
    """What one matrix gives: a dict of counts and worst values (KEYS)."""
    la = tk.linalg
    a = tk.array(rows)
    n = len(rows)
    big = largest(rows) or 1.0
    out = {k: 0 for k in KEYS}
    out.update({k: 0.0 for k in ("worst_ulps", "sv_worst_ulps", "residual", "unit", "orthonormal", "vector", "svd")})
    kind, exact = eigen_spectrum(rows)
    try:
        w = la.eigvals(a).tolist()
    except ValueError:
        w = None
    if kind == "complex":
        if w is not None and exact > 1e-12 * big:
            out["answered_complex"] += 1
        if w is not None:  # a pair answered as a double root: at its real part, rounded to nearest
            real, part = complex_parts(rows)
            want = sorted([part, part] + ([real] if real is not None else []), reverse=True)
            if any(ulps(g, e) > 0.5 for g, e in zip(w, want) if is_normal(e)):
                out["pair_off"] += 1
    elif w is None:
        out["refused_real"] += 1
    else:
        _count(out, "", w, exact, _closed(closed_eigvals, rows), lapack.eigvals(rows) if lapack else None)
        wv, v = (x.tolist() for x in la.eig(a))
        if wv != w:
            out["eig_differs"] += 1
        _vectors(out, rows, exact, wv, v)
        if all(rows[i][j] == rows[j][i] for i in range(n) for j in range(n)):
            out["orthonormal"] = max(out["orthonormal"], _orthonormality(la.eigh(a)[1].tolist()))
    sv = singular_values(rows)
    _count(out, "sv_", la.svdvals(a).tolist(), sv, _closed(closed_svdvals, rows), lapack.svdvals(rows) if lapack else None)
    if n == 2:
        u, sm, vt = (x.tolist() for x in la.svd(a))
        if all(math.isfinite(x) for m in (u, sm, vt) for r in m for x in r):
            exact_of = lambda m: [[Fraction(x) for x in r] for r in m]  # no partial sum overflows
            back = matprod(matprod(exact_of(u), exact_of(sm)), exact_of(vt))
            err = float(max(abs(back[i][j] - Fraction(rows[i][j])) for i in range(2) for j in range(2)) / Fraction(big))
            out["svd"] = max(out["svd"], err, _orthonormality(u), _orthonormality(transpose(vt)))
        elif all(math.isfinite(to_float(e)) for e in sv):  # not where a value overflows, rightly
            out["sv_nonfinite"] += 1
    return out


def sweep(tk, count, seed, sizes=(3, 2), lapack=None, families=FAMILIES):
    """{(family, n): summed counts and worst values} over count matrices of each."""
    table = {}
    for n in sizes:
        for name in families:
            rng = random.Random(f"{seed}-{name}-{n}")
            total = None
            for _ in range(count):
                got = measure(tk, any_family(name, rng, n), lapack)
                if total is None:
                    total = got
                else:
                    for key, v in got.items():
                        total[key] = max(total[key], v) if isinstance(v, float) else total[key] + v
            table[(name, n)] = total
    return table


def main():
    import tavelkin as tk
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 200
    seed = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    families = {"ordinary": FAMILIES, "wide": WIDE_FAMILIES}.get(sys.argv[3] if len(sys.argv) > 3 else "all",
                                                                  FAMILIES + WIDE_FAMILIES)
    lapack = Lapack()
    lapack = lapack if lapack.lib else None
    table = sweep(tk, count, seed, lapack=lapack, families=families)
    print("family n " + " ".join(KEYS))
    totals = {}
    for (name, n), row in table.items():
        cells = []
        for k in KEYS:
            v = row[k]
            if isinstance(v, float):
                cells.append(f"{v:.3g}")
                totals[k] = max(totals.get(k, 0.0), v)
            else:
                cells.append(str(v))
                totals[k] = totals.get(k, 0) + v
        print(name, n, " ".join(cells))
    print("all - " + " ".join(f"{totals[k]:.3g}" if isinstance(totals[k], float) else str(totals[k]) for k in KEYS))


if __name__ == "__main__":
    main()
