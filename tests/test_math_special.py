import math
import random
import struct
import unittest
from decimal import Decimal, getcontext
from fractions import Fraction

import tavelkin as tk
from support import same, SameTestCase, parallel_threshold

INF = math.inf
NAN = math.nan
UNARY_THRESHOLD = parallel_threshold("TRANSCENDENTAL")


def i0_reference(x):
    """The series of i0 summed exactly enough in decimal arithmetic."""
    getcontext().prec = 50
    h2 = (Decimal(x) / 2) ** 2
    total = term = Decimal(1)
    k = 0
    while True:
        k += 1
        term = term * h2 / (k * k)
        total += term
        if term < total * Decimal("1e-40"):
            return total


SpecialTestCase = SameTestCase


class I0Test(SpecialTestCase):
    def test_values(self):
        cases = [(0.0, 1.0), (1.0, 1.2660658777520082), (NAN, NAN), (INF, INF), (-INF, INF), (714.0, INF), (1e6, INF)]
        for x, want in cases:
            with self.subTest(x=x):
                self.assertSame(tk.i0(tk.ndarray(x)).tolist(), want)
        r = tk.i0(tk.ndarray([-2.5, 2.5, -100.0, 100.0])).tolist()
        self.assertEqual((r[0], r[2]), (r[1], r[3]))

    def test_large_finite_arguments_overflow(self):
        # Far beyond the overflow at 713.99, where 2 pi x itself no longer fits in a float.
        xs = [2.87e307, -2.9e307, 1e308, -1e308, 1.7976931348623157e308]
        self.assertEqual(tk.i0(tk.ndarray(xs)).tolist(), [INF] * len(xs))

    def test_relative_accuracy_over_the_whole_range(self):
        # The true value to 1e-13 everywhere, also where a few dozen series terms no longer
        # suffice (from |x| near 24) and just below the overflow at 713.987.
        xs = [0.1 * k for k in range(1, 400)] + [23.7, 23.8, 23.9, 24.0, 24.1, 30.0, 100.0, 250.5, 700.0,
                                                   709.9, 713.0, 713.98]
        got = tk.i0(tk.ndarray(xs)).tolist()
        for x, g in zip(xs, got):
            ref = i0_reference(x)
            with self.subTest(x=x):
                self.assertTrue(math.isfinite(g))
                self.assertLess(abs((Decimal(g) - ref) / ref), Decimal("1e-13"))

    def test_shapes_paths_and_layout(self):
        self.assertEqual(tk.i0(tk.ndarray(1.0)).shape, ())
        self.assertEqual(tk.i0(tk.zeros((0, 3))).shape, (0, 3))
        x = tk.ndarray([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])
        self.assertEqual(memoryview(tk.i0(x.T)).strides, (8, 24))
        self.assertEqual(tk.i0(x.T).tolist(), tk.i0(x).T.tolist())
        self.assertEqual(tk.i0(tk.ndarray([3 + 4j])).tolist(), tk.i0(tk.ndarray([3.0])).tolist())
        self.assertEqual(tk.i0(tk.ndarray([3 + 4j])).dtype, "float64")
        for n in (UNARY_THRESHOLD - 1, UNARY_THRESHOLD):
            xs = [(i % 1500) * 0.5 - 375.0 for i in range(n)]
            got = tk.i0(tk.ndarray(xs)).tolist()
            single = {x: tk.i0(tk.ndarray(x)).tolist() for x in set(xs)}
            self.assertEqual(got, [single[x] for x in xs])


