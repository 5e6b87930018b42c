import functools
import math
import random
import struct
import unittest
from fractions import Fraction

import tavelkin as tk
from support import same

NAN = math.nan
INF = math.inf


def A(x):
    return tk.array(x)


def from_roots(roots, scale=0):
    """The monic polynomial with these roots times 2^scale, its coefficients exact (the
    roots are small integers or dyadic fractions)."""
    c = [Fraction(1)]
    for r in roots:
        r = Fraction(r) * Fraction(2) ** scale
        c = [a - r * b for a, b in zip(c + [0], [0] + c)]
    assert all(float(v) == v for v in c), "coefficients must be exact doubles"
    return [float(v) for v in c]


class ArithmeticTest(unittest.TestCase):
    def test_registration(self):
        names = ["polyval_rs", "polyder_rs", "polyint_rs", "polyroots_rs", "polyfit_rs", "polyadd", "polysub", "polymul"]
        order = [n for n in tk.__all__ if n in names]
        self.assertEqual(order, names)
        self.assertEqual(tk.polyint_rs.__text_signature__, "(coef, m=1, k=0.0)")
        self.assertEqual(tk.polyder_rs.__text_signature__, "(coef, m=1)")

    def test_values(self):
        cases = [
            (tk.polyadd, [1.0, 2.0, 3.0], [10.0, 20.0], [1.0, 12.0, 23.0]),
            (tk.polysub, [1.0, 2.0, 3.0], [10.0, 20.0], [1.0, -8.0, -17.0]),
            (tk.polysub, [1.0, 2.0], [1.0, 2.0, 3.0], [-1.0, -1.0, -1.0]),
            (tk.polyadd, [], [], []),
            (tk.polyadd, [-0.0], [], [0.0]),
            (tk.polysub, [-0.0, 1.0], [1.0], [0.0, 0.0]),
            (tk.polymul, [1.0, 1.0], [1.0, -1.0], [1.0, 0.0, -1.0]),
            (tk.polymul, [], [1.0, 2.0, 3.0], [0.0, 0.0]),
            (tk.polymul, [], [], []),
            (tk.polyadd, [[1.0, 2.0], [3.0, 4.0]], [1.0], [1.0, 2.0, 3.0, 5.0]),
            (tk.polyadd, [1 + 5j], [2.0], [3.0]),
        ]
        for f, a, b, want in cases:
            r = f(A(a), A(b))
            self.assertTrue(same(r.tolist(), want), (f.__name__, a, b, r.tolist()))
            self.assertEqual(r.dtype, "float64")

    def test_derivative_and_integral(self):
        c = A([3.0, 2.0, 1.0])
        for m, want in [(1, [6.0, 2.0]), (2, [6.0]), (3, [0.0]), (2**64 - 1, [0.0]), (0, [3.0, 2.0, 1.0])]:
            self.assertEqual(tk.polyder_rs(c, m).tolist(), want)
        self.assertEqual(tk.polyder_rs(c).tolist(), [6.0, 2.0])
        self.assertEqual(tk.polyder_rs(tk.zeros(0), 2).tolist(), [])
        with self.assertRaises(OverflowError) as cm:
            tk.polyder_rs(c, -1)
        self.assertEqual(cm.exception.__notes__, ["while processing 'm'"])
        with self.assertRaises(TypeError):
            tk.polyder_rs(c, 1.0)
        self.assertEqual(tk.polyint_rs(c).tolist(), [1.0, 1.0, 1.0, 0.0])
        self.assertEqual(tk.polyint_rs(c, k=5).tolist(), [1.0, 1.0, 1.0, 5.0])
        self.assertEqual(tk.polyint_rs(c, 2, 1.0).tolist(), [0.25, 1 / 3, 0.5, 1.0, 1.0])
        self.assertEqual(tk.polyint_rs(tk.zeros(0), k=2).tolist(), [2.0])
        self.assertEqual(tk.polyint_rs(c, 0, 9.0).tolist(), [3.0, 2.0, 1.0])

        # the same divisions, in the same order, as integrating one step at a time
        def stepwise(c, m, k):
            for _ in range(m):
                n = len(c)
                c = [c[i] / (n - i) for i in range(n)] + [k]
            return c

        coef = [0.3, -1.7, 2.9, 1e-3]
        for m in (1, 4, 37):
            self.assertTrue(same(tk.polyint_rs(A(coef), m, 0.7).tolist(), stepwise(coef, m, 0.7)))
        self.assertEqual(len(tk.polyint_rs(A([1.0]), 20000).tolist()), 20001)
        with self.assertRaises(MemoryError):
            tk.polyint_rs(c, 2**64 - 2)

    def test_evaluation(self):
        c = A([1.0, 2.0, 3.0])
        r = tk.polyval_rs(c, A(2.0))
        self.assertEqual((r.shape, r.tolist()), ((), 11.0))
        self.assertEqual(tk.polyval_rs(c, A([[0.0, 1.0], [2.0, -1.0]])).tolist(), [[3.0, 6.0], [11.0, 2.0]])
        self.assertEqual(tk.polyval_rs(tk.zeros(0), A([1.0, 2.0])).tolist(), [0.0, 0.0])
        self.assertEqual(tk.polyval_rs(A([1.0, 5.0]), A([INF, NAN])).tolist()[0], INF)
        self.assertEqual(tk.polyval_rs(A([2.0, 7.0]), A([0.0])).tolist(), [7.0])
        # powers by squaring: 1.1**5 as (1.1 * (1.1**2)**2), not by Horner's rule
        x = 1.1
        self.assertEqual(tk.polyval_rs(A([1.0, 0.0, 0.0, 0.0, 0.0, 0.0]), A([x])).tolist(), [x * ((x * x) * (x * x))])

    def test_evaluation_where_powers_leave_the_range(self):
        # c·x^e against its exact value wherever it lies inside the range, x^e beyond it (past 2^1024,
        # among the subnormals or below them): within a rounding per product of the powers
        for e in (2, 3, 7, 10):
            for b in (-1000, -700, -515, -360, -150, 150, 360, 700, 1000):
                for t in (-1000, -300, 0, 300, 1000):
                    a = t - e * b
                    if abs(b * e) <= 1022 or not -1070 <= a <= 1020:
                        continue
                    for c, x in ((1.25, 1.5), (-0.75, -1.5)):
                        c, x = math.ldexp(c, a), math.ldexp(x, b)
                        got = tk.polyval_rs(A([c] + [0.0] * e), A([x])).tolist()[0]
                        want = float(Fraction(c) * Fraction(x) ** e)
                        self.assertLessEqual(abs(got - want), e * math.ulp(want), (c, x, e))
        # terms of several degrees, some powers beyond the range; a zero coefficient stays zero
        for coef, x in (([1e-300, 0.0, 0.0], 1e200), ([1e300, 0.0, 0.0, 0.0], 1e-110), ([1e-300, 1e-100, 1.0], 1e200),
                        ([1e300, 1e100, 1e-50, 0.0], 1e-110), ([0.0, 1.0, 0.0], 1e200)):
            got = tk.polyval_rs(A(coef), A([x])).tolist()[0]
            want = float(sum(Fraction(c) * Fraction(x) ** (len(coef) - 1 - j) for j, c in enumerate(coef)))
            self.assertLessEqual(abs(got - want), 4 * math.ulp(want), (coef, x, got))
        # terms whose true value is beyond the range stay infinite or zero
        self.assertEqual(tk.polyval_rs(A([1e10, 0.0, 0.0]), A([1e200, -1e-200])).tolist(), [INF, 0.0])

    def test_evaluation_where_the_sum_leaves_the_range(self):
        # (coefficients, points, values): terms or running sums that overflow give the true result's
        # infinity, or its value where it lies inside the range; NaN only from a NaN input, two
        # infinite coefficients of opposite signs or an infinite one times 0^e
        big = 1.7976931348623157e308
        for coef, points, want in (
            ([1.0, -1.0, 0.0, 0.0], [1e200, -1e200], [INF, -INF]),  # x^3 - x^2: inf - inf in the plain sum
            ([-1.0, 1.0, 0.0], [1e200, -1e200], [-INF, -INF]),
            ([1e308, 1e308, -1e308], [1.0], [1e308]),  # only the running sum overflows
            ([big, big, -big, -big], [1.0, -1.0], [0.0, 0.0]),
            ([2.0, -1e300, 0.0], [5e299], [0.0]),  # two overflowing terms that cancel
            # x^2 overflows, x^2 - 1e154·x does not: the plain sum's roundings at a quarter of the scale
            ([1.0, -1e154, 0.0], [1.5e154], [(0.75e154 * 0.75e154 - 1e154 * 0.375e154) * 4]),
            ([INF, -1.0, 0.0], [1e200], [INF]),  # an infinite coefficient against an overflowing term
            ([-INF, 1.0, 0.0, 0.0], [1e200], [-INF]),
            ([INF, 0.0, 0.0, 0.0], [1e-200, -1e-200], [INF, -INF]),  # inf times a power below the range
            ([INF, -INF], [1.0], [NAN]),
            ([INF, 0.0], [0.0], [NAN]),
            ([1.0, -1.0, NAN, 0.0], [1e200], [NAN]),
        ):
            with self.subTest(coef=coef, points=points):
                self.assertTrue(same(tk.polyval_rs(A(coef), A(points)).tolist(), want))


