import random
import unittest

import tavelkin as tk
from support import parallel_threshold

LAYOUT = "ShapeError/IncompatibleLayout: incompatible memory layout"
OUT_OF_BOUNDS = "ShapeError/OutOfBounds: out of bounds indexing"
INCOMPATIBLE = "ShapeError/IncompatibleShape: incompatible shapes"


def steps(x):
    """The element steps of an array's storage (its memory order)."""
    return tuple(s // 8 for s in memoryview(x).strides)


def grid(*shape, start=0):
    """A row-major array of the given shape holding start, start+1, ... in logical order."""
    n = 1
    for d in shape:
        n *= d
    return tk.reshape(tk.array([float(start + i) for i in range(n)]), shape) if shape else tk.array(float(start))


def nested(flat, shape):
    if not shape:
        return flat[0]
    step = len(flat) // shape[0] if shape[0] else 0
    return [nested(flat[i * step:(i + 1) * step], shape[1:]) for i in range(shape[0])]


def flat(x):
    if isinstance(x, list):
        return [v for item in x for v in flat(item)]
    return [x]


def note(exc):
    return getattr(exc, "__notes__", [])


class AxisOperationsTest(unittest.TestCase):
    def test_registration_order(self):
        names = ["concatenate", "stack", "transpose", "swapaxes", "vstack", "hstack", "column_stack", "tile",
                 "squeeze", "flatten", "flatten_full", "reshape", "expand_dims", "broadcast_to", "roll", "rot90",
                 "flip", "resize_rs", "delete_rs", "insert_rs", "split_rs"]
        start = tk.__all__.index("concatenate")
        self.assertEqual(tk.__all__[start:start + len(names)], names)
        self.assertEqual(tk.flatten_full.__text_signature__, '(a, order="C")')
        self.assertEqual(tk.split_rs.__text_signature__, "(a, indices_or_sections, axis=0)")
        self.assertEqual(tk.roll.__text_signature__, "(a, shift, axis)")

    def test_flatten_and_flatten_full(self):
        a = grid(2, 3, start=1)
        t = tk.transpose(a)
        self.assertEqual(tk.flatten(t).tolist(), [1.0, 4.0, 2.0, 5.0, 3.0, 6.0])
        self.assertEqual(tk.flatten_full(t, "C").tolist(), [1.0, 4.0, 2.0, 5.0, 3.0, 6.0])
        self.assertEqual(tk.flatten_full(a, order="F").tolist(), [1.0, 4.0, 2.0, 5.0, 3.0, 6.0])
        self.assertEqual(tk.flatten_full(t, order="F").tolist(), [1.0, 2.0, 3.0, 4.0, 5.0, 6.0])
        for order in ["f", "K", "A", "", "FF"]:
            self.assertEqual(tk.flatten_full(a, order).tolist(), [1.0, 2.0, 3.0, 4.0, 5.0, 6.0])
        b = grid(2, 3, 4)
        expected = [b.tolist()[i][j][k] for k in range(4) for j in range(3) for i in range(2)]
        self.assertEqual(tk.flatten_full(b, "F").tolist(), expected)
        self.assertEqual(tk.flatten_full(tk.zeros((2, 0)), "F").shape, (0,))
        self.assertEqual(tk.flatten_full(tk.array(5.0), "F").tolist(), [5.0])
        with self.assertRaises(TypeError) as cm:
            tk.flatten_full(a, None)
        self.assertIn("while processing 'order'", note(cm.exception))

    def test_flatten_full_column_major_keeps_the_imaginary_part(self):
        # Dropping it would silently turn a complex array real.
        c = tk.array([[1 + 2j, 3 + 4j], [5 + 6j, 7 + 8j]])
        self.assertEqual(tk.flatten_full(c, "F").tolist(), [1 + 2j, 5 + 6j, 3 + 4j, 7 + 8j])
        self.assertEqual(tk.flatten_full(tk.array([1 + 1j, 2]), "F").tolist(), [1 + 1j, 2 + 0j])

    def test_reshape(self):
        x = grid(6)
        self.assertEqual(tk.reshape(x, (2, -1)).shape, (2, 3))
        self.assertEqual(tk.reshape(x, 6).shape, (6,))
        self.assertEqual(tk.reshape(x, [6]).shape, (6,))
        self.assertEqual(tk.reshape(tk.array([7.0]), ()).shape, ())
        cases = [((4, -1), "cannot reshape array of size 6 into shape [4, -1]"),
                 ((-1, -1), "can only specify one unknown dimension"),
                 ((0, 3), "0 is not a valid dimension size"),
                 ((4, 2), "cannot reshape array of size 6 into shape [4, 2]")]
        for shape, text in cases:
            with self.assertRaisesRegex(ValueError, "^" + text.replace("[", r"\[").replace("]", r"\]") + "$"):
                tk.reshape(x, shape)
        with self.assertRaisesRegex(TypeError, "Shape must be a tuple, list, or integer"):
            tk.reshape(x, 6.0)
        with self.assertRaisesRegex(ValueError, LAYOUT):
            tk.reshape(tk.transpose(grid(2, 3)), (6,))
        self.assertEqual(tk.reshape(tk.transpose(grid(3)), (3,)).tolist(), [0.0, 1.0, 2.0])
        c = tk.reshape(tk.array([1j, 2, 3, 4]), (2, 2))
        self.assertEqual(c.tolist(), [[1j, 2 + 0j], [3 + 0j, 4 + 0j]])

    def test_squeeze_and_expand_dims(self):
        self.assertEqual(tk.squeeze(tk.zeros((1, 3, 1))).shape, (3,))
        self.assertEqual(tk.squeeze(tk.zeros((1, 1))).shape, ())
        self.assertEqual(tk.squeeze(tk.zeros((1, 0))).shape, (0,))
        x = grid(2, 3)
        for axis, shape in [(-1, (2, 3, 1)), (-3, (1, 2, 3)), (2, (2, 3, 1)), (0, (1, 2, 3)), (1, (2, 1, 3))]:
            r = tk.expand_dims(x, axis)
            self.assertEqual(r.shape, shape)
            self.assertEqual(flat(r.tolist()), flat(x.tolist()))
        self.assertEqual(tk.expand_dims(tk.array([1 + 1j]), 0).dtype, "float64")
        for axis in (3, -4):
            with self.assertRaisesRegex(ValueError, "axis %d out of bounds" % axis):
                tk.expand_dims(x, axis)
        with self.assertRaisesRegex(ValueError, LAYOUT):
            tk.expand_dims(tk.transpose(x), 0)
        with self.assertRaises(TypeError) as cm:
            tk.expand_dims(x, 1.0)
        self.assertIn("while processing 'axis'", note(cm.exception))

    def test_transpose_and_swapaxes_keep_the_storage_order(self):
        x = grid(2, 3)
        t = tk.transpose(x)
        self.assertEqual(t.tolist(), [[0.0, 3.0], [1.0, 4.0], [2.0, 5.0]])
        self.assertEqual(steps(t), (1, 3))
        self.assertEqual(steps(tk.transpose(t)), (3, 1))
        b = grid(2, 3, 4)
        s = tk.swapaxes(b, 0, 2)
        self.assertEqual(s.shape, (4, 3, 2))
        self.assertEqual(steps(s), (1, 4, 12))
        bl = b.tolist()
        self.assertEqual(s.tolist(), [[[bl[i][j][k] for i in range(2)] for j in range(3)] for k in range(4)])
        self.assertEqual(tk.swapaxes(x, 1, 1).tolist(), x.tolist())
        c = tk.array([[1 + 1j, 2 - 1j]])
        self.assertEqual(tk.swapaxes(c, 0, 1).tolist(), [[1 + 1j], [2 - 1j]])
        self.assertEqual(tk.transpose(c).tolist(), [[1 + 1j], [2 - 1j]])
        with self.assertRaisesRegex(ValueError, r"^axis out of bounds: arr.ndim=2, axis1=0, axis2=2$"):
            tk.swapaxes(x, 0, 2)
        with self.assertRaisesRegex(ValueError, r"arr.ndim=0, axis1=0, axis2=0"):
            tk.swapaxes(tk.array(1.0), 0, 0)
        with self.assertRaises(OverflowError) as cm:
            tk.swapaxes(x, -1, 0)
        self.assertIn("while processing 'axis1'", note(cm.exception))

    def test_large_transposing_copies(self):
        # Tiled on both sides of the parallel threshold: a reversal of a column-major
        # array and the column-major flattening read every element where it lies.
        for rows, cols in [(37, 53), (700, 450)]:
            x = grid(rows, cols)
            t = tk.transpose(x)
            flat_t = tk.flatten(t).tolist()
            self.assertEqual(flat_t, [float(j * cols + i) for i in range(cols) for j in range(rows)])
            self.assertEqual(tk.flatten_full(x, "F").tolist(), flat_t)

    def test_broadcast_to(self):
        x = grid(3)
        self.assertEqual(tk.broadcast_to(x, (2, 3)).tolist(), [[0.0, 1.0, 2.0]] * 2)
        self.assertEqual(tk.broadcast_to(tk.array(4.0), [2, 2]).tolist(), [[4.0, 4.0]] * 2)
        self.assertEqual(tk.broadcast_to(x, (0, 3)).shape, (0, 3))
        self.assertEqual(tk.broadcast_to(grid(3, 1), (3, 0)).shape, (3, 0))
        self.assertEqual(tk.broadcast_to(tk.array([1 + 1j]), 2).tolist(), [1.0, 1.0])
        # No repeated axis: the storage order stays; a repeated one gives row-major.
        t = tk.transpose(grid(2, 3))
        self.assertEqual(steps(tk.broadcast_to(t, (3, 2))), (1, 3))
        self.assertEqual(steps(tk.broadcast_to(t, (1, 3, 2)))[1:], (1, 3))
        self.assertEqual(steps(tk.broadcast_to(t, (2, 3, 2))), (6, 2, 1))
        for shape, target, text in [((2,), (2, 3), r"\[2\] to \[2, 3\]"), ((1, 3), (3,), r"\[1, 3\] to \[3\]"),
                                    ((0,), (1,), r"\[0\] to \[1\]")]:
            with self.assertRaisesRegex(ValueError, "^Cannot broadcast shape %s$" % text):
                tk.broadcast_to(tk.zeros(shape), target)
        with self.assertRaisesRegex(ValueError, r"Cannot broadcast shape \[\] to \[4611686018427387904, 4\]"):
            tk.broadcast_to(tk.array(1.0), (2 ** 62, 4))
        with self.assertRaisesRegex(TypeError, "^Shape must be a tuple or integer$"):
            tk.broadcast_to(x, -1)


class JoiningTest(unittest.TestCase):
    def test_concatenate_layouts(self):
        a, b = grid(2, 3), grid(1, 3, start=10)
        r = tk.concatenate([a, b], 0)
        self.assertEqual(r.tolist(), [[0.0, 1.0, 2.0], [3.0, 4.0, 5.0], [10.0, 11.0, 12.0]])
        self.assertEqual(steps(r), (3, 1))
        r = tk.concatenate([a, grid(2, 2, start=10)], 1)
        self.assertEqual(r.tolist(), [[0.0, 1.0, 2.0, 10.0, 11.0], [3.0, 4.0, 5.0, 12.0, 13.0]])
        self.assertEqual(steps(r), (1, 2))
        with self.assertRaisesRegex(ValueError, LAYOUT):
            tk.reshape(r, (10,))
        m = tk.concatenate([grid(2, 2, 3), grid(2, 1, 3, start=100)], 1)
        self.assertEqual(steps(m), (3, 6, 1))
        self.assertEqual(m.tolist(), [grid(2, 2, 3).tolist()[i] + grid(2, 1, 3, start=100).tolist()[i]
                                      for i in range(2)])
        # Inputs of any memory order; the empty result is row-major.
        t = tk.transpose(grid(3, 2))
        self.assertEqual(tk.concatenate([t, t], 0).tolist(), t.tolist() + t.tolist())
        self.assertEqual(steps(tk.concatenate([tk.zeros((0, 3)), tk.zeros((0, 3))], 1)), (6, 1))

    def test_concatenate_errors(self):
        a = grid(2, 3)
        cases = [(lambda: tk.concatenate([a, a], 2), ValueError, OUT_OF_BOUNDS),
                 (lambda: tk.concatenate([a, grid(3)], 0), ValueError, INCOMPATIBLE),
                 (lambda: tk.concatenate([grid(2, 3, 4), grid(2, 3)], 2), ValueError, INCOMPATIBLE),
                 (lambda: tk.concatenate([a, grid(2, 4)], 0), ValueError, INCOMPATIBLE),
                 (lambda: tk.concatenate((a, a), 0), TypeError, "^'tuple' object is not an instance of 'list'$"),
                 (lambda: tk.concatenate(None, 0), TypeError, "^'None' is not an instance of 'list'$"),
                 (lambda: tk.concatenate([a, 1.0], 0), TypeError, "'float' object is not an instance of 'ndarray'"),
                 (lambda: tk.concatenate([], 0), ValueError, "^Need at least one array$"),
                 (lambda: tk.stack([grid(3), grid(4)], 0), ValueError, "All arrays must have the same shape"),
                 (lambda: tk.vstack([grid(3), grid(4)]), ValueError, "All arrays must have the same length"),
                 (lambda: tk.vstack([grid(2, 3), grid(2, 4)]), ValueError, "same number of columns"),
                 (lambda: tk.vstack([grid(3), grid(2, 3)]), ValueError, INCOMPATIBLE),
                 (lambda: tk.hstack([grid(2, 3), grid(3)]), ValueError, INCOMPATIBLE),
                 (lambda: tk.hstack([tk.array(1.0), tk.array(2.0)]), ValueError, OUT_OF_BOUNDS),
                 (lambda: tk.column_stack([grid(3), grid(4)]), ValueError, INCOMPATIBLE),
                 (lambda: tk.column_stack([tk.array(1.0), grid(1)]), ValueError, OUT_OF_BOUNDS),
                 (lambda: tk.column_stack([grid(1), tk.array(1.0)]), ValueError, INCOMPATIBLE),
                 (lambda: tk.stack([a], 3), ValueError, "axis 3 out of bounds")]
        for call, kind, text in cases:
            with self.assertRaisesRegex(kind, text):
                call()
        # The axis is converted first, and only it carries a note.
        with self.assertRaises(OverflowError) as cm:
            tk.concatenate("not a list", -1)
        self.assertIn("while processing 'axis'", note(cm.exception))
        with self.assertRaises(TypeError) as cm:
            tk.concatenate([a, "x"], 0)
        self.assertEqual(note(cm.exception), [])

    def test_stack_family(self):
        a, b = grid(3), grid(3, start=10)
        r = tk.stack([a, b], 0)
        self.assertEqual((r.tolist(), steps(r)), ([[0.0, 1.0, 2.0], [10.0, 11.0, 12.0]], (3, 1)))
        r = tk.stack([a, b], 1)
        self.assertEqual((r.tolist(), steps(r)), ([[0.0, 10.0], [1.0, 11.0], [2.0, 12.0]], (1, 3)))
        self.assertEqual(tk.stack([tk.array(1.0), tk.array(2.0)], 0).tolist(), [1.0, 2.0])
        t = tk.transpose(grid(2, 3))  # any memory order is stacked by its values
        self.assertEqual(tk.stack([t, t], 2).tolist(), [[[v, v] for v in row] for row in t.tolist()])
        self.assertEqual(tk.hstack([grid(3), grid(2)]).tolist(), [0.0, 1.0, 2.0, 0.0, 1.0])
        r = tk.hstack([grid(2, 1), grid(2, 3, start=10)])
        self.assertEqual((r.shape, steps(r)), ((2, 4), (1, 2)))
        r = tk.vstack([a, b])
        self.assertEqual((r.tolist(), steps(r)), ([[0.0, 1.0, 2.0], [10.0, 11.0, 12.0]], (3, 1)))
        self.assertEqual(tk.vstack([tk.zeros(0), tk.zeros(0)]).shape, (2, 0))
        self.assertEqual(tk.vstack([grid(1, 2), grid(2, 2)]).shape, (3, 2))
        r = tk.column_stack([a, b])
        self.assertEqual((r.tolist(), steps(r)), ([[0.0, 10.0], [1.0, 11.0], [2.0, 12.0]], (1, 3)))
        self.assertEqual(tk.column_stack([a, grid(3, 2, start=10)]).tolist(),
                         [[0.0, 10.0, 11.0], [1.0, 12.0, 13.0], [2.0, 14.0, 15.0]])
        c = tk.array([1 + 5j, 2])
        for r in [tk.concatenate([c, c], 0), tk.stack([c], 0), tk.vstack([c]), tk.hstack([c]), tk.column_stack([c])]:
            self.assertEqual(r.dtype, "float64")
            self.assertEqual(flat(r.tolist()), [1.0, 2.0] * (r.size // 2))

    def test_items_are_borrowed_and_checked(self):
        a = grid(2)
        view = memoryview(a)  # a buffer export does not stop reading
        self.assertEqual(tk.concatenate([a, a, a], 0).tolist(), [0.0, 1.0] * 3)
        view.release()


class ReorderingTest(unittest.TestCase):
    def test_flip(self):
        m = tk.array([[1.0, 2.0], [3.0, 4.0]])
        self.assertEqual(tk.flip(m).tolist(), [[4.0, 3.0], [2.0, 1.0]])
        self.assertEqual(tk.flip(m, axis=0).tolist(), [[3.0, 4.0], [1.0, 2.0]])
        self.assertEqual(tk.flip(m, 1).tolist(), [[2.0, 1.0], [4.0, 3.0]])
        self.assertEqual(tk.flip(m, -1).tolist(), [[2.0, 1.0], [4.0, 3.0]])
        self.assertEqual(tk.flip(tk.array(3.0)).tolist(), 3.0)
        self.assertEqual(tk.flip(tk.zeros((0, 3)), 1).shape, (0, 3))
        for axis in (0, 5, -5):
            with self.assertRaisesRegex(ValueError, "^axis %d out of bounds$" % axis):
                tk.flip(tk.array(3.0) if axis == 0 else grid(2, 2, 2), axis)
        with self.assertRaises(TypeError) as cm:
            tk.flip(m, 1.5)
        self.assertIn("while processing 'axis'", note(cm.exception))

    def test_roll(self):
        v = tk.array([1.0, 2.0, 3.0, 4.0, 5.0])
        for shift, expected in [(2, [4, 5, 1, 2, 3]), (-1, [2, 3, 4, 5, 1]), (12, [4, 5, 1, 2, 3]), (0, [1, 2, 3, 4, 5]),
                                (-10, [1, 2, 3, 4, 5]), (-2 ** 63, [4, 5, 1, 2, 3]), (2 ** 63 - 1, [4, 5, 1, 2, 3])]:
            self.assertEqual(tk.roll(v, shift, None).tolist(), [float(e) for e in expected])
        m = grid(2, 3, start=1)
        self.assertEqual(tk.roll(m, 1, None).tolist(), [[4.0, 5.0, 6.0], [1.0, 2.0, 3.0]])
        self.assertEqual(tk.roll(m, 1, -1).tolist(), [[3.0, 1.0, 2.0], [6.0, 4.0, 5.0]])
        self.assertEqual(tk.roll(tk.array(2.0), 3, 7).tolist(), 2.0)
        self.assertEqual(tk.roll(tk.zeros((0, 3)), 1, 1).shape, (0, 3))
        self.assertEqual(tk.roll(tk.zeros((2, 0)), 1, 1).shape, (2, 0))
        with self.assertRaisesRegex(ValueError, "^axis -3 out of bounds$"):
            tk.roll(m, 1, -3)
        with self.assertRaisesRegex(TypeError, "missing"):
            tk.roll(m, 1)

    def test_flip_and_roll_read_logical_order(self):
        t = tk.transpose(grid(3, 4))
        row_major = tk.reshape(tk.array(flat(t.tolist())), (4, 3))
        for f in [lambda x: tk.flip(x), lambda x: tk.flip(x, 0), lambda x: tk.flip(x, 1),
                  lambda x: tk.roll(x, 1, 0), lambda x: tk.roll(x, -2, 1)]:
            r = f(t)
            self.assertEqual(r.tolist(), f(row_major).tolist())
            self.assertEqual(steps(r), (3, 1))
        c = tk.array([1 + 2j, 3])
        for r in [tk.flip(c), tk.roll(c, 1, 0), tk.tile(c, [2]), tk.rot90(tk.array([[1j, 2]]), 1)]:
            self.assertEqual(r.dtype, "float64")

    def test_tile(self):
        one = tk.array([1.0, 2.0])
        self.assertEqual(tk.tile(one, [3]).tolist(), [1.0, 2.0] * 3)
        self.assertEqual(tk.tile(one, [2, 2]).tolist(), [[1.0, 2.0, 1.0, 2.0]] * 2)
        self.assertEqual(tk.tile(one, []).tolist(), [1.0, 2.0])
        self.assertEqual(tk.tile(one, (0,)).tolist(), [1.0, 2.0])
        self.assertEqual(tk.tile(one, [1]).tolist(), [1.0, 2.0])
        self.assertEqual(tk.tile(tk.array(7.0), [3]).tolist(), [7.0] * 3)
        self.assertEqual(tk.tile(tk.zeros(0), [3]).shape, (0,))
        m = tk.array([[1.0, 2.0], [3.0, 4.0]])
        r = tk.tile(m, [2])
        self.assertEqual((r.tolist(), steps(r)), ([[1.0, 2.0], [3.0, 4.0]] * 2, (2, 1)))
        self.assertEqual(steps(tk.tile(m, [2, 1])), (2, 1))
        r = tk.tile(m, [1, 2])
        self.assertEqual((r.tolist(), steps(r)), ([[1.0, 2.0, 1.0, 2.0], [3.0, 4.0, 3.0, 4.0]], (1, 2)))
        r = tk.tile(m, [2, 2])
        self.assertEqual((r.tolist(), steps(r)), ([[1.0, 2.0, 1.0, 2.0], [3.0, 4.0, 3.0, 4.0]] * 2, (1, 4)))
        with self.assertRaisesRegex(ValueError, LAYOUT):
            tk.tile(r, [1, 1, 1])
        t = tk.transpose(grid(2, 3))
        with self.assertRaisesRegex(ValueError, LAYOUT):
            tk.tile(t, [2, 1, 1])
        self.assertEqual(tk.tile(t, [2, 1]).tolist(), t.tolist() * 2)
        r = tk.tile(grid(2, 3), [2, 1, 2])
        self.assertEqual(r.shape, (2, 2, 6))
        self.assertEqual(r.tolist(), [[[0.0, 1.0, 2.0] * 2, [3.0, 4.0, 5.0] * 2]] * 2)
        for reps, kind in [("ab", TypeError), ([-1], OverflowError), ([1.0], TypeError), (3, TypeError),
                           (tk.array([2.0]), TypeError)]:
            with self.assertRaises(kind) as cm:
                tk.tile(one, reps)
            self.assertIn("while processing 'reps'", note(cm.exception))
        with self.assertRaisesRegex(ValueError, "RangeLimited"):
            tk.tile(one, [2 ** 62])

    def test_rot90(self):
        m = tk.array([[1.0, 2.0], [3.0, 4.0]])
        for k, expected in [(1, [[2, 4], [1, 3]]), (2, [[4, 3], [2, 1]]), (-1, [[3, 1], [4, 2]]), (3, [[3, 1], [4, 2]]),
                            (5, [[2, 4], [1, 3]]), (4, [[1, 2], [3, 4]]), (0, [[1, 2], [3, 4]])]:
            self.assertEqual(tk.rot90(m, k).tolist(), [[float(v) for v in row] for row in expected])
        t = tk.transpose(grid(3, 2))
        self.assertEqual(steps(tk.rot90(t, 4)), (1, 2))
        self.assertEqual(steps(tk.rot90(t, 1)), (2, 1))
        self.assertEqual(tk.rot90(grid(2, 3), 1).shape, (3, 2))
        self.assertEqual(tk.rot90(tk.zeros((0, 3)), 1).shape, (3, 0))
        # Arrays of three or more axes turn in the plane of their first two.
        b = grid(2, 3, 2)
        bl = b.tolist()
        self.assertEqual(tk.rot90(b, 1).tolist(), [[bl[t][2 - i] for t in range(2)] for i in range(3)])
        for x in (grid(3), tk.array(1.0)):
            with self.assertRaisesRegex(ValueError, "^rot90 requires at least 2D array$"):
                tk.rot90(x, 4)

    def test_large_reorderings_match_a_model(self):
        rng = random.Random(7)
        n = parallel_threshold() + 1234
        values = [rng.uniform(-1, 1) for _ in range(n)]
        x = tk.array(values)
        self.assertEqual(tk.flip(x).tolist(), values[::-1])
        self.assertEqual(tk.roll(x, 1000, 0).tolist(), values[-1000:] + values[:-1000])
        self.assertEqual(tk.tile(x, [2]).tolist(), values * 2)
        self.assertEqual(tk.concatenate([x, tk.flip(x)], 0).tolist(), values + values[::-1])
        rows = n // 1234
        m = tk.reshape(tk.array(values[:rows * 1234]), (rows, 1234))
        ml = m.tolist()
        self.assertEqual(tk.flip(m, 1).tolist(), [r[::-1] for r in ml])
        c = tk.concatenate([m, m], 1)
        self.assertEqual(c.tolist(), [r + r for r in ml])
        self.assertEqual(tk.rot90(m, 1).tolist(), [[ml[t][1233 - i] for t in range(rows)] for i in range(1234)])


class PiecesTest(unittest.TestCase):
    def split(self, x, *args, **kw):
        return [p.tolist() for p in tk.split_rs(x, *args, **kw)]

    def test_split_sections_and_cuts(self):
        x5 = grid(5)
        self.assertEqual(self.split(grid(6), 3), [[0.0, 1.0], [2.0, 3.0], [4.0, 5.0]])
        self.assertEqual(self.split(x5, 3), [[0.0], [1.0, 2.0], [3.0, 4.0]])
        self.assertEqual(self.split(grid(2), 3), [[0.0], [1.0]])
        for s in (0, 1, -2, 2.0, "ab", None, [1, "a"], tk.array([2.0])):
            self.assertEqual(self.split(x5, s), [x5.tolist()])
        for cuts in ([2], [0, 2], [2, 2], [2, 5], (2,)):
            self.assertEqual(self.split(x5, cuts), [[0.0, 1.0], [2.0, 3.0, 4.0]])
        self.assertEqual(self.split(x5, [-2]), [[0.0, 1.0, 2.0], [3.0, 4.0]])
        self.assertEqual(self.split(x5, [7]), [x5.tolist()])
        self.assertEqual(self.split(x5, [-7]), [x5.tolist()])
        pieces = tk.split_rs(x5, [3, 1])
        self.assertEqual([p.tolist() for p in pieces], [[0.0, 1.0, 2.0], [], [1.0, 2.0, 3.0, 4.0]])
        self.assertEqual(pieces[1].shape, (0,))

    def test_split_huge_section_counts(self):
        # Products of the section index and the length must neither wrap nor make one
        # cut per section: at most one piece per row.
        x = grid(5)
        for s in (2 ** 63, 2 ** 64 - 1, 6):
            self.assertEqual(self.split(x, s), [[float(i)] for i in range(5)])
        big = grid(3, 2 ** 20)
        pieces = tk.split_rs(big, 2 ** 62 + 1, axis=1)
        self.assertEqual(len(pieces), 2 ** 20)
        self.assertEqual(pieces[-1].tolist(), [[2.0 ** 20 - 1], [2.0 ** 21 - 1], [3 * 2.0 ** 20 - 1]])
        self.assertEqual([p.shape[1] for p in tk.split_rs(grid(1, 10), 2 ** 63 - 1, 1)], [1] * 10)
        self.assertEqual([p.shape[0] for p in tk.split_rs(grid(10 ** 6), 3)], [333333, 333333, 333334])

    def test_split_axes(self):
        m = grid(2, 4)
        for axis in (1, -1):
            self.assertEqual(self.split(m, 2, axis=axis), [[[0.0, 1.0], [4.0, 5.0]], [[2.0, 3.0], [6.0, 7.0]]])
        for axis in (2, -3):
            with self.assertRaisesRegex(ValueError, "^axis %d out of bounds$" % axis):
                tk.split_rs(m, 2, axis=axis)
        with self.assertRaises(TypeError) as cm:
            tk.split_rs(m, 2, axis=None)
        self.assertIn("while processing 'axis'", note(cm.exception))
        self.assertEqual(tk.split_rs(tk.zeros((2, 0)), 3, 1), [])
        with self.assertRaisesRegex(ValueError, "^axis 0 out of bounds$"):
            tk.split_rs(tk.array(1.0), 2)
        t = tk.transpose(grid(4, 2))
        pieces = tk.split_rs(t, [1], 1)
        self.assertEqual([p.tolist() for p in pieces], [[[0.0], [1.0]], [[2.0, 4.0, 6.0], [3.0, 5.0, 7.0]]])
        self.assertEqual([steps(p) for p in pieces], [(1, 1), (3, 1)])

    def test_delete(self):
        v = tk.array([1.0, 2.0, 3.0, 4.0])
        for indices, expected in [([0, 0], [2, 3, 4]), ([10], [1, 2, 3]), ([-10], [1, 2, 3]), ([-1], [1, 2, 3]),
                                  ([], [1, 2, 3, 4]), ((3, 0, 1), [3])]:
            self.assertEqual(tk.delete_rs(v, indices).tolist(), [float(e) for e in expected])
        m = tk.array([[1.0, 2.0], [3.0, 4.0]])
        self.assertEqual(tk.delete_rs(m, [0]).tolist(), [2.0, 3.0, 4.0])
        self.assertEqual(tk.delete_rs(m, [0], axis=0).tolist(), [[3.0, 4.0]])
        self.assertEqual(tk.delete_rs(m, [0], 1).tolist(), [[2.0], [4.0]])
        self.assertEqual(tk.delete_rs(tk.transpose(m), [0], 1).tolist(), [[3.0], [4.0]])
        self.assertEqual(tk.delete_rs(tk.zeros((0, 2)), [5]).shape, (0,))
        self.assertEqual(tk.delete_rs(tk.array(1.0), [3]).shape, (0,))
        self.assertEqual(tk.delete_rs(tk.array(1.0), []).tolist(), [1.0])
        self.assertEqual(tk.delete_rs(tk.zeros((0, 2)), [0], axis=0).shape, (0, 2))
        self.assertEqual(tk.delete_rs(tk.zeros((3, 0)), [0, 1], axis=0).shape, (1, 0))
        with self.assertRaisesRegex(ValueError, "^axis 0 out of bounds$"):
            tk.delete_rs(tk.array(1.0), [0], 0)
        for indices in ("ab", 3, [1.5], tk.array([1.0])):
            with self.assertRaises(TypeError) as cm:
                tk.delete_rs(v, indices)
            self.assertIn("while processing 'indices'", note(cm.exception))

    def test_insert(self):
        v = tk.array([1.0, 2.0, 3.0])
        cases = [([1], [9], None, [1, 9, 2, 3]), ([1], [9], 0, [1, 9, 2, 3]),
                 ([0, 2], [9, 8], None, [9, 8, 1, 2, 9, 8, 3]), ([0, 2], [9, 8], 0, [9, 1, 9, 2, 3]),
                 ([2, 0], [9], None, [9, 1, 2, 9, 3]), ([-1], [9], None, [1, 2, 9, 3]),
                 ([-1, -1], [9], None, [1, 2, 9, 3, 9]), ([-1, 0], [9], None, [1, 9, 2, 9, 3]),
                 ([10], [9], None, [1, 2, 3, 9]), ([1, 1], [9], 0, [1, 9, 2, 3]), ([10], [9], 0, [1, 2, 3, 9]),
                 ([-10], [9], 0, [1, 2, 3, 9]), ([-1, 1], [9, 8], None, [1, 2, 9, 9, 8, 8, 3]),
                 ([-5], [9], None, [1, 2, 3, 9]), ([1, 1], [9], None, [1, 9, 9, 2, 3])]
        for indices, values, axis, expected in cases:
            self.assertEqual(tk.insert_rs(v, indices, values, axis).tolist(), [float(e) for e in expected],
                             (indices, values, axis))
        m = tk.array([[1.0, 2.0], [3.0, 4.0]])
        self.assertEqual(tk.insert_rs(m, [1], [7], axis=1).tolist(), [[1.0, 7.0, 2.0], [3.0, 7.0, 4.0]])
        self.assertEqual(tk.insert_rs(m, [1], [7, 8], axis=1).tolist(), [[1.0, 7.0, 2.0], [3.0, 8.0, 4.0]])
        self.assertEqual(tk.insert_rs(m, [1], [7, 8], axis=0).tolist(), [[1.0, 2.0], [7.0, 8.0], [3.0, 4.0]])
        self.assertEqual(tk.insert_rs(tk.transpose(m), [0], [0], axis=0).tolist(),
                         [[0.0, 0.0], [1.0, 3.0], [2.0, 4.0]])
        self.assertEqual(tk.insert_rs(m, [0], [5]).tolist(), [5.0, 1.0, 2.0, 3.0, 4.0])
        self.assertEqual(tk.insert_rs(m, [0], []).tolist(), [1.0, 2.0, 3.0, 4.0])
        self.assertEqual(tk.insert_rs(tk.zeros(0), [0, 5], [1, 2]).tolist(), [1.0, 2.0, 1.0, 2.0])
        self.assertEqual(tk.insert_rs(tk.zeros((0, 2)), [], [], axis=0).shape, (0, 2))
        self.assertEqual(tk.insert_rs(m, [], [], axis=0).tolist(), m.tolist())
        # An empty sequence of values cannot fill an inserted row, whatever the row's size:
        # refused before the result is made (a result too large to make is no other error).
        for shape, axis in [((2, 2), 0), ((0, 3), 0), ((0, 2**60 - 1), 0), ((2**31, 0), 1), ((3,), -1)]:
            with self.subTest(shape=shape, axis=axis), self.assertRaisesRegex(
                    ValueError, "^cannot insert an empty sequence of values along an axis$"):
                tk.insert_rs(tk.zeros(shape), [0], [], axis)
        # Rows of no elements need no values.
        self.assertEqual(tk.insert_rs(tk.zeros((2, 0)), [0], [], 0).shape, (3, 0))
        with self.assertRaisesRegex(ValueError, "^axis 2 out of bounds$"):
            tk.insert_rs(m, [0], [1], axis=2)
        with self.assertRaises(TypeError) as cm:
            tk.insert_rs(m, [0], "ab")
        self.assertIn("while processing 'values'", note(cm.exception))

    def test_insert_with_negative_indices_matches_a_model(self):
        # The model inserts one index at a time into a growing list, as the rule says.
        rng = random.Random(3)
        for _ in range(200):
            n = rng.randrange(0, 6)
            base = [float(i) for i in range(n)]
            indices = [rng.randrange(-9, 9) for _ in range(rng.randrange(1, 5))]
            values = [100.0 + k for k in range(rng.randrange(1, 4))]
            model, off = list(base), 0
            for x in sorted(indices):
                p = x + off + (len(model) if x < 0 else 0)
                p = len(model) if p < 0 else min(p, len(model))
                model[p:p] = values
                off += len(values)
            self.assertEqual(tk.insert_rs(tk.array(base) if n else tk.zeros(0), indices, values).tolist(), model,
                             (n, indices, values))

    def test_resize(self):
        v = tk.array([1.0, 2.0, 3.0])
        self.assertEqual(tk.resize_rs(v, [2, 4]).tolist(), [[1.0, 2.0, 3.0, 1.0], [2.0, 3.0, 1.0, 2.0]])
        self.assertEqual(tk.resize_rs(v, (2,)).tolist(), [1.0, 2.0])
        self.assertEqual(tk.resize_rs(v, []).tolist(), 1.0)
        self.assertEqual(tk.resize_rs(v, [0]).shape, (0,))
        self.assertEqual(tk.resize_rs(tk.zeros(0), [0, 3]).shape, (0, 3))
        self.assertEqual(tk.resize_rs(tk.transpose(grid(2, 2)), [5]).tolist(), [0.0, 2.0, 1.0, 3.0, 0.0])
        big = tk.resize_rs(v, [parallel_threshold() + 1])
        self.assertEqual(big.tolist()[-4:], [[1.0, 2.0, 3.0][i % 3] for i in range(big.size - 4, big.size)])
        with self.assertRaisesRegex(ValueError, "^" + INCOMPATIBLE + "$"):
            tk.resize_rs(tk.zeros(0), [2])
        with self.assertRaisesRegex(ValueError, "RangeLimited"):
            tk.resize_rs(v, [2 ** 40, 2 ** 40])
        with self.assertRaises(TypeError) as cm:
            tk.resize_rs(v, 6)
        self.assertIn("while processing 'new_shape'", note(cm.exception))
        with self.assertRaises(OverflowError):
            tk.resize_rs(v, [-1])
        self.assertEqual(tk.resize_rs(tk.array([1 + 1j]), [2]).dtype, "float64")


if __name__ == "__main__":
    unittest.main()
