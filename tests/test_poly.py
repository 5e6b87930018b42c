import math
import random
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


class FitRootsTest(unittest.TestCase):
    def test_fit(self):
        x, y = A([0.0, 1.0, 2.0]), A([1.0, 3.0, 5.0])
        self.assertEqual(tk.polyfit_rs(x, y, 1).tolist(), [2.0, 1.0])
        c = tk.polyfit_rs(x, y, 2).tolist()
        self.assertLess(abs(c[0]), 1e-14)
        self.assertEqual(tk.polyfit_rs(A([0.0, 1.0]), A([1.0, 3.0]), 3).tolist(), [2.0, 0.0, 0.0, 1.0])
        self.assertEqual(tk.polyfit_rs(tk.zeros(0), tk.zeros(0), 2).tolist(), [0.0, 0.0, 0.0])
        self.assertEqual(tk.polyfit_rs(x, A([1.0, 3.0]), 1).shape, (2,))  # unequal lengths: no error
        self.assertEqual(tk.polyfit_rs(x, A([1.0, 2.0, 6.0]), 0).tolist(), [3.0])
        xs = [i / 7 for i in range(20)]
        c = tk.polyfit_rs(A(xs), A([2 * v ** 3 - v + 0.5 for v in xs]), 3).tolist()
        self.assertTrue(all(abs(u - v) < 1e-9 for u, v in zip(c, [2.0, 0.0, -1.0, 0.5])))
        for deg in (2**64 - 1, 2**40):
            with self.assertRaises(MemoryError):
                tk.polyfit_rs(x, y, deg)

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


if __name__ == "__main__":
    unittest.main()