class FitRootsTest(unittest.TestCase):
    def test_fit(self):
        x, y = A([0.0, 1.0, 2.0]), A([1.0, 3.0, 5.0])
        self.assertEqual(tk.polyfit_rs(x, y, 1).tolist(), [2.0, 1.0])
        c = tk.polyfit_rs(x, y, 2).tolist()
        self.assertLess(abs(c[0]), 1e-14)
        self.assertEqual(tk.polyfit_rs(A([0.0, 1.0]), A([1.0, 3.0]), 3).tolist(), [2.0, 0.0, 0.0, 1.0])
        self.assertEqual(tk.polyfit_rs(tk.zeros(0), tk.zeros(0), 2).tolist(), [0.0, 0.0, 0.0])
        # points and values are paired: counts that differ are refused, shapes may differ
        for points, values, counts in ((A([0.0, 1.0, 2.0, 3.0]), A([1.0, 3.0]), (4, 2)), (x, tk.zeros((3, 2)), (3, 6)),
                                       (tk.zeros(0), A([1.0]), (0, 1))):
            with self.assertRaises(ValueError) as cm:
                tk.polyfit_rs(points, values, 1)
            self.assertEqual(str(cm.exception), "polyfit_rs needs as many values as points: %d points, %d values" % counts)
        self.assertEqual(tk.polyfit_rs(A([[0.0, 1.0], [2.0, 3.0]]), A([1.0, 3.0, 5.0, 7.0]), 1).tolist(), [2.0, 1.0])
        self.assertEqual(tk.polyfit_rs(x, A([1.0, 2.0, 6.0]), 0).tolist(), [3.0])
        xs = [i / 7 for i in range(20)]
        c = tk.polyfit_rs(A(xs), A([2 * v ** 3 - v + 0.5 for v in xs]), 3).tolist()
        self.assertTrue(all(abs(u - v) < 1e-9 for u, v in zip(c, [2.0, 0.0, -1.0, 0.5])))
        for deg in (2**64 - 1, 2**40):
            with self.assertRaises(MemoryError):
                tk.polyfit_rs(x, y, deg)

    def test_fit_over_points_or_values_that_are_not_finite(self):
        # no least-squares polynomial: NaN for every coefficient of the degree asked, never the
        # 0.0 of a column whose NaN pivot failed the smallness test
        for x, y, deg in (([0.0, 1.0, NAN], [1.0, 3.0, 4.0], 1), ([0.0, 1.0, 2.0], [1.0, NAN, 4.0], 1),
                          ([0.0, 1.0, NAN], [1.0, 3.0, 4.0], 0), ([0.0, 1.0], [1.0, NAN], 3), ([NAN], [NAN], 2),
                          ([0.0, 1.0, INF], [1.0, 3.0, 4.0], 1), ([0.0, 1.0, -INF], [1.0, 3.0, 4.0], 0),
                          ([0.0, 1.0, 2.0], [1.0, INF, 4.0], 0), ([0.0, 1.0, 2.0], [-INF, INF, 3.0], 1),
                          ([1e300, NAN, 2.0], [1.0, 3.0, 1e308], 2)):
            got = tk.polyfit_rs(A(x), A(y), deg).tolist()
            self.assertTrue(len(got) == deg + 1 and all(math.isnan(c) for c in got), (x, y, deg, got))
        # finite data whose normal equations overflow (x^1200): NaN, not zeros
        got = tk.polyfit_rs(A([1.5, 1.9, 1.99]), A([1.0, 2.0, 3.0]), 600).tolist()
        self.assertTrue(all(math.isnan(c) for c in got), got[:4])

    def test_fit_at_every_scale(self):
        # points [0, 1, 2, 3]·s and values [1, 2, 5, 10]: exactly x²/s² + 1
        scales = [10.0**k for k in range(-9, 7)] + [2.0**k for k in (-500, -100, -33, 19, 100, 300)]
        for s in scales:
            c = tk.polyfit_rs(A([0.0, s, 2 * s, 3 * s]), A([1.0, 2.0, 5.0, 10.0]), 2).tolist()
            unit = [c[0] * s * s, c[1] * s, c[2]]
            self.assertTrue(all(abs(u - v) < 1e-9 for u, v in zip(unit, [1.0, 0.0, 1.0])), (s, c))
        # a line through points and values at the ends of the range
        for k in (-1000, -700, 700, 1000):
            xs = [math.ldexp(v, k) for v in (0.0, 1.0, 2.0, 3.0)]
            c = tk.polyfit_rs(A(xs), A([1.0, 3.0, 5.0, 7.0]), 1).tolist()
            self.assertAlmostEqual(math.ldexp(c[0], k), 2.0, delta=1e-12)
            self.assertAlmostEqual(c[1], 1.0, delta=1e-12)
        big = [math.ldexp(v, 1020) for v in (1.0, 2.0, 5.0, 10.0)]
        c = tk.polyfit_rs(A([0.0, 1.0, 2.0, 3.0]), A(big), 2).tolist()
        self.assertTrue(all(abs(u - math.ldexp(v, 1020)) < math.ldexp(1e-12, 1020) for u, v in zip(c, [1.0, 0.0, 1.0])), c)

    def test_roots(self):
        cases = [([5.0], []), ([], []), ([2.0, -4.0], [2.0]), ([1.0, -3.0, 2.0], [2.0, 1.0]),
                 ([1.0, 0.0, 1.0], [-0.0, 1.0]), ([1.0, 2.0, 1.0], [-1.0, -1.0]), ([1.0, 0.0, 0.0, 1.0], [0.0, 0.0, 0.0])]
        for coef, want in cases:
            self.assertTrue(same(tk.polyroots_rs(A(coef)).tolist(), want), (coef, tk.polyroots_rs(A(coef)).tolist()))
        r = tk.polyroots_rs(A([1.0, -6.0, 11.0, -6.0])).tolist()
        self.assertTrue(all(abs(u - v) < 1e-9 for u, v in zip(r, [3.0, 2.0, 1.0])), r)
        r = sorted(tk.polyroots_rs(A([1.0, -10.0, 35.0, -50.0, 24.0])).tolist())
        self.assertTrue(all(abs(u - v) < 1e-6 for u, v in zip(r, [1.0, 2.0, 3.0, 4.0])), r)
        r = tk.polyroots_rs(A([0.0, 1.0, 2.0])).tolist()
        self.assertFalse(any(math.isfinite(v) for v in r))

    def assertRoots(self, coef, roots, scale=0, rel=1e-9):
        got = sorted(tk.polyroots_rs(A(coef)).tolist())
        want = sorted(math.ldexp(float(r), scale) for r in roots)
        self.assertEqual(len(got), len(want), coef)
        for g, w in zip(got, want):
            self.assertLessEqual(abs(g - w), rel * (abs(w) or math.ldexp(1.0, scale)), (coef, got, want))

    def test_every_real_root_is_found(self):
        # roots of equal magnitude stall the unshifted steps; a zero root leaves a zero column
        cases = [[3, -3, 2], [1, -1, 0], [1, -1, 2, -2, 3, -3, 4, -4, 5, -5], [0, 1, -1, 2, 7], [1, Fraction(1025, 1024), 2, 3]]
        rng = random.Random(43)
        for _ in range(300):
            pairs = rng.sample(range(1, 21), rng.randint(1, 4))
            single = [v for v in rng.sample(range(-20, 21), rng.randint(1, 4)) if abs(v) not in pairs]
            cases.append([s * v for v in pairs for s in (1, -1)] + single)
        for roots in cases:
            self.assertRoots(from_roots(roots), roots)
        # all roots far from unit size, or a few of them
        for roots, scales in (([1, -2, 3, Fraction(1, 2)], (-200, -40, 40, 200)), ([1, 2, 3, 2**-40], (-100, 100)),
                              ([1, 2, 3, 2**-14, 2**-15, 2**-16], (-40, 0, 40))):
            for scale in scales:
                self.assertRoots(from_roots(roots, scale), roots, scale)
        # a complex pair keeps the block the steps leave; the real roots beside it are found
        r = tk.polyroots_rs(A([1.0, 0.0, -8.0, 0.0, -9.0])).tolist()  # (x² - 9)(x² + 1)
        self.assertEqual(sorted(r[:2]), [-3.0, 3.0])
        self.assertEqual(tk.polyroots_rs(A([1.0, 0.0, 0.0, 1.0])).tolist(), [0.0, 0.0, 0.0])

    def test_roots_do_not_depend_on_the_coefficients_scale(self):
        for coef in ([1.0, -3.0, 2.0], [1.0, 0.0, 1.0], [3.0, 1e-9, -7.0], from_roots([3, -3, 2]), from_roots([5, 1, -2, 9])):
            base = tk.polyroots_rs(A(coef)).tolist()
            for k in (-900, -700, -300, 300, 700, 1000):
                scaled = [math.ldexp(v, k) for v in coef]
                self.assertTrue(same(tk.polyroots_rs(A(scaled)).tolist(), base), (coef, k))
        self.assertEqual(tk.polyroots_rs(A([1e200, -3e200, 2e200])).tolist(), [2.0, 1.0])
        self.assertEqual(tk.polyroots_rs(A([1e-200, -3e-200, 2e-200])).tolist(), [2.0, 1.0])
        # no root of a quadratic loses digits to cancellation
        for b, small in ((-1e8, 1e-8), (1e8, -1e-8), (-3e15, 1 / 3e15), (2.0**30, -(2.0**-30))):
            r = tk.polyroots_rs(A([1.0, b, 1.0])).tolist()
            self.assertLessEqual(abs(min(r, key=abs) - small), 1e-15 * abs(small), (b, r))


