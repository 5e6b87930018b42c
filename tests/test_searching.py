import math
import unittest

import tavelkin as tk

NAN = math.nan
A = lambda x: tk.ndarray(x)


def notes(e):
    return getattr(e, "__notes__", [])


class WhereTest(unittest.TestCase):
    def test_choice_pairs_by_row_major_position(self):
        got = tk.where(A([1.0, 0.0, NAN, -0.0]), A([1.0, 2, 3, 4]), A([10.0, 20, 30, 40]))
        self.assertEqual(got.tolist(), [1.0, 20.0, 3.0, 40.0])
        c = A([[1.0, 0.0], [0.0, 1.0]])
        self.assertEqual(tk.where(c, A([1.0, 2, 3, 4]), A([5.0, 6, 7, 8])).tolist(), [[1.0, 6.0], [7.0, 4.0]])
        self.assertEqual(tk.where(c, A([1.0, 2, 3, 4, 5]), A([5.0, 6, 7, 8])).shape, (2, 2))
        self.assertEqual(tk.where(c.T, c, A([[5.0, 6], [7, 8]]).T).tolist(), [[1.0, 7.0], [6.0, 1.0]])
        self.assertEqual(tk.where(A([0j + 1j, 2]), A([1.0, 1]), y=A([0.0, 0])).tolist(), [0.0, 1.0])
        self.assertEqual(tk.where(A(3.0), A(1.0), A(2.0)).tolist(), 1.0)
        with self.assertRaisesRegex(ValueError, "^ShapeError/OutOfBounds: out of bounds indexing$"):
            tk.where(c, A([1.0, 2, 3]), A([1.0, 2, 3, 4]))

    def test_condition_alone(self):
        idx = tk.where(A([[0.0, 3.0], [NAN, 0.0]]))
        self.assertIsInstance(idx, tuple)
        self.assertEqual([x.tolist() for x in idx], [[0.0, 1.0], [1.0, 0.0]])
        self.assertEqual([x.shape for x in tk.where(tk.zeros((2, 3)), None, None)], [(0,), (0,)])
        self.assertEqual([x.tolist() for x in tk.where(A(5.0))], [[0.0]])
        self.assertEqual([x.tolist() for x in tk.where(A(0.0))], [[]])

    def test_errors(self):
        c = A([1.0, 0.0])
        for kwargs in [{"x": c}, {"y": c}, {"x": c, "y": None}]:
            with self.assertRaisesRegex(TypeError, "^Both x and y must be provided together$"):
                tk.where(c, **kwargs)
        with self.assertRaisesRegex(TypeError, "^'float' object is not an instance of 'ndarray'$") as cm:
            tk.where(c, 1.0, 2.0)
        self.assertEqual(notes(cm.exception), ["while processing 'x'"])
        with self.assertRaisesRegex(TypeError, "^'None' is not an instance of 'ndarray'$"):
            tk.where(None)


