import ctypes
import hashlib
import math
import struct
import threading
import unittest

import tavelkin as tk
from support import bits, same

NAN = float("nan")
INF = float("inf")


def arr(data):
    return tk.ndarray(data)


def shaped(shape):
    """An array of the given shape holding 0, 1, 2, ... (a zero-length axis through -1)."""
    n = math.prod(shape)
    if not shape:
        return arr(0.0)
    if n == 0:
        return arr([]).reshape(tuple(-1 if d == 0 else d for d in shape))
    return arr([float(i) for i in range(n)]).reshape(shape)


def while_held(a, action):
    """Runs action() while fill() holds `a` exclusively; returns the exception it raised, or None."""
    caught = []

    class Value:
        def __float__(self):
            try:
                action()
            except BaseException as e:  # InternalFault is not an Exception
                caught.append(e)
            return 0.0

    a.fill(Value())
    return caught[0] if caught else None


class PyBuffer(ctypes.Structure):
    _fields_ = [
        ("buf", ctypes.c_void_p),
        ("obj", ctypes.c_void_p),
        ("len", ctypes.c_ssize_t),
        ("itemsize", ctypes.c_ssize_t),
        ("readonly", ctypes.c_int),
        ("ndim", ctypes.c_int),
        ("format", ctypes.c_char_p),
        ("shape", ctypes.POINTER(ctypes.c_ssize_t)),
        ("strides", ctypes.POINTER(ctypes.c_ssize_t)),
        ("suboffsets", ctypes.POINTER(ctypes.c_ssize_t)),
        ("internal", ctypes.c_void_p),
    ]


_get_buffer = ctypes.pythonapi.PyObject_GetBuffer
_get_buffer.argtypes = [ctypes.py_object, ctypes.POINTER(PyBuffer), ctypes.c_int]
_get_buffer.restype = ctypes.c_int
_release_buffer = ctypes.pythonapi.PyBuffer_Release
_release_buffer.argtypes = [ctypes.POINTER(PyBuffer)]
_release_buffer.restype = None

PyBUF_WRITABLE, PyBUF_FORMAT, PyBUF_ND = 0x1, 0x4, 0x8
PyBUF_STRIDES = 0x10 | PyBUF_ND
PyBUF_C_CONTIGUOUS = 0x20 | PyBUF_STRIDES
PyBUF_F_CONTIGUOUS = 0x40 | PyBUF_STRIDES
PyBUF_ANY_CONTIGUOUS = 0x80 | PyBUF_STRIDES


def request(a, flags):
    """Asks for a buffer with the given request flags; returns what was filled in."""
    view = PyBuffer()
    _get_buffer(a, ctypes.byref(view), flags)
    try:
        return {
            "len": view.len,
            "ndim": view.ndim,
            "format": view.format,
            "shape": None if not view.shape else tuple(view.shape[i] for i in range(view.ndim)),
            "strides": None if not view.strides else tuple(view.strides[i] for i in range(view.ndim)),
            "readonly": view.readonly,
        }
    finally:
        _release_buffer(ctypes.byref(view))


class FlagsTest(unittest.TestCase):
    TEXT = ("  C_CONTIGUOUS : true\n  F_CONTIGUOUS : true\n  OWNDATA : true\n  WRITEABLE : true\n"
            "  ALIGNED : true\n  WRITEBACKIFCOPY : false\n  UPDATEIFCOPY : false")

    def test_constant_report(self):
        for a in (arr([[1, 2, 3], [4, 5, 6]]).T, arr(1.0), arr([1j])):
            f = a.flags
            self.assertEqual((f.C_CONTIGUOUS, f.F_CONTIGUOUS, f.OWNDATA, f.WRITEABLE, f.ALIGNED),
                             (True,) * 5)
            self.assertIs(f.WRITEBACKIFCOPY, False)
            self.assertIs(f.UPDATEIFCOPY, False)
            self.assertEqual(str(f), self.TEXT)
            self.assertEqual(repr(f), self.TEXT)

    def test_class(self):
        a = arr([1.0])
        self.assertIsNot(a.flags, a.flags)
        t = type(a.flags)
        self.assertEqual((t.__name__, t.__module__), ("ArrayFlags", "builtins"))
        self.assertNotIn("ArrayFlags", tk.__all__)
        with self.assertRaises(TypeError):
            t()
        with self.assertRaises(AttributeError):
            a.flags.WRITEABLE = False