@functools.cache
def all_kinds():
    """Values of every kind: magnitudes from 2^-30 to 2^30 of both signs, zeros of both signs,
    subnormals, infinities and NaN."""
    r = random.Random(7)
    out = []
    for _ in range(600_000):
        k = r.random()
        if k < 0.002:
            out.append(NAN)
        elif k < 0.004:
            out.append(INF if r.random() < 0.5 else -INF)
        elif k < 0.01:
            out.append(0.0 if r.random() < 0.5 else -0.0)
        elif k < 0.02:
            out.append(5e-324 * int(k * 1e5))
        else:
            out.append(math.ldexp(k - 0.51, int(r.random() * 60) - 30))
    return out


def noisy(n, seed):
    """n values of every kind, taken from a place of their own for each seed."""
    return all_kinds()[seed * 7919 % 300_000:][:n]


def uniform(n, seed, lo=-1.0, hi=1.0):
    r = random.Random(seed)
    return [lo + (hi - lo) * r.random() for _ in range(n)]


def power(v, e):
    """P(v, e) by squaring over the bits of e, as the library computes it."""
    r = v if e & 1 else 1.0
    while True:
        e //= 2
        if e == 0:
            return r
        v = v * v
        if e & 1:
            r = r * v


def arranged(values, layout):
    """The values as an argument laid out as `layout` says: a vector, the rows of a matrix, or
    a transposed matrix read in logical order (the values kept in that order)."""
    if layout == "vector" or len(values) % 4 or not values:
        return A(values)
    if layout == "rows":
        return A(values).reshape((4, len(values) // 4))
    rows = len(values) // 4
    return A([values[i * 4 + j] for j in range(4) for i in range(rows)]).reshape((4, rows)).T


# polyfit_rs's coefficients as the build before the work moved to the pool gave them, as
# little-endian bytes (fit_cases below).
RECORDED_FITS = {
    "three points": "857733d0b818da3f7e91f68d1577c73f",
    "a cubic": "e8d71ecf1c14b9bf30cbd7ce6a202cbfe143c65a99f5eb3fcb6856e730713fbf",
    "points far from unit size": (
        "02210f34070a353520e0cb80231539b820c244b4523666bae0f6a87ea9f66b3d9400b456eee05c3f"
    ),
    "values far from unit size": "2ec1d553c91fd72c4a1b69eec4c4152de2dc2d4a5b33e4ac",
    "a high degree": (
        "b9ed7c6f5a4e993ee7d460c3080f99be5efbc2413141f1be8f0964430b4ef13eced579ec0e46343f41949845615c34bf"
        "d468051189f26abff4627876a5726a3f085e32290d50963f99500e58be9394bff625ce4c65bfb7bf1f4da078a48ab33f"
        "88979e300df9cf3f8d98b57a9a4cc6bfa81d14855c5ad9bfda3366972342ce3f7e9bd8b4ed3fd43f70e7adfeb3bfd4bf"
        "4aba42a82dabb7bf26a0b3b82998f03fe18ce11b60c1673f"
    ),
    "more coefficients than points": (
        "476f3ad5a9e0edbffbafac094ff909406a9e1187c8161940702d4452caab31c0feacf91fa20920c00000000000000000"
        "0000000000000000ba86d49421784a4000000000000000000000000000000000"
    ),
    "a NaN point": "000000000000f87f" * 4,  # no polynomial: every coefficient NaN
}


def fit_cases():
    x = uniform(1000, 1, -3.0, 3.0)
    y = [math.sin(v) + w for v, w in zip(x, uniform(1000, 2, -0.1, 0.1))]
    return [
        ("three points", x[:3], y[:3], 1),
        ("a cubic", x, y, 3),
        ("points far from unit size", [math.ldexp(v, 40) for v in x], y, 4),
        ("values far from unit size", x[:200], [math.ldexp(v, -300) for v in y[:200]], 2),
        ("a high degree", x[:300], y[:300], 20),
        ("more coefficients than points", x[:5], y[:5], 9),
        ("a NaN point", x[:50] + [NAN], y[:51], 3),
    ]


class SameBitsTest(unittest.TestCase):
    """Every result against a plain computation in the order the functions define, at lengths
    on both sides of the splits into tiles, blocks and pieces, with values of every kind."""

    def check(self, got, want, what):
        self.assertEqual(len(got), len(want), what)

        def packed(values):  # any NaN as one
            return struct.pack(f"<{len(values)}d", *[v if v == v else NAN for v in values])

        if packed(got) != packed(want):
            wrong = [i for i, (g, w) in enumerate(zip(got, want)) if not same(g, w)]
            self.fail((what, wrong[:5], [(got[i], want[i]) for i in wrong[:5]]))

    def test_sums_and_differences(self):
        def aligned(a, b, take):
            n = max(len(a), len(b))
            r = [0.0] * n
            for t, v in enumerate(a, n - len(a)):
                r[t] = v + r[t]
            for t, v in enumerate(b, n - len(b)):
                r[t] = take(r[t], v)
            return r

        lengths = [(0, 0), (0, 1), (1, 0), (1, 1), (3, 5), (5, 3), (8, 8), (300_000, 299_990), (299_990, 300_000)]
        for (na, nb), layout in zip(lengths, ["vector", "rows", "transposed"] * 3):
            a, b = noisy(na, na), noisy(nb, nb + 1)
            for f, take in ((tk.polyadd, lambda r, v: v + r), (tk.polysub, lambda r, v: r - v)):
                got = f(arranged(a, layout), A(b))
                self.assertEqual(got.shape, (max(na, nb),))
                self.check(got.tolist(), aligned(a, b, take), (f.__name__, na, nb, layout))

    def test_products(self):
        def product(a, b):
            if not a and not b:
                return []
            r = [0.0] * (len(a) + len(b) - 1)
            for i, x in enumerate(a):
                for j, y in enumerate(b):
                    r[i + j] = x * y + r[i + j]
            return r

        # tiles of the result, rows longer than a block between two checks, the pool
        lengths = [(0, 0), (0, 3), (3, 0), (1, 1), (1, 700), (700, 1), (5, 1500), (1500, 5), (600, 700), (2100, 2100)]
        for (na, nb), layout in zip(lengths, ["vector", "rows", "transposed"] * 4):
            a, b = noisy(na, na + 2), noisy(nb, nb + 3)
            self.check(tk.polymul(A(a), arranged(b, layout)).tolist(), product(a, b), (na, nb, layout))

    def test_derivatives_and_integrals(self):
        def derivative(c, m):
            if m and not c:
                return []
            if m >= len(c) and m:
                return [0.0]
            n = len(c)
            out = []
            for i in range(n - m):
                v = c[i]
                for s in range(m):
                    v = float(n - 1 - s - i) * v
                out.append(v)
            return out

        def integral(c, m, k):
            n = len(c)
            out = []
            for i in range(n):
                v = c[i]
                for s in range(m):
                    v = v / float(n + s - i)
                out.append(v)
            constants, g = [], k
            for j in range(m):
                if j:
                    g = g / float(j)
                constants.append(g)
            return out + constants[::-1]

        # tiles of coefficients, the pool, and steps past the point where every value reached
        # zero, an infinity or NaN
        cases = [(0, 0), (0, 1), (1, 1), (1, 2), (5, 3), (5, 4), (5, 5), (5, 9), (300, 1), (300, 7), (300, 299),
                 (300, 5000), (4400, 4300), (300_000, 1), (300_000, 2)]
        constants = [0.0, -0.0, 1.5, -1e300, INF, NAN, 1e-320]
        for i, (n, m) in enumerate(cases):
            c, layout, k = [v / 8 for v in noisy(n, n + m)], ["vector", "rows", "transposed"][i % 3], constants[i % 7]
            self.check(tk.polyder_rs(arranged(c, layout), m).tolist(), derivative(c, m), ("der", n, m, layout))
            if m < 1000 or n < 1000:
                self.check(tk.polyint_rs(arranged(c, layout), m, k).tolist(), integral(c, m, k), ("int", n, m, k, layout))
        # the same divisions as integrating one step at a time
        c = noisy(40, 5)
        stepwise = c
        for _ in range(6):
            n = len(stepwise)
            stepwise = [stepwise[i] / (n - i) for i in range(n)] + [0.25]
        self.check(tk.polyint_rs(A(c), 6, 0.25).tolist(), stepwise, "stepwise")

    def test_values(self):
        def values(c, x):
            n = len(c)
            out = []
            for v in x:
                s = 0.0
                for j in range(n):
                    s = power(v, n - 1 - j) * c[j] + s
                out.append(s)
            return out

        # many points on the pool, sums longer than a block between two checks, shapes of points
        cases = [(0, 5), (1, 5), (6, 1000), (300, 2000), (20000, 2), (3, 300_000)]
        for (nc, npts), layout in zip(cases, ["vector", "rows", "transposed"] * 2):
            c = [v / 4 for v in noisy(nc, nc)]
            x = [min(2.0, max(-2.0, v)) for v in noisy(npts, npts + 1)]
            points = arranged(x, layout)
            got = tk.polyval_rs(A(c), points)
            self.assertEqual(got.shape, points.shape)
            self.check(got.flatten().tolist(), values(c, points.flatten().tolist()), (nc, npts, layout))
        self.assertTrue(same(tk.polyval_rs(A([2.0, -1.0, 0.5]), A(3.0)).tolist(), power(3.0, 2) * 2.0 - 3.0 + 0.5))

    def test_fits(self):
        for name, x, y, deg in fit_cases():
            got = tk.polyfit_rs(A(x), A(y), deg).tolist()
            want = list(struct.unpack(f"<{deg + 1}d", bytes.fromhex(RECORDED_FITS[name])))
            self.check(got, want, name)


if __name__ == "__main__":
    unittest.main()
