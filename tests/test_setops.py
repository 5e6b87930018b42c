import math
import random
import struct
import unittest

import tavelkin as tk
from support import bits, same

NAN = math.nan
INF = math.inf
NEG_NAN = struct.unpack("<d", struct.pack("<Q", 0xFFF8000000000000))[0]


def lists(result):
    return [a.tolist() for a in result]


def unique_full_reference(v, want_inverse=True):
    """Grouping by a 1e-15 tolerance against each group's first value (equal infinities
    are one value, each NaN its own); the inverse of a finite value by a linear scan, of
    an infinity or a NaN the group the walk put it in."""
    order = sorted(range(len(v)), key=lambda i: (math.isnan(v[i]), 0.0 if math.isnan(v[i]) else v[i]))
    vals, first, counts, group = [], [], [], {}
    for p in order:
        if vals and (v[p] == vals[-1] or abs(v[p] - vals[-1]) < 1e-15):
            counts[-1] += 1.0
        else:
            vals.append(v[p]), first.append(float(p)), counts.append(1.0)
        group[p] = float(len(vals) - 1)
    inverse = []
    for i, x in enumerate(v):
        scan = (float(j) for j, u in enumerate(vals) if abs(x - u) < 1e-15)
        inverse.append(next(scan) if math.isfinite(x) else group[i])
    return [vals, first, inverse, counts]