class IterationTest(unittest.TestCase):
    def test_items(self):
        cases = [
            ([1, 2, 3], [((), 1.0), ((), 2.0), ((), 3.0)]),
            (5.0, [((), 5.0)]),
            ([[1, 2, 3], [4, 5, 6]], [((3,), [1.0, 2.0, 3.0]), ((3,), [4.0, 5.0, 6.0])]),
            ([[[1, 2]], [[3, 4]]], [((1, 2), [[1.0, 2.0]]), ((1, 2), [[3.0, 4.0]])]),
            ([[]], [((0,), [])]),
        ]
        for data, expect in cases:
            with self.subTest(data=data):
                self.assertEqual([(x.shape, x.tolist()) for x in arr(data)], expect)
        self.assertEqual(list(shaped((0, 3))), [])

    def test_transposed_and_complex(self):
        t = arr([[1, 2, 3], [4, 5, 6]]).T
        self.assertEqual([x.tolist() for x in t], [[1.0, 4.0], [2.0, 5.0], [3.0, 6.0]])
        items = list(arr([[1 + 2j, 3], [4, 5j]]))
        self.assertTrue(all(x.is_complex for x in items))
        self.assertEqual([x.tolist() for x in items], [[1 + 2j, 3 + 0j], [4 + 0j, 5j]])
        self.assertEqual([x.tolist() for x in arr([1j, 2])], [1j, 2 + 0j])

    def test_snapshot_and_exhaustion(self):
        a = arr([1.0, 2.0, 3.0])
        it = iter(a)
        self.assertIs(iter(it), it)
        self.assertEqual(next(it).tolist(), 1.0)
        a.fill(9.0)
        self.assertEqual([x.tolist() for x in it], [2.0, 3.0])
        for _ in range(3):
            with self.assertRaises(StopIteration):
                next(it)

    def test_shared_iterator_hands_out_each_item_once(self):
        n = 20_000
        it = iter(arr([float(i) for i in range(n)]))
        got = [[] for _ in range(4)]

        def drain(out):
            while True:
                try:
                    out.append(next(it).item())
                except RuntimeError as e:  # another thread is inside next(): try again
                    self.assertEqual(str(e), "Already borrowed")
                except StopIteration:
                    return

        threads = [threading.Thread(target=drain, args=(g,)) for g in got]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(sorted(v for g in got for v in g), [float(i) for i in range(n)])

    def test_iterator_class(self):
        t = type(iter(arr([1.0])))
        self.assertEqual((t.__name__, t.__module__, t.__doc__), ("ndarray_iter", "builtins", "ndarray 迭代器"))
        self.assertIs(tk.ndarray_iter, t)
        self.assertEqual(tk.__all__[:2], ["ndarray", "ndarray_iter"])
        with self.assertRaises(TypeError):
            t()


