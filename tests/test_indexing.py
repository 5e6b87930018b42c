import math
from fractions import Fraction
import sys
import unittest

import tavelkin as tk
from support import same

NAN = math.nan
INF = math.inf


def grid(*shape):
    """The array 0, 1, 2, ... of the given shape."""
    n = math.prod(shape)
    return tk.ndarray(list(range(n))).reshape(list(shape)) if shape else tk.ndarray(0.0)


def notes(e):
    return getattr(e, "__notes__", [])


# A stand-in for the foreign package's boolean scalar: recognised by module and type name.
ForeignBool = type("bool_", (), {"__module__": "numpy", "__bool__": lambda self: self.v,
                                  "__init__": lambda self, v: setattr(self, "v", v)})


class ArrayHolder:
    def __init__(self, a):
        self._array = a


class SubscriptTest(unittest.TestCase):
    def test_integer_keys(self):
        a = tk.ndarray([10.0, 20.0, 30.0])
        for key, want in [(0, 10.0), (-1, 30.0), (-3, 10.0), (True, 20.0), (False, 10.0)]:
            self.assertEqual(a[key], want, key)
        for key in (3, -4):
            with self.assertRaisesRegex(IndexError, "^Index out of bounds$"):
                a[key]
        s = tk.ndarray(2.5)
        self.assertEqual([s[0], s[7], s[-100]], [2.5, 2.5, 2.5])
        self.assertEqual(tk.ndarray([1 + 2j, 3 + 0j])[1], 3 + 0j)
        self.assertIsInstance(tk.ndarray([1 + 2j, 3 + 0j])[1], complex)

    def test_row_is_a_copy_in_logical_order(self):
        m = grid(2, 3)
        row = m[1]
        self.assertEqual(row.tolist(), [3.0, 4.0, 5.0])
        row[0] = 99.0
        self.assertEqual(m[1].tolist(), [3.0, 4.0, 5.0])
        self.assertEqual(m.T[2].tolist(), [2.0, 5.0])  # column-major storage read logically
        c = tk.ndarray([[1 + 1j, 2], [3, 4 - 2j]])
        self.assertEqual(c[1].tolist(), [3 + 0j, 4 - 2j])

    def test_boolean_list_masks(self):
        m = tk.ndarray([[1.0, 2.0], [3.0, 4.0]])
        self.assertEqual(m[[True, False]].tolist(), [1.0])
        self.assertEqual(m[[False, False, False, False, True]].shape, (0,))
        self.assertEqual(m[[]].shape, (0,))
        self.assertEqual(m[[False, True, True, True]].tolist(), [2.0, 3.0, 4.0])
        self.assertEqual(m[[ForeignBool(True), ForeignBool(False), ForeignBool(True)]].tolist(), [1.0, 3.0])
        self.assertEqual(tk.ndarray([1j, 2])[[True, False]].tolist(), [1j])
        with self.assertRaisesRegex(TypeError, "^Boolean index list must contain only booleans$"):
            m[[1, 0]]

    def test_array_mask(self):
        a = tk.ndarray([10.0, 20.0, 30.0, 40.0])
        self.assertEqual(a[tk.ndarray([0.0, NAN, -0.0, 2.0])].tolist(), [20.0, 40.0])
        self.assertEqual(a[tk.ndarray([[0.0, 1.0], [1.0, 0.0]])].tolist(), [20.0, 30.0])
        self.assertEqual(a[tk.ndarray([1.0, 0, 0, 0, 1, 1])].tolist(), [10.0])
        self.assertEqual(a[tk.ndarray([[1.0, 0.0], [0.0, 1.0]]).T].tolist(), [10.0, 40.0])
        self.assertEqual(a[a].tolist(), [10.0, 20.0, 30.0, 40.0])

    def test_large_masks_match_a_plain_selection(self):
        n = 300_001
        vals = [float(i % 97) - 40.0 for i in range(n)]
        mask = [float((i * 7919) % 13 < 5) for i in range(n)]
        got = tk.ndarray(vals)[tk.ndarray(mask)].tolist()
        self.assertTrue(got == [v for v, m in zip(vals, mask) if m])

    def test_unsupported_keys(self):
        a = tk.ndarray([1.0, 2.0])
        for key in [(0, 1), slice(0, 2), 1.0, None, "a", 2**70]:
            with self.assertRaisesRegex(TypeError, "^Unsupported index type$"):
                a[key]