class InterpTest(SpecialTestCase):
    XP, FP = tk.ndarray([1.0, 2.0, 3.0]), tk.ndarray([3.0, 2.0, 0.0])

    def interp(self, x, xp=None, fp=None, **kw):
        xp = self.XP if xp is None else tk.ndarray(xp)
        fp = self.FP if fp is None else tk.ndarray(fp)
        return tk.interp(tk.ndarray(x), xp, fp, **kw).tolist()

    def test_values(self):
        self.assertEqual(self.interp([2.5, 1.5, 2.0, 0.0, 3.0, 10.0]), [1.0, 2.5, 2.0, 3.0, 0.0, 0.0])
        self.assertEqual(self.interp([1.0, 3.0, 0.0, 9.0], left=-5, right=7.0), [3.0, 0.0, -5.0, 7.0])
        self.assertEqual(self.interp([0.0], left=None), [3.0])
        self.assertEqual(self.interp([0.0], left=True), [1.0])
        self.assertEqual(self.interp(-INF, right=8.0), 3.0)
        # An unsorted xp gives the interval its bisection lands on.
        self.assertEqual(self.interp([0.5, 3.0], [0.0, 5.0, 1.0, 2.0, 10.0], [0.0, 50.0, 10.0, 20.0, 100.0]),
                         [5.0, 30.0])
        # Repeated sample points: the value at the left one.
        self.assertEqual(self.interp([2.0, 2.5], [1.0, 2.0, 2.0, 3.0], [0.0, 1.0, 5.0, 6.0]), [5.0, 5.5])
        # Samples of any shape are read in logical order.
        xp2 = tk.ndarray([[1.0, 3.0], [2.0, 4.0]])
        self.assertEqual(tk.interp(tk.ndarray([1.5, 3.5]), xp2.T, tk.ndarray([[0.0, 10.0], [20.0, 30.0]]).T).tolist(),
                         [10.0, 20.0])

    def test_queries_at_the_samples_give_their_values(self):
        # (x, xp, fp, left, right, expected): left and right only outside the samples; at a
        # sample its own value, also where the formula would meet 0·inf or a -0.0.
        cases = [
            ([1.0, 3.0], [1.0, 2.0, 3.0], [3.0, 2.0, 0.0], -5.0, 7.0, [3.0, 0.0]),
            ([2.0, 1.0, 3.0], [2.0], [5.0], -1.0, 9.0, [5.0, -1.0, 9.0]),
            ([2.0, 3.0], [1.0, 2.0, 3.0, 4.0], [1.0, 2.0, INF, 4.0], None, None, [2.0, INF]),
            ([2.0, 1.0], [1.0, 2.0, 3.0], [-INF, NAN, 1.0], None, None, [NAN, -INF]),
            ([2.0], [1.0, 2.0, 3.0], [1.0, -0.0, 1.0], None, None, [-0.0]),
            ([4.0], [1.0, 2.0, 3.0, 4.0], [1.0, 2.0], None, 8.0, [8.0]),  # fp ends before the last sample
        ]
        for x, xp, fp, left, right, want in cases:
            with self.subTest(x=x, xp=xp, fp=fp):
                self.assertSame(self.interp(x, xp, fp, left=left, right=right), want)
        # Every sample of sorted random samples (repeats included: the last of a run).
        rng = random.Random(4)
        xp = sorted(rng.choice([rng.uniform(-5, 5), float(rng.randrange(-3, 3))]) for _ in range(300))
        fp = [rng.choice([rng.uniform(-1e300, 1e300), INF, -INF, rng.uniform(-1, 1)]) for _ in xp]
        got = self.interp(xp, xp, fp, left=NAN, right=NAN)
        last = {x: f for x, f in zip(xp, fp)}
        self.assertSame(got, [last[x] if x not in (xp[0],) else fp[0] for x in xp])

    def test_steps_beyond_the_range_are_scaled(self):
        # (x, xp, fp, expected): the product or a difference leaves the range while the
        # result lies inside it; the expected values are the exact ones, rounded.
        big, tiny = 1.7976931348623157e308, 5e-324
        cases = [
            (5e199, [0.0, 1e200], [0.0, 1e200], 5e199),
            (5e-201, [0.0, 1e-200], [0.0, 1e-200], 5e-201),
            (0.0, [-big, big], [-big, big], 0.0),
            (0.0, [-big, big], [0.0, 1.0], 0.5),
            (big / 2, [0.0, big], [-big, big], 0.0),
            (0.5, [0.0, 1.0], [-big, big], 0.0),
            (3 * tiny, [0.0, 4 * tiny], [0.0, 8.0], 6.0),
            (1e-300, [0.0, 1e300], [0.0, 1e-300], 0.0),  # the true value, 1e-900, underflows
            # the increment alone overflows: the formula on halves, rounded as at any other scale
            # (its product rounds: 8e307 less an ulp, as at a quarter of the scale times four)
            (0.75, [0.0, 1.0], [-1.6e308, 1.6e308], 4 * (-0.4e308 + 0.75 * 0.8e308)),
            (0.25, [0.0, 1.0], [big, -big], big / 2),
            (-0.5, [-1.0, 0.0], [-big, big], 0.0),
        ]
        for x, xp, fp, want in cases:
            with self.subTest(x=x, xp=xp, fp=fp):
                self.assertSame(self.interp([x], xp, fp), [want])
        for x, xp, fp, _ in cases[:2]:
            (x0, x1), (y0, y1) = xp, fp
            exact = Fraction(y0) + (Fraction(x) - Fraction(x0)) * (Fraction(y1) - Fraction(y0)) / (Fraction(x1) - Fraction(x0))
            self.assertEqual(self.interp([x], xp, fp), [float(exact)])

    def test_between_two_equal_values_that_value(self):
        # where the formula meets inf - inf or 0·inf: equal infinities, or an interval of infinite width
        for x, xp, fp, want in (
            ([0.5], [0.0, 1.0], [INF, INF], [INF]),
            ([0.5], [0.0, 1.0], [-INF, -INF], [-INF]),
            ([0.5, 1.5, 2.5], [0.0, 1.0, 2.0, 3.0], [1.0, INF, INF, 2.0], [INF, INF, NAN]),  # from inf to 2: undecided
            ([-5.0, 0.5], [-INF, 0.0, 1.0], [2.0, 2.0, 2.0], [2.0, 2.0]),
            ([1e300], [0.0, INF], [-INF, -INF], [-INF]),
            ([0.5], [0.0, 1.0], [INF, -INF], [NAN]),  # unequal infinities stay undecided
            ([0.5], [0.0, NAN, 1.0], [2.0, 2.0, 2.0], [NAN]),  # a NaN sample as well
        ):
            with self.subTest(x=x, xp=xp, fp=fp):
                self.assertSame(self.interp(x, xp, fp), want)

    def test_queries_without_an_interval_give_nan(self):
        # A NaN query, NaN samples, or an interval beyond the end of a shorter fp.
        self.assertSame(self.interp([NAN, 1.5]), [NAN, 2.5])
        self.assertSame(self.interp([1.5], [1.0, NAN, 3.0], [0.0, 1.0, 2.0]), [NAN])
        self.assertSame(self.interp([0.0, 1.5, 2.5, 3.0, 5.0], [1.0, 2.0, 3.0, 4.0], [10.0, 20.0]),
                        [10.0, 15.0, NAN, NAN, 20.0])
        # A longer fp is fine: values past xp's length are never read, but the default right is its last.
        self.assertSame(self.interp([2.5, 9.0], [1.0, 2.0, 3.0], [0.0, 1.0, 2.0, 99.0]), [1.5, 99.0])

    def test_empty_samples(self):
        for xp, fp in (([], [1.0]), ([1.0], [])):
            for x in ([1.0], []):
                with self.subTest(xp=xp, fp=fp, x=x), self.assertRaises(ValueError) as cm:
                    self.interp(x, xp, fp)
                self.assertEqual(str(cm.exception), "array of sample points is empty")
        self.assertEqual(tk.interp(tk.zeros((0, 2)), self.XP, self.FP).shape, (0, 2))
        self.assertEqual(tk.interp(tk.ndarray(1.5), self.XP, self.FP).shape, ())

    def test_paths_and_layout(self):
        x = tk.ndarray([[1.2, 2.2, 3.2], [0.2, 1.7, 2.9]])
        self.assertEqual(memoryview(tk.interp(x.T, self.XP, self.FP)).strides, (8, 24))
        xp = [float(i) for i in range(0, 200, 3)]
        fp = [math.sin(v) for v in xp]
        for n in (UNARY_THRESHOLD - 1, UNARY_THRESHOLD):
            xs = [(i % 2011) * 0.1 - 3.0 for i in range(n)]
            got = tk.interp(tk.ndarray(xs), tk.ndarray(xp), tk.ndarray(fp)).tolist()
            single = tk.interp(tk.ndarray(xs[:2011]), tk.ndarray(xp), tk.ndarray(fp)).tolist()
            self.assertEqual(got, [single[i % 2011] for i in range(n)])

    def test_arguments(self):
        self.assertEqual(tk.interp.__text_signature__, "(x, xp, fp, left=None, right=None)")
        with self.assertRaises(TypeError) as cm:
            tk.interp(tk.ndarray([1.0]), self.XP, self.FP, left="a")
        self.assertIn("while processing 'left'", cm.exception.__notes__)
        with self.assertRaises(TypeError):
            tk.interp(tk.ndarray([1.0]), [1.0, 2.0], self.FP)


