import math
import random
import unittest

import tavelkin as tk
from support import interleaved_sum, same

INF = math.inf
NAN = math.nan


# Reference models of the summation orders: interleaved_sum (support) and lanes.
def lanes(rows, axis):
    """Lanes of a 2-D nested list along an axis."""
    return [list(r) for r in rows] if axis == 1 else [list(c) for c in zip(*rows)]


def wild(rng, n):
    """Values whose sum depends on the order of the additions."""
    return [rng.choice([1e16, -1e16, 1.0, 3.5, -2.25, 1e-3]) * rng.random() for _ in range(n)]


class ReductionValuesTest(unittest.TestCase):
    M = [[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]]
    CASES = [
        ("sum", None, 21.0), ("sum", 0, [5.0, 7.0, 9.0]), ("sum", -1, [6.0, 15.0]),
        ("mean", None, 3.5), ("mean", 1, [2.0, 5.0]),
        ("var", 0, [2.25, 2.25, 2.25]), ("std", 1, [math.sqrt(2 / 3)] * 2),
        ("max", None, 6.0), ("max", 0, [4.0, 5.0, 6.0]), ("min", 1, [1.0, 4.0]),
        ("prod", None, 720.0), ("prod", 0, [4.0, 10.0, 18.0]), ("prod", 1, [6.0, 120.0]),
    ]

    def test_table(self):
        a = tk.ndarray(self.M)
        for name, axis, expect in self.CASES:
            with self.subTest(name=name, axis=axis):
                r = getattr(a, name)() if axis is None else getattr(a, name)(axis)
                self.assertEqual(r.shape, () if axis is None else (len(expect),))
                self.assertTrue(same(r.tolist(), expect), r.tolist())
                if name != "prod":
                    f = getattr(tk, name)
                    m = f(a) if axis is None else f(a, axis=axis)
                    self.assertTrue(same(m.tolist(), r.tolist()))

    def test_variance_divides_by_n(self):
        a = tk.ndarray([1, 2, 3, 4])
        self.assertEqual(a.var().tolist(), 1.25)
        self.assertEqual(a.std().tolist(), math.sqrt(1.25))

    def test_one_dimensional_axis_gives_0d(self):
        a = tk.ndarray([3.0, 1.0, 2.0])
        for name in ("sum", "mean", "std", "var", "min", "max", "prod"):
            with self.subTest(name=name):
                self.assertEqual(getattr(a, name)(0).shape, ())
                self.assertEqual(getattr(a, name)(-1).shape, ())

    def test_empty(self):
        e = tk.ndarray([])
        for name, expect in (("sum", 0.0), ("mean", 0.0), ("std", 0.0), ("var", 0.0),
                             ("max", -INF), ("min", INF), ("prod", 1.0)):
            with self.subTest(name=name):
                r = getattr(e, name)()
                self.assertEqual((r.shape, r.tolist()), ((), expect))
        self.assertTrue(e.all())
        self.assertFalse(e.any())
        for f in (e.argmax, e.argmin, lambda: tk.argmax(e), lambda: tk.argmin_axis(e)):
            with self.assertRaisesRegex(ValueError, "^Empty array$"):
                f()

    def test_zero_length_axis(self):
        z = tk.ndarray([[], [], []]).T  # shape (0, 3)
        self.assertEqual(z.shape, (0, 3))
        self.assertEqual(z.sum(0).tolist(), [0.0] * 3)
        self.assertEqual(z.max(0).tolist(), [-INF] * 3)
        self.assertEqual(z.prod(0).tolist(), [1.0] * 3)
        self.assertEqual(z.mean(1).shape, (0,))
        for name in ("mean", "std", "var"):
            for call in (lambda: getattr(z, name)(0), lambda: getattr(tk, name)(z, axis=0)):
                with self.subTest(name=name), self.assertRaisesRegex(ValueError, "^Invalid axis$"):
                    call()

    def test_axis_errors(self):
        m = tk.ndarray(self.M)
        s = tk.ndarray(5.0)
        names = ("sum", "mean", "std", "var", "min", "max", "prod", "cumsum", "cumprod", "sort", "argsort")
        for name in names:
            for arr, axis in ((m, 2), (m, -3), (s, 0), (s, -1), (m, 2**62)):
                with self.subTest(name=name, shape=arr.shape, axis=axis):
                    with self.assertRaisesRegex(ValueError, "^Axis out of bounds$"):
                        getattr(arr, name)(axis)
        with self.assertRaisesRegex(ValueError, "^Axis out of bounds$"):
            tk.sum(m, 2)
        with self.assertRaises(TypeError) as cm:
            m.sum(1.0)
        self.assertIn("while processing 'axis'", cm.exception.__notes__)
        with self.assertRaises(OverflowError):
            m.mean(2**64)
        with self.assertRaises(TypeError):
            m.argmax(0)

    def test_nan(self):
        a = tk.ndarray([[1.0, NAN, 3.0], [4.0, 0.0, NAN]])
        self.assertEqual(a.max().tolist(), 4.0)
        self.assertEqual(a.min().tolist(), 0.0)
        self.assertEqual(a.max(0).tolist(), [4.0, 0.0, 3.0])
        self.assertEqual(a.max(1).tolist(), [3.0, 4.0])
        self.assertEqual(a.min(1).tolist(), [1.0, 0.0])
        self.assertTrue(same(a.sum(0).tolist(), [5.0, NAN, NAN]))
        self.assertTrue(math.isnan(a.std().tolist()))
        n = tk.ndarray([NAN, NAN])
        self.assertEqual((n.max().tolist(), n.min().tolist()), (-INF, INF))
        self.assertEqual((tk.ndarray(NAN).max().tolist(), tk.ndarray(NAN).min().tolist()), (-INF, INF))
        self.assertTrue(math.isnan(tk.ndarray(INF).var().tolist()))

    def test_signed_zeros(self):
        self.assertTrue(same(tk.ndarray([-0.0]).sum().tolist(), 0.0))
        self.assertTrue(same(tk.ndarray(-0.0).sum().tolist(), 0.0))
        lanes_ = tk.ndarray([[-0.0, 0.0], [0.0, -0.0]])
        self.assertTrue(same(lanes_.max(1).tolist(), [-0.0, 0.0]))  # the earlier of equal values stays
        self.assertTrue(same(lanes_.min(1).tolist(), [-0.0, 0.0]))

    def test_complex_uses_real_part(self):
        c = tk.ndarray([1 + 5j, 2 - 1j, 3j])
        for name, expect in (("sum", 3.0), ("max", 2.0), ("min", 0.0), ("prod", 0.0)):
            r = getattr(c, name)()
            self.assertEqual((r.dtype, r.tolist()), ("float64", expect))
        self.assertEqual(c.argmax(), 1)
        self.assertFalse(tk.ndarray([0j, 1j]).all())
        self.assertFalse(tk.ndarray([1j]).any())