class SliceMethodTest(unittest.TestCase):
    def test_first_axis_slices(self):
        a = grid(5)
        cases = [
            (slice(None, None, -1), [4.0, 3.0, 2.0, 1.0, 0.0]),
            (slice(3, 0, -1), [3.0, 2.0, 1.0]),
            (slice(0, 3, -1), []),
            (slice(4, 1), []),
            (slice(1, 100, 2), [1.0, 3.0]),
            (slice(-2, None), [3.0, 4.0]),
        ]
        for s, want in cases:
            self.assertEqual(a.__getitem_slice__(s).tolist(), want, s)
        self.assertEqual(grid(3, 2).__getitem_slice__(slice(0, 1)).tolist(), [[0.0, 1.0]])
        self.assertEqual(grid(3, 2).T.__getitem_slice__(py_slice=slice(1, 2)).tolist(), [[1.0, 3.0, 5.0]])
        self.assertEqual(tk.zeros((0, 3)).__getitem_slice__(slice(None, None, -2)).shape, (0, 3))
        self.assertEqual(tk.ndarray([1j, 2, 3]).__getitem_slice__(slice(0, 2)).tolist(), [1j, 2 + 0j])

    def test_slice_errors(self):
        a = grid(3)
        with self.assertRaisesRegex(TypeError, "^'int' object is not an instance of 'slice'$") as cm:
            a.__getitem_slice__(1)
        self.assertEqual(notes(cm.exception), ["while processing 'py_slice'"])
        with self.assertRaisesRegex(TypeError, "^'None' is not an instance of 'slice'$"):
            a.__getitem_slice__(None)
        with self.assertRaises(ValueError):
            a.__getitem_slice__(slice(None, None, 0))
        with self.assertRaisesRegex(IndexError, "^Scalar array does not support slicing$"):
            tk.ndarray(1.0).__getitem_slice__(slice(None))
        with self.assertRaisesRegex(IndexError, "^Scalar array does not support slicing$"):
            tk.ndarray(1.0).__setitem_slice__(slice(None), 2.0)