class BufferExportTest(unittest.TestCase):
    def test_memoryview(self):
        a = arr([[1.5, 2, 3], [4, 5, 6]])
        m = memoryview(a)
        self.assertEqual((m.format, m.itemsize, m.shape, m.strides, m.readonly, m.nbytes),
                         ("d", 8, (2, 3), (24, 8), True, 48))
        self.assertEqual(m.tolist(), a.tolist())
        self.assertEqual(bytes(m), struct.pack("<6d", 1.5, 2, 3, 4, 5, 6))
        with self.assertRaises(TypeError):
            m[0, 0] = 1.0
        z = memoryview(arr(7.0))
        self.assertEqual((z.shape, z.nbytes, z.tolist()), ((), 8, 7.0))
        self.assertEqual(memoryview(shaped((0, 2))).nbytes, 0)
        self.assertEqual(memoryview(arr([1 + 2j, 3j])).tolist(), [1.0, 0.0])

    def test_stored_order(self):
        t = arr([[1, 2, 3], [4, 5, 6]]).T
        m = memoryview(t)
        self.assertEqual((m.shape, m.strides), ((3, 2), (8, 24)))
        self.assertEqual(m.tolist(), t.tolist())
        with self.assertRaisesRegex(BufferError, "^underlying buffer is not C-contiguous$"):
            hashlib.md5(t)

    def test_request_flags(self):
        a = arr([[1, 2, 3], [4, 5, 6]])
        t = a.T
        full = request(a, PyBUF_STRIDES | PyBUF_FORMAT)
        self.assertEqual((full["len"], full["ndim"], full["format"], full["shape"], full["strides"], full["readonly"]),
                         (48, 2, b"d", (2, 3), (24, 8), 1))
        plain = request(a, 0)
        self.assertEqual((plain["format"], plain["shape"], plain["strides"]), (None, None, None))
        self.assertEqual(request(a, PyBUF_ND)["shape"], (2, 3))
        self.assertEqual(request(t, PyBUF_STRIDES)["strides"], (8, 24))
        # one long axis: a transposed column is still C-contiguous
        self.assertEqual(request(arr([[1], [2]]).T, PyBUF_C_CONTIGUOUS)["shape"], (1, 2))
        for flags in (0, PyBUF_ND, PyBUF_C_CONTIGUOUS):
            with self.subTest(flags=flags), self.assertRaisesRegex(BufferError, "not C-contiguous"):
                request(t, flags)
        # The stored order is kept: a request it cannot meet is refused.
        self.assertEqual(request(t, PyBUF_F_CONTIGUOUS)["strides"], (8, 24))
        self.assertEqual(request(t, PyBUF_ANY_CONTIGUOUS)["strides"], (8, 24))
        self.assertEqual(request(a, PyBUF_ANY_CONTIGUOUS)["strides"], (24, 8))
        with self.assertRaisesRegex(BufferError, "^underlying buffer is not Fortran contiguous$"):
            request(a, PyBUF_F_CONTIGUOUS)
        turned = arr([[[float(i * 12 + j * 4 + k) for k in range(4)] for j in range(3)] for i in range(2)]).T
        self.assertEqual(request(turned, PyBUF_ANY_CONTIGUOUS)["strides"], (8, 32, 96))
        self.assertEqual(request(arr([1.0, 2.0]), PyBUF_F_CONTIGUOUS)["shape"], (2,))
        with self.assertRaisesRegex(BufferError, "^Object is not writable$"):
            request(a, PyBUF_WRITABLE | PyBUF_STRIDES)
        with self.assertRaisesRegex(BufferError, "^View is null$"):
            _get_buffer(a, None, 0)

    def test_export_stays_valid(self):
        a = arr([1.0, 2.0, 3.0])
        m = memoryview(a)
        a.fill(4.0)
        self.assertEqual(m.tolist(), [4.0, 4.0, 4.0])
        a.put(arr([1]), arr([5.0]))
        self.assertEqual(m.tolist(), [4.0, 5.0, 4.0])
        with self.assertRaises(BufferError):
            a.resize(1000)
        self.assertEqual(a.tolist(), [4.0, 5.0, 4.0])
        del a  # the export keeps the array alive
        self.assertEqual(m.tolist(), [4.0, 5.0, 4.0])
        b = arr([1.0, 2.0])
        with memoryview(b):
            pass
        b.resize(3)  # released exports no longer hold the storage
        self.assertEqual(b.tolist(), [1.0, 2.0, 1.0])

    def test_release_and_refusals_while_held(self):
        a = arr([1.0, 2.0])
        m = memoryview(a)
        # a release never needs the array: it frees its export even while the array is held
        self.assertIsNone(while_held(a, m.release))
        a.resize(3)
        self.assertEqual(a.tolist(), [0.0, 0.0, 0.0])
        e = while_held(a, lambda: request(a, PyBUF_WRITABLE))
        self.assertEqual((type(e), str(e)), (BufferError, "Object is not writable"))
        # an export or an iteration refused by an exclusive hold is the ordinary borrow error
        for action in (lambda: memoryview(a), lambda: iter(a), lambda: a.shape):
            e = while_held(a, action)
            self.assertEqual((type(e), str(e)), (RuntimeError, "Already mutably borrowed"))
        self.assertEqual(memoryview(a).tolist(), [0.0, 0.0, 0.0])


class ArrayInterfaceTest(unittest.TestCase):
    def test_attribute(self):
        d = arr([1.5, -2.0]).__array_interface__
        self.assertEqual(list(d), ["shape", "typestr", "data", "version"])
        self.assertEqual(d, {"shape": (2,), "typestr": "<f8", "data": struct.pack("<2d", 1.5, -2.0), "version": 3})
        # logical order whatever the stored order; the real part only
        t = arr([[1, 2, 3], [4, 5, 6]]).T.__array_interface__
        self.assertEqual((t["shape"], t["data"]), ((3, 2), struct.pack("<6d", 1, 4, 2, 5, 3, 6)))
        self.assertEqual(arr([1 + 5j]).__array_interface__["data"], struct.pack("<d", 1.0))
        self.assertEqual(arr(2.0).__array_interface__["shape"], ())