class SummationOrderTest(unittest.TestCase):
    """Totals and axis sums add in eight interleaved partial sums, on every layout and path."""

    def test_total_follows_interleaved_order(self):
        rng = random.Random(7)
        for n in list(range(0, 20)) + [63, 64, 65, 1001]:
            xs = wild(rng, n)
            with self.subTest(n=n):
                self.assertTrue(same(tk.ndarray(xs).sum().tolist(), interleaved_sum(xs)))
                mean = tk.ndarray(xs).mean().tolist()
                self.assertTrue(same(mean, interleaved_sum(xs) / n if n else 0.0))

    def test_axis_sums_and_layouts(self):
        rng = random.Random(11)
        for rows, cols in ((3, 17), (17, 3), (9, 300), (600, 500)):  # the last runs on the pool
            data = [wild(rng, cols) for _ in range(rows)]
            a = tk.ndarray(data)
            t = a.T  # column-major storage, same logical lanes swapped
            for axis in (0, 1):
                expect = [interleaved_sum(l) for l in lanes(data, axis)]
                with self.subTest(shape=(rows, cols), axis=axis):
                    self.assertTrue(same(a.sum(axis).tolist(), expect))
                    self.assertTrue(same(t.sum(1 - axis).tolist(), expect))
                    self.assertTrue(same(a.mean(axis).tolist(), [s / len(lanes(data, axis)[0]) for s in expect]))
            flat = [x for row in data for x in row]
            self.assertTrue(same(a.sum().tolist(), interleaved_sum(flat)))
            self.assertTrue(same(t.T.sum().tolist(), interleaved_sum(flat)))

    def test_std_var_models(self):
        rng = random.Random(3)
        data = [[[rng.uniform(-5, 5) for _ in range(4)] for _ in range(3)] for _ in range(2)]
        a = tk.ndarray(data)
        flat = [x for p in data for r in p for x in r]
        m = interleaved_sum(flat) / len(flat)
        s = interleaved_sum([(x - m) * (x - m) for x in flat])
        self.assertTrue(same(a.var().tolist(), s / len(flat)))
        self.assertTrue(same(a.std().tolist(), math.sqrt(s / len(flat))))
        # Along axis 1: lane (o, i) is data[o][:][i]; one running sum of squared deviations.
        got_v, got_s = a.var(1).tolist(), a.std(1).tolist()
        for o in range(2):
            for i in range(4):
                lane = [data[o][j][i] for j in range(3)]
                lm = interleaved_sum(lane) / 3
                acc = 0.0
                for x in lane:
                    acc += (x - lm) * (x - lm)
                self.assertTrue(same(got_v[o][i], acc / 3))
                self.assertTrue(same(got_s[o][i], math.sqrt(acc / 3)))

    def test_product_is_left_to_right(self):
        xs = [1e200, 1e200, 1e-200, 1e-200, 3.0]
        expect = 1.0
        for x in xs:
            expect *= x
        self.assertEqual(tk.ndarray(xs).prod().tolist(), expect)  # inf: no reordering
        big = tk.ndarray([[2.0] * 100_000] * 3).T  # (100000, 3), column-major; lanes on the pool
        self.assertEqual(big.prod(1).tolist()[:2], [8.0, 8.0])
        self.assertEqual(big.prod(0).tolist(), [INF] * 3)