class ItemAssignmentTest(unittest.TestCase):
    def test_rows_take_their_count_or_one_value(self):
        a = tk.ndarray([1.0, 2.0, 3.0])
        a[-1] = 9
        a[True] = 5
        self.assertEqual(a.tolist(), [1.0, 5.0, 9.0])
        m = tk.zeros((2, 3))
        m[1] = 7.0
        self.assertEqual(m.tolist(), [[0.0, 0.0, 0.0], [7.0, 7.0, 7.0]])
        m[0] = [1, 2, 3]
        m[1] = tk.ndarray([[4.0], [5.0], [6.0]]).T  # only the element count matters
        self.assertEqual(m.tolist(), [[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])
        e = tk.zeros((2, 0))  # empty rows take no value or one
        e[1] = []
        e[0] = 5.0
        self.assertEqual(e.shape, (2, 0))

    def test_failed_assignments_change_nothing(self):
        m = tk.zeros((2, 3))
        cases = [
            (1, [1, 2], ValueError, "^could not broadcast input array of size 2 into selection of size 3$"),
            (0, [1, 2, 3, 4, 5], ValueError, "^could not broadcast input array of size 5 into selection of size 3$"),
            (0, [1j, 2j], ValueError, "could not broadcast"),
            (2, 1j, IndexError, "^Index out of bounds$"),
            (-3, 1.0, IndexError, "^Index out of bounds$"),
            # masks select on reading only
            (m == 0, 1.0, TypeError, "^boolean mask assignment is not supported; use setitem_multi$"),
            ([True, False] * 3, 1.0, TypeError, "^boolean mask assignment is not supported; use setitem_multi$"),
        ]
        for key, value, exc, text in cases:
            with self.assertRaisesRegex(exc, text) as cm:
                m[key] = value
            self.assertEqual(notes(cm.exception), [])
            self.assertEqual(m.tolist(), [[0.0] * 3] * 2)
            self.assertEqual(m.dtype, "float64")
        t = grid(2, 3).T
        with self.assertRaisesRegex(ValueError, "^Non-contiguous array$"):
            t[0] = 1j
        self.assertEqual((t.tolist(), t.dtype), ([[0.0, 3.0], [1.0, 4.0], [2.0, 5.0]], "float64"))
        with self.assertRaisesRegex(IndexError, "^Scalar array does not support item assignment$"):
            tk.ndarray(1.0)[0] = 2.0
        with self.assertRaisesRegex(NotImplementedError, "^can't delete item$"):
            del m[0]
        with self.assertRaises(TypeError) as cm:
            m[slice(0, 1)] = 1
        self.assertEqual(notes(cm.exception), ["while processing 'index'"])
        with self.assertRaisesRegex(TypeError, "^Unsupported data type$"):
            m[0] = m

    def test_complex_values(self):
        a = tk.zeros(2)
        a[0] = 1 + 2j
        self.assertEqual(a.tolist(), [1 + 2j, 0j])
        c = tk.ndarray([[1 + 1j, 1 + 1j], [1 + 1j, 1 + 1j]])
        c[0] = 5.0
        self.assertEqual(c.tolist(), [[5 + 0j, 5 + 0j], [1 + 1j, 1 + 1j]])
        c[1] = [2j, 3]
        self.assertEqual(c.tolist(), [[5 + 0j, 5 + 0j], [2j, 3 + 0j]])

    def test_slice_assignment_broadcasts(self):
        a = grid(5)
        a.__setitem_slice__(slice(None, None, -1), [10, 11, 12, 13, 14])
        self.assertEqual(a.tolist(), [14.0, 13.0, 12.0, 11.0, 10.0])
        a.__setitem_slice__(slice(None), 0.0)
        self.assertEqual(a.tolist(), [0.0] * 5)
        m = tk.zeros((3, 2))
        m.__setitem_slice__(slice(0, 2), [5, 6])
        self.assertEqual(m.tolist(), [[5.0, 6.0], [5.0, 6.0], [0.0, 0.0]])
        m.__setitem_slice__(py_slice=slice(1, 3), value=[[7], [8]])
        self.assertEqual(m.tolist(), [[5.0, 6.0], [7.0, 7.0], [8.0, 8.0]])
        t = grid(2, 3).T  # column-major storage is written in place
        t.__setitem_slice__(slice(1, None), -1.0)
        self.assertEqual(t.tolist(), [[0.0, 3.0], [-1.0, -1.0], [-1.0, -1.0]])
        m.__setitem_slice__(slice(2, 2), [1, 2])  # empty selection
        self.assertEqual(m.tolist(), [[5.0, 6.0], [7.0, 7.0], [8.0, 8.0]])
        for target, s, v in [(a, slice(1, 4), [7, 8]), (m, slice(None), tk.zeros((1, 2, 2))), (m, slice(0, 1), [1j, 2j, 3j])]:
            before = target.tolist()
            with self.assertRaisesRegex(ValueError, "^Cannot broadcast value to slice shape$"):
                target.__setitem_slice__(s, v)
            self.assertEqual((target.tolist(), target.dtype), (before, "float64"))
        m.__setitem_slice__(slice(0, 1), [1j, 2])
        self.assertEqual(m.tolist(), [[1j, 2 + 0j], [7 + 0j, 7 + 0j], [8 + 0j, 8 + 0j]])
        m.__setitem_slice__(slice(0, 1), 3.0)
        self.assertEqual(m[0].tolist(), [3 + 0j, 3 + 0j])


BIG = sys.maxsize
# Bounds and steps at the ends of the index range, where start + count * step leaves it, and
# beyond it, where the interpreter clamps them.
EXTREME_BOUNDS = [None, 0, 1, -1, 2, -2, BIG, BIG - 1, -BIG, -BIG - 1, 2**64, -10**30]
EXTREME_STEPS = [None, 1, -1, 2, -2, 3, BIG, BIG // 2, BIG - 1, -BIG, -BIG - 1, 10**30, -2**64]
EXTREME_SLICES = [slice(a, b, c) for a in EXTREME_BOUNDS for b in EXTREME_BOUNDS for c in EXTREME_STEPS]


class ExtremeSlicesTest(unittest.TestCase):
    """Every slice selects the positions a Python list selects, through every path that takes slices."""

    def test_reads(self):
        for n in (0, 1, 3, 4):
            v, rows, wide = (grid(n), grid(n, 2), grid(2, n)) if n else (tk.zeros(0), tk.zeros((0, 2)), tk.zeros((2, 0)))
            for s in EXTREME_SLICES:
                at = list(range(n))[s]
                with self.subTest(n=n, s=s):
                    self.assertEqual(v.__getitem_slice__(s).tolist(), [float(i) for i in at])
                    self.assertEqual(rows.__getitem_slice__(s).tolist(), [[2.0 * i, 2.0 * i + 1] for i in at])
                    self.assertEqual(wide.T.__getitem_slice__(s).tolist(), [[float(i), float(n + i)] for i in at])
                    self.assertEqual(tk.getitem_multi(v, (s,), (n,)).tolist(), [float(i) for i in at])
                    # A slice before an index list, and one after it.
                    self.assertEqual(tk.getitem_multi(rows, (s, [1, 0]), (n, 2)).tolist(),
                                     [[2.0 * i + 1, 2.0 * i] for i in at])
                    self.assertEqual(tk.getitem_multi(wide, ([1], s), (2, n)).tolist(), [[float(n + i) for i in at]])
                    self.assertEqual(tk.getitem_multi(rows, (s, s), (n, 2)).shape, (len(at), len(range(2)[s])))

    def test_writes(self):
        for n in (0, 1, 3, 4):
            for s in EXTREME_SLICES:
                want = [0.0] * n
                values = [float(k + 1) for k in range(len(range(n)[s]))]
                want[s] = values
                column = tk.ndarray([[x] for x in values]) if values else tk.zeros((0, 1))
                with self.subTest(n=n, s=s):
                    a = tk.zeros((n, 2))
                    a.__setitem_slice__(s, column)
                    self.assertEqual(a.tolist(), [[x, x] for x in want])
                    b = tk.zeros(n)
                    tk.setitem_multi(b, (s,), (n,), values)
                    self.assertEqual(b.tolist(), want)
                    c = tk.zeros((2, n))
                    tk.setitem_multi(c, (1, s), (2, n), values)
                    self.assertEqual(c.tolist(), [[0.0] * n, want])


class GetitemMultiTest(unittest.TestCase):
    def test_result_shapes(self):
        a = grid(3, 4, 5)
        cases = [
            ((1,), (4, 5)), ((1, 2), (5,)), ((1, 2, 3), ()), (([0, 2],), (2, 4, 5)),
            (([0, 2], [1, 3]), (2, 5)), ((slice(None), [0, 1], [2, 3]), (3, 2)),
            (([0, 1], slice(None), [2, 3]), (2, 4)), (([[0], [1]], [1, 2, 3]), (2, 3, 5)),
            ((0, slice(None), [1, 2]), (2, 4)), ((), (3, 4, 5)), (([],), (0, 4, 5)),
            ((slice(2, 2),), (0, 4, 5)),
        ]
        for key, shape in cases:
            self.assertEqual(tk.getitem_multi(a, key, (3, 4, 5)).shape, shape, key)

    def test_values_follow_logical_order(self):
        a = grid(3, 4)
        col = grid(4, 3).T  # column-major storage, logically [[0,3,6,9],[1,4,7,10],[2,5,8,11]]
        cases = [
            (a, (1, 2), 6.0), (a, (1,), [4.0, 5.0, 6.0, 7.0]), (a, (-1, -1), 11.0),
            (a, (slice(None, None, -1), 0), [8.0, 4.0, 0.0]), (a, ([0, 2], [1, 3]), [1.0, 11.0]),
            (a, ([[0], [2]], [1, 3]), [[1.0, 3.0], [9.0, 11.0]]),
            (a, ([True, False, True],), [[0.0, 1.0, 2.0, 3.0], [8.0, 9.0, 10.0, 11.0]]),
            (a, (slice(1, None), [3, 0]), [[7.0, 4.0], [11.0, 8.0]]),
            (col, (slice(None), [0, 3]), [[0.0, 9.0], [1.0, 10.0], [2.0, 11.0]]),
            (col, (1,), [1.0, 4.0, 7.0, 10.0]), (col, (2, 1), 5.0),
            (col, (slice(None, None, 2), slice(1, None, 2)), [[3.0, 9.0], [5.0, 11.0]]),
        ]
        for arr, key, want in cases:
            got = tk.getitem_multi(arr, key, arr.shape).tolist()
            self.assertEqual(got, want, key)
        self.assertEqual(tk.getitem_multi(a, (), (3, 4)).tolist(), a.tolist())

    def test_masks_and_index_lists(self):
        a = grid(3, 4)
        mask = tk.zeros((3, 4))
        mask[0] = [1, 0, 0, 0]
        mask[2] = [0, 0, 0, 1]
        self.assertEqual(tk.getitem_multi(a, (mask,), (3, 4)).tolist(), [0.0, 11.0])
        self.assertEqual(tk.getitem_multi(a, (ArrayHolder(mask),), (3, 4)).tolist(), [0.0, 11.0])
        v = grid(3)
        self.assertEqual(tk.getitem_multi(v, (tk.ndarray([1.0, 0.0, 1.0]),), (3,)).tolist(), [0.0, 2.0])
        self.assertEqual(tk.getitem_multi(v, ([1, 0, 1],), (3,)).tolist(), [1.0, 0.0, 1.0])
        self.assertEqual(tk.getitem_multi(v, (tk.ndarray([2.0, 0.0, 1.0]),), (3,)).tolist(), [2.0, 0.0, 1.0])
        self.assertEqual(tk.getitem_multi(v, ([0.5, 2.7],), (3,)).tolist(), [0.0, 2.0])
        self.assertEqual(tk.getitem_multi(v, ([1, True],), (3,)).tolist(), [1.0, 1.0])
        self.assertEqual(tk.getitem_multi(v, ([-1, -3],), (3,)).tolist(), [2.0, 0.0])
        self.assertEqual(tk.getitem_multi(v, (tk.ndarray(2.0),), (3,)).tolist(), [2.0])
        self.assertEqual(tk.getitem_multi(v, ([ForeignBool(False), ForeignBool(True)],), (3,)).tolist(), [1.0])
        self.assertEqual(tk.getitem_multi(a, (ArrayHolder(tk.ndarray([[2.0], [0.0]])),), (3, 4)).shape, (2, 1, 4))
        c = tk.ndarray([[1j, 2], [3, 4 - 1j]])
        self.assertEqual(tk.getitem_multi(c, (slice(None), 1), (2, 2)).tolist(), [2 + 0j, 4 - 1j])
        self.assertEqual(tk.getitem_multi(c, ([1, 0], 0), (2, 2)).tolist(), [3 + 0j, 1j])

    def test_items_of_types_named_bool_are_booleans(self):
        Bool = type("bool", (), {"__module__": "elsewhere", "__bool__": lambda self: self.v,
                                 "__init__": lambda self, v: setattr(self, "v", v)})
        v = grid(4)
        for key, want in [([Bool(True), Bool(False), Bool(True)], [0, 2]),
                          ([Bool(False), True, ForeignBool(True), Bool(False)], [1, 2])]:
            self.assertEqual(tk.getitem_multi(v, (key,), (4,)).tolist(), [float(i) for i in want])
            b = tk.zeros(4)
            tk.setitem_multi(b, (key,), (4,), 1.0)
            self.assertEqual([i for i, x in enumerate(b.tolist()) if x], want)
        with self.assertRaisesRegex(IndexError, "^Index out of bounds$"):  # a position past the axis stays
            tk.getitem_multi(v, ([Bool(False)] * 4 + [Bool(True)],), (4,))

    def test_failing_trial_lookups_are_silent(self):
        class Holder:
            @property
            def _array(self):
                raise RuntimeError("no array here")

        class Lazy:
            def __getattr__(self, name):
                raise ValueError(name)

        seen, hook = [], sys.unraisablehook
        sys.unraisablehook = seen.append
        try:
            for item in (Holder(), Lazy()):
                text = "^Unsupported index type: %s$" % type(item).__name__
                for key in [(item,), (item, 0), (0, item)]:
                    with self.assertRaisesRegex(TypeError, text, msg=key):
                        tk.getitem_multi(grid(2, 2), key, (2, 2))
                    with self.assertRaisesRegex(TypeError, text, msg=key):
                        tk.setitem_multi(grid(2, 2), key, (2, 2), 1.0)
        finally:
            sys.unraisablehook = hook
        self.assertEqual(seen, [])

    def test_slices_follow_the_interpreter(self):
        v = grid(5)
        for s in [slice(None, None, -1), slice(10, None), slice(-100, 2), slice(None, None, -2), slice(2, 2),
                  slice(-1, -6, -1), slice(None, -7, -1), slice(3, None, -3), slice(-2, 100)]:
            self.assertEqual(tk.getitem_multi(v, (s,), (5,)).tolist(), [float(i) for i in range(5)[s]], s)

    def test_large_gather(self):
        n = 400_000
        v = tk.ndarray([float(i) for i in range(n)])
        idx = [(i * 7919) % n - (n if i % 3 == 0 else 0) for i in range(n)]
        got = tk.getitem_multi(v, (idx,), (n,)).tolist()
        self.assertTrue(got == [float(i % n) for i in idx])

    def test_errors(self):
        a = grid(3, 4)
        cases = [
            ((slice(None), 5), IndexError, "^Index out of bounds$"),
            ((3, 0), IndexError, "^Index out of bounds$"),
            (([0, 3],), IndexError, "^Index out of bounds$"),
            (([-4],), IndexError, "^Index out of bounds$"),
            (([False, False, False, True],), IndexError, "^Index out of bounds$"),
            ((0, 0, 0), IndexError, "^Index out of bounds$"),
            (([0, 1], [0, 1, 2]), ValueError, "^shape mismatch in advanced index$"),
            ((None,), TypeError, "^Unsupported index type: NoneType$"),
            ((Ellipsis,), TypeError, "^Unsupported index type: ellipsis$"),
            ((1.5,), TypeError, "^Unsupported index type: float$"),
            (((0, 1),), TypeError, "^Unsupported index type: tuple$"),
            ((slice(0, 5, 0),), ValueError, "^slice step cannot be zero$"),
            ((slice(0.5, 2),), TypeError, ""),
            (([[1, 2], [3]],), ValueError, "^All sub-arrays must have the same shape$"),
            ([0, 1], TypeError, "^'list' object is not an instance of 'tuple'$"),
        ]
        for key, exc, text in cases:
            with self.assertRaisesRegex(exc, text, msg=key):
                tk.getitem_multi(a, key, (3, 4))
        with self.assertRaisesRegex(ValueError, "^shape does not match the array's shape$"):
            tk.getitem_multi(a, (0,), (4, 3))
        with self.assertRaisesRegex(ValueError, "^shape does not match the array's shape$"):
            tk.getitem_multi(a, (0,), (3, 4, 1))
        with self.assertRaises(TypeError) as cm:
            tk.getitem_multi(a, (0,), "34")
        self.assertEqual(notes(cm.exception), ["while processing 'shape'"])
        with self.assertRaises(OverflowError):
            tk.getitem_multi(a, (0,), (3, -4))
        with self.assertRaisesRegex(TypeError, "^'list' object is not an instance of 'ndarray'$"):
            tk.getitem_multi([1], (0,), (1,))


class SetitemMultiTest(unittest.TestCase):
    def test_writes(self):
        z = lambda: tk.zeros((3, 4))
        a = z()
        tk.setitem_multi(a, (1,), (3, 4), 5.0)
        self.assertEqual(a.tolist(), [[0.0] * 4, [5.0] * 4, [0.0] * 4])
        a = z()
        tk.setitem_multi(a, (slice(None, None, -1), 0), (3, 4), [1, 2, 3])
        self.assertEqual([r[0] for r in a.tolist()], [3.0, 2.0, 1.0])
        a = z()
        tk.setitem_multi(a, ([0, 1], [1, 2]), (3, 4), [7, 8])
        self.assertEqual((a[0][1], a[1][2], tk.count_nonzero(a)), (7.0, 8.0, 2))
        a = z()
        tk.setitem_multi(a, ([],), (3, 4), 1.0)
        self.assertEqual(tk.count_nonzero(a), 0)
        mask = tk.zeros((3, 4))
        tk.setitem_multi(mask, ([0, 1, 2], [3, 0, 2]), (3, 4), 1.0)
        a = z()
        tk.setitem_multi(a, (mask,), (3, 4), [7, 8, 9])
        self.assertEqual(a.tolist(), [[0, 0, 0, 7.0], [8.0, 0, 0, 0], [0, 0, 9.0, 0]])
        t = grid(4, 3).T  # column-major storage is written at its logical positions
        tk.setitem_multi(t, (0, [1, 3]), (3, 4), [-1, -2])
        self.assertEqual(t.tolist(), [[0.0, -1.0, 6.0, -2.0], [1.0, 4.0, 7.0, 10.0], [2.0, 5.0, 8.0, 11.0]])
        tk.setitem_multi(t, (mask,), (3, 4), 0.5)
        self.assertEqual(t.tolist(), [[0.0, -1.0, 6.0, 0.5], [0.5, 4.0, 7.0, 10.0], [2.0, 5.0, 0.5, 11.0]])

    def test_values_go_where_getitem_multi_reads_them(self):
        keys = [([0, 2],), (slice(None), [3, 1]), ([[0], [2]], [1, 3]), ([0, 1], slice(1, 3), 1),
                (1, slice(None, None, -1), [0, 2]), (slice(None, None, 2), [1], slice(None, 3))]
        for key in keys:
            a = grid(3, 4, 5)
            sel = tk.getitem_multi(a, key, (3, 4, 5))
            b = tk.zeros((3, 4, 5))
            tk.setitem_multi(b, key, (3, 4, 5), sel)
            self.assertEqual(tk.getitem_multi(b, key, (3, 4, 5)).tolist(), sel.tolist(), key)
            self.assertEqual(tk.count_nonzero(b), tk.count_nonzero(sel), key)

    def test_complex(self):
        a = tk.zeros((3, 4))
        tk.setitem_multi(a, (0, 0), (3, 4), 2 + 3j)
        self.assertEqual(a.dtype, "complex128")
        self.assertEqual(a[0].tolist(), [2 + 3j, 0j, 0j, 0j])
        tk.setitem_multi(a, (slice(None), 0), (3, 4), 1.0)
        self.assertEqual([r[0] for r in a.tolist()], [1 + 0j] * 3)
        tk.setitem_multi(a, ([2, 1],), (3, 4), [1j] * 8)
        self.assertEqual(a[1].tolist(), [1j] * 4)

    def test_failures_leave_the_array_unchanged(self):
        a = grid(3, 4)
        cases = [
            (([0, 1],), list(range(5)), ValueError, "^could not broadcast input array of size 5 into selection of size 8$"),
            ((0,), [1j] * 5, ValueError, "^could not broadcast input array of size 5 into selection of size 4$"),
            (([0, 1], [0, 1, 2]), 1.0, ValueError, "^shape mismatch in advanced index$"),
            (([0, 5],), 1j, IndexError, "^Index out of bounds$"),
            ((5,), 1.0, IndexError, "^Index out of bounds$"),
            ((-5, 0), 1.0, IndexError, "^Index out of bounds$"),
            ((0, 0, 0), 1.0, IndexError, "^Index out of bounds$"),
            ((None,), 1.0, TypeError, "^Unsupported index type: NoneType$"),
            ((0,), "x", TypeError, "^Unsupported data type$"),
        ]
        for key, value, exc, text in cases:
            with self.assertRaisesRegex(exc, text, msg=key):
                tk.setitem_multi(a, key, (3, 4), value)
            self.assertEqual(a.tolist(), grid(3, 4).tolist())
            self.assertEqual(a.dtype, "float64")
        with self.assertRaisesRegex(ValueError, "^shape does not match the array's shape$"):
            tk.setitem_multi(a, (0,), (12,), 1.0)
        self.assertEqual(a.tolist(), grid(3, 4).tolist())

    def test_key_or_value_may_be_the_array(self):
        a = tk.ndarray([1.0, 0.0, 1.0])
        tk.setitem_multi(a, (a,), (3,), 5.0)
        self.assertEqual(a.tolist(), [5.0, 0.0, 5.0])
        b = tk.ndarray([3.0, 1.0, 2.0])
        tk.setitem_multi(b, (slice(None, None, -1),), (3,), b)
        self.assertEqual(b.tolist(), [2.0, 1.0, 3.0])


class Index(int):
    """An int that single-element keys do not take as such: its key goes the general way."""


class Real(float):
    """Likewise for a value."""


def stored(a):
    """The shape, dtype and stored bits (real, then imaginary parts) of an array."""
    parts = [a, a.imag] if a.dtype == "complex128" else [a]
    return a.shape, a.dtype, [bytes(memoryview(tk.array(p))) for p in parts]


def general(key):
    """The same key through the general path (an int beyond 64 bits takes it as it is)."""
    return tuple(Index(k) if type(k) is int and -2**63 <= k < 2**63 else k for k in key)


class SingleElementTest(unittest.TestCase):
    """A key of one int per axis reads and writes its element without a selection plan: the
    same bits, errors and order of checks as the general path, which an int subclass takes."""

    def arrays(self):
        special = tk.ndarray([[-0.0, NAN, math.inf, 5e-324], [1.5, -2.0, 3.0, -math.inf], [0.1, 2.0, 7.0, 1e308]])
        cplx = tk.ndarray([[1 + 2j, -0.0j, 3], [4j, 5 - 1j, NAN]])
        return [grid(), grid(5), special, special.T, grid(2, 3, 4), grid(4, 3, 2).T, cplx, cplx.T, tk.zeros((2, 0))]

    def keys(self, a):
        n = a.ndim
        rows = [tuple(0 for _ in range(n)), tuple(-1 for _ in range(n)), tuple(d - 1 for d in a.shape),
                tuple(True for _ in range(n)), tuple(range(n)), tuple(-d for d in a.shape)]
        bad = [tuple(d for d in a.shape), tuple(-d - 1 for d in a.shape), (0,) * (n + 1), (2**63,) + (0,) * (n - 1),
               (-2**63 - 1,) + (0,) * (n - 1), (-2**63,) + (0,) * (n - 1)]
        return rows + (bad if n else [(0,)])

    def test_reads_match_the_general_path(self):
        for a in self.arrays():
            for key in self.keys(a):
                for shape in (a.shape, a.shape[::-1] + (1,)):
                    with self.subTest(shape=a.shape, key=key, against=shape):
                        try:
                            want = stored(tk.getitem_multi(a, general(key), shape))
                        except Exception as e:
                            with self.assertRaises(type(e)) as cm:
                                tk.getitem_multi(a, key, shape)
                            self.assertEqual(str(cm.exception), str(e))
                        else:
                            self.assertEqual(stored(tk.getitem_multi(a, key, shape)), want)

    def test_writes_match_the_general_path(self):
        values = [2.5, -0.0, NAN, 3, True, 2**1100, 1 - 2j, complex(-0.0, NAN), "x", [1.0]]
        for make in self.arrays():
            for key in self.keys(make):
                for value in values:
                    with self.subTest(shape=make.shape, key=key, value=value):
                        fast, slow = make.copy(), make.copy()
                        try:
                            tk.setitem_multi(slow, general(key), slow.shape, Real(value) if type(value) is float else value)
                        except Exception as e:
                            with self.assertRaises(type(e)) as cm:
                                tk.setitem_multi(fast, key, fast.shape, value)
                            self.assertEqual(str(cm.exception), str(e))
                            self.assertEqual(stored(fast), stored(make))
                        else:
                            self.assertIsNone(tk.setitem_multi(fast, key, fast.shape, value))
                        self.assertEqual(stored(fast), stored(slow))

    def test_checks_come_in_the_general_order(self):
        a = grid(3, 4)
        cases = [  # (key, shape, value, error): each check comes before the ones below it
            ((0, 0), "34", "x", (TypeError, None)),
            ((None, 0), (4, 3), "x", (TypeError, "Unsupported index type: NoneType")),
            ((5, 0), (4, 3), "x", (TypeError, "Unsupported data type")),
            ((5, 0), (4, 3), 1.0, (ValueError, "shape does not match the array's shape")),
            ((5, 0), (3, 4), [1.0, 2.0], (IndexError, "Index out of bounds")),
            ((0, 0), (3, 4), [1.0, 2.0], (ValueError, "could not broadcast input array of size 2 into selection of size 1")),
        ]
        for key, shape, value, (exc, text) in cases:
            for k in (key, general(key)):
                with self.subTest(key=k, shape=shape), self.assertRaises(exc) as cm:
                    tk.setitem_multi(a, k, shape, value)
                if text:
                    self.assertEqual(str(cm.exception), text)
        self.assertEqual(a.tolist(), grid(3, 4).tolist())
        self.assertIsNone(tk.setitem_multi(a, (1, 1), (3, 4), 4.0))  # every path let the array go


class SmallFunctionsTest(unittest.TestCase):
    def test_getitem_scalar(self):
        a = grid(3, 4)
        for idx, want in [([1, 2], 6.0), ([-1, -1], 11.0), ([2], 8.0), ([], 0.0), ((1, 1), 5.0)]:
            self.assertEqual(tk.getitem_scalar(a, idx), want)
        self.assertEqual(tk.getitem_scalar(grid(4, 3).T, [2, 1]), 5.0)
        self.assertEqual(tk.getitem_scalar(tk.ndarray([1 + 5j, 2]), [0]), 1.0)
        for arr, idx in [(a, [3, 0]), (a, [0, -5]), (a, [0, 0, 0]), (tk.zeros((2, 0)), [1]), (tk.zeros(0), [])]:
            with self.assertRaisesRegex(IndexError, "^Index out of bounds$"):
                tk.getitem_scalar(arr, idx)
        with self.assertRaises(TypeError) as cm:
            tk.getitem_scalar(a, "12")
        self.assertEqual(notes(cm.exception), ["while processing 'indices'"])

    def test_masked_select(self):
        a = tk.ndarray([10.0, 20.0, 30.0, 40.0])
        self.assertEqual(tk.masked_select(a, tk.ndarray([0.0, NAN, -0.0, 2.0]), 1).tolist(), [20.0, 40.0])
        self.assertEqual(tk.masked_select(a, tk.ones(6), 1).tolist(), [10.0, 20.0, 30.0, 40.0])
        six = grid(6)
        self.assertEqual(tk.masked_select(six, tk.ndarray([0.0, 1.0, 1.0]), 2).tolist(), [2.0, 3.0, 4.0, 5.0])
        self.assertEqual(tk.masked_select(six, tk.ndarray([1.0, 1.0]), 0).shape, (0,))
        self.assertEqual(tk.masked_select(six, tk.ndarray([1.0, 0.0, 0.0, 0.0]), 2).tolist(), [0.0, 1.0])
        with self.assertRaisesRegex(IndexError, "^Index out of bounds$"):
            tk.masked_select(six, tk.ndarray([0.0, 0.0, 0.0, 1.0]), 2)
        with self.assertRaisesRegex(IndexError, "^Index out of bounds$"):
            tk.masked_select(six, tk.ndarray([1.0]), 2**63)
        with self.assertRaises(OverflowError):
            tk.masked_select(six, six, -1)

    def test_iscomplex_cpx(self):
        got = tk.iscomplex_cpx([1, 2.5, 1 + 2j, 3 + 0j, 1e-13j, complex(0, NAN), 1e-12j, -2e-12j])
        self.assertEqual(got.tolist(), [0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0])
        self.assertEqual(tk.iscomplex_cpx(()).shape, (0,))
        with self.assertRaises(AttributeError):
            tk.iscomplex_cpx(["a"])
        with self.assertRaises(TypeError):
            tk.iscomplex_cpx("ab")

    def test_iscomplex_cpx_reads_each_objects_own_imag(self):
        # Subclasses answer through their own attribute, as any other object does.
        class Flat(complex):
            imag = 0.0

        class Tilted(float):
            imag = 2.0

        class Part:
            def __init__(self, imag):
                self.imag = imag

        class Broken:
            @property
            def imag(self):
                raise ZeroDivisionError

        items = [Flat(1, 5), Tilted(1.0), True, 7, 2**80, Fraction(1, 3), Part(3), Part(-1e-12), 1j, complex(0, -INF)]
        want = [0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 1.0, 1.0]
        for data in (items, tuple(items), items * 20_000):
            with self.subTest(data=type(data), n=len(data)):
                self.assertEqual(tk.iscomplex_cpx(data).tolist(), want * (len(data) // len(items)))
        with self.assertRaises(ZeroDivisionError):
            tk.iscomplex_cpx([1j, Broken()])


if __name__ == "__main__":
    unittest.main()
