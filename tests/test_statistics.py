import bisect
import math
import random
import unittest
from fractions import Fraction

import tavelkin as tk
from support import exact_float, exact_root, interleaved_sum, parallel_threshold, run_child, same, within_ulps

INF = math.inf
NAN = math.nan
BIG = 1.7976931348623157e308


def value(r):
    return r.tolist()


# Reference models: a stable sort, then the middle value or the interpolation.
def ref_median(xs):
    if any(math.isnan(x) for x in xs):
        return NAN
    v = sorted(xs)
    n = len(v)
    return v[n // 2] if n % 2 else (v[n // 2 - 1] + v[n // 2]) * 0.5


def ref_percentile(xs, q):
    if any(math.isnan(x) for x in xs):
        return NAN
    v = sorted(xs)
    pos = (len(v) - 1) * (q / 100)
    lo, hi = math.floor(pos), math.ceil(pos)
    if lo == hi:
        return v[lo]
    f = pos - lo
    return f * v[hi] + (1 - f) * v[lo]


def zeros_and_ties(rng, n):
    """Values with many repeats, both zeros and infinities, so ranks fall on ties."""
    pool = [0.0, -0.0, 1.0, -1.0, 2.5, INF, -INF, 1e308, -3.0]
    return [rng.choice(pool) if rng.random() < 0.5 else rng.uniform(-5, 5) for _ in range(n)]


class MedianPercentileTest(unittest.TestCase):
    def test_median_values(self):
        for xs, expect in (
            ([3, 1, 2], 2.0), ([4, 1, 3, 2], 2.5), ([5], 5.0), ([NAN], NAN),
            ([3, NAN, 1], NAN), ([1, 2, NAN, 4], NAN),          # NaN anywhere gives NaN
            ([1e308, 1e308], 1e308), ([-1e308, -1.7e308], -1.35e308),  # no overflow at the midpoint
            ([-INF, INF], NAN), ([INF, INF, 1], INF),
            ([0.0, -0.0, 1.0], -0.0), ([-0.0, 0.0, 1.0], 0.0),  # the zero a stable sort puts there
            ([0.0, -0.0], 0.0), ([-0.0, -0.0], -0.0),
        ):
            with self.subTest(xs=xs):
                r = tk.median(tk.ndarray(xs))
                self.assertEqual(r.shape, ())
                self.assertTrue(same(value(r), expect), value(r))

    def test_percentile_values(self):
        for xs, q, expect in (
            ([1, 2, 3, 4], 50, 2.5), ([1, 2, 3, 4], 0, 1.0), ([1, 2, 3, 4], 100, 4.0),
            ([10, 20, 30, 40, 50], 25, 20.0), ([1, 2, 3, 4], -0.0, 1.0), ([4, 1], 30, 1.9),
            ([7], 99, 7.0), ([1, NAN, 3], 0, NAN),
        ):
            with self.subTest(xs=xs, q=q):
                self.assertTrue(same(value(tk.percentile(tk.ndarray(xs), q)), expect))

    def test_against_sorting_model(self):
        rng = random.Random(5)
        # Sizes on both sides of the small-selection and the parallel paths.
        for n in (1, 2, 3, 21, 2047, 2048, 2049, 5000, 300_001, 300_002):
            xs = zeros_and_ties(rng, n)
            a = tk.ndarray(xs)
            with self.subTest(n=n):
                self.assertTrue(same(value(tk.median(a)), ref_median(xs)))
                for q in (0, 12.5, 50, 73.3, 100):
                    self.assertTrue(same(value(tk.percentile(a, q)), ref_percentile(xs, q)), q)
        # Many equal zeros around the middle: the sign follows the input order.
        xs = [-0.0 if rng.random() < 0.5 else 0.0 for _ in range(400_000)] + [1.0] * 10
        self.assertTrue(same(value(tk.median(tk.ndarray(xs))), ref_median(xs)))
        xs[200_004] = NAN
        self.assertTrue(math.isnan(value(tk.median(tk.ndarray(xs)))))

    def test_along_an_axis(self):
        m = tk.ndarray([[1, 2], [3, 4]])
        self.assertEqual(value(tk.median(m, 0)), [2.0, 3.0])
        self.assertEqual(value(tk.median(m, axis=1)), [1.5, 3.5])
        self.assertEqual(value(tk.median(m, -1)), [1.5, 3.5])
        p = tk.ndarray([[1, 2, 3], [4, 5, 6]])
        r = tk.percentile(p, 50, axis=1, keepdims=True)
        self.assertEqual((r.shape, value(r)), ((2, 1), [[2.0], [5.0]]))
        self.assertEqual(value(tk.percentile(p, 50, axis=0)), [2.5, 3.5, 4.5])
        self.assertEqual(tk.percentile(p, 50, axis=0, keepdims=True).shape, (1, 3))
        self.assertEqual(tk.percentile(p, 50, keepdims=True).shape, ())
        # One long lane (it may use the pool by itself) and its transposed twin.
        xs = zeros_and_ties(random.Random(8), 300_001)
        self.assertTrue(same(value(tk.median(tk.ndarray([xs]), 1)), [ref_median(xs)]))
        self.assertTrue(same(value(tk.percentile(tk.ndarray([xs]).T, 64, 0)), [ref_percentile(xs, 64)]))
        # Any number of axes, any memory order: each lane against the model.
        rng = random.Random(7)
        cube = [[[rng.choice([0.0, -0.0, 1.0, rng.random()]) for _ in range(5)] for _ in range(4)] for _ in range(3)]
        a = tk.ndarray(cube)
        for arr, data in ((a, cube), (a.T, [[[cube[i][j][k] for i in range(3)] for j in range(4)] for k in range(5)])):
            for axis in range(3):
                got = value(tk.median(arr, axis))
                shape = [len(data), len(data[0]), len(data[0][0])]
                del shape[axis]
                for i in range(shape[0]):
                    for j in range(shape[1]):
                        idx = [i, j]
                        lane = []
                        for t in range([len(data), len(data[0]), len(data[0][0])][axis]):
                            full = idx[:axis] + [t] + idx[axis:]
                            lane.append(data[full[0]][full[1]][full[2]])
                        self.assertTrue(same(got[i][j], ref_median(lane)), (axis, i, j))
                        self.assertTrue(same(value(tk.percentile(arr, 30, axis))[i][j], ref_percentile(lane, 30)))

    def test_empty_and_errors(self):
        e = tk.ndarray([])
        with self.assertRaisesRegex(ValueError, "^Cannot compute median of empty array$"):
            tk.median(e)
        with self.assertRaisesRegex(ValueError, "^Cannot compute percentile of empty array$"):
            tk.percentile(e, 50)
        for q in (100.5, -1, NAN):
            with self.subTest(q=q), self.assertRaisesRegex(ValueError, "^Percentile must be between 0 and 100$"):
                tk.percentile(e, q)  # checked before the elements
        z = tk.zeros((3, 0))
        self.assertEqual(tk.median(z, 0).shape, (0,))
        self.assertEqual(tk.median(z.T, 1).shape, (0,))
        with self.assertRaisesRegex(ValueError, "^Cannot compute median of empty array$"):
            tk.median(z, 1)  # three lanes without values
        with self.assertRaisesRegex(ValueError, "^Cannot compute percentile of empty array$"):
            tk.percentile(z, 5, axis=-1)
        for arr, axis in ((tk.ndarray([[1.0]]), 2), (tk.ndarray([[1.0]]), -3), (tk.ndarray(1.0), 0)):
            with self.assertRaisesRegex(ValueError, "^Axis out of bounds$"):
                tk.median(arr, axis)
            with self.assertRaisesRegex(ValueError, "^Axis out of bounds$"):
                tk.percentile(arr, 50, axis)
        with self.assertRaises(TypeError) as cm:
            tk.percentile(tk.ndarray([1.0]), [50])
        self.assertIn("while processing 'q'", cm.exception.__notes__)
        with self.assertRaises(TypeError):
            tk.percentile(tk.ndarray([1.0]), 50, keepdims=1)

    def test_complex_uses_real_part_and_input_is_kept(self):
        a = tk.ndarray([3 + 1j, 1 - 5j, 2 + 0j])
        self.assertEqual(value(tk.median(a)), 2.0)
        b = tk.ndarray([5.0, 1.0, 4.0, 2.0, 3.0] * 1000)
        tk.median(b)
        self.assertEqual(value(b)[:5], [5.0, 1.0, 4.0, 2.0, 3.0])


class AverageTest(unittest.TestCase):
    def test_values(self):
        v = tk.ndarray
        m = v([[1, 2], [3, 4]])
        for args, kw, shape, expect in (
            ((v([1, 2, 3, 4]),), {}, (), 2.5),
            ((v([1, 2, 3, 4]),), {"returned": True}, (2,), [2.5, 4.0]),
            ((v([]),), {"returned": True}, (2,), [NAN, 0.0]),
            ((v([1, 2, 3]),), {"weights": v([3, 0, 1]), "returned": True}, (2,), [1.5, 4.0]),
            ((v([1, 2, 3, 4]),), {"weights": v([[1, 1], [1, 1]])}, (), 2.5),
            ((v([5, 6]),), {"weights": v([1, NAN])}, (), NAN),
            ((m, 0), {}, (2,), [2.0, 3.0]),
            ((m, -1), {}, (2,), [1.5, 3.5]),
            ((m, 1), {"returned": True}, (2, 2), [[1.5, 2.0], [3.5, 2.0]]),
            ((m, 1), {"weights": v([1, 3])}, (2,), [1.75, 3.75]),
            ((m, 0), {"weights": v([1, 3]), "returned": True}, (2, 2), [[2.5, 4.0], [3.5, 4.0]]),
            ((v([1, 2, 3]), 0), {"returned": True}, (2,), [2.0, 3.0]),
            ((tk.zeros((2, 0)), 1), {"returned": True}, (2, 2), [[NAN, 0.0], [NAN, 0.0]]),
            ((tk.zeros((0, 3)), 1), {"weights": v([1.0])}, (0,), []),  # no lane: weights unchecked
        ):
            with self.subTest(args=args, kw=kw):
                r = tk.average(*args, **kw)
                self.assertEqual(r.shape, shape)
                self.assertTrue(same(value(r), expect), value(r))

    def test_errors(self):
        v = tk.ndarray
        m = v([[1, 2], [3, 4]])
        for args, kw, text in (
            ((v([5, 6]),), {"weights": v([1, -1])}, "sum of weights must not be zero"),
            ((v([5, 6]),), {"weights": v([1])}, "weights must have the same length as data"),
            ((v([]),), {"weights": v([])}, "sum of weights must not be zero"),
            ((m, 1), {"weights": v([1, 2, 3])}, "weights must have the same length as the axis dimension"),
            ((tk.zeros((2, 0)), 1), {"weights": v([])}, "sum of weights must not be zero"),
            ((m, 2), {}, "Axis out of bounds"),
            ((v(1.0), 0), {}, "Axis out of bounds"),
        ):
            with self.subTest(kw=kw), self.assertRaisesRegex(ValueError, "^" + text + "$"):
                tk.average(*args, **kw)
        with self.assertRaises(TypeError) as cm:
            tk.average(m, weights=[1, 2])
        self.assertIn("while processing 'weights'", cm.exception.__notes__)
        with self.assertRaises(TypeError):
            tk.average(m, returned=0)

    def test_sums_run_left_to_right(self):
        xs = [1e16, 1.0, -1e16, 1.0] * 3
        s = -0.0
        for x in xs:
            s += x
        self.assertEqual(value(tk.average(tk.ndarray(xs))), s / len(xs))
        self.assertEqual(value(tk.average(tk.ndarray([xs]), 1)), [s / len(xs)])


class HistogramTest(unittest.TestCase):
    def hist(self, xs, bins=10, rng=None):
        c, e = tk.histogram(tk.ndarray(xs), bins, rng) if rng is not None else tk.histogram(tk.ndarray(xs), bins)
        return value(c), value(e)

    def test_values(self):
        for xs, bins, rng, counts, edges in (
            ([1, 2, 2, 3, 4], 3, None, [1, 2, 2], [1, 2, 3, 4]),
            ([5, 5, 5], 4, None, [3], [5, 5]),
            ([1, 2, 3], 10, (5, 5), [0], [5, 5]),        # values outside the range are not counted
            ([0, NAN, 10], 2, None, [1, 1], [0, 5, 10]),  # NaN is counted nowhere
            ([-1, 0, 10, 11], 2, (0, 10), [1, 1], [0, 5, 10]),
            ([NAN, 1, 20, 3], 2, (10, 0), [0, 0], [10, 5, 0]),  # reversed range: nothing fits
            ([7], 1, None, [1], [7, 7]),
        ):
            with self.subTest(xs=xs, bins=bins, rng=rng):
                c, e = self.hist(xs, bins, rng)
                self.assertEqual(c, counts)
                self.assertTrue(same(e, [float(x) for x in edges]), e)
        c, e = self.hist([NAN, NAN], 2)
        self.assertEqual(c, [0, 0])
        self.assertTrue(all(math.isnan(x) for x in e))

    def test_errors(self):
        a = tk.ndarray([1.0, 2.0])
        for args, exc, text in (
            ((tk.ndarray([]), 10, [0, 1]), ValueError, "Empty array"),  # before the range
            ((a, 0), ValueError, "Number of bins must be positive"),
            ((a, 3, [0, 1]), TypeError, "Range must be a tuple"),
            ((a, 3, (0, 1, 2)), ValueError, "Range must have exactly 2 elements"),
            ((a, 3, (NAN, 1)), ValueError, "Range must not be NaN"),
            # an infinite bound, from the data or the range, leaves no finite bins
            ((tk.ndarray([1.0, 2.0, 3.0, INF]), 3), ValueError, "Histogram bounds must be finite"),
            ((tk.ndarray([-INF, NAN, 0.0]), 3), ValueError, "Histogram bounds must be finite"),
            ((a, 3, (0, INF)), ValueError, "Histogram bounds must be finite"),
            ((a, 3, (-INF, 0)), ValueError, "Histogram bounds must be finite"),
        ):
            with self.subTest(args=args), self.assertRaisesRegex(exc, "^" + text + "$"):
                tk.histogram(*args)
        with self.assertRaises(TypeError) as cm:
            tk.histogram(a, 3, (0, "x"))
        self.assertFalse(getattr(cm.exception, "__notes__", []))
        with self.assertRaises(OverflowError) as cm:
            tk.histogram(a, -1)
        self.assertIn("while processing 'bins'", cm.exception.__notes__)
        with self.assertRaises(MemoryError):
            tk.histogram(a, 2**64 - 1)

    def test_spans_beyond_the_float_range(self):
        # (data, bins, range, counts): the span hi - lo overflows, the bins are still exact
        for xs, bins, rng, counts in (
            ([-1.7e308, 0.0, 1.7e308], 4, None, [1, 0, 1, 1]),
            ([-BIG, BIG], 3, None, [1, 0, 1]),
            ([-1e308, -1e307, 1e307, 1e308], 2, (-1e308, 1e308), [2, 2]),
            ([0.0, 1e308], 2, (1e308, -1e308), [0, 0]),  # reversed: nothing fits
        ):
            with self.subTest(xs=xs, bins=bins, rng=rng):
                c, e = self.hist(xs, bins, rng)
                self.assertEqual(c, counts)
                lo, hi = rng if rng else (min(xs), max(xs))
                self.assertEqual((e[0], e[-1]), (lo, hi))
                self.assertTrue(all(math.isfinite(x) for x in e), e)
                self.assertEqual(e, sorted(e, reverse=lo > hi))

    def test_wide_spans_on_both_sides_of_the_threshold(self):
        levels = [k * 5e307 for k in range(-3, 4)]  # -1.5e308 ... 1.5e308, none on an edge but the ends
        lo, hi, bins = Fraction(levels[0]), Fraction(levels[-1]), 5
        bin_of = [min(int((Fraction(x) - lo) / (hi - lo) * bins), bins - 1) for x in levels]
        for n in (parallel_threshold() - 1, parallel_threshold()):
            xs = [levels[i % 7] for i in range(n)]
            ref = [0] * bins
            for i in range(n):
                ref[bin_of[i % 7]] += 1
            with self.subTest(n=n):
                self.assertEqual(self.hist(xs, bins)[0], ref)

    def test_large_input_matches_a_direct_count(self):
        rng = random.Random(11)
        xs = [rng.gauss(0, 1) for _ in range(600_000)]
        xs[10] = NAN
        lo, hi = -2.0, 2.5
        width = (hi - lo) / 37
        ref = [0] * 37
        for x in xs:
            if lo <= x <= hi:
                ref[min(int((x - lo) / width), 36)] += 1
        c, _ = self.hist(xs, 37, (lo, hi))
        self.assertEqual(c, ref)
        self.assertEqual(sum(self.hist(xs, 100)[0]), len(xs) - 1)


class Histogram2dTest(unittest.TestCase):
    def test_values(self):
        v = tk.ndarray
        c, (xe, ye) = tk.histogram2d_rs(v([0, 1, 2, 3]), v([0, 0, 1, 1]), 2)
        self.assertEqual((value(c), xe, ye), ([[2, 0], [0, 2]], [0.0, 1.5, 3.0], [0.0, 0.5, 1.0]))
        c, _ = tk.histogram2d_rs(v([0, 1, 2, 3, 4]), v([0, 1, 2]), 2)
        self.assertEqual(sum(sum(r) for r in value(c)), 3)  # only the first three pairs
        c, (xe, _) = tk.histogram2d_rs(v([5, 5, 5]), v([0, 1, 2]), 3)
        self.assertEqual(value(c)[0], [1, 1, 1])
        self.assertEqual(xe, [5.0] * 4)
        c, (xe, _) = tk.histogram2d_rs(v([]), v([1, 2]), 2)
        self.assertEqual(value(c), [[0, 0], [0, 0]])
        self.assertTrue(all(math.isnan(x) for x in xe))
        self.assertEqual(tk.histogram2d_rs(v([1.0]), v([2.0])).__class__, tuple)
        self.assertEqual(tk.histogram2d_rs(v([1.0]), v([2.0]))[0].shape, (10, 10))

    def test_errors(self):
        v = tk.ndarray
        for x, y in ((v([0, NAN, 5]), v([1, 2, 3])), (v([0, 1]), v([1, NAN]))):
            with self.assertRaisesRegex(ValueError, "^Histogram bounds must not be NaN$"):
                tk.histogram2d_rs(x, y)
        for x, y in ((v([0, INF]), v([1, 2])), (v([0, 1]), v([-INF, 2]))):
            with self.assertRaisesRegex(ValueError, "^Histogram bounds must be finite$"):
                tk.histogram2d_rs(x, y)
        with self.assertRaisesRegex(ValueError, "^Number of bins must be positive$"):
            tk.histogram2d_rs(v([1.0]), v([1.0]), 0)
        with self.assertRaises(MemoryError):
            tk.histogram2d_rs(v([1.0]), v([1.0]), 2**40)

    def test_spans_beyond_the_float_range(self):
        v = tk.ndarray
        # the span overflows, or only the span times the bin count does
        for xs, bins, rows in (([-1.7e308, 0.0, 1.7e308], 4, [0, 2, 3]), ([-BIG, 0.0, BIG], 3, [0, 1, 2]),
                               ([0.0, 0.7e308, 1e308], 10, [0, 7, 9])):
            with self.subTest(xs=xs, bins=bins):
                c, (xe, ye) = tk.histogram2d_rs(v(xs), v([0.0, 1.0, 2.0]), bins)
                self.assertEqual([r.index(1.0) for r in value(c) if 1.0 in r], [0, bins // 2, bins - 1])
                self.assertEqual([i for i, r in enumerate(value(c)) if sum(r)], rows)
                self.assertEqual((xe[0], xe[-1]), (min(xs), max(xs)))
                self.assertTrue(all(math.isfinite(x) for x in xe) and xe == sorted(xe), xe)

    def test_large_input_matches_a_direct_count(self):
        rng = random.Random(3)
        n = 400_000
        xs = [rng.random() * 10 for _ in range(n)]
        ys = [rng.random() for _ in range(n)]
        c, _ = tk.histogram2d_rs(tk.ndarray(xs), tk.ndarray(ys), 4)
        xmin, xmax, ymin, ymax = min(xs), max(xs), min(ys), max(ys)
        ref = [[0] * 4 for _ in range(4)]
        for x, y in zip(xs, ys):
            ref[min(int((x - xmin) / (xmax - xmin) * 4), 3)][min(int((y - ymin) / (ymax - ymin) * 4), 3)] += 1
        self.assertEqual(value(c), ref)


class BincountDigitizeTest(unittest.TestCase):
    def test_bincount(self):
        for xs, minlength, expect in (
            ([0, 1, 1, 3], 0, [1, 2, 0, 1]), ([0, 1, 1, 3], 6, [1, 2, 0, 1, 0, 0]), ([0, 1, 1, 3], 2, [1, 2, 0, 1]),
            ([2.7], 0, [0, 0, 1]), ([-0.5], 0, [1]), ([NAN], 0, [1]), ([-1, -2], 0, []), ([-1, 2], 0, [0, 0, 1]),
            ([], 0, []), ([], 3, [0, 0, 0]), ([[1, 1], [0, 2]], 0, [1, 2, 1]), ([-INF], 1, [0]),
        ):
            with self.subTest(xs=xs, minlength=minlength):
                r = tk.bincount(tk.ndarray(xs), minlength)
                self.assertEqual((r.shape, value(r)), ((len(expect),), expect))

    def test_bincount_huge_values_are_refused(self):
        for xs, minlength in (([1e300], 0), ([INF], 0), ([2.0**62], 0), ([1.0], 2**63), ([1.0], 2**64 - 1)):
            with self.subTest(xs=xs, minlength=minlength), self.assertRaises((MemoryError, ValueError)):
                tk.bincount(tk.ndarray(xs), minlength)
        with self.assertRaises(OverflowError) as cm:
            tk.bincount(tk.ndarray([1.0]), -1)
        self.assertIn("while processing 'minlength'", cm.exception.__notes__)

    def test_bincount_large_input(self):
        rng = random.Random(2)
        xs = [float(rng.randrange(-3, 500)) for _ in range(700_000)]
        ref = [0] * 500
        for x in xs:
            if x >= 0:
                ref[int(x)] += 1
        self.assertEqual(value(tk.bincount(tk.ndarray(xs))), ref)

    def test_digitize(self):
        v = tk.ndarray
        x = v([0.5, 1, 1.5, 3, 4])
        for bins, expect in (([1, 2, 3], [0, 1, 1, 3, 3]), ([3, 2, 1], [0, 1, 1, 3, 3]), ([], [0] * 5)):
            with self.subTest(bins=bins):
                self.assertEqual(value(tk.digitize(x, v(bins))), expect)
        self.assertEqual(value(tk.digitize(v([NAN]), v([1, 2]))), [0])
        self.assertEqual(tk.digitize(v([]), v([1, 2])).shape, (0,))
        self.assertEqual(tk.digitize(v([[1, 2, 3], [4, 5, 6]]), v([2.5])).shape, (6,))
        rng = random.Random(9)
        edges = [rng.uniform(-10, 10) for _ in range(257)] + [0.0, 1.0]
        xs = [rng.choice([rng.uniform(-12, 12), 1.0, 0.0, -0.0]) for _ in range(300_000)]
        se = sorted(edges)
        self.assertEqual(value(tk.digitize(v(xs), v(edges))), [bisect.bisect_right(se, t) for t in xs])


class CalculusTest(unittest.TestCase):
    def test_diff(self):
        v = tk.ndarray
        a = v([1, 2, 4, 7])
        for n, expect in ((1, [1, 2, 3]), (2, [1, 1]), (3, [0]), (0, [1, 2, 4, 7]), (-1, [1, 2, 4, 7])):
            with self.subTest(n=n):
                self.assertEqual(value(tk.diff(a, n)), expect)
        m = v([[1, 2, 4], [7, 11, 16]])
        self.assertEqual(value(tk.diff(m)), [[1, 2], [4, 5]])
        self.assertEqual(value(tk.diff(m, axis=0)), [[6, 9, 12]])
        self.assertEqual(value(tk.diff(m, axis=-2)), [[6, 9, 12]])
        self.assertEqual(value(tk.diff(m, 2)), [[1], [1]])
        self.assertEqual(value(tk.diff(v([[0, 1], [10, 20], [100, 300]]), axis=0)), [[10, 19], [90, 280]])
        self.assertEqual(value(tk.diff(m.T, axis=0)), [[1, 4], [2, 5]])
        self.assertEqual(value(tk.diff(m.T)), [[6], [9], [12]])
        self.assertEqual(value(tk.diff(v([1 + 5j, 3 - 1j]))), [2.0])
        self.assertEqual(tk.diff(tk.zeros((0, 3)), axis=1).shape, (0, 2))
        for args, kw, text in (
            ((a, 4), {}, "Cannot compute diff: axis has less than 2 elements"),
            ((a, 2**62), {}, "Cannot compute diff: axis has less than 2 elements"),
            ((tk.zeros((3, 0)), 1), {"axis": 1}, "Cannot compute diff: axis has less than 2 elements"),
            ((m,), {"axis": 2}, "Axis out of bounds"),
            ((m,), {"axis": -3}, "Axis out of bounds"),
            ((v(1.0), 0), {}, "Axis out of bounds"),  # the axis is checked before n
        ):
            with self.subTest(args=args, kw=kw), self.assertRaisesRegex(ValueError, "^" + text + "$"):
                tk.diff(*args, **kw)
        with self.assertRaises(TypeError) as cm:
            tk.diff(a, axis=None)
        self.assertIn("while processing 'axis'", cm.exception.__notes__)

    def test_diff_along_inner_axes_of_a_large_array(self):
        rng = random.Random(4)
        rows = [[rng.random() for _ in range(300)] for _ in range(1000)]
        got = value(tk.diff(tk.ndarray(rows), 2, axis=0))
        first = [[rows[i + 1][j] - rows[i][j] for j in range(300)] for i in range(999)]
        ref = [[first[i + 1][j] - first[i][j] for j in range(300)] for i in range(998)]
        self.assertEqual(got, ref)

    def test_gradient_and_trapz(self):
        v = tk.ndarray
        for xs, expect in (([1, 2, 4, 7, 11], [1, 1.5, 2.5, 3.5, 4]), ([3, 5], [2, 2]), ([[1, 2], [4, 8]], [1, 1.5, 3, 4])):
            with self.subTest(xs=xs):
                self.assertEqual(value(tk.gradient(v(xs))), expect)
        g = tk.gradient(v([7]))
        self.assertEqual((g.shape, value(g)), ((), 0.0))
        with self.assertRaisesRegex(ValueError, "^Empty array$"):
            tk.gradient(v([]))
        for xs, dx, expect in (([1, 2, 3], 1.0, 4.0), ([1, 2, 3], 0.5, 2.0), ([5], 1.0, 0.0), ([], 1.0, 0.0),
                               ([[1, 2], [3, 4]], 1.0, 7.5), ([1, 2, 3], 2, 8.0)):
            with self.subTest(xs=xs, dx=dx):
                r = tk.trapz(v(xs), dx)
                self.assertEqual((r.shape, value(r)), ((), expect))
        with self.assertRaises(TypeError) as cm:
            tk.trapz(v([1.0]), "x")
        self.assertIn("while processing 'dx'", cm.exception.__notes__)


class CovarianceTest(unittest.TestCase):
    def test_cov(self):
        v = tk.ndarray
        for args, expect in (
            ((v([1, 2, 3, 4]),), [[1.6666666666666665]]),  # 5 * (1 / 3)
            ((v([[1, 2, 3], [2, 4, 6]]),), [[1, 2], [2, 4]]),
            ((v([[1, 2], [2, 4], [3, 6]]), False), [[1, 2], [2, 4]]),
            ((v([[1], [2]]),), [[NAN, NAN], [NAN, NAN]]),
            # one observation of variables taken at unit scale: 0/0 there too (it was a number,
            # -1.15e-92 for the first, from the NaN's bits)
            ((v([[1e-200], [3e-200]]),), [[NAN, NAN], [NAN, NAN]]),
            ((v([[1e300, 1.0, -2e-300]]), False), [[NAN] * 3] * 3),
            ((tk.zeros((2, 0)),), [[NAN, NAN], [NAN, NAN]]),  # no observation: nothing is known
            ((v(3.0),), [[NAN]]),
        ):
            with self.subTest(args=args):
                self.assertTrue(same(value(tk.cov(*args)), expect), value(tk.cov(*args)))
        rng = random.Random(1)
        rows = [[rng.random() for _ in range(50)] for _ in range(40)]
        c = value(tk.cov(v(rows)))
        self.assertTrue(all(c[i][j] == c[j][i] for i in range(40) for j in range(40)))
        self.assertEqual(value(tk.cov(v(rows).T, False)), c)

    def test_corrcoef(self):
        v = tk.ndarray
        for rows, expect in (
            ([[1, 2, 3], [2, 4, 6]], [[1, 1], [1, 1]]),
            ([[1, 2, 3], [3, 2, 1]], [[1, -1], [-1, 1]]),
            ([[1, 1, 1], [1, 2, 3]], [[0, 0], [0, 1]]),
        ):
            with self.subTest(rows=rows):
                self.assertEqual(value(tk.corrcoef_rs(v(rows))), expect)
        self.assertTrue(same(value(tk.corrcoef_rs(tk.zeros((2, 0)))), [[NAN, NAN], [NAN, NAN]]))

    def test_no_loop_over_variables_whose_result_cannot_exist(self):
        # Empty legal shapes with ~10^12 variables: refused before a walk over them, which would
        # not end (a child, so that a regression fails instead of holding the suite).
        child = run_child("""
            import tavelkin as tk
            tall, wide = tk.zeros((2**40, 0)), tk.zeros((0, 2**40))
            for call in (lambda: tk.cov(tall), lambda: tk.cov(wide, False), lambda: tk.corrcoef_rs(tall)):
                try:
                    call()
                except ValueError as e:
                    print(e)
        """, timeout=120)
        self.assertTrue(child.clean, child.describe())
        self.assertEqual(child.stdout.splitlines(), ["ShapeError/RangeLimited: the shape does not fit in type limits"] * 3)

    def test_errors(self):
        cube = tk.zeros((2, 2, 2))
        for f in (tk.cov, tk.corrcoef_rs):
            with self.assertRaisesRegex(ValueError, "^Array must have at most 2 dimensions$"):
                f(cube)
        with self.assertRaises(TypeError) as cm:
            tk.cov(tk.ndarray([1.0, 2.0]), 1)
        self.assertIn("while processing 'rowvar'", cm.exception.__notes__)


def exact(rows, k=0):
    """Nested lists of floats as Fractions times 2^k."""
    if isinstance(rows, list):
        return [exact(r, k) for r in rows]
    return Fraction(rows) * Fraction(2) ** k


def at_scale(rows, k):
    return tk.ndarray([[math.ldexp(x, k) for x in r] for r in rows] if isinstance(rows[0], list)
                      else [math.ldexp(x, k) for x in rows])


def columns(rows):
    return [list(c) for c in zip(*rows)]


def q_mean(xs):
    return sum(xs, Fraction(0)) / len(xs)


def q_var(xs):
    m = q_mean(xs)
    return sum(((x - m) ** 2 for x in xs), Fraction(0)) / len(xs)


def q_cov(rows):
    means = [q_mean(r) for r in rows]
    return [[sum(((x - mx) * (y - my) for x, y in zip(rx, ry)), Fraction(0)) / (len(rx) - 1)
             for ry, my in zip(rows, means)] for rx, mx in zip(rows, means)]


def q_trapz(ys, dx):
    return sum(((Fraction(a) + Fraction(b)) / 2 * Fraction(dx) for a, b in zip(ys, ys[1:])), Fraction(0))


def q_average(xs, ws):
    return sum((x * w for x, w in zip(xs, ws)), Fraction(0)) / sum(ws, Fraction(0))


# The variances and covariances a plain pass gives once the data are brought to unit scale
# (each element times 2^-k, k from the largest): deviations from a rounded mean, every step
# rounded; the results are scaled back. The whole-array sums run in eight interleaved
# accumulators, lanes and variables in order.
def unit_exponent(xs):
    e = math.frexp(max(abs(x) for x in xs))[1] - 1
    return 0 if -400 <= e <= 400 else max(e, -1022)


def times_power_of_two(x, k):
    try:
        return math.ldexp(x, k)
    except OverflowError:
        return math.copysign(INF, x)


# A variance below 2^-970 (a deviation below 2^-485) may have lost squares to the subnormals.
PRODUCTS_LOW, ROOT_OF_PRODUCTS_LOW = 2.0 ** -970, 2.0 ** -485


def plain_deviation(xs, whole, root):
    """The variance (or standard deviation), and whether it was taken at unit scale: where
    the pass at the data's own scale left the range."""
    def at_scale(k):
        v = [math.ldexp(x, -k) for x in xs]
        m = interleaved_sum(v) / len(v)
        squares = [(y - m) * (y - m) for y in v]
        s = (interleaved_sum(squares) if whole else sum_in_order(squares)) / len(v)
        return math.sqrt(s) if root else s

    r, k = at_scale(0), unit_exponent(xs)
    if (ROOT_OF_PRODUCTS_LOW if root else PRODUCTS_LOW) <= r <= BIG or k == 0:
        return r, False
    return times_power_of_two(at_scale(k), k if root else 2 * k), True


def sum_in_order(v, start=0.0):
    for y in v:
        start += y
    return start


def plain_covariance(rows):
    """The scaled matrix, and each variable's k."""
    centred, ks = [], []
    for xs in rows:
        ks.append(unit_exponent(xs))
        v = [math.ldexp(x, -ks[-1]) for x in xs]
        m = sum_in_order(v, -0.0) / len(v)
        centred.append([y - m for y in v])
    scale = 1.0 / (len(rows[0]) - 1.0)
    return [[sum_in_order([x * y for x, y in zip(a, b)]) * scale for b in centred] for a in centred], ks


def q_root(q):
    """The square root of a Fraction within 2^-140 of itself."""
    if q == 0:
        return q
    s = 140 - (q.numerator.bit_length() - q.denominator.bit_length()) // 2
    return Fraction(math.isqrt(math.floor(q * Fraction(4) ** s))) / Fraction(2) ** s


class RangeEdgeTest(unittest.TestCase):
    """Means, deviations, covariances, gradients and integrals of data at every scale of the
    range, against exact rational values: no sum, product, square or mean on the way may
    overflow or sink below the normal range while the result lies inside it."""

    def check(self, got, want, what):
        got = got.flatten().tolist()
        self.assertEqual(len(got), len(want), what)
        self.assertTrue(all(within_ulps(g, w) for g, w in zip(got, want)), (what, got, want))

    def test_powers_of_two_across_the_range(self):
        F, R = exact_float, exact_root
        V = [1.0, -6.0, 4.0, 7.0, -0.5, 3.0]  # at 2^1021 its sums and the middle differences overflow
        W = [1.0, 2.0, 3.0, 0.5, 1.5, 2.0]
        M = [[1.0, -6.0, 4.0], [7.0, -0.5, 3.0]]
        cases = {  # name: k -> (result for the data at 2^k, exact values)
            "mean": lambda k: (tk.mean(at_scale(V, k)), [F(q_mean(exact(V, k)))]),
            "mean axis 0": lambda k: (tk.mean(at_scale(M, k), 0), [F(q_mean(c)) for c in columns(exact(M, k))]),
            "mean method axis 1": lambda k: (at_scale(M, k).mean(1), [F(q_mean(r)) for r in exact(M, k)]),
            "var": lambda k: (tk.var(at_scale(V, k)), [F(q_var(exact(V, k)))]),
            "std": lambda k: (at_scale(V, k).std(), [R(q_var(exact(V, k)))]),
            "var axis 1": lambda k: (tk.var(at_scale(M, k), 1), [F(q_var(r)) for r in exact(M, k)]),
            "std axis 0": lambda k: (at_scale(M, k).std(0), [R(q_var(c)) for c in columns(exact(M, k))]),
            "average": lambda k: (tk.average(at_scale(V, k)), [F(q_mean(exact(V, k)))]),
            "average axis 1": lambda k: (tk.average(at_scale(M, k), 1), [F(q_mean(r)) for r in exact(M, k)]),
            # weights at the data's scale: their products at its square
            "weighted average": lambda k: (tk.average(at_scale(V, k), None, at_scale(W, k), True),
                                           [F(q_average(exact(V, k), exact(W, k))), F(sum(exact(W, k)))]),
            "weighted average axis 1": lambda k: (tk.average(at_scale(M, k), 1, at_scale(W[:3], k)),
                                                  [F(q_average(r, exact(W[:3], k))) for r in exact(M, k)]),
            "cov": lambda k: (tk.cov(at_scale(M, k)), [F(c) for r in q_cov(exact(M, k)) for c in r]),
            "cov of columns": lambda k: (tk.cov(at_scale(M, k).T, False), [F(c) for r in q_cov(exact(M, k)) for c in r]),
            # the rows at opposite scales
            "corrcoef": lambda k: (tk.corrcoef_rs(tk.ndarray([at_scale(M[0], k).tolist(), at_scale(M[1], -k).tolist()])),
                                   q_corrcoef(exact(M))),
            "gradient": lambda k: (tk.gradient(at_scale(V, k)), [F(x) for x in q_gradient(exact(V, k))]),
            "trapz": lambda k: (tk.trapz(at_scale(V, k), 0.75), [F(q_trapz(exact(V, k), 0.75))]),
        }
        for k in (-1020, -900, -700, -500, -300, -100, 0, 100, 300, 500, 700, 900, 1000, 1021):
            for name, case in cases.items():
                with self.subTest(name=name, k=k):
                    got, want = case(k)
                    self.check(got, want, (name, k))

    def test_values_at_the_edges(self):
        F = exact_float
        v = tk.ndarray
        big = [1e200, 1e200 + 1e185]
        subnormals = [0.0, 5e-324, 1e-323, 5e-324, -1e-323]
        cases = [  # result, exact values
            (tk.mean(v([1e308, 1e308])), [1e308]),
            (v([[1e308, 1e308], [1.0, 2.0]]).mean(1), [1e308, 1.5]),
            (tk.average(v([1e308, 1e308])), [1e308]),
            (tk.std(v(big)), [exact_root(q_var(exact(big)))]),
            (tk.std(v([1e-200, 3e-200])), [1e-200]),
            (tk.var(v([1e308, 1e308])), [0.0]),
            (tk.std(v([1e308, 1e308])), [0.0]),
            (tk.cov(v([[1e308, 1e308]])), [0.0]),
            (tk.var(v([1e200, -1e200])), [INF]),  # the variance itself overflows; its root does not
            (tk.std(v([1e200, -1e200])), [1e200]),
            # lanes at the edges beside an ordinary one, whose bits stay
            (tk.std(v([big, [1.0, 4.0], [1e-200, 3e-200]]), 1), [exact_root(q_var(exact(big))), 1.5, 1e-200]),
            (tk.average(v([1.0, 2.0]), None, v([1e308, 1e308])), [1.5]),
            (tk.average(v([1e10, 3e10]), None, v([1e300, 1e300])), [2e10]),
            (tk.average(v([1e-170, 3e-170]), None, v([1e-170, 1e-170])), [F(q_average(exact([1e-170, 3e-170]), exact([1e-170, 1e-170])))]),
            (tk.average(v([1.0, 3.0]), None, v([1e308, 1e308]), True), [2.0, INF]),  # the weight total overflows
            (tk.average(v([1.0, 2.0, 4.0]), None, v([1e308, 1e308, -1e308]), True), [F(q_average(exact([1.0, 2.0, 4.0]), exact([1e308, 1e308, -1e308]))), 1e308]),
            (tk.gradient(v([-1e308, 0.0, 1e308])), [1e308, 1e308, 1e308]),
            (tk.trapz(v([1e308, 1e308])), [1e308]),
            (tk.trapz(v([1e308, 1e308]), 2.0), [INF]),  # the integral itself overflows
            (tk.corrcoef_rs(v([[1e200, 2e200, 3e200], [1.0, 2.0, 3.0]])), [1.0] * 4),
            (tk.corrcoef_rs(v([[1e-200, 2e-200, 3e-200], [1.0, 2.0, 3.0]])), [1.0] * 4),
            # equal values: the mean of their scaled copies rounds, but no deviation may carry it
            (tk.var(v([1e200] * 6)), [0.0]),
            (v([1.7e308] * 3).var(), [0.0]),
            (tk.var(v([[1e200] * 6, [1.0] * 6]), 1), [0.0, 0.0]),
            (tk.cov(v([1e200] * 6)), [0.0]),
            (tk.cov(v([[1e200] * 6, [1.0, 2.0, 3.0, 4.0, 5.0, 6.0]])), [0.0, 0.0, 0.0, 3.5]),
            (tk.corrcoef_rs(v([[1e200] * 6, [1.0, 2.0, 3.0, 4.0, 5.0, 6.0]])), [0.0, 0.0, 0.0, 1.0]),
            # a subnormal pair sum whose half would lose its last bit: scaled by dx first
            (tk.trapz(v([0.0, 5e-324]), 1e300), [2.4703282292062327e-24]),
            (tk.trapz(v(subnormals), -0.75e300), [F(q_trapz(subnormals, -0.75e300))]),
        ]
        for got, want in cases:
            self.check(got, want, want)
        # equal values far from unit scale, of many lengths, in every form: no deviation at all
        for c in (6.1e169, 1e200, -3.3e250, 1.7976931348623157e308, 1e-150, -2.5e-300, 5e-324):
            for n in range(1, 14):
                a = v([c] * n)
                stack = v([[c] * n, [float(i) for i in range(n)]])  # the first lane or row: c alone
                results = [tk.var(a), tk.std(a), a.var(), a.std(0), tk.var(stack, 1), stack.std(-1),
                           tk.var(stack.T, 0), tk.std(v([[c, 1.0]] * n).T, 1)]
                if n > 1:
                    results += [tk.cov(a), tk.cov(stack), tk.cov(stack.T, False), tk.corrcoef_rs(stack)]
                firsts = [value(r.flatten())[:2 if r.ndim == 2 else 1] for r in results]  # c's own entries
                with self.subTest(c=c, n=n):
                    self.assertTrue(all(x == 0.0 for f in firsts for x in f), firsts)
        # in-order sums whose true value overflows stay as they are
        self.assertEqual(value(tk.sum(v([1e308, 1e308]))), INF)
        self.assertEqual(value(v([[1e308], [1e308]]).sum(0)), [INF])

    def test_cancelling_covariances_far_from_unit_scale_are_exact(self):
        # Where a covariance at unit scale cancels beyond what double-double can hold, it is
        # the exact one rounded once: an exactly zero covariance is +0.0 (it came out as -inf,
        # and a zero correlation as 6.8e-34), and a nearly zero one keeps its value and sign.
        v = tk.ndarray
        pairs = [-0.0, -0.0, -0.0, -1e306, -1e306, 1e306, -1e306, 0.0, 1e306, -0.0, -0.0, -0.0,
                 -0.0, 0.0, 1e306, 1e306, 1e306, 1e306, 0.0, -0.0, -0.0, 0.0, -1e306, 1e306]
        got = value(tk.cov(tk.reshape(v(pairs), (12, 2)), False))
        q = q_cov(exact(columns([pairs[i:i + 2] for i in range(0, 24, 2)])))
        self.assertTrue(same(got, [[exact_float(q[0][0]), 0.0], [0.0, exact_float(q[1][1])]]), got)
        rows = [[-0.0, 0.0, 1e-150, 1e-150, -1e-150, -0.0, 0.0, -1e-150],
                [0.0, 0.0, 0.0, -0.0, -1e-150, -0.0, -1e-150, 1e-150]]
        self.assertTrue(same(value(tk.corrcoef_rs(v(rows)))[0][1], 0.0))
        self.assertTrue(same(value(tk.cov(v(rows)))[0][1], 0.0))
        # a covariance of -3.3e307 that a deviation at unit scale could not carry (it gave 0.0)
        rows = [[-2.225073858507201e-308, -BIG, 5e-324, 8.98846567431158e307, 2.225073858507201e-308, BIG, 1.0, -1.0,
                 -3.0, -8.98846567431158e307],
                [1e-150, 3.0, 1e306, 2.225073858507201e-308, 1e150, -1e-150, -1e150, 2.2250738585072014e-308,
                 -8.98846567431158e307, -1e-150]]
        self.assertEqual(value(tk.cov(v(rows)))[0][1], exact_float(q_cov(exact(rows))[0][1]))
        # seeded variables drawn from the edges of the range, against exact rational values:
        # every covariance with a variable far from unit scale rounded once, a zero as +0.0,
        # and every correlation of an exactly zero covariance 0.0
        rng = random.Random(81)
        edges = [0.0, -0.0, 5e-324, 2.225073858507201e-308, 1e-300, 1e-150, 0.5, 1.0, 3.0, 1e150, 1e300, 1e306,
                 8.98846567431158e307, BIG]
        palettes = [edges + [-x for x in edges], [0.0, -0.0, 1e306, -1e306], [0.0, -0.0, 1e-150, -1e-150],
                    [0.0, 5e-324, -5e-324, 1e-323], [0.0, 1.0, -1.0, 1e306, -1e306]]
        for _ in range(300):
            palette = rng.choice(palettes)
            m, n = rng.randint(2, 3), rng.randint(2, 8)
            rows = [[rng.choice(palette) for _ in range(n)] for _ in range(m)]
            a = v(rows)
            q = q_cov(exact(rows))
            cov, corr, ks = value(tk.cov(a)), value(tk.corrcoef_rs(a)), [unit_exponent(r) for r in rows]
            for i in range(m):
                for j in range(m):
                    if ks[i] == ks[j] == 0:
                        continue
                    want = 0.0 if q[i][j] == 0 else exact_float(q[i][j])
                    self.assertTrue(same(cov[i][j], want), (rows, i, j, cov[i][j], want))
                    if q[i][j] == 0:
                        self.assertTrue(same(corr[i][j], 0.0), (rows, i, j, corr[i][j]))

    def test_long_cancelling_covariances_far_from_unit_scale_are_exact(self):
        # Thousands of observations from the whole range that cancel exactly (x in pairs a, -a
        # beside y in pairs b, b: Σxy = Σx = 0) or all but an ulp: the bound that settles a
        # covariance in double-double grows with their number, and the exact step reads them
        # all. Each covariance is +0.0 or the exact one rounded once, a zero correlation 0.0.
        v = tk.ndarray
        rng = random.Random(810)
        tiny = [5e-324, 2.2250738585072014e-308, 1e-300, 1e-150]
        magnitudes = tiny + [1.0, 3.0, 1e150, 1e300, 1e306, BIG]
        for pairs in (20, 300, 1500):
            for nudged, only_tiny in ((0, False), (1, False), (2, False), (0, True), (1, True)):
                # every variable far from unit scale: below 2^-400 throughout, or one value above 2^400
                palette = rng.sample(tiny, 3) if only_tiny else rng.sample(magnitudes, 3) + [rng.choice((1e150, 1e306))]
                x, y = [], []
                for _ in range(pairs):
                    a, b = rng.choice(palette) * rng.choice((-1, 1)), rng.choice(palette) * rng.choice((-1, 1))
                    x += [a, -a]
                    y += [b, b]
                for _ in range(nudged):  # one element an ulp nearer zero, or its sign turned
                    t, w = rng.randrange(2 * pairs), rng.choice((x, y))
                    w[t] = rng.choice((math.nextafter(w[t], 0.0), -w[t]))
                order = rng.sample(range(2 * pairs), 2 * pairs)
                rows = [[x[t] for t in order], [y[t] for t in order]]
                q, ks = q_cov(exact(rows)), [unit_exponent(r) for r in rows]
                cov, corr = value(tk.cov(v(rows))), value(tk.corrcoef_rs(v(rows)))
                for i in range(2):
                    for j in range(2):
                        if ks[i] == ks[j] == 0:  # the plain pass
                            continue
                        want = 0.0 if q[i][j] == 0 else exact_float(q[i][j])
                        self.assertTrue(same(cov[i][j], want), (pairs, nudged, i, j, cov[i][j], want))
                        if q[i][j] == 0:
                            self.assertTrue(same(corr[i][j], 0.0), (pairs, nudged, i, j, corr[i][j]))

    def test_infinities_and_nans_beside_far_data(self):
        # NaN and ±inf beside values from 1e±150 to 1e±308, whose deviations are taken again at
        # unit scale: a lane or variable holding one gives NaN, as the plain formulas do, in
        # every form (an infinity gave -1.15e-92 and a NaN inf or a number); the other lanes,
        # and the entries between two variables without one, are what they are alone.
        v = tk.ndarray
        rows = [tk.var(v([NAN, 1e300])), tk.var(v([INF, 1e-200])), tk.std(v([-INF, 1e300])),
                tk.cov(v([NAN, 1e-200])), tk.cov(v([[1e300, INF]]).T, False), v([1e-250, -INF]).var()]
        for got in rows:
            self.assertTrue(all(math.isnan(x) for x in got.flatten().tolist()), got.tolist())
        rng = random.Random(77)

        def far():
            return rng.choice([-1, 1]) * rng.uniform(1, 9.9) * 10.0 ** rng.choice(
                [150, 200, 250, 300, 307, 308, -150, -200, -250, -300, -307, -320, 0])

        deviations = [lambda x, axis: tk.var(x, axis), lambda x, axis: tk.std(x, axis),
                      lambda x, axis: x.var(axis), lambda x, axis: x.std(axis)]
        for _ in range(150):
            m, n = rng.randint(1, 4), rng.randint(2, 8)
            data = [[far() for _ in range(n)] for _ in range(m)]
            for _ in range(rng.randint(1, 3)):
                data[rng.randrange(m)][rng.randrange(n)] = rng.choice([NAN, INF, -INF])
            a = v(data)
            lanes = {1: data, 0: columns(data)}  # along axis 1 the rows, along axis 0 the columns
            for f in deviations:
                self.assertTrue(math.isnan(value(f(a, None))))
                for axis, ls in lanes.items():
                    got = value(f(a, axis))
                    for lane, g in zip(ls, got):
                        if all(math.isfinite(x) for x in lane):
                            self.assertTrue(same(g, value(f(v(lane), 0))) and g >= 0, (data, axis, lane, g))
                        else:
                            self.assertTrue(math.isnan(g), (data, axis, lane, g))
            for name, got, variables in (("cov", tk.cov(a), data), ("cov of columns", tk.cov(a, False), columns(data)),
                                         ("cov of rows, transposed", tk.cov(a.T, False), data),
                                         ("corrcoef", tk.corrcoef_rs(a), data)):
                alone = tk.corrcoef_rs if name == "corrcoef" else tk.cov
                got = value(got)
                for i, x in enumerate(variables):
                    for j, y in enumerate(variables):
                        if all(math.isfinite(t) for t in x + y):
                            self.assertTrue(same(got[i][j], value(alone(v([x, y])))[0][1 if i != j else 0]),
                                            (name, data, i, j))
                        else:
                            self.assertTrue(math.isnan(got[i][j]), (name, data, i, j))

    def test_large_arrays_scale_by_the_bit(self):
        # lanes side by side on the pool, and one lane of all elements, at 2^-1000 and at 2^1019
        # (sums beyond 2^1024 on the way): means are those at unit scale times the power of two,
        # to the bit; deviations, taken again at unit scale in double-double, are the same at
        # both scales to the bit and the exact ones rounded
        rng = random.Random(8)
        rows = [[float(rng.randint(-9, 9)) for _ in range(500)] for _ in range(600)]
        unit = tk.ndarray(rows)
        for f in (lambda x: x.mean(0), lambda x: x.mean(), lambda x: tk.average(x, 0)):
            for k in (-1000, 1019):
                want = [exact_float(exact(x, k)) for x in f(unit).flatten().tolist()]
                self.assertTrue(same(f(at_scale(rows, k)).flatten().tolist(), want), k)

        def q_var_of_integers(xs):
            n, s = len(xs), sum(int(x) for x in xs)
            return Fraction(n * sum(int(x) ** 2 for x in xs) - s * s, n * n)

        for f, root, lanes in ((lambda x: x.std(0), True, columns(rows)), (lambda x: x.var(1), False, rows),
                               (lambda x: tk.std(x), True, [sum(rows, [])])):
            for k in (-1000, 1019):
                got = f(at_scale(rows, k)).flatten().tolist()
                exact_value = exact_root if root else exact_float
                want = [exact_value(q_var_of_integers(xs) * Fraction(2) ** (2 * k)) for xs in lanes]
                self.assertTrue(same(got, want), k)
                if k == 1019 and root:  # (variances at these scales are 0 and inf)
                    self.assertTrue(same(got, [math.ldexp(x, 2019) for x in low]))
                low = got

    def test_deviations_far_from_unit_scale_round_once(self):
        # Seeded data near 10^±150 .. 10^±300, where variances and covariances are taken at unit
        # scale: no result may be further from the exact one than the plain pass's (a rounded
        # mean), and equal values give 0 (above)
        families = [lambda r: r.uniform(1, 10), lambda r: r.uniform(-1, 1), lambda r: 3 + r.gauss(0, 1),
                    lambda r: 1 + 1e-9 * r.gauss(0, 1), lambda r: r.choice((-1, 1)) * 10 ** r.uniform(-4, 4),
                    lambda r: float(r.randint(-20, 20)), lambda r: 1 + r.randint(-3, 3) * 2.0 ** -52]
        rng = random.Random(72)
        for e in (150, 200, 250, 300, -150, -200, -250, -300):
            for family in families:
                for _ in range(3):
                    n = rng.randint(2, 16)
                    rows = [[family(rng) * 10.0 ** e for _ in range(n)] for _ in range(3)]
                    self.check_no_worse_than_the_plain_pass(rows)

    def check_no_worse_than_the_plain_pass(self, rows):
        def no_worse(got, plain, exact, what):
            err = lambda g: abs(Fraction(g) - exact) if math.isfinite(g) else INF
            self.assertTrue(err(got) <= err(plain), (what, got, plain, exact_float(exact)))

        a = tk.ndarray(rows)
        for name, lanes, results, whole, root in (
                ("var", [rows[0]], [tk.var(a[0])], True, False), ("std", [rows[0]], [a[0].std()], True, True),
                ("var axis 1", rows, value(tk.var(a, 1)), False, False), ("std axis 0", columns(rows), value(tk.std(a, 0)), False, True)):
            for xs, got in zip(lanes, results):
                plain, at_unit_scale = plain_deviation(xs, whole, root)
                if at_unit_scale:
                    q = q_var(exact(xs))
                    no_worse(value(got) if whole else got, plain, q_root(q) if root else q, name)
        c, ks = plain_covariance(rows)
        qc = q_cov(exact(rows))
        cov, corr = value(tk.cov(a)), value(tk.corrcoef_rs(a))
        for i in range(3):
            for j in range(3):
                if ks[i] == ks[j] == 0:
                    continue
                no_worse(cov[i][j], times_power_of_two(c[i][j], ks[i] + ks[j]), qc[i][j], ("cov", i, j))
                p = math.sqrt(c[i][i]) * math.sqrt(c[j][j])
                d = qc[i][i] * qc[j][j]  # zero for a constant variable, whose row is zero
                r = d and (1 if qc[i][j] >= 0 else -1) * q_root(qc[i][j] ** 2 / d)
                no_worse(corr[i][j], 0.0 if p == 0.0 else c[i][j] / p, r, ("corrcoef", i, j))


def q_corrcoef(rows):
    c = q_cov(rows)
    n = len(c)
    return [(1 if c[i][j] >= 0 else -1) * exact_root(c[i][j] ** 2 / (c[i][i] * c[j][j])) for i in range(n) for j in range(n)]


def q_gradient(xs):
    inner = [(b - a) / 2 for a, b in zip(xs, xs[2:])]
    return [xs[1] - xs[0]] + inner + [xs[-1] - xs[-2]]


class RegistrationTest(unittest.TestCase):
    NAMES = ["sum", "mean", "std", "var", "min", "max", "argmin", "argmax", "median", "average", "percentile", "ptp",
             "histogram", "histogram2d_rs", "corrcoef_rs", "cov", "bincount", "gradient", "diff", "trapz", "digitize",
             "argmax_axis", "argmin_axis"]

    def test_group_in_order(self):
        start = tk.__all__.index("sum")
        self.assertEqual(tk.__all__[start:start + len(self.NAMES)], self.NAMES)

    def test_signatures(self):
        for f, text in (
            (tk.median, "(x, axis=None)"), (tk.percentile, "(x, q, axis=None, keepdims=False)"),
            (tk.average, "(a, axis=None, weights=None, returned=False)"), (tk.histogram, "(a, bins=10, range=None)"),
            (tk.histogram2d_rs, "(x, y, bins=10)"), (tk.cov, "(a, rowvar=True)"), (tk.bincount, "(x, minlength=0)"),
            (tk.diff, "(a, n=1, axis=-1)"), (tk.trapz, "(y, dx=1.0)"), (tk.digitize, "(x, bins)"),
        ):
            with self.subTest(f=f.__name__):
                self.assertEqual(f.__text_signature__, text)


class HeldArrayTest(unittest.TestCase):
    def test_exclusively_held_arrays_are_refused(self):
        a = tk.ndarray([[3.0, 1.0], [2.0, 4.0]])
        calls = [lambda: tk.median(a), lambda: tk.percentile(a, 5), lambda: tk.average(a),
                 lambda: tk.average(tk.ndarray([1.0, 2.0, 3.0, 4.0]), weights=a), lambda: tk.histogram(a),
                 lambda: tk.histogram2d_rs(a, a), lambda: tk.bincount(a), lambda: tk.digitize(a, a),
                 lambda: tk.diff(a), lambda: tk.gradient(a), lambda: tk.trapz(a), lambda: tk.cov(a),
                 lambda: tk.corrcoef_rs(a)]
        refused = []

        class Probe:
            def __float__(self):
                for call in calls:
                    try:
                        call()
                    except RuntimeError as e:
                        refused.append(str(e))
                return 0.0

        a.fill(Probe())
        self.assertEqual(refused, ["Already mutably borrowed"] * len(calls))


if __name__ == "__main__":
    unittest.main()