class UniqueTest(unittest.TestCase):
    def test_unique_orders_by_bit_pattern(self):
        self.assertEqual(tk.unique(tk.ndarray([2.0, -1.0, 2.0, -3.0, 0.5])).tolist(), [0.5, 2.0, -1.0, -3.0])
        self.assertTrue(same(tk.unique(tk.ndarray([-0.0, 0.0, -0.0])).tolist(), [0.0, -0.0]))
        self.assertEqual(tk.unique(tk.ndarray([])).tolist(), [])
        self.assertEqual(tk.unique(tk.ndarray(4.0)).tolist(), [4.0])
        self.assertEqual(tk.unique(tk.ndarray([[3 + 1j, 3 - 1j]])).tolist(), [3.0])
        rng = random.Random(3)
        for n in (20, 21, 5000, 300000):  # insertion, radix and pool paths
            xs = [rng.choice([0.0, -0.0, 1.0, -2.5, INF, -INF, NAN, NEG_NAN, rng.random()]) for _ in range(n)]
            want = sorted({bits(x) for x in xs})
            with self.subTest(n=n):
                self.assertEqual([bits(x) for x in tk.unique(tk.ndarray(xs)).tolist()], want)

    def test_unique_full_examples(self):
        a = tk.ndarray([3.0, 1.0, 3.0, 2.0])
        self.assertEqual(lists(tk.unique_full(a, True, True, True)),
                         [[1.0, 2.0, 3.0], [1.0, 3.0, 0.0], [2.0, 0.0, 2.0, 1.0], [1.0, 1.0, 2.0]])
        self.assertEqual(lists(tk.unique_full(a)), [[1.0, 2.0, 3.0]])
        self.assertEqual(lists(tk.unique_full(tk.ndarray([0.0, 5e-16, 1.2e-15]), return_counts=True)),
                         [[0.0, 1.2e-15], [2.0, 1.0]])
        self.assertEqual(lists(tk.unique_full(tk.ndarray([1e-16, 0.0]), return_index=True)), [[0.0], [1.0]])
        self.assertEqual(lists(tk.unique_full(tk.ndarray([1.0, 1.0000000000000002]))), [[1.0]])
        got = lists(tk.unique_full(tk.ndarray([-0.0, 0.0]), return_counts=True))
        self.assertTrue(same(got, [[-0.0], [2.0]]))
        self.assertEqual(lists(tk.unique_full(tk.ndarray([]), True, True, True)), [[], [], [], []])
        with self.assertRaises(TypeError):
            tk.unique_full(a, 1)

    def test_unique_full_infinities_and_nans(self):
        # (input, [values, first indices, inverse, counts]): equal infinities are one
        # value; each NaN is a group of its own, and every element maps to its group.
        cases = [
            ([-5.0, INF], [[-5.0, INF], [0.0, 1.0], [0.0, 1.0], [1.0, 1.0]]),
            ([INF, INF], [[INF], [0.0], [0.0, 0.0], [2.0]]),
            ([2.0, NAN, 1.0, NAN], [[1.0, 2.0, NAN, NAN], [2.0, 0.0, 1.0, 3.0], [1.0, 2.0, 0.0, 3.0], [1.0] * 4]),
            ([NAN, 1.0, NAN], [[1.0, NAN, NAN], [1.0, 0.0, 2.0], [1.0, 0.0, 2.0], [1.0, 1.0, 1.0]]),
            ([INF, -INF, 3.0, -INF, INF, INF], [[-INF, 3.0, INF], [1.0, 2.0, 0.0], [2.0, 0.0, 1.0, 0.0, 2.0, 2.0],
                                                [2.0, 1.0, 3.0]]),
            ([NAN], [[NAN], [0.0], [0.0], [1.0]]),
        ]
        for xs, want in cases:
            with self.subTest(xs=xs):
                self.assertTrue(same(lists(tk.unique_full(tk.ndarray(xs), True, True, True)), want))

    def test_unique_full_inverse_rebuilds_the_input(self):
        # Values at least 1e-15 apart, infinities and NaNs of several payloads: values[inverse]
        # gives back every bit, each group's count is the number of elements mapped to it and
        # its first index the first of them.
        payloads = [struct.unpack("<d", struct.pack("<Q", q))[0] for q in (0x7FF8000000000001, 0xFFF8000000000123)]
        rng = random.Random(11)
        for n in (1, 20, 21, 3000):
            xs = [rng.choice([INF, -INF, NAN, NEG_NAN, *payloads, 0.0, -2.5, 1e300, rng.randrange(50) * 0.25])
                  for _ in range(n)]
            with self.subTest(n=n):
                vals, first, inverse, counts = lists(tk.unique_full(tk.ndarray(xs), True, True, True))
                self.assertEqual([bits(vals[int(j)]) for j in inverse], [bits(x) for x in xs])
                self.assertEqual(counts, [float(inverse.count(float(j))) for j in range(len(vals))])
                self.assertEqual(first, [float(inverse.index(float(j))) for j in range(len(vals))])

    def test_unique_full_matches_the_linear_scan(self):
        # Values packed closer than the tolerance, so groups span several of them and the
        # inverse of many elements is found in an earlier group than their own.
        rng = random.Random(5)
        for n in (7, 20, 21, 400):
            xs = [rng.choice([0.0, -0.0, 1.0, INF, -INF, NAN]) if rng.random() < 0.2
                  else rng.randrange(40) * 4e-16 + rng.choice([0.0, 1.0]) for _ in range(n)]
            with self.subTest(n=n):
                got = lists(tk.unique_full(tk.ndarray(xs), True, True, True))
                self.assertTrue(same(got, unique_full_reference(xs)), (xs, got))

    def test_unique_all(self):
        self.assertEqual(lists(tk.unique_all_rs(tk.ndarray([3.0, 1.0, 3.0]))),
                         [[1.0, 3.0], [1.0, 0.0], [1.0, 0.0, 1.0], [1.0, 2.0]])
        self.assertTrue(same(lists(tk.unique_all_rs(tk.ndarray([0.0, -0.0]))), [[0.0], [0.0], [0.0, 0.0], [2.0]]))
        self.assertTrue(same(lists(tk.unique_all_rs(tk.ndarray([NAN, 1.0, NAN]))),
                             [[1.0, NAN], [1.0, 0.0], [1.0, 0.0, 1.0], [1.0, 2.0]]))
        self.assertEqual(lists(tk.unique_all_rs(tk.ndarray([]))), [[], [], [], []])
        # NaNs of both signs: one entry each; a NaN alone of its sign beside another joins it.
        got = lists(tk.unique_all_rs(tk.ndarray([NAN, 2.0, NEG_NAN, NAN])))
        self.assertEqual([bits(x) for x in got[0]], [bits(NEG_NAN), bits(2.0), bits(NAN)])
        self.assertEqual(got[1:], [[2.0, 1.0, 0.0], [2.0, 1.0, 0.0, 2.0], [1.0, 1.0, 2.0]])
        got = lists(tk.unique_all_rs(tk.ndarray([NAN, NEG_NAN])))
        self.assertEqual(got[1:], [[0.0], [0.0, 0.0], [2.0]])
        other = struct.unpack("<d", struct.pack("<Q", 0x7FF8000000000001))[0]
        got = lists(tk.unique_all_rs(tk.ndarray([other, 1.0, NAN])))
        self.assertEqual(got[2:], [[1.0, 0.0, 1.0], [1.0, 2.0]])