class ArgExtremesTest(unittest.TestCase):
    # argmax keeps the last of equal maxima, argmin the first; NaN is skipped (all NaN: 0).
    CASES = [
        ([1, 3, 3], 2, 0), ([2, 1, 1], 0, 1), ([5.0], 0, 0),
        ([1, NAN, 0.5], 0, 2), ([1, 0.5, NAN], 0, 1), ([1, NAN, 0], 0, 2),
        ([NAN, 0, -1], 1, 2), ([NAN, 1.0, 5.0], 2, 1), ([NAN, NAN], 0, 0),
        ([-INF, -INF], 1, 0), ([0.0, -0.0], 1, 0),
    ]

    def test_table(self):
        for data, amax, amin in self.CASES:
            a = tk.ndarray(data)
            with self.subTest(data=data):
                self.assertEqual((a.argmax(), a.argmin()), (amax, amin))
                self.assertEqual((tk.argmax(a), tk.argmin(a)), (amax, amin))
                self.assertEqual(tk.argmax_axis(a).tolist(), float(amax))
                self.assertEqual(tk.argmin_axis(a).tolist(), float(amin))

    def test_logical_positions_of_transposed(self):
        t = tk.ndarray([[1, 9, 3], [4, 5, 0]]).T  # [[1, 4], [9, 5], [3, 0]]
        self.assertEqual((t.argmax(), t.argmin()), (2, 5))

    def test_along_axis(self):
        a = tk.ndarray([[1, 5, 5], [7, 7, 2]])
        self.assertEqual(tk.argmax_axis(a, 1).tolist(), [1.0, 0.0])  # the first of equal maxima
        self.assertEqual(tk.argmax_axis(a).tolist(), 4.0)
        self.assertEqual(tk.argmin_axis(a, axis=0).tolist(), [0.0, 0.0, 1.0])
        self.assertEqual(tk.argmin_axis(tk.ndarray([[4, 1, 1]]), 1).tolist(), [1.0])
        one = tk.argmax_axis(tk.ndarray([3, 9, 2]), 0)
        self.assertEqual((one.shape, one.tolist()), ((1,), [1.0]))
        n = tk.ndarray([[NAN, NAN], [NAN, 1.0]])
        self.assertEqual(tk.argmax_axis(n, 1).tolist(), [0.0, 1.0])
        self.assertEqual(tk.argmin_axis(tk.ndarray([[], [], []]), 1).tolist(), [0.0] * 3)

    # (lane, argmax_axis, argmin_axis): NaN is skipped as in the whole-array forms, and of
    # equal extremes (infinities included) the first wins
    LANES = [
        ([NAN, -INF, -INF], 1, 1), ([NAN, INF, INF], 1, 1), ([NAN, NAN, NAN], 0, 0), ([-INF, -INF, 2], 2, 0),
        ([INF, INF, NAN], 0, 0), ([1, NAN, 0.5], 0, 2), ([NAN, 3, NAN], 1, 1), ([2, 2, -2], 0, 2),
    ]

    def test_lanes_along_either_axis(self):
        rows = [lane for lane, _, _ in self.LANES]
        amax = [float(m) for _, m, _ in self.LANES]
        amin = [float(m) for _, _, m in self.LANES]
        for a, axis in ((tk.ndarray(rows), 1), (tk.ndarray(rows).T, 0)):
            with self.subTest(axis=axis):
                self.assertEqual(tk.argmax_axis(a, axis).tolist(), amax)
                self.assertEqual(tk.argmin_axis(a, axis).tolist(), amin)

    def test_along_axis_errors(self):
        a = tk.ndarray([[1, 2]])
        for arr, axis in ((a, -1), (a, 2), (tk.ndarray(1.0), 0)):
            with self.subTest(axis=axis), self.assertRaisesRegex(ValueError, "^axis out of bounds$"):
                tk.argmax_axis(arr, axis)
        with self.assertRaisesRegex(OverflowError, "out of range integral type conversion attempted") as cm:
            tk.argmin_axis(a, 2**31)
        self.assertIn("while processing 'axis'", cm.exception.__notes__)


