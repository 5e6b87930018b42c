import math
import unittest

import tavelkin as tk
from support import same

NAN = math.nan
INF = math.inf


def A(x):
    return tk.array(x)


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


if __name__ == "__main__":
    unittest.main()