class SetFunctionsTest(unittest.TestCase):
    def test_examples(self):
        A = tk.ndarray
        self.assertEqual(tk.union1d(A([3.0, 1.0]), A([2.0, 1.0])).tolist(), [1.0, 2.0, 3.0])
        self.assertEqual(tk.intersect1d(A([1.0, 2.0, 2.0, 3.0]), A([2.0, 3.0, 4.0])).tolist(), [2.0, 3.0])
        self.assertEqual(tk.setdiff1d(A([5.0, 1.0, 3.0, 1.0]), A([3.0])).tolist(), [1.0, 5.0])
        self.assertEqual(tk.setxor1d(A([1.0, 2.0, 3.0]), A([2.0, 3.0, 4.0])).tolist(), [1.0, 4.0])
        self.assertEqual(tk.union1d(A([-1.0, 2.0]), A(-3.0)).tolist(), [-3.0, -1.0, 2.0])
        self.assertTrue(same(tk.intersect1d(A([-0.0]), A([0.0])).tolist(), [0.0]))
        self.assertEqual(tk.setdiff1d(A([-0.0]), A([0.0])).tolist(), [])
        self.assertTrue(same(tk.intersect1d(A([NAN]), A([NAN])).tolist(), [NAN]))
        self.assertEqual(tk.setdiff1d(A([NAN, 1.0]), A([NAN])).tolist(), [1.0])
        self.assertEqual(tk.setxor1d(A([NAN]), A([NAN])).tolist(), [])
        self.assertTrue(same(tk.union1d(A([NAN, NAN, INF]), A([NEG_NAN, -INF])).tolist(), [NAN, -INF, INF, NAN]))
        self.assertEqual(bits(tk.union1d(A([NAN]), A([NEG_NAN, 1.0])).tolist()[0]), bits(NEG_NAN))
        self.assertEqual(tk.union1d(A([[2.0], [1 + 1j]]), A([])).tolist(), [1.0, 2.0])

    def test_against_python_sets(self):
        rng = random.Random(9)
        for n, m in ((0, 5), (5, 0), (30, 40), (2000, 1500)):
            xs = [float(rng.randrange(-50, 50)) for _ in range(n)]
            ys = [float(rng.randrange(-50, 50)) for _ in range(m)]
            a, b = tk.ndarray(xs), tk.ndarray(ys)
            sx, sy = set(xs), set(ys)
            with self.subTest(n=n, m=m):
                self.assertEqual(tk.union1d(a, b).tolist(), sorted(sx | sy))
                self.assertEqual(tk.intersect1d(a, b).tolist(), sorted(sx & sy))
                self.assertEqual(tk.setdiff1d(a, b).tolist(), sorted(sx - sy))
                self.assertEqual(tk.setxor1d(a, b).tolist(), sorted(sx ^ sy))
        same_array = tk.ndarray([2.0, 1.0])
        self.assertEqual(tk.setxor1d(same_array, same_array).tolist(), [])


class IsinTest(unittest.TestCase):
    def test_examples(self):
        A = tk.ndarray
        self.assertEqual(tk.isin(A([1.0, 2.0, 3.0]), A([2.0])).tolist(), [0.0, 1.0, 0.0])
        self.assertEqual(tk.isin(A([1.0, 2.0, 3.0]), A([2.0]), invert=True).tolist(), [1.0, 0.0, 1.0])
        self.assertEqual(tk.isin(A([NAN, 1.0]), A([NAN, 1.0])).tolist(), [0.0, 1.0])
        self.assertEqual(tk.isin(A([NAN]), A([NAN]), True).tolist(), [1.0])
        self.assertEqual(tk.isin(A([0.0, -0.0]), A([-0.0])).tolist(), [1.0, 1.0])
        self.assertEqual(tk.isin(A([-0.0]), A([0.0])).tolist(), [1.0])
        self.assertEqual(tk.isin(A([1.0]), A([])).tolist(), [0.0])
        self.assertEqual(tk.isin(A([1.0]), A([NAN]), True).tolist(), [1.0])
        self.assertEqual(tk.isin(A([[1.0, 2.0], [3.0, 4.0]]), A([4.0, 1.0])).tolist(), [[1.0, 0.0], [0.0, 1.0]])
        self.assertEqual(tk.isin(A(INF), A([[INF, INF]])).tolist(), 1.0)
        self.assertEqual(tk.isin(A(-INF), A([INF])).tolist(), 0.0)
        with self.assertRaises(TypeError):
            tk.isin(A([1.0]), A([1.0]), invert=1)

    def test_set_sizes_and_layouts(self):
        rng = random.Random(2)
        for m in (16, 17, 1000):  # linear-scan size, just above it, and large
            test = [float(i * 3) for i in range(m)]
            xs = [float(rng.randrange(-5, 3 * m + 5)) for _ in range(300)]
            with self.subTest(m=m):
                self.assertEqual(tk.isin(tk.ndarray(xs), tk.ndarray(test)).tolist(),
                                 [1.0 if x in test else 0.0 for x in xs])
        t = tk.ndarray([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]]).T  # column-major: the result keeps it
        r = tk.isin(t, tk.ndarray([2.0, 6.0]))
        self.assertEqual(r.tolist(), [[0.0, 0.0], [1.0, 0.0], [0.0, 1.0]])
        self.assertEqual(memoryview(r).strides, memoryview(t).strides)