class FrexpTest(SpecialTestCase):
    def test_values(self):
        m, e = tk.frexp(tk.ndarray([0.0, -0.0, 1.0, 8.0, -3.0, 5e-324, 1.7976931348623157e308, INF, -INF, NAN]))
        self.assertSame(m.tolist(), [0.0, -0.0, 0.5, 0.5, -0.75, 0.5, 0.9999999999999999, INF, -INF, NAN])
        self.assertSame(e.tolist(), [0.0, 0.0, 1.0, 4.0, 2.0, -1073.0, 1024.0, 0.0, 0.0, 0.0])
        for x in (1e-310, -3e-320, 2.2250738585072014e-308, 0.1, -1e300, 123.456):
            mm, ee = tk.frexp(tk.ndarray(x))
            self.assertEqual((mm.tolist(), ee.tolist()), math.frexp(x))
        nan = struct.unpack("<d", struct.pack("<Q", 0xFFF8_0000_0000_00AB))[0]
        got = tk.frexp(tk.ndarray([nan]))[0].tolist()[0]
        self.assertEqual(struct.pack("<d", got), struct.pack("<d", nan))

    def test_shapes_and_layout(self):
        m, e = tk.frexp(tk.ndarray(6.0))
        self.assertEqual((m.shape, e.shape, m.tolist(), e.tolist()), ((), (), 0.75, 3.0))
        m, e = tk.frexp(tk.zeros((2, 0)))
        self.assertEqual((m.shape, e.shape), ((2, 0), (2, 0)))
        x = tk.ndarray([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])
        m, e = tk.frexp(x.T)
        self.assertEqual((memoryview(m).strides, memoryview(e).strides), ((16, 8), (16, 8)))
        self.assertEqual(m.tolist(), [[0.5, 0.5], [0.5, 0.625], [0.75, 0.75]])
        self.assertEqual(e.tolist(), [[1.0, 3.0], [2.0, 3.0], [2.0, 3.0]])
        self.assertEqual(tk.frexp(tk.ndarray([6 + 1j]))[0].dtype, "float64")

    def test_doc(self):
        self.assertEqual(tk.frexp.__text_signature__, "(x)")
        self.assertTrue(tk.frexp.__doc__)