class PtpTest(unittest.TestCase):
    def test_values(self):
        self.assertEqual(tk.ptp(tk.ndarray([3.0, NAN, -1.0])).tolist(), 4.0)
        self.assertEqual(tk.ptp(tk.ndarray([])).tolist(), -INF)
        self.assertEqual(tk.ptp(tk.ndarray([[1, 2], [5, NAN]]), axis=0).tolist(), [4.0, 0.0])
        self.assertEqual(tk.ptp(tk.ndarray([[], []]), 1).tolist(), [-INF, -INF])
        with self.assertRaisesRegex(ValueError, "^Axis out of bounds$"):
            tk.ptp(tk.ndarray(1.0), 0)


class TruthTest(unittest.TestCase):
    def test_all_any(self):
        for data, all_, any_ in (([1, NAN], True, True), ([0.0, -0.0], False, False),
                                 ([1, -0.0, 2], False, True), ([[1, 2], [3, 0]], False, True)):
            a = tk.ndarray(data)
            with self.subTest(data=data):
                self.assertIs(a.all(), all_)
                self.assertIs(a.any(), any_)
                self.assertIs(a.T.all(), all_)


class CumulativeTest(unittest.TestCase):
    M = [[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]]

    def test_table(self):
        a = tk.ndarray(self.M)
        for name, axis, expect in (
            ("cumsum", None, [1.0, 3.0, 6.0, 10.0, 15.0, 21.0]),
            ("cumsum", 1, [[1.0, 3.0, 6.0], [4.0, 9.0, 15.0]]),
            ("cumsum", -1, [[1.0, 3.0, 6.0], [4.0, 9.0, 15.0]]),
            ("cumsum", 0, [[1.0, 2.0, 3.0], [5.0, 7.0, 9.0]]),
            ("cumsum", True, [[1.0, 3.0, 6.0], [4.0, 9.0, 15.0]]),
            ("cumprod", 1, [[1.0, 2.0, 6.0], [4.0, 20.0, 120.0]]),
            ("cumprod", 0, [[1.0, 2.0, 3.0], [4.0, 10.0, 18.0]]),
        ):
            with self.subTest(name=name, axis=axis):
                r = getattr(a, name)() if axis is None else getattr(a, name)(axis=axis)
                self.assertEqual(r.tolist(), expect)
        self.assertEqual(a.T.cumsum().tolist(), [1.0, 5.0, 7.0, 12.0, 15.0, 21.0])
        self.assertEqual(a.T.cumsum(0).tolist(), [[1.0, 4.0], [3.0, 9.0], [6.0, 15.0]])

    def test_edges(self):
        self.assertEqual(tk.ndarray(7.0).cumprod().tolist(), [7.0])
        self.assertTrue(same(tk.ndarray([-0.0, -0.0]).cumsum().tolist(), [0.0, 0.0]))
        self.assertTrue(same(tk.ndarray([-0.0, 2.0]).cumprod().tolist(), [-0.0, -0.0]))
        self.assertTrue(same(tk.ndarray([INF, -INF, 1.0]).cumsum().tolist(), [INF, NAN, NAN]))
        self.assertTrue(same(tk.ndarray([[1.0, NAN, 2.0], [1, 1, 1]]).cumsum(1).tolist(),
                             [[1.0, NAN, NAN], [1.0, 2.0, 3.0]]))
        self.assertEqual(tk.ndarray([1e300, 1e300]).cumprod().tolist(), [1e300, INF])
        self.assertEqual(tk.ndarray([[[]], [[]]]).cumsum(1).shape, (2, 1, 0))
        self.assertEqual(tk.ndarray([1 + 2j, 3j]).cumsum().tolist(), [1.0, 1.0])
        with self.assertRaises(TypeError) as cm:
            tk.ndarray([1.0]).cumsum(1.0)
        self.assertIn("while processing 'axis'", cm.exception.__notes__)

    def test_large_paths_match_running_sums(self):
        rng = random.Random(5)
        rows, cols = 700, 400  # past the parallel threshold
        data = [wild(rng, cols) for _ in range(rows)]
        a = tk.ndarray(data)

        def running(xs):
            out, acc = [], 0.0
            for x in xs:
                acc += x
                out.append(acc)
            return out

        by_row = a.cumsum(1).tolist()
        self.assertTrue(all(same(by_row[r], running(data[r])) for r in range(0, rows, 97)))
        by_col = a.cumsum(0).tolist()
        for c in range(0, cols, 53):
            self.assertTrue(same([by_col[r][c] for r in range(rows)], running([row[c] for row in data])))
        flat = [x for row in data for x in row]
        self.assertTrue(same(a.cumsum().tolist(), running(flat)))
        column_major = tk.ndarray([list(c) for c in zip(*data)]).T
        self.assertTrue(same(column_major.cumsum().tolist(), running(flat)))
        self.assertTrue(same(column_major.cumsum(1).tolist(), by_row))


