"""A real 0-d array is a compact object: its element inside the object, one small
allocation, made directly by iteration, reductions and indexing. Every entry takes it
as it takes any other array, and writes reach it and the buffers it exported."""
import copy
import ctypes
import os
import pickle
import sys
import tempfile
import unittest

import tavelkin as tk

# The interpreter's object header and 16 bytes: 32 on the standard build, a float's size.
COMPACT_SIZE = object.__basicsize__ + 16


def compact(v=2.5):
    return tk.ndarray(v)


def general(v=2.5):
    """A real 0-d array in the general form: a resize gives it storage of its own."""
    g = tk.ndarray(v)
    g.resize(())
    return g


def outcome(call):
    """What a call gives, in a form that compares: the value of an array result, the
    type and text of an exception."""
    try:
        r = call()
    except Exception as e:
        return ("error", type(e).__name__, str(e))
    if isinstance(r, tk.ndarray):
        return ("array", r.shape, r.is_complex, r.tolist(), repr(r))
    if isinstance(r, (tuple, list)):
        return ("items", [outcome(lambda x=x: x) for x in r])
    return ("value", repr(r))


def save_and_load(x):
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "x.npy")
        tk.save_npy(path, x)
        return tk.load_npy(path)


# One or two entries of each group, each taking the 0-d array as `x`.
ENTRIES = [
    ("add", lambda x: tk.add(x, x)),
    ("operators", lambda x: (x + 1, 1 - x, x * tk.ndarray([1.0, 2.0]), x ** 2, -x, abs(x), x / x)),
    ("complex operand", lambda x: x + 1j),
    ("comparison", lambda x: (x == x, x < tk.ndarray([1.0, 3.0]), tk.maximum(x, x), tk.isclose(x, x))),
    ("logic", lambda x: (tk.logical_and(x, x), tk.isnan(x), tk.allclose(x, x), tk.array_equal(x, x))),
    ("element maps", lambda x: (tk.sqrt(x), tk.sin(x), tk.exp(x + 1j), tk.clip(x, 0.0, 1.0), tk.frexp(x))),
    ("two-operand maths", lambda x: (tk.arctan2(x, x), tk.hypot(x, x), tk.mod_(x, x), tk.gcd(x, x))),
    ("bitwise", lambda x: (tk.bitwise_and(x, x), tk.left_shift(x, x), tk.invert(x))),
    ("reductions", lambda x: (tk.sum(x), x.sum(), x.mean(), x.std(), x.min(), x.max(), x.argmin(), x.prod())),
    ("cumulative", lambda x: (x.cumsum(), x.cumprod())),
    ("statistics", lambda x: (tk.median(x), tk.percentile(x, 50.0), tk.average(x), tk.histogram(x, 2))),
    ("sorting", lambda x: (tk.sort(x), x.argsort(), tk.searchsorted(tk.ndarray([1.0, 3.0]), x))),
    ("sets", lambda x: (tk.unique(x), tk.isin(x, tk.ndarray([2.5])), tk.union1d(x, x))),
    ("shape", lambda x: (x.reshape((1,)), x.flatten(), x.squeeze(), x.T, x.astype("int"), x.repeat(2))),
    ("joins", lambda x: (tk.stack([x, x]), tk.expand_dims(x, 0), tk.broadcast_to(x, (3,)), tk.tile(x, 2))),
    ("concatenate", lambda x: tk.concatenate([x, x])),
    ("indexing", lambda x: (x[0], x[()], tk.getitem_multi(x, (), ()), x.item(), x.tolist())),
    ("searching", lambda x: (tk.where(x, x, x), tk.nonzero(x), tk.count_nonzero(x), tk.flatnonzero(x))),
    ("linear algebra", lambda x: (tk.dot(x, x), tk.matmul(x, x), tk.vdot(x, x), tk.linalg.norm(x))),
    ("polynomials", lambda x: (tk.polyval_rs(tk.ndarray([1.0, 2.0]), x), tk.polyadd(x, x))),
    ("fft", lambda x: tk.py_fft_ndarray(x)),
    ("creation", lambda x: (tk.zeros_like(x), tk.full_like(x, 3.0), tk.array(x), tk.meshgrid(x))),
    ("random", lambda x: (tk.random.permutation(x), tk.random.shuffle(x))),
    ("files", save_and_load),
    ("text", lambda x: (repr(x), str(x), str(x + 1j))),
    ("interchange", lambda x: (x.__array_interface__, tk.array_interface(x, "<f8"), memoryview(x).tolist())),
    ("truth and length", lambda x: (bool(x), len(x))),
    ("conversion refused", lambda x: float(x)),
    ("hashing refused", lambda x: hash(x)),
    ("attributes", lambda x: (x.shape, x.ndim, x.size, x.dtype, x.real, x.imag, x.flags.C_CONTIGUOUS)),
]