class CrossTest(SpecialTestCase):
    def test_values_and_shapes(self):
        self.assertEqual(tk.cross(tk.ndarray([1.0, 0.0, 0.0]), tk.ndarray([0.0, 1.0, 0.0])).tolist(), [0.0, 0.0, 1.0])
        self.assertEqual(tk.cross(tk.ndarray([[1.0, 2.0, 3.0]]), tk.ndarray([[4.0], [5.0], [6.0]])).tolist(),
                         [-3.0, 6.0, -3.0])
        self.assertEqual(tk.cross(tk.ndarray([1 + 2j, 2.0, 3.0]), tk.ndarray([4.0, 5.0, 6.0])).dtype, "float64")
        for a, b in (([1.0, 2.0], [3.0, 4.0]), ([[1.0, 2.0, 3.0]] * 2, [1.0, 2.0, 3.0]), (1.0, [1.0, 2.0, 3.0])):
            with self.subTest(a=a, b=b), self.assertRaises(ValueError) as cm:
                tk.cross(tk.ndarray(a), tk.ndarray(b))
            self.assertEqual(str(cm.exception), "Cross product requires 3-element vectors")
        with self.assertRaises(TypeError):
            tk.cross([1.0, 2.0, 3.0], tk.ndarray([1.0, 2.0, 3.0]))