class DiagonalTest(unittest.TestCase):
    def grid(self, *shape):
        def build(prefix, rest):
            if not rest:
                return float(int("".join(map(str, prefix)) or "0"))
            return [build(prefix + [i], rest[1:]) for i in range(rest[0])]
        return tk.ndarray(build([], list(shape)))

    def test_offsets(self):
        a = self.grid(3, 3)  # element (i, j) holds 10 i + j
        self.assertEqual(a.diagonal().tolist(), [0.0, 11.0, 22.0])
        self.assertEqual(a.diagonal(1).tolist(), [1.0, 12.0])
        self.assertEqual(a.diagonal(offset=-1).tolist(), [10.0, 21.0])
        self.assertEqual(a.diagonal(0, 0, 0).tolist(), [0.0, 10.0, 20.0])
        self.assertEqual(a.T.diagonal(1).tolist(), [10.0, 21.0])
        for k in (3, -3, 2**63 - 1, -2**63):
            self.assertEqual(a.diagonal(k).tolist(), [])

    def test_non_square_offsets_reach_the_longer_axis(self):
        self.assertEqual(self.grid(2, 4).diagonal(1).tolist(), [1.0, 12.0])
        self.assertEqual(self.grid(2, 4).diagonal(2).tolist(), [2.0, 13.0])
        self.assertEqual(self.grid(2, 4).diagonal(-1).tolist(), [10.0])
        self.assertEqual(self.grid(4, 2).diagonal(-1).tolist(), [10.0, 21.0])
        self.assertEqual(self.grid(4, 2).diagonal(-2).tolist(), [20.0, 31.0])
        self.assertEqual(self.grid(4, 2).trace(-1), 31.0)

    def test_more_axes(self):
        a = self.grid(2, 3, 4)
        self.assertEqual(a.diagonal().tolist(), [0.0, 110.0])
        self.assertEqual(a.diagonal(axis1=1, axis2=2).tolist(), [0.0, 11.0, 22.0])
        self.assertEqual(tk.ndarray([[[], []], [[], []]]).diagonal().tolist(), [])  # nothing to read

    def test_trace(self):
        a = tk.ndarray([[1, 2], [3, 4]])
        self.assertEqual(a.trace(), 5.0)
        self.assertIsInstance(a.trace(), float)
        self.assertEqual((a.trace(1), a.trace(-1)), (2.0, 3.0))
        self.assertTrue(same(a.trace(2), -0.0))
        self.assertTrue(same(tk.ndarray([[-0.0]]).trace(), -0.0))
        self.assertEqual(tk.ndarray([[1 + 9j, 0], [0, 2j]]).trace(), 1.0)

    def test_errors(self):
        for arr, kw, exc, text in (
            (tk.ndarray([1, 2]), {}, ValueError, "diagonal requires at least 2-D array"),
            (tk.ndarray(1.0), {}, ValueError, "diagonal requires at least 2-D array"),
            (tk.ndarray([[1]]), {"axis1": 2}, ValueError, "axis1 out of bounds"),
            (tk.ndarray([[1]]), {"axis1": 2, "axis2": 5}, ValueError, "axis1 out of bounds"),
            (tk.ndarray([[1]]), {"axis2": 2}, ValueError, "axis2 out of bounds"),
        ):
            for f in (arr.diagonal, arr.trace):
                with self.subTest(kw=kw), self.assertRaisesRegex(exc, text):
                    f(**kw)
        with self.assertRaises(OverflowError) as cm:
            tk.ndarray([[1]]).diagonal(axis1=-1)
        self.assertIn("while processing 'axis1'", cm.exception.__notes__)