class NonzeroFamilyTest(unittest.TestCase):
    def test_examples(self):
        cases = [
            # array, nonzero, argwhere shape, flatnonzero, count
            ([[0.0, 3.0], [NAN, 0.0]], [[0, 1], [1, 0]], (2, 2), [1.0, 2.0], 2),
            ([0.0, -0.0, 0.0], [[]], (0, 1), [], 0),
            (7.0, [[0]], (1, 0), [0.0], 1),
            (0.0, [[]], (0, 0), [], 0),
            ([0j + 1j, 2 + 0j], [[1]], (1, 1), [1.0], 1),
        ]
        for data, nz, shape, flat, count in cases:
            a = A(data)
            self.assertEqual(tk.nonzero(a), nz, data)
            self.assertEqual(a.nonzero(), nz, data)
            self.assertEqual([x.tolist() for x in tk.nonzero_arrs(a)], [[float(i) for i in l] for l in nz])
            self.assertEqual(tk.argwhere(a).shape, shape, data)
            self.assertEqual(tk.flatnonzero(a).tolist(), flat, data)
            self.assertEqual(tk.count_nonzero(a), count, data)
        self.assertEqual(tk.argwhere(A([[0.0, 3.0], [NAN, 0.0]])).tolist(), [[0.0, 1.0], [1.0, 0.0]])
        e = tk.zeros((2, 0, 3))
        self.assertEqual((tk.nonzero(e), tk.argwhere(e).shape), ([[], [], []], (0, 3)))

    def test_transposed_arrays_report_logical_positions(self):
        t = A([[0.0, 1.0, 0.0], [2.0, 0.0, 3.0]]).T  # logically [[0,2],[1,0],[0,3]]
        self.assertEqual(tk.nonzero(t), [[0, 1, 2], [1, 0, 1]])
        self.assertEqual(tk.flatnonzero(t).tolist(), [1.0, 2.0, 5.0])
        self.assertEqual(tk.argwhere(t).tolist(), [[0.0, 1.0], [1.0, 0.0], [2.0, 1.0]])

    def test_large_inputs_match_a_plain_scan(self):
        # Sizes across the parallel pieces: sparse, dense and empty stretches. Compared
        # with assertTrue, so that a failure does not diff lists of 200,000 items.
        n = 3 * 65536 + 1234
        vals = [0.0 if (i // 50000) % 2 else float((i * 31) % 7) for i in range(n)]
        a = A(vals).reshape([n // 2, 2])
        flat = [float(i) for i, v in enumerate(vals) if v != 0.0]
        self.assertEqual(tk.count_nonzero(a), len(flat))
        self.assertTrue(tk.flatnonzero(a).tolist() == flat)
        self.assertTrue(tk.nonzero_arrs(A(vals).reshape([2, n // 2]))[1].tolist() == [f % (n // 2) for f in flat])
        self.assertTrue(tk.extract(a, A([float(i) for i in range(n)])).tolist() == flat)
        w = tk.where(a, A([1.0] * n), A([2.0] * n)).flatten().tolist()
        self.assertTrue(w == [1.0 if v != 0.0 else 2.0 for v in vals])

    def test_argument_errors(self):
        for f in (tk.nonzero, tk.nonzero_arrs, tk.argwhere, tk.flatnonzero, tk.count_nonzero):
            with self.assertRaisesRegex(TypeError, "^'list' object is not an instance of 'ndarray'$") as cm:
                f([1.0])
            self.assertEqual(notes(cm.exception), ["while processing 'a'"])


class ExtractSelectTest(unittest.TestCase):
    def test_extract(self):
        self.assertEqual(tk.extract(A([1.0, 0.0, 2.0]), A([10.0, 20, 30, 40])).tolist(), [10.0, 30.0])
        self.assertEqual(tk.extract(A([0.0, 0.0]), A([1.0, 2.0])).shape, (0,))
        self.assertEqual(tk.extract(A([1.0, 1.0, 1.0]), A([5.0])).tolist(), [5.0])

    def test_select(self):
        c1, c2 = A([1.0, 0.0, 1.0, 0.0]), A([0.0, 0.0, 1.0, NAN])
        got = tk.select_rs([c1, c2], [A([1.0, 2, 3, 4]), A([5.0, 6, 7, 8])], default=5)
        self.assertEqual(got.tolist(), [1.0, 5.0, 7.0, 8.0])
        self.assertEqual(tk.select_rs([c1], [c1]).tolist(), [1.0, 0.0, 1.0, 0.0])
        got = tk.select_rs([A([[1.0, 0.0], [0.0, 0.0]]), A([1.0, 1.0, 1.0])], [A([9.0] * 4), A([7.0, 7, 7])], 0.5)
        self.assertEqual(got.tolist(), [[7.0, 7.0], [7.0, 0.5]])

    def test_select_errors(self):
        c = A([1.0, 0.0])
        cases = [
            (([], []), ValueError, "^condlist must not be empty$"),
            (([c], []), ValueError, "^condlist and choicelist must have the same length$"),
            (([A([[1.0, 0, 0], [0, 0, 0]]).T], [c]), ValueError, "^Non-contiguous condition array$"),
            (([c], [A([[1.0, 0, 0], [0, 0, 0]]).T]), ValueError, "^Non-contiguous choice array$"),
            (([c], [1.0]), TypeError, "^'float' object is not an instance of 'ndarray'$"),
            (((c,), [c]), TypeError, "^'tuple' object is not an instance of 'list'$"),
        ]
        for args, exc, text in cases:
            with self.assertRaisesRegex(exc, text, msg=text):
                tk.select_rs(*args)
        with self.assertRaises(TypeError) as cm:
            tk.select_rs([c], [c], "x")
        self.assertEqual(notes(cm.exception), ["while processing 'default'"])


class GridTest(unittest.TestCase):
    def test_ix_rs(self):
        g = tk.ix_rs(([1, 2, 3], [4, 5]))
        self.assertEqual([(x.shape, x.tolist()) for x in g], [((3, 1), [[1.0], [2.0], [3.0]]), ((1, 2), [[4.0, 5.0]])])
        self.assertEqual([x.shape for x in tk.ix_rs(([[1, 2], [3, 4]], A([7.0])))], [(4, 1), (1, 1)])
        self.assertEqual(tk.ix_rs(([[1, 2], [3, 4]], [7]))[0].tolist(), [[1.0], [2.0], [3.0], [4.0]])
        self.assertEqual([(x.shape, x.tolist()) for x in tk.ix_rs((5.0,))], [((1,), [5.0])])
        self.assertEqual(tk.ix_rs(()), ())
        with self.assertRaisesRegex(TypeError, "^'list' object is not an instance of 'tuple'$"):
            tk.ix_rs([1, 2])
        with self.assertRaisesRegex(ValueError, "^All sub-arrays must have the same shape$"):
            tk.ix_rs(([[1], [2, 3]],))
        with self.assertRaisesRegex(TypeError, "^Unsupported data type$"):
            tk.ix_rs((object(),))

    def test_arange_arrays(self):
        self.assertEqual([x.tolist() for x in tk._arange_arrays((2, 3))], [[0.0, 1.0], [0.0, 1.0, 2.0]])
        self.assertEqual([x.tolist() for x in tk._arange_arrays(4)], [[0.0, 1.0, 2.0, 3.0]])
        self.assertEqual([x.shape for x in tk._arange_arrays([0])], [(0,)])
        self.assertEqual(tk._arange_arrays(()), ())
        for bad in ("ab", -1, 1.5):
            with self.assertRaisesRegex(TypeError, "^Shape must be a tuple or integer$"):
                tk._arange_arrays(bad)
        with self.assertRaises(OverflowError):
            tk._arange_arrays((2, -1))


class RegistrationTest(unittest.TestCase):
    def test_order_and_signatures(self):
        names = ["where", "nonzero", "nonzero_arrs", "argwhere", "flatnonzero", "count_nonzero", "extract",
                 "select_rs", "ix_rs", "_arange_arrays"]
        pos = [tk.__all__.index(n) for n in names]
        self.assertEqual(pos, list(range(pos[0], pos[0] + len(names))))
        self.assertLess(tk.__all__.index("argsort"), pos[0])
        self.assertEqual(tk.where.__text_signature__, "(condition, x=None, y=None)")
        self.assertEqual(tk.select_rs.__text_signature__, "(condlist, choicelist, default=0.0)")
        for n in ("nonzero_arrs", "select_rs", "ix_rs", "_arange_arrays"):
            self.assertTrue(getattr(tk, n).__doc__.strip(), n)
        singles = ["getitem_multi", "getitem_scalar", "setitem_multi", "iscomplex_cpx", "masked_select"]
        at = [tk.__all__.index(n) for n in singles]
        self.assertEqual(at, list(range(at[0], at[0] + 5)))
        self.assertGreater(at[0], tk.__all__.index("_format_int_val_repr"))


if __name__ == "__main__":
    unittest.main()