class ReshapeTest(unittest.TestCase):
    def test_accepted_shapes(self):
        a = arr([1, 2, 3, 4, 5, 6])
        for shape, expect in [((2, 3), (2, 3)), ([2, 3], (2, 3)), ((3, -1), (3, 2)), (6, (6,)), (-1, (6,)),
                              ((1, 6, 1), (1, 6, 1)), ((True, 6), (1, 6))]:
            with self.subTest(shape=shape):
                r = a.reshape(shape)
                self.assertEqual(r.shape, expect)
                self.assertEqual(r.flatten().tolist(), a.tolist())
        self.assertEqual(arr([5.0]).reshape(()).shape, ())
        empty = arr([])
        self.assertEqual(empty.reshape(-1).shape, (0,))
        self.assertEqual(empty.reshape((3, -1)).shape, (3, 0))
        c = arr([1j, 2, 3, 4]).reshape((2, 2))
        self.assertEqual(c.tolist(), [[1j, 2 + 0j], [3 + 0j, 4 + 0j]])

    def test_errors(self):
        a = arr([1, 2, 3, 4, 5, 6])
        cases = [
            ((4, 2), ValueError, "cannot reshape array of size 6 into shape [4, 2]"),
            ((4, -1), ValueError, "cannot reshape array of size 6 into shape [4, -1]"),
            ((), ValueError, "cannot reshape array of size 6 into shape []"),
            ((-1, -1), ValueError, "can only specify one unknown dimension"),
            ((2, 0), ValueError, "0 is not a valid dimension size"),
            (0, ValueError, "0 is not a valid dimension size"),
            ((-3, 2), ValueError, "-3 is not a valid dimension size"),
            ((-3, -1), ValueError, "-3 is not a valid dimension size"),
            (2.0, TypeError, "Shape must be a tuple, list, or integer"),
            ("6", TypeError, "Shape must be a tuple, list, or integer"),
            (None, TypeError, "Shape must be a tuple, list, or integer"),
        ]
        for shape, exc, text in cases:
            with self.subTest(shape=shape), self.assertRaises(exc) as cm:
                a.reshape(shape)
            self.assertEqual(str(cm.exception), text)
        with self.assertRaises(TypeError) as cm:
            a.reshape((2.0, 3))  # the interpreter's own conversion error
        self.assertNotIn("Shape must", str(cm.exception))
        with self.assertRaises(OverflowError):
            a.reshape([2**70])
        with self.assertRaises(ValueError) as cm:
            a.reshape((2**32, 2**32, -1))  # the product wraps to zero
        self.assertIn("cannot reshape array of size 6", str(cm.exception))

    def test_layout(self):
        t = arr([[1, 2, 3], [4, 5, 6]]).T
        with self.assertRaisesRegex(ValueError, "^ShapeError/IncompatibleLayout: incompatible memory layout$"):
            t.reshape(6)
        self.assertEqual(t.flatten().tolist(), [1.0, 4.0, 2.0, 5.0, 3.0, 6.0])
        self.assertEqual(t.ravel().tolist(), [1.0, 4.0, 2.0, 5.0, 3.0, 6.0])


class TransposeTest(unittest.TestCase):
    def test_storage_order(self):
        x = arr([[1, 2, 3], [4, 5, 6]])
        t = x.T
        self.assertEqual(t.tolist(), [[1.0, 4.0], [2.0, 5.0], [3.0, 6.0]])
        self.assertEqual(memoryview(t).strides, (8, 24))
        tt = t.T
        self.assertEqual(memoryview(tt).strides, (24, 8))
        self.assertEqual(tt.tolist(), x.tolist())
        self.assertEqual(arr([1, 2]).T.tolist(), [1.0, 2.0])
        self.assertEqual(arr([[1j, 2]]).T.tolist(), [[1j], [2 + 0j]])
        cube = arr([[[1, 2], [3, 4]], [[5, 6], [7, 8]]]).T
        self.assertEqual(cube.tolist()[1][0], [2.0, 6.0])


class FlattenSqueezeNonzeroTest(unittest.TestCase):
    def test_flatten(self):
        self.assertEqual(arr(3.0).flatten().tolist(), [3.0])
        c = arr([[1j, 2]]).flatten()
        self.assertEqual((c.dtype, c.tolist()), ("complex128", [1j, 2 + 0j]))
        x = arr([1.0, 2.0])
        f = x.ravel()
        f.fill(0.0)
        self.assertEqual(x.tolist(), [1.0, 2.0])

    def test_squeeze(self):
        cases = [((1, 3, 1), (3,)), ((1, 1), ()), ((), ()), ((2, 0), (2, 0)), ((0,), (0,)), ((1, 0), (0,)),
                 ((0, 1, 2), (0, 2))]
        for shape, expect in cases:
            with self.subTest(shape=shape):
                a = shaped(shape)
                s = a.squeeze()
                self.assertEqual(s.shape, expect)
                self.assertEqual(s.flatten().tolist(), a.flatten().tolist())
        with self.assertRaisesRegex(ValueError, "^ShapeError/IncompatibleLayout: incompatible memory layout$"):
            arr([[1, 2, 3], [4, 5, 6]]).T.squeeze()
        self.assertEqual(arr([[1j]]).squeeze().tolist(), 1j)

    def test_nonzero(self):
        cases = [
            ([[0, 1], [2, 0]], [[0, 1], [1, 0]]),
            ([0, NAN, -0.0], [[1]]),
            (5.0, [[0]]),
            (0.0, [[]]),
            ([[0j, 1j], [2, 0]], [[1], [0]]),  # the real part decides
        ]
        for data, expect in cases:
            with self.subTest(data=data):
                self.assertEqual(arr(data).nonzero(), expect)
        self.assertEqual(shaped((2, 0)).nonzero(), [[], []])
        self.assertEqual(arr([[0, 1], [2, 0]]).T.nonzero(), [[0, 1], [1, 0]])


