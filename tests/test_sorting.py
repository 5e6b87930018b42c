import math
import random
import struct
import unittest

import tavelkin as tk

NAN = math.nan
INF = math.inf


def bits(x):
    return struct.pack("<d", x)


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
        self.assertEqual(tk.sort.__text_signature__, "(a, axis=...)")
        self.assertEqual(tk.ndarray.argsort.__text_signature__, "($self, axis=...)")


if __name__ == "__main__":
    unittest.main()