class CompactObjectTest(unittest.TestCase):
    def test_fixtures_are_the_two_forms(self):
        self.assertEqual(sys.getsizeof(compact()), COMPACT_SIZE)
        self.assertGreater(sys.getsizeof(general()), COMPACT_SIZE)
        self.assertEqual((general().shape, general().item()), ((), 2.5))

    def test_every_entry_takes_the_compact_form_as_the_general_one(self):
        for name, entry in ENTRIES:
            with self.subTest(name):
                self.assertEqual(outcome(lambda: entry(compact())), outcome(lambda: entry(general())))
        self.assertEqual(tk.add(compact(), compact()).item(), 5.0)

    def test_iteration_reductions_and_indexing_make_compact_objects(self):
        v = tk.ndarray([1.0, 2.0, 4.0])
        m = tk.ndarray([[1.0, 2.0], [3.0, 4.0]])
        made = [
            ("item of a vector", lambda: list(v)[2], 4.0),
            ("item of a 0-d array", lambda: next(iter(compact(3.0))), 3.0),
            ("sum method", lambda: v.sum(), 7.0),
            ("module sum", lambda: tk.sum(v), 7.0),
            ("max", lambda: v.max(), 4.0),
            ("mean", lambda: m.mean(), 2.5),
            ("median", lambda: tk.median(v), 2.0),
            ("scalar index", lambda: tk.getitem_multi(m, (1, 0), (2, 2)), 3.0),
            ("constructor", lambda: tk.ndarray(1.5), 1.5),
            ("arithmetic", lambda: compact(1.0) + 1, 2.0),
        ]
        for name, make, value in made:
            with self.subTest(name):
                r = make()
                self.assertEqual((r.shape, r.is_complex, r.item()), ((), False, value))
                self.assertEqual(sys.getsizeof(r), COMPACT_SIZE)

    def test_other_arrays_report_their_record(self):
        for r in (tk.ndarray([1.0]), tk.ndarray(1 + 2j), list(tk.ndarray([1j]))[0], list(tk.ndarray([[1.0]]))[0]):
            self.assertGreater(sys.getsizeof(r), COMPACT_SIZE)

    def test_items_allocate_nothing_beside_themselves(self):
        try:
            libc = ctypes.CDLL(None)

            class MallInfo2(ctypes.Structure):
                _fields_ = [(n, ctypes.c_size_t) for n in
                            ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks",
                             "uordblks", "fordblks", "keepcost")]
            libc.mallinfo2.restype = MallInfo2
        except (OSError, AttributeError):
            self.skipTest("no mallinfo2")
        n = 100_000
        it = iter(tk.ndarray([float(i) for i in range(n)]))
        kept = [None] * n
        before = libc.mallinfo2()
        for i, x in enumerate(it):
            kept[i] = x
        after = libc.mallinfo2()
        grown = (after.uordblks + after.hblkhd) - (before.uordblks + before.hblkhd)
        self.assertLess(grown, n * 8, "each item took a block of the C heap")
        self.assertEqual(kept[-1].item(), n - 1.0)


class WritesTest(unittest.TestCase):
    def test_writes_reach_the_element_and_keep_the_compact_form(self):
        writes = [
            ("fill", lambda x: x.fill(7.0), 7.0),
            ("setitem_multi", lambda x: tk.setitem_multi(x, (), (), 4.0), 4.0),
            ("setitem_multi of itself", lambda x: tk.setitem_multi(x, (), (), x), 2.5),
            ("put", lambda x: x.put(tk.ndarray([0.0]), tk.ndarray([5.0])), 5.0),
        ]
        for name, write, value in writes:
            with self.subTest(name):
                x = compact()
                seen = memoryview(x)
                write(x)
                self.assertEqual((x.item(), seen.tolist()), (value, value))
                seen.release()
                self.assertEqual(sys.getsizeof(x), COMPACT_SIZE)

    def test_changes_of_form_and_refusals(self):
        for name, write in [
            ("resize", lambda x: x.resize((3,))),
            ("complex value", lambda x: tk.setitem_multi(x, (), (), 1 + 2j)),
            ("item assignment", lambda x: x.__setitem__(0, 1.0)),
            ("slice assignment", lambda x: x.__setitem_slice__(slice(0, 1), 1.0)),
        ]:
            with self.subTest(name):
                c, g = compact(), general()
                self.assertEqual(outcome(lambda: write(c)), outcome(lambda: write(g)))
                self.assertEqual(outcome(lambda: c), outcome(lambda: g))
        x = compact()
        x.resize((2,))
        self.assertEqual(x.tolist(), [2.5, 2.5])
        self.assertGreater(sys.getsizeof(x), COMPACT_SIZE)

    def test_resize_refused_while_exported(self):
        x = compact()
        with memoryview(x) as seen:
            with self.assertRaises(BufferError):
                x.resize((2,))
            self.assertEqual((x.shape, seen.tolist()), ((), 2.5))
        self.assertEqual(sys.getsizeof(x), COMPACT_SIZE)


class ProtocolsTest(unittest.TestCase):
    def test_buffer_export(self):
        x = compact()
        with memoryview(x) as m:
            self.assertEqual((m.shape, m.strides, m.format, m.readonly, m.nbytes), ((), (), "d", True, 8))
            self.assertEqual(m.tolist(), 2.5)
            self.assertTrue(m.c_contiguous and m.f_contiguous)

    def test_pickling_and_copies(self):
        x = compact()
        for protocol in range(2, pickle.HIGHEST_PROTOCOL + 1):
            with self.subTest(protocol=protocol):
                r = pickle.loads(pickle.dumps(x, protocol=protocol))
                self.assertEqual((r.shape, r.item(), sys.getsizeof(r)), ((), 2.5, COMPACT_SIZE))
        buffers = []
        data = pickle.dumps(x, protocol=5, buffer_callback=buffers.append)
        self.assertEqual(len(buffers), 1)
        self.assertEqual(pickle.loads(data, buffers=buffers).item(), 2.5)
        for r in (copy.copy(x), copy.deepcopy(x), x.copy()):
            self.assertIsNot(r, x)
            self.assertEqual((r.item(), sys.getsizeof(r)), (2.5, COMPACT_SIZE))


if __name__ == "__main__":
    unittest.main()