class RegistrationTest(unittest.TestCase):
    def test_order_and_signatures(self):
        names = ["sum", "mean", "std", "var", "min", "max", "argmin", "argmax", "ptp", "argmax_axis", "argmin_axis"]
        pos = [tk.__all__.index(n) for n in names]
        self.assertEqual(pos, sorted(pos))
        self.assertEqual(tk.sum.__text_signature__, "(x, axis=None)")
        self.assertEqual(tk.argmax_axis.__text_signature__, "(a, axis=None)")
        self.assertEqual(tk.ndarray.trace.__text_signature__, "($self, offset=0, axis1=0, axis2=1)")
        with self.assertRaises(TypeError) as cm:
            tk.sum([1, 2])
        self.assertEqual(str(cm.exception), "'list' object is not an instance of 'ndarray'")
        self.assertIn("while processing 'x'", cm.exception.__notes__)


class HeldArrayTest(unittest.TestCase):
    def test_borrow_is_taken_after_matching_and_before_converting(self):
        # fill() holds its array exclusively while it converts the value: every reading
        # entry is refused there, before its axis is converted, but only after its
        # arguments were matched.
        a = tk.ndarray([[3.0, 1.0], [2.0, 4.0]])
        refused, mismatched = [], []
        readers = [
            lambda: a.sum(1.5), lambda: a.mean("x"), lambda: a.std(9), lambda: a.var(),
            lambda: a.min(1.5), lambda: a.max(), lambda: a.argmax(), lambda: a.argmin(),
            lambda: a.all(), lambda: a.any(), lambda: a.prod(1.5), lambda: a.trace(0, -1),
            lambda: a.diagonal(2**70), lambda: a.cumsum(1.5), lambda: a.cumprod(9),
            lambda: a.sort(None), lambda: a.argsort(9),
            lambda: tk.sum(a, 1.5), lambda: tk.mean(a), lambda: tk.std(a, 9), lambda: tk.var(a),
            lambda: tk.min(a), lambda: tk.max(a), lambda: tk.argmin(a), lambda: tk.argmax(a),
            lambda: tk.ptp(a, 1.5), lambda: tk.argmax_axis(a, 2**40), lambda: tk.argmin_axis(a, -1),
            lambda: tk.sort(a, None), lambda: tk.argsort(a, 9),
        ]
        wrong_calls = [lambda: a.sum(0, 1), lambda: a.argmax(0), lambda: a.trace(axis=0),
                       lambda: tk.sum(a, 0, 1), lambda: tk.sort(a, ax=0)]

        class Value:
            def __float__(self):
                for f in readers:
                    try:
                        f()
                    except RuntimeError as e:
                        refused.append(str(e))
                for f in wrong_calls:
                    try:
                        f()
                    except TypeError:
                        mismatched.append(True)
                return 0.0

        a.fill(Value())
        self.assertEqual(refused, ["Already mutably borrowed"] * len(readers))
        self.assertEqual(len(mismatched), len(wrong_calls))
        self.assertEqual(a.sum().tolist(), 0.0)  # released afterwards


if __name__ == "__main__":
    unittest.main()