class TakeTest(unittest.TestCase):
    def test_flat(self):
        a = arr([10, 20, 30])
        self.assertEqual(a.take(arr([0, 2, -1, -3, 1.9, -0.5]), None).tolist(), [10.0, 30.0, 30.0, 10.0, 20.0, 10.0])
        self.assertEqual(arr([[1, 2], [3, 4]]).T.take(arr([1, 2]), None).tolist(), [3.0, 2.0])
        self.assertEqual(a.take(arr([]), None).shape, (0,))
        self.assertEqual(arr(7.0).take(arr([0, -1]), None).tolist(), [7.0, 7.0])
        self.assertEqual(a.take(a.take(arr([]), None), None).tolist(), [])

    def test_axis(self):
        a = arr([[1, 2, 3], [4, 5, 6]])
        for axis in (1, -1):
            self.assertEqual(a.take(arr([2, 0]), axis).tolist(), [[3.0, 1.0], [6.0, 4.0]])
        self.assertEqual(a.take(arr([-1, 0, -2]), 0).tolist(), [[4.0, 5.0, 6.0], [1.0, 2.0, 3.0], [1.0, 2.0, 3.0]])
        self.assertEqual(a.take(arr([[1, 0]]), axis=0).shape, (2, 3))
        self.assertEqual(arr([10, 20, 30]).take(arr([-1, 2]), 0).tolist(), [30.0, 30.0])
        self.assertEqual(shaped((2, 0)).take(arr([1]), 0).shape, (1, 0))

    def test_complex_gives_real(self):
        r = arr([1 + 1j, 2 - 1j]).take(arr([1]), None)
        self.assertEqual((r.dtype, r.tolist()), ("float64", [2.0]))

    def test_errors(self):
        a = arr([10, 20, 30])
        for idx, axis in [([3], None), ([-4], None), ([5], 0), ([-7], 0), ([INF], None), ([1e300], 0)]:
            with self.subTest(idx=idx, axis=axis):
                with self.assertRaisesRegex(IndexError, "^Index out of bounds$"):
                    a.take(arr(idx), axis)
        with self.assertRaisesRegex(IndexError, "^Index out of bounds$"):
            shaped((0, 3)).take(arr([0]), 0)  # nothing to take from
        for axis in (1, -2):
            with self.assertRaisesRegex(ValueError, "^Axis out of bounds$"):
                a.take(arr([0]), axis)
        with self.assertRaisesRegex(ValueError, "^Axis out of bounds$"):
            arr(1.0).take(arr([0]), 0)
        with self.assertRaisesRegex(TypeError, "missing 1 required positional argument: 'axis'"):
            a.take(arr([0]))
        with self.assertRaises(TypeError) as cm:
            a.take([0], None)
        self.assertEqual(cm.exception.__notes__, ["while processing 'indices'"])
        with self.assertRaises(TypeError) as cm:
            a.take(arr([0]), 0.5)
        self.assertEqual(cm.exception.__notes__, ["while processing 'axis'"])


