import math
import random
import unittest

import tavelkin as tk
from support import bits, same

NAN = math.nan
INF = math.inf


def order(xs):
    """Stable ascending order with every NaN last; -0.0 ties with 0.0."""
    return sorted(range(len(xs)), key=lambda i: (math.isnan(xs[i]), 0.0 if math.isnan(xs[i]) else xs[i]))


def lane_cases(rng, n):
    pool = [0.0, -0.0, 1.0, -1.0, INF, -INF, NAN, 2.5, -2.5, 1e-300, 5e-324]
    return [rng.choice(pool) if rng.random() < 0.5 else rng.uniform(-3, 3) for _ in range(n)]


class SortTest(unittest.TestCase):
    def test_small_examples(self):
        a = tk.ndarray([3, 1, 2])
        self.assertEqual(a.sort().tolist(), [1.0, 2.0, 3.0])
        self.assertEqual(a.argsort().tolist(), [1.0, 2.0, 0.0])
        self.assertEqual(tk.ndarray([2, 1, 2, 1]).argsort().tolist(), [1.0, 3.0, 0.0, 2.0])
        m = tk.ndarray([[3, 1], [1, 2]])
        self.assertEqual(m.sort().tolist(), [[1.0, 3.0], [1.0, 2.0]])
        self.assertEqual(m.sort(0).tolist(), [[1.0, 1.0], [3.0, 2.0]])
        self.assertEqual(m.argsort(axis=0).tolist(), [[1.0, 0.0], [0.0, 1.0]])
        self.assertEqual(m.sort(True).tolist(), [[1.0, 3.0], [1.0, 2.0]])
        self.assertEqual(m.T.sort().tolist(), [[1.0, 3.0], [1.0, 2.0]])
        self.assertEqual(tk.sort(m, axis=0).tolist(), [[1.0, 1.0], [3.0, 2.0]])
        self.assertEqual(tk.argsort(m).tolist(), [[1.0, 0.0], [0.0, 1.0]])
        self.assertEqual(tk.ndarray([3 + 1j, 1 - 5j]).sort().tolist(), [1.0, 3.0])

    def test_nan_sorts_last_and_stably(self):
        a = tk.ndarray([3.0, NAN, 2.0, 1.0])
        self.assertEqual(a.argsort().tolist(), [3.0, 2.0, 0.0, 1.0])
        got = a.sort().tolist()
        self.assertEqual(got[:3], [1.0, 2.0, 3.0])
        self.assertTrue(math.isnan(got[3]))
        m = tk.ndarray([[NAN, 1.0, NAN, 0.0], [2.0, NAN, 1.0, NAN]])
        self.assertEqual(m.argsort().tolist(), [[3.0, 1.0, 0.0, 2.0], [2.0, 0.0, 1.0, 3.0]])
        self.assertEqual(m.argsort(0).tolist(), [[1.0, 0.0, 1.0, 0.0], [0.0, 1.0, 0.0, 1.0]])

    def test_every_length_and_path_matches_a_stable_order(self):
        # Insertion (<= 20), merge, and radix paths; 1-D, contiguous lanes and strided lanes.
        rng = random.Random(1)
        for n in (2, 5, 20, 21, 100, 255, 256, 1000, 70000):
            xs = lane_cases(rng, n)
            idx = order(xs)
            with self.subTest(n=n):
                self.assertEqual(tk.ndarray(xs).argsort().tolist(), [float(i) for i in idx])
                self.assertEqual([bits(v) for v in tk.ndarray(xs).sort().tolist()], [bits(xs[i]) for i in idx])
        for rows, cols in ((3, 300), (300, 3), (40, 25)):
            data = [lane_cases(rng, cols) for _ in range(rows)]
            a = tk.ndarray(data)
            for axis in (0, 1):
                lanes = [list(r) for r in data] if axis == 1 else [list(c) for c in zip(*data)]
                want_idx = [[float(i) for i in order(l)] for l in lanes]
                want_val = [[bits(l[i]) for i in order(l)] for l in lanes]
                got_idx, got_val = a.argsort(axis).tolist(), a.sort(axis).tolist()
                if axis == 0:
                    got_idx = [list(c) for c in zip(*got_idx)]
                    got_val = [list(c) for c in zip(*got_val)]
                with self.subTest(shape=(rows, cols), axis=axis):
                    self.assertEqual(got_idx, want_idx)
                    self.assertEqual([[bits(v) for v in l] for l in got_val], want_val)

    def test_signed_zeros_keep_their_order(self):
        for xs in ([0.0, -0.0], [-0.0, 0.0], [0.0, -0.0] * 200):
            got = tk.ndarray(xs).sort().tolist()
            self.assertEqual([bits(v) for v in got], [bits(v) for v in xs])

    def test_long_sequences(self):
        # Long sequences are distributed by their leading key bits and sorted bucket by bucket.
        rng = random.Random(2)
        n = 300_000
        for xs in ([rng.random() for _ in range(n)], lane_cases(rng, n), [0.0, -0.0, NAN] * (n // 3),
                   [rng.choice([1.0, 1.0 + 2**-52, -7.0]) for _ in range(n)]):
            idx = order(xs)
            a = tk.ndarray(xs)
            self.assertEqual(a.argsort().tolist(), [float(i) for i in idx])
            self.assertEqual([bits(v) for v in tk.sort(a).tolist()], [bits(xs[i]) for i in idx])

    def test_empty_shapes(self):
        for shape_data in ([], [[], [], []], [[], []]):
            a = tk.ndarray(shape_data)
            for arr in (a, a.T):
                for axis in range(-arr.ndim, arr.ndim):
                    with self.subTest(shape=arr.shape, axis=axis):
                        self.assertEqual(arr.sort(axis).shape, arr.shape)
                        self.assertEqual(arr.argsort(axis).shape, arr.shape)

    def test_errors(self):
        m = tk.ndarray([[1, 2]])
        for arr, args in ((m, (2,)), (m, (-3,)), (tk.ndarray(1.0), ()), (tk.ndarray(1.0), (0,))):
            for f in (arr.sort, arr.argsort, lambda *a: tk.sort(arr, *a), lambda *a: tk.argsort(arr, *a)):
                with self.subTest(args=args), self.assertRaisesRegex(ValueError, "^Axis out of bounds$"):
                    f(*args)
        for f in (m.sort, lambda axis: tk.argsort(m, axis=axis)):
            with self.assertRaises(TypeError) as cm:
                f(None)
            self.assertIn("while processing 'axis'", cm.exception.__notes__)

    def test_registration(self):
        self.assertLess(tk.__all__.index("sort"), tk.__all__.index("argsort"))
        self.assertEqual(tk.sort.__text_signature__, "(a, axis=-1)")
        self.assertEqual(tk.ndarray.argsort.__text_signature__, "($self, axis=-1)")


def argpartition_reference(xs, kth):
    """Quickselect with the middle pivot, one place, as a plain loop over the lane's
    numbers, with its NaNs after them in their order."""
    numbers = [(x, i) for i, x in enumerate(xs) if not math.isnan(x)]
    r = numbers + [(x, i) for i, x in enumerate(xs) if math.isnan(x)]
    n = len(numbers)
    if n < 2 or kth >= n:
        return [float(i) for _, i in r]
    lo, hi = 0, n - 1
    while True:
        mid = (lo + hi) // 2
        r[mid], r[hi] = r[hi], r[mid]
        p = r[hi][0]
        s = lo
        for t in range(lo, hi):
            if p > r[t][0]:
                r[s], r[t] = r[t], r[s]
                s += 1
        r[s], r[hi] = r[hi], r[s]
        if s == kth:
            break
        if s > kth:
            hi = s - 1
        else:
            lo = s + 1
        if not lo < hi:
            break
    return [float(i) for _, i in r]


class PartitionTest(unittest.TestCase):
    def test_examples(self):
        A = tk.ndarray
        self.assertEqual(tk.partition(A([3.0, 1.0, 2.0]), [1]).tolist(), [1.0, 2.0, 3.0])
        self.assertEqual(tk.partition(A([3.0, 1.0, 2.0]), [0]).tolist()[0], 1.0)
        self.assertEqual(tk.argpartition(A([3.0, 1.0, 2.0]), [1]).tolist(), [1.0, 2.0, 0.0])
        m = A([[3.0, 1.0], [2.0, 4.0]])
        self.assertEqual(tk.partition(m, [0], axis=0).tolist(), [[2.0, 1.0], [3.0, 4.0]])
        self.assertEqual(tk.argpartition(m, [0], 0).tolist(), [[2.0, 1.0], [0.0, 3.0]])
        self.assertEqual(tk.partition(A([4.0, 3.0, 2.0, 1.0]), (3, -1)).tolist()[3], 4.0)
        self.assertEqual(tk.partition(A([2.0, 1.0]), []).tolist(), [2.0, 1.0])
        self.assertEqual(tk.argpartition(m, [], axis=1).tolist(), [[0.0, 1.0], [2.0, 3.0]])
        self.assertEqual(tk.partition(A([3 + 1j, 1 - 1j, 2j]), [0]).tolist()[0], 0.0)
        self.assertEqual(tk.partition(A(5.0), [7, 9]).tolist(), 5.0)
        self.assertEqual(tk.partition(A(5.0), []).tolist(), 5.0)
        self.assertEqual(tk.argpartition(A(5.0), [0]).tolist(), 0.0)  # a position, not the value
        self.assertEqual(tk.partition.__text_signature__, "(a, kth, axis=-1)")

    def test_several_places_all_hold_their_sorted_values(self):
        rng = random.Random(6)
        for n in (5, 21, 300):
            xs = [float(rng.randrange(8)) for _ in range(n)]
            kth = sorted(rng.sample(range(n), 3))
            want = sorted(xs)
            with self.subTest(n=n):
                got = tk.partition(tk.ndarray(xs), kth).tolist()
                pos = tk.argpartition(tk.ndarray(xs), kth[::-1]).tolist()
                self.assertEqual(sorted(got), want)
                self.assertEqual(sorted(pos), [float(i) for i in range(n)])
                for k in kth:
                    self.assertEqual(got[k], want[k])
                    self.assertTrue(all(x <= want[k] for x in got[:k]) and all(x >= want[k] for x in got[k:]))
                    self.assertEqual(xs[int(pos[k])], want[k])
                    self.assertTrue(all(xs[int(p)] <= want[k] for p in pos[:k]))
                    self.assertTrue(all(xs[int(p)] >= want[k] for p in pos[k:]))

    def test_nan_goes_last_in_partition(self):
        got = tk.partition(tk.ndarray([NAN, 3.0, NAN, 1.0, 2.0]), [0, 3]).tolist()
        self.assertEqual((got[0], sorted(got[:3])), (1.0, [1.0, 2.0, 3.0]))
        self.assertTrue(math.isnan(got[3]) and math.isnan(got[4]))
        got = tk.partition(tk.ndarray([NAN, 3.0, NAN, 1.0, 2.0]), [2]).tolist()
        self.assertEqual(got[2], 3.0)

    def test_argpartition_is_the_middle_pivot_quickselect(self):
        # Many equal values: the plain selection would take quadratic time; the answer is the same.
        rng = random.Random(8)
        for n, spread in ((2, 2), (20, 3), (21, 1), (300, 2), (500, 1000), (3000, 1), (3000, 3)):
            xs = [float(rng.randrange(spread)) for _ in range(n)]
            for k in (0, n // 2, n - 1):
                with self.subTest(n=n, spread=spread, k=k):
                    self.assertEqual(tk.argpartition(tk.ndarray(xs), [k]).tolist(), argpartition_reference(xs, k))
        xs = [2.0, NAN, 1.0, NAN, 0.0]
        self.assertEqual(tk.argpartition(tk.ndarray(xs), [2]).tolist(), argpartition_reference(xs, 2))
        m = [[float(rng.randrange(3)) for _ in range(40)] for _ in range(3)]
        got = tk.argpartition(tk.ndarray(m), [7]).tolist()
        self.assertEqual(got, [[40.0 * i + p for p in argpartition_reference(row, 7)] for i, row in enumerate(m)])

    def test_argpartition_places_values_as_partition(self):
        # (lane, kth, expected positions): a NaN never stands at a place a number belongs to.
        cases = [
            ([NAN, 0.0], [0], [1.0, 0.0]),
            ([NAN, 0.0], [1], [1.0, 0.0]),
            ([1.0, NAN, 0.0], [0], [2.0, 0.0, 1.0]),
            ([NAN, NAN, 5.0], [1], [2.0, 0.0, 1.0]),
            ([NAN, NAN], [0, 1], [0.0, 1.0]),
            ([NAN, 2.0, 1.0], [], [0.0, 1.0, 2.0]),  # no place: nothing moves
            ([3.0, 1.0, 2.0], [1], [1.0, 2.0, 0.0]),  # no NaN: the positions of today
        ]
        for xs, kth, want in cases:
            with self.subTest(xs=xs, kth=kth):
                self.assertEqual(tk.argpartition(tk.ndarray(xs), kth).tolist(), want)
        # Random lanes with NaNs, ties and several places, along each axis of a 3-D array:
        # the value at every returned position k is partition's value at place k (NaN
        # matching NaN), smaller values before it and the others after it.
        rng = random.Random(12)
        for n in (2, 3, 5, 17, 200):
            for _ in range(20 if n < 20 else 3):
                shape = (3, n, 2)
                flat = [rng.choice([NAN, float(rng.randrange(4)), rng.uniform(-9, 9)]) for _ in range(6 * n)]
                a = tk.ndarray(flat).reshape(shape)
                kth = sorted(rng.sample(range(n), min(n, rng.randrange(1, 4))))
                pos = tk.argpartition(a, kth, axis=1).tolist()
                part = tk.partition(a, kth, axis=1).tolist()
                for i in range(3):
                    for j in range(2):
                        lane = [flat[int(pos[i][m][j])] for m in range(n)]
                        want = [part[i][m][j] for m in range(n)]
                        self.assertEqual(sorted(int(pos[i][m][j]) for m in range(n)),
                                         [(i * n + m) * 2 + j for m in range(n)])
                        for k in kth:
                            with self.subTest(n=n, kth=kth, k=k, lane=lane):
                                self.assertTrue(same([lane[k]], [want[k]]))
                                if not math.isnan(lane[k]):
                                    self.assertTrue(all(x <= lane[k] for x in lane[:k]))
                                    self.assertTrue(all(not x < lane[k] for x in lane[k:]))

    def test_errors(self):
        a = tk.ndarray([1.0, 2.0, 3.0, 4.0])
        for f in (tk.partition, tk.argpartition):
            for kth in ([4], [-5], [0, 9]):
                with self.subTest(kth=kth), self.assertRaisesRegex(ValueError, "^kth out of bounds$"):
                    f(a, kth)
            with self.assertRaisesRegex(ValueError, "^kth out of bounds$"):
                f(tk.zeros((2, 0)), [0])
            for kth in (1, "1", a, [1.5], None):
                with self.subTest(kth=kth), self.assertRaises(TypeError) as cm:
                    f(a, kth)
                self.assertIn("while processing 'kth'", cm.exception.__notes__)
            with self.assertRaises(OverflowError):
                f(a, [2 ** 64])
            with self.assertRaisesRegex(ValueError, "^Axis out of bounds$"):
                f(a, [0], axis=1)
            with self.assertRaises(TypeError):
                f(a, [0], axis=None)


class LexsortTest(unittest.TestCase):
    def test_examples(self):
        A = tk.ndarray
        self.assertEqual(tk.lexsort([A([1.0, 2.0, 1.0]), A([3.0, 3.0, 1.0])]).tolist(), [2.0, 0.0, 1.0])
        self.assertEqual(tk.lexsort((A([2.0, 1.0, 2.0]),)).tolist(), [1.0, 0.0, 2.0])
        self.assertEqual(tk.lexsort([A([5.0] * 4), A([1.0] * 4)]).tolist(), [0.0, 1.0, 2.0, 3.0])
        self.assertEqual(tk.lexsort([]).tolist(), [])
        self.assertEqual(tk.lexsort([A([7.0]), A([1.0, 2.0, 3.0])]).tolist(), [0.0])
        self.assertEqual(tk.lexsort([A([1.0, 0.0]), A([2.0, 2.0])]).tolist(), [1.0, 0.0])

    def test_matches_python_sort(self):
        rng = random.Random(7)
        for n in (3, 20, 21, 1000):
            keys = [[float(rng.randrange(4)) for _ in range(n)] for _ in range(3)]
            for key in keys:
                key[rng.randrange(n)] = NAN
            want = sorted(range(n), key=lambda i: tuple((math.isnan(k[i]), 0.0 if math.isnan(k[i]) else k[i])
                                                        for k in reversed(keys)))
            with self.subTest(n=n):
                self.assertEqual(tk.lexsort([tk.ndarray(k) for k in keys]).tolist(), [float(i) for i in want])

    def test_errors(self):
        A = tk.ndarray
        for keys in ([A([1.0, 2.0]), A([1.0])], [A([1.0, 2.0]), A([1.0, 2.0, 3.0])], [A([[1.0, 2.0]])],
                     [A([1.0, 2.0]), A([[1.0, 2.0]])]):
            with self.subTest(keys=keys), self.assertRaises(ValueError):
                tk.lexsort(keys)
        for keys in ("ab", A([1.0, 2.0]), [A([1.0]), 1.0], 3):
            with self.subTest(keys=keys), self.assertRaises(TypeError) as cm:
                tk.lexsort(keys)
            self.assertIn("while processing 'keys'", cm.exception.__notes__)


class SortComplexAndSearchTest(unittest.TestCase):
    def test_sort_complex(self):
        A = tk.ndarray
        self.assertEqual(tk.sort_complex(A([3.0, 1.0, 2.0])).tolist(), [1.0, 2.0, 3.0])
        self.assertEqual(tk.sort_complex(A([[4.0, 3.0], [2.0, 1.0]])).tolist(), [[1.0, 2.0], [3.0, 4.0]])
        r = tk.sort_complex(A([2 + 1j, 1 + 5j]))
        self.assertEqual((r.tolist(), r.dtype), ([1.0, 2.0], "float64"))
        self.assertEqual(tk.sort_complex(tk.zeros((0, 3))).shape, (0,))
        self.assertEqual(tk.sort_complex(A(2.0)).tolist(), 2.0)
        got = tk.sort_complex(A([NAN, 2.0] * 15)).tolist()
        self.assertEqual(got[:15], [2.0] * 15)
        self.assertTrue(all(math.isnan(x) for x in got[15:]))

    def test_searchsorted(self):
        a = tk.ndarray([1.0, 2.0, 2.0, 3.0])
        for v, left, right in ((2.0, 1, 3), (0.0, 0, 0), (5.0, 4, 4), (NAN, 0, 0), (True, 0, 1)):
            with self.subTest(v=v):
                self.assertEqual(tk.searchsorted(a, v), left)
                self.assertEqual(tk.searchsorted(a, v, side="right"), right)
        self.assertEqual(tk.searchsorted(tk.ndarray([]), 1.0), 0)
        self.assertEqual(tk.searchsorted(tk.ndarray([[1.0, 2.0], [3.0, 4.0]]), 3.0, "left"), 2)
        t = tk.ndarray([[1.0, 3.0], [2.0, 4.0]]).T  # column-major storage, logical order 1, 2, 3, 4
        self.assertEqual([tk.searchsorted(t, v) for v in (0.5, 1.5, 2.5, 3.5, 4.5)], [0, 1, 2, 3, 4])
        self.assertIsInstance(tk.searchsorted(a, 2.0), int)
        for side in ("LEFT", "", "lef"):
            with self.subTest(side=side), self.assertRaisesRegex(ValueError, "^side must be 'left' or 'right'$"):
                tk.searchsorted(a, 1.0, side)
        for args in ((a, "x"), (a, None), (a, 1.0, 3)):
            with self.subTest(args=args), self.assertRaises(TypeError):
                tk.searchsorted(*args)

    def test_registration_order(self):
        names = ["sort", "argsort", "partition", "argpartition", "lexsort", "sort_complex", "searchsorted"]
        positions = [tk.__all__.index(n) for n in names]
        self.assertEqual(positions, list(range(positions[0], positions[0] + len(names))))
        self.assertEqual(tk.searchsorted.__text_signature__, '(a, v, side="left")')


if __name__ == "__main__":
    unittest.main()