class ConvolveTest(SpecialTestCase):
    A, V = tk.ndarray([1.0, 2.0, 3.0]), tk.ndarray([0.0, 1.0, 0.5])

    def test_modes(self):
        self.assertEqual(tk.convolve(self.A, self.V).tolist(), [0.0, 1.0, 2.5, 4.0, 1.5])
        self.assertEqual(tk.convolve(self.A, self.V, "same").tolist(), [1.0, 2.5, 4.0])
        self.assertEqual(tk.convolve(self.A, self.V, mode="valid").tolist(), [2.5])
        self.assertEqual(tk.correlate(self.A, self.V).tolist(), [3.5])
        self.assertEqual(tk.correlate(self.A, self.V, "full").tolist(), [0.5, 2.0, 3.5, 3.0, 0.0])
        self.assertEqual(tk.correlate(self.A, self.V, "same").tolist(), [2.0, 3.5, 3.0])
        four = tk.ndarray([1.0, 1.0, 1.0, 1.0])
        self.assertEqual(tk.convolve(tk.ndarray([1.0, 2.0, 3.0, 4.0]), four, "same").tolist(), [3.0, 6.0, 10.0, 9.0])
        a5, v2 = tk.ndarray([1.0, 2.0, 3.0, 4.0, 5.0]), tk.ndarray([1.0, -1.0])
        self.assertEqual(tk.convolve(a5, v2, "same").tolist(), [1.0, 1.0, 1.0, 1.0, 1.0])
        self.assertEqual(tk.convolve(a5, v2, "valid").tolist(), [1.0, 1.0, 1.0, 1.0])
        self.assertEqual(tk.convolve(v2, a5, "same").tolist(), [1.0, 1.0])
        self.assertEqual(tk.convolve(v2, a5, "valid").tolist(), [1.0, 1.0, 1.0, 1.0])
        self.assertEqual(tk.convolve(tk.ndarray(2.0), tk.ndarray([1.0, 2.0])).tolist(), [2.0, 4.0])
        self.assertSame(tk.convolve(tk.ndarray([-0.0]), tk.ndarray([1.0])).tolist(), [0.0])
        m = tk.ndarray([[1.0, 2.0], [3.0, 4.0]])
        self.assertEqual(tk.convolve(m.T, tk.ndarray([1.0])).tolist(), [1.0, 3.0, 2.0, 4.0])
        self.assertEqual(tk.convolve(tk.ndarray([1 + 5j, 2.0]), tk.ndarray([1.0])).dtype, "float64")

    def test_empty_operands_and_modes(self):
        for f in (tk.convolve, tk.correlate):
            for mode in ("full", "same", "valid", "bogus"):
                with self.subTest(f=f.__name__, mode=mode):
                    self.assertEqual(f(tk.zeros(0), self.V, mode).shape, (0,))
                    self.assertEqual(f(self.A, tk.zeros((2, 0)), mode).shape, (0,))
            for mode in ("FULL", "Same", " valid", ""):
                with self.subTest(f=f.__name__, mode=mode), self.assertRaises(ValueError) as cm:
                    f(self.A, self.V, mode)
                self.assertEqual(str(cm.exception), "unsupported mode: " + mode)
            with self.assertRaises(TypeError) as cm:
                f(self.A, self.V, None)
            self.assertIn("while processing 'mode'", cm.exception.__notes__)
        self.assertEqual(tk.convolve.__text_signature__, '(a, v, mode="full")')
        self.assertEqual(tk.correlate.__text_signature__, '(a, v, mode="valid")')

    def test_summation_order_on_large_inputs(self):
        # Every output is summed over a's index in increasing order, one product and one
        # addition per term: compare with a plain loop, on sizes that split the work.
        n, m = 5003, 97
        a = [((i * 7919) % 1009) / 37.0 - 13.0 for i in range(n)]
        v = [((j * 104729) % 997) / 11.0 - 40.0 for j in range(m)]
        full = [0.0] * (n + m - 1)
        for i, x in enumerate(a):
            for j, w in enumerate(v):
                full[i + j] = w * x + full[i + j]
        ta, tv = tk.ndarray(a), tk.ndarray(v)
        self.assertEqual(tk.convolve(ta, tv).tolist(), full)
        self.assertEqual(tk.convolve(ta, tv, "same").tolist(), full[(m - 1) // 2:(m - 1) // 2 + n])
        rv = tk.ndarray(v[::-1])
        self.assertEqual(tk.correlate(ta, rv, "full").tolist(), full)


if __name__ == "__main__":
    unittest.main()