class PutFillResizeTest(unittest.TestCase):
    def test_put(self):
        cases = [([0, 1, 2, 3], [7, 8], [7.0, 8.0, 7.0, 8.0]),
                 ([-1], [4], [0.0, 0.0, 0.0, 4.0]),
                 ([1, 1], [5, 6], [0.0, 6.0, 0.0, 0.0]),
                 ([2.7, -3.2], [1, 2], [0.0, 2.0, 1.0, 0.0]),
                 ([], [], [0.0] * 4)]
        for idx, vals, expect in cases:
            with self.subTest(idx=idx):
                a = arr([0, 0, 0, 0])
                self.assertIsNone(a.put(arr(idx), arr(vals)))
                self.assertEqual(a.tolist(), expect)
        c = arr([1j, 2j])
        c.put(arr([0]), arr([[9 + 9j]]))
        self.assertEqual(c.tolist(), [9 + 1j, 2j])

    def test_put_on_both_sides_of_the_last_level_cache(self):
        # Writes in index order (a later index to a position wins), whether the positions
        # repeat, wrap from the end or strictly increase (across the pieces of a parallel
        # write too); checked against setitem_multi, which writes index lists in order.
        c = lambda v: tk.ndarray(float(v))
        for n in (1_000_000, 5_000_000):
            k, j = tk.arange(0, n + n // 2), tk.arange(0, n)
            spread = tk.mod_(k * 7919.0, c(n)) - (tk.mod_(k, c(3)) == c(0)) * n  # repeats, some from the end
            cases = [  # (indices, values)
                (spread, k), (spread, tk.ndarray([-0.0, NAN, 2.5])), (spread, tk.ndarray([4.0])),
                (j - n, k), (tk.arange(0, n, 3), tk.ndarray([1.0, 2.0])),
                (j - (j >= c(16384)) - (j >= c(n // 2)), j),  # repeats where pieces may meet
                (tk.floor(k / 2), k), (tk.arange(0, n // 4) + 0.75, -k),
            ]
            for case, (idx, vals) in enumerate(cases):
                with self.subTest(n=n, case=case):
                    got, want = tk.zeros(n), tk.zeros(n)
                    self.assertIsNone(got.put(idx, vals))
                    values = tk.resize_rs(vals, [idx.size]) if vals.size != 1 else vals
                    tk.setitem_multi(want, (idx,), (n,), values)
                    self.assertEqual(bytes(memoryview(got)), bytes(memoryview(want)))

    def test_put_refusals_change_nothing(self):
        cases = [
            (arr([0, 0, 0, 0]), [1, 4], [5], IndexError, "^Index out of bounds$"),
            (arr([0, 0, 0, 0]), [0, -5], [5], IndexError, "^Index out of bounds$"),
            (arr([0, 0, 0, 0]), [0], [], ValueError, "value"),
            (arr([[0, 0, 0], [0, 0, 0]]).T, [0], [1], ValueError, "^put requires contiguous array$"),
        ]
        for a, idx, vals, exc, text in cases:
            with self.subTest(idx=idx, vals=vals):
                before = a.tolist()
                with self.assertRaisesRegex(exc, text):
                    a.put(arr(idx), arr(vals))
                self.assertEqual(a.tolist(), before)

    def test_self_as_argument(self):
        a = arr([0.0, 1.0])
        with self.assertRaisesRegex(RuntimeError, "^Already mutably borrowed$") as cm:
            a.put(a, arr([1.0]))
        self.assertEqual(cm.exception.__notes__, ["while processing 'indices'"])
        self.assertEqual(a.take(a, None).tolist(), [0.0, 1.0])

    def test_fill(self):
        c = arr([[1 + 1j, 2 - 2j]])
        self.assertIsNone(c.fill(2))
        self.assertEqual(c.tolist(), [[2 + 1j, 2 - 2j]])
        t = arr([[1, 2, 3], [4, 5, 6]]).T
        t.fill(True)
        self.assertEqual(t.tolist(), [[1.0, 1.0]] * 3)
        with self.assertRaises(TypeError) as cm:
            t.fill("x")
        self.assertEqual(cm.exception.__notes__, ["while processing 'value'"])

    def test_resize(self):
        cases = [([1, 2, 3], (2, 4), [[1.0, 2.0, 3.0, 1.0], [2.0, 3.0, 1.0, 2.0]]),
                 ([1, 2, 3], 2, [1.0, 2.0]),
                 ([1, 2, 3], [1], [1.0]),
                 ([1, 2, 3], (0,), []),
                 ([1, 2, 3], (), 1.0),
                 ([], (0, 3), [])]
        for data, shape, expect in cases:
            with self.subTest(shape=shape):
                a = arr(data)
                self.assertIsNone(a.resize(shape))
                self.assertEqual(a.tolist(), expect)
        t = arr([[1, 2], [3, 4]]).T
        t.resize((2, 2))
        self.assertEqual((t.tolist(), memoryview(t).strides), ([[1.0, 3.0], [2.0, 4.0]], (16, 8)))
        c = arr([1j, 2])
        c.resize(3)
        self.assertEqual((c.dtype, c.tolist()), ("float64", [0.0, 2.0, 0.0]))

    def test_resize_errors(self):
        a = arr([1.0, 2.0])
        cases = [
            (arr([]), 3, ValueError, "^ShapeError/OutOfBounds: out of bounds indexing$"),
            (a, 2.5, TypeError, "^Shape must be a tuple or integer$"),
            (a, (2**40, 2**40), ValueError, "^ShapeError/RangeLimited"),
            (a, -1, TypeError, "^Shape must be a tuple or integer$"),
            (a, (-1,), OverflowError, ""),
        ]
        for target, shape, exc, text in cases:
            with self.subTest(shape=shape):
                before = target.tolist()
                with self.assertRaisesRegex(exc, text):
                    target.resize(shape)
                self.assertEqual(target.tolist(), before)


class RepeatTest(unittest.TestCase):
    def test_values(self):
        a = arr([[1, 2], [3, 4]])
        cases = [((2,), {}, (8,), [1, 1, 2, 2, 3, 3, 4, 4]),
                 ((2, 0), {}, (4, 2), [1, 2, 3, 4, 1, 2, 3, 4]),
                 ((2,), {"axis": 1}, (2, 4), [1, 2, 1, 2, 3, 4, 3, 4]),
                 ((2,), {"axis": -1}, (2, 4), [1, 2, 1, 2, 3, 4, 3, 4]),
                 ((2,), {"axis": None}, (8,), [1, 1, 2, 2, 3, 3, 4, 4]),
                 ((0,), {}, (0,), []),
                 ((0, 1), {}, (2, 0), [])]
        for args, kw, shape, flat in cases:
            with self.subTest(args=args, kw=kw):
                r = a.repeat(*args, **kw)
                self.assertEqual((r.shape, r.flatten().tolist()), (shape, [float(v) for v in flat]))
        self.assertEqual(arr(5.0).repeat(3).tolist(), [5.0, 5.0, 5.0])
        self.assertEqual(arr([[1, 2], [3, 4]]).T.repeat(2, 0).tolist(), [[1.0, 3.0], [2.0, 4.0]] * 2)
        self.assertEqual(arr([1j]).repeat(2).dtype, "float64")
        self.assertEqual(shaped((2, 0)).repeat(2**62, 1).shape, (2, 0))

    def test_errors(self):
        a = arr([1.0, 2.0])
        with self.assertRaisesRegex(ValueError, "^ShapeError/RangeLimited"):
            a.repeat(2**63)
        with self.assertRaisesRegex(ValueError, "^ShapeError/RangeLimited"):
            a.repeat(2**63, 0)
        for axis in (1, -2):
            with self.assertRaisesRegex(ValueError, "^Axis out of bounds$"):
                a.repeat(2, axis)
        with self.assertRaisesRegex(ValueError, "^Axis out of bounds$"):
            arr(1.0).repeat(2, 0)
        with self.assertRaises(OverflowError) as cm:
            a.repeat(-1)
        self.assertEqual(cm.exception.__notes__, ["while processing 'repeats'"])


class ElementwiseTest(unittest.TestCase):
    def test_copy_conj(self):
        t = arr([[1, 2, 3], [4, 5, 6]]).T
        c = t.copy()
        self.assertEqual((c.tolist(), memoryview(c).strides), (t.tolist(), (8, 24)))
        c.fill(0.0)
        self.assertEqual(t.tolist()[0], [1.0, 4.0])
        z = arr([1 + 2j, complex(3, -0.0), 0j])
        for r in (z.conj(), z.conjugate()):
            self.assertEqual(r.tolist(), [1 - 2j, 3 + 0j, 0j])
            self.assertEqual([bits(v.imag) for v in r.tolist()], [bits(-2.0), bits(0.0), bits(-0.0)])
        self.assertEqual((arr([1.0]).conj().dtype, arr([1.0]).conj().tolist()), ("float64", [1.0]))

    def test_clip(self):
        a = arr([-1.0, 0.5, 2.0, 5.0, NAN])
        cases = [((0, 1), [0.0, 0.5, 1.0, 1.0, 0.0]),
                 ((5, 1), [1.0] * 5),
                 ((NAN, 3), [-1.0, 0.5, 2.0, 3.0, 3.0]),
                 ((0, NAN), [0.0, 0.5, 2.0, 5.0, 0.0]),
                 ((True, 2), [1.0, 1.0, 2.0, 2.0, 1.0])]
        for (lo, hi), expect in cases:
            with self.subTest(lo=lo, hi=hi):
                self.assertEqual(a.clip(lo, hi).tolist(), expect)
        both = a.clip(NAN, NAN).tolist()
        self.assertEqual(both[:4], [-1.0, 0.5, 2.0, 5.0])
        self.assertTrue(math.isnan(both[4]))
        self.assertEqual(arr([1 + 9j, 7j]).clip(a_min=0, a_max=0.5).tolist(), [0.5, 0.0])
        with self.assertRaises(TypeError) as cm:
            a.clip(None, 1)
        self.assertEqual(cm.exception.__notes__, ["while processing 'a_min'"])

    def test_round(self):
        a = arr([0.5, -0.5, -0.4, 2.5, 0.49999999999999994, NAN, -INF])
        r = a.__round__(None).tolist()
        self.assertEqual(r[:5], [1.0, -1.0, 0.0, 3.0, 0.0])
        self.assertEqual(bits(r[2]), bits(-0.0))
        self.assertTrue(math.isnan(r[5]))
        self.assertEqual(r[6], -INF)
        self.assertEqual(arr([1250.0, 1234.0, -1250.0]).__round__(-2).tolist(), [1300.0, 1200.0, -1300.0])
        self.assertEqual(arr([1.2345, 2.675]).__round__(2).tolist(), [1.23, 2.68])
        self.assertEqual(arr([1j + 1.26]).__round__(ndigits=1).tolist(), [1.3])
        # the built-in round passes no ndigits at all: plain rounding, as None
        self.assertEqual([bits(x) for x in round(a).tolist()], [bits(x) for x in r])
        self.assertEqual(round(arr([1.2345, 2.675]), 2).tolist(), [1.23, 2.68])
        self.assertEqual(tk.ndarray.__round__.__text_signature__, "($self, ndigits=None)")
        with self.assertRaisesRegex(OverflowError, "^out of range integral type conversion attempted$") as cm:
            a.__round__(2**31)
        self.assertEqual(cm.exception.__notes__, ["while processing 'ndigits'"])

    def test_round_extreme_digits(self):
        a = arr([1e300, 5.0, -5.0, 0.0, INF, NAN])
        for n in (10, 309, 400, 2**31 - 1):
            with self.subTest(ndigits=n):
                r = a.__round__(n).tolist()
                self.assertEqual(r[:5], [1e300, 5.0, -5.0, 0.0, INF])  # scaling overflows: unchanged
                self.assertTrue(math.isnan(r[5]))
        for n in (-309, -400, -(2**31)):
            with self.subTest(ndigits=n):
                r = a.__round__(n).tolist()
                self.assertEqual([bits(v) for v in r[:4]], [bits(0.0), bits(0.0), bits(-0.0), bits(0.0)])
                self.assertEqual(r[4], INF)
                self.assertTrue(math.isnan(r[5]))

    def test_astype(self):
        a = arr([2.7, -2.7, -0.7, NAN, 1e300, 2.0**53 + 2])
        for name in ("int", "INT32", "Int8", "i", "intp", "i16"):
            with self.subTest(name=name):
                r = a.astype(name).tolist()
                self.assertEqual(r[:3] + r[4:], [2.0, -2.0, -0.0, 1e300, 2.0**53 + 2])
                self.assertEqual(bits(r[2]), bits(-0.0))
                self.assertTrue(math.isnan(r[3]))
        t = arr([[1.5, 2.5], [3.5, 4.5]]).T
        self.assertEqual(memoryview(t.astype("int")).strides, (16, 8))
        self.assertEqual(memoryview(t.astype("float64")).strides, (8, 16))
        c = arr([1.0, 2.0]).astype("complex64")
        self.assertEqual((c.dtype, c.tolist()), ("complex128", [1 + 0j, 2 + 0j]))
        self.assertEqual(arr([1 + 2j]).astype("C16").tolist(), [1 + 2j])
        for name in ("float64", "f8", "bool", "", "uint8", "İnt"):
            with self.subTest(name=name):
                r = arr([1.5 + 2j]).astype(name)
                self.assertEqual((r.dtype, r.tolist()), ("float64", [1.5]))
        with self.assertRaises(TypeError) as cm:
            a.astype(3)
        self.assertEqual(cm.exception.__notes__, ["while processing 'dtype'"])

    def test_negative_and_abs(self):
        r = (-arr([1.0, -0.0, 0.0])).tolist()
        self.assertEqual([bits(v) for v in r], [bits(-1.0), bits(0.0), bits(-0.0)])
        self.assertEqual((-arr([1 + 2j])).tolist(), [-1 - 2j])
        self.assertEqual(abs(arr([-3.0, -0.0, -INF])).tolist(), [3.0, 0.0, INF])
        self.assertEqual(bits(abs(arr([-0.0])).tolist()[0]), bits(0.0))
        m = abs(arr([3 + 4j, 1e200 + 0j, 1e-200j, -3e-320 + 4e-320j, 0j, complex(INF, NAN), complex(1, NAN)]))
        self.assertEqual(m.dtype, "float64")
        v = m.tolist()
        self.assertEqual(v[:5], [5.0, 1e200, 1e-200, 5e-320, 0.0])
        self.assertEqual(v[5], INF)  # an infinite part wins over a NaN one
        self.assertTrue(math.isnan(v[6]))
        t = arr([[3 + 4j, 0], [1j, 2]]).T
        self.assertEqual(abs(t).tolist(), [[5.0, 1.0], [0.0, 2.0]])
        self.assertEqual(memoryview(-arr([[1, 2], [3, 4]]).T).strides, (8, 16))

    def test_receiver_is_unchanged(self):
        a = arr([[1.5, -2.5], [3j, 4]])
        before = a.tolist()
        for op in (lambda: a.copy(), lambda: a.conj(), lambda: a.clip(0, 1), lambda: a.__round__(None),
                   lambda: a.astype("int"), lambda: -a, lambda: abs(a), lambda: a.reshape(4), lambda: a.T,
                   lambda: a.squeeze(), lambda: a.repeat(2), lambda: a.take(arr([0]), 0)):
            op()
        self.assertEqual(a.tolist(), before)


class LargeArrayTest(unittest.TestCase):
    """Sizes that take the parallel paths give the same elements as the small ones."""

    def test_parallel_paths(self):
        n = 600_000
        src = [float(i % 1000) - 500.5 for i in range(n)]
        a = arr(src)
        self.assertEqual(a.copy().tolist(), src)
        self.assertEqual((-a).tolist(), [-v for v in src])
        self.assertEqual(abs(a).tolist(), [abs(v) for v in src])
        self.assertEqual(a.clip(-100, 100).tolist(), [min(max(v, -100), 100) for v in src])
        self.assertEqual(a.astype("int").tolist(), [float(math.trunc(v)) for v in src])
        m = a.reshape((1000, 600))
        self.assertEqual(m.T.T.tolist(), m.tolist())
        self.assertEqual(m.T.flatten().tolist()[:3], [src[0], src[600], src[1200]])
        a.fill(1.0)
        self.assertEqual(a.tolist(), [1.0] * n)


if __name__ == "__main__":
    unittest.main()