class UniqueAxisTest(unittest.TestCase):
    def test_examples(self):
        a = tk.ndarray([[1.0, 2.0], [3.0, 4.0], [1.0, 2.0]])
        self.assertEqual(lists(tk.unique_axis(a, 0, True, True, True)),
                         [[[1.0, 2.0], [3.0, 4.0]], [0.0, 1.0], [0.0, 1.0, 0.0], [2.0, 1.0]])
        self.assertEqual(lists(tk.unique_axis(a, 0)), [[[1.0, 2.0], [3.0, 4.0]]])
        b = tk.ndarray([[1.0, 0.0, 1.0], [2.0, 5.0, 2.0]])
        self.assertEqual(lists(tk.unique_axis(b, 1, True, True, True)),
                         [[[0.0, 1.0], [5.0, 2.0]], [1.0, 0.0], [1.0, 0.0, 1.0], [1.0, 2.0]])
        self.assertEqual(lists(tk.unique_axis(b, -1, True, True, True, sorted=False)),
                         [[[1.0, 0.0], [2.0, 5.0]], [0.0, 1.0], [0.0, 1.0, 0.0], [2.0, 1.0]])
        got = lists(tk.unique_axis(tk.ndarray([NAN, 1.0, NAN]), 0, True, True, True))
        self.assertTrue(same(got, [[1.0, NAN, NAN], [1.0, 0.0, 2.0], [1.0, 0.0, 2.0], [1.0, 1.0, 1.0]]))
        got = lists(tk.unique_axis(tk.ndarray([-0.0, 0.0]), 0, return_counts=True))
        self.assertTrue(same(got, [[-0.0], [2.0]]))
        self.assertEqual(lists(tk.unique_axis(tk.ndarray([[1 + 2j, 1 - 2j]]), 1)), [[[1.0]]])

    def test_three_axes_against_python(self):
        rng = random.Random(4)
        data = [[[float(rng.randrange(2)) for _ in range(2)] for _ in range(30)] for _ in range(3)]
        a = tk.ndarray(data)
        slices = [tuple(tuple(data[i][j][k] for k in range(2)) for i in range(3)) for j in range(30)]
        distinct = sorted(set(slices))
        vals, first, inverse, counts = lists(tk.unique_axis(a, 1, True, True, True))
        self.assertEqual(len(vals), 3)
        self.assertEqual([tuple(tuple(vals[i][g]) for i in range(3)) for g in range(len(distinct))], distinct)
        self.assertEqual(first, [float(slices.index(s)) for s in distinct])
        self.assertEqual(inverse, [float(distinct.index(s)) for s in slices])
        self.assertEqual(counts, [float(slices.count(s)) for s in distinct])
        self.assertEqual(tk.unique_axis(a.T, 1)[0].tolist(), tk.unique_axis(tk.ndarray(a.T.tolist()), 1)[0].tolist())

    def test_empty_and_errors(self):
        got = tk.unique_axis(tk.zeros((0, 3)), 0, True, True, True)
        self.assertEqual([g.shape for g in got], [(0, 3), (0,), (0,), (0,)])
        with self.assertRaisesRegex(ValueError, "^axis 2 is out of bounds for array of dimension 2$"):
            tk.unique_axis(tk.zeros((2, 2)), 2)
        with self.assertRaisesRegex(ValueError, "^axis -3 is out of bounds for array of dimension 2$"):
            tk.unique_axis(tk.zeros((2, 2)), -3)
        with self.assertRaisesRegex(ValueError, "^axis argument to unique is not supported for 0-d arrays$"):
            tk.unique_axis(tk.ndarray(1.0), 0)
        # Slices with no elements while the axis has some: refused, never read past the data.
        for shape, axis in (((3, 0), 0), ((0, 4), 1), ((2, 0, 3), 2)):
            with self.subTest(shape=shape), self.assertRaises(ValueError):
                tk.unique_axis(tk.zeros(shape), axis)
        with self.assertRaises(TypeError):
            tk.unique_axis(tk.zeros(2), None)


class RegistrationTest(unittest.TestCase):
    def test_order_and_signatures(self):
        names = ["unique", "unique_full", "unique_axis", "unique_all_rs", "intersect1d", "union1d", "setdiff1d",
                 "setxor1d", "isin"]
        positions = [tk.__all__.index(n) for n in names]
        self.assertEqual(positions, sorted(positions))
        self.assertEqual(positions[-1] - positions[0], len(names) - 1)
        self.assertEqual(tk.unique_axis.__text_signature__,
                         "(a, axis, return_index=False, return_inverse=False, return_counts=False, sorted=True)")
        self.assertEqual(tk.isin.__text_signature__, "(element, test, invert=False)")
        self.assertEqual(tk.unique_all_rs.__text_signature__, "(x)")


if __name__ == "__main__":
    unittest.main()
