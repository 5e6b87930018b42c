import pickle
import unittest
from array import array

import tavelkin as tk
from support import SANITIZED, run_in_threads


class ModuleTest(unittest.TestCase):
    def test_class_identity(self):
        self.assertEqual(tk.ndarray.__module__, "builtins")
        self.assertEqual(tk.ndarray.__name__, "ndarray")
        self.assertEqual(tk.ndarray.__text_signature__, "(data)")
        self.assertEqual(repr(tk.ndarray), "<class 'ndarray'>")
        self.assertEqual(tk.__all__[0], "ndarray")
        self.assertFalse(hasattr(tk, "ArrayFlags"))

    def test_not_subclassable(self):
        with self.assertRaises(TypeError):
            type("Sub", (tk.ndarray,), {})

    def test_internal_fault_is_not_exported(self):
        # The fault class is made only when a fault happens, which no valid or invalid
        # input reaches; it never joins the module's names.
        self.assertNotIn("InternalFault", tk.__all__)
        self.assertFalse(hasattr(tk, "InternalFault"))


class ConstructionTest(unittest.TestCase):
    CASES = [
        (3, (), 3.0),
        (2.5, (), 2.5),
        (True, (), 1.0),
        (2**70, (), float(2**70)),
        ([], (0,), []),
        ([[]], (1, 0), [[]]),
        ([[], []], (2, 0), [[], []]),
        ((), (0,), []),
        ((1, 2), (2,), [1.0, 2.0]),
        ([(1, 2), (3, 4)], (2, 2), [[1.0, 2.0], [3.0, 4.0]]),
        ([True, 2, 3.5], (3,), [1.0, 2.0, 3.5]),
        ([[1, 2, 3], [4, 5, 6]], (2, 3), [[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]]),
    ]

    def test_real_inputs(self):
        for data, shape, expect in self.CASES:
            with self.subTest(data=data):
                a = tk.ndarray(data)
                self.assertEqual(a.shape, shape)
                self.assertEqual(a.dtype, "float64")
                self.assertEqual(a.tolist(), expect)

    def test_complex_inputs(self):
        a = tk.ndarray(1 + 2j)
        self.assertEqual((a.dtype, a.shape, a.tolist()), ("complex128", (), 1 + 2j))
        self.assertEqual(tk.ndarray(3 + 0j).dtype, "complex128")
        b = tk.ndarray([1, 2j])
        self.assertEqual(b.tolist(), [1 + 0j, 2j])
        self.assertIsInstance(b.tolist()[0], complex)

    def test_errors(self):
        for bad in ([1, "a"], [1, None], None, "1.5", 10**400):
            with self.subTest(bad=bad), self.assertRaises(TypeError) as cm:
                tk.ndarray(bad)
            self.assertEqual(str(cm.exception), "Unsupported data type")
        for ragged in ([[1, 2], [3]], [1, [2]]):
            with self.subTest(ragged=ragged), self.assertRaises(ValueError) as cm:
                tk.ndarray(ragged)
            self.assertEqual(str(cm.exception), "All sub-arrays must have the same shape")

    def test_argument_matching(self):
        with self.assertRaises(TypeError) as cm:
            tk.ndarray()
        self.assertIn("ndarray.__new__() missing 1 required positional argument: 'data'", str(cm.exception))
        with self.assertRaises(TypeError):
            tk.ndarray(1, 2)
        with self.assertRaises(TypeError):
            tk.ndarray(x=1)
        self.assertEqual(tk.ndarray(data=[1]).tolist(), [1.0])

    def test_arrays_inside_lists(self):
        a = tk.ndarray([1, 2, 3])
        b = tk.ndarray([4, 5, 6])
        self.assertEqual(tk.ndarray([a, b]).shape, (2, 3))
        c = tk.ndarray([1j, 2, 3])
        self.assertEqual(tk.ndarray([c, b]).dtype, "complex128")

    def test_self_reference_and_bad_tolist(self):
        x = []
        x.append(x)
        with self.assertRaises((ValueError, TypeError)):
            tk.ndarray(x)

        class Loop:
            def tolist(self):
                return self

        with self.assertRaises((ValueError, TypeError)):
            tk.ndarray(Loop())

        class Broken:
            def tolist(self):
                raise KeyError("nope")

        with self.assertRaises(TypeError) as cm:
            tk.ndarray(Broken())
        self.assertEqual(str(cm.exception), "Unsupported data type")
        self.assertIsNone(cm.exception.__cause__)

    def test_a_list_changed_while_read(self):
        # An item's own conversion changes a list being read. The real readers and
        # build_array's read lists item by item: a list found shorter or longer than when its
        # read began, at any depth, gives the array no other shape but ValueError. The
        # complex-aware reader reads a list as from a snapshot taken where it starts, and
        # builds what it took.
        changed = "ShapeError/IncompatibleShape: incompatible shapes"

        class Changing(int):
            """An int whose float conversion (2.5) first applies `change` to the list `target`."""

            def __float__(self):
                self.change(self.target)
                return 2.5

        class Late:  # no float conversion: the list holding it is read again from its start
            def tolist(self):
                return 9.0

        def pop(target):
            target.pop()

        def grow(target):
            target.append(target[-1])

        def clear(target):
            target.clear()

        def changing(change, target):
            item = Changing(0)
            item.change, item.target = change, target
            return item

        def put(data, path, change, on=()):
            """data with a Changing item at the index path `path`, changing the list at the path `on`."""
            target = data
            for k in on:
                target = target[k]
            where = data
            for k in path[:-1]:
                where = where[k]
            where[path[-1]] = changing(change, target)
            return data

        def pairs():  # plain pairs are read as they come, then the rest from the snapshot
            d = [(1j, 0.5), (2.0, 1.0), None, (4.0, 5.0)]
            d[2] = (changing(pop, d), 3.0)
            return d

        def build_array(data):
            return tk.build_array(data)[0]

        cases = [
            ("flat, shortened", tk.array, lambda: put([1.0, 2.0, None, 4.0, 5.0], [2], pop), changed),
            ("flat, emptied", tk.array, lambda: put([1.0, None, 3.0, 4.0], [1], clear), changed),
            ("flat, longer", tk.array, lambda: put([1.0, 2.0, None, 4.0], [2], grow), changed),
            ("flat, at its last item", tk.array, lambda: put([1.0, None], [1], grow), changed),
            ("read again", tk.array, lambda: put([None, Late()], [0], grow), changed),
            ("rows, shortened", tk.array, lambda: put([[1.0, 2.0], [3.0, None], [5.0, 6.0]], [1, 1], pop), changed),
            ("rows, longer", tk.array, lambda: put([[1.0, 2.0], [None, 4.0], [5.0, 6.0]], [1, 0], grow), changed),
            ("a row, longer", tk.array, lambda: put([[1.0, 2.0], [None, 4.0]], [1, 0], grow, on=[1]), changed),
            ("a row of rows, shortened", tk.array,
             lambda: put([[[1.0], [None]], [[3.0], [4.0]]], [0, 1, 0], pop, on=[0]), changed),
            ("index key", lambda d: tk.ix_rs((d,)), lambda: put([[1.0], [None], [3.0]], [1, 0], pop), changed),
            ("build_array, flat", build_array, lambda: put([1, 2, None, 4, 5], [2], pop), changed),
            ("build_array, rows", build_array, lambda: put([[1, 2], [None, 4]], [1, 0], grow), changed),
            ("build_array, a row in a tuple", build_array, lambda: (put([1, None], [1], pop), [3, 4]), changed),
            ("snapshot, flat", tk.array, lambda: put([1j, 2j, None, 4j, 5j], [2], pop), [1j, 2j, 2.5, 4j, 5j]),
            ("snapshot, rows", tk.array, lambda: put([[1j, 2j], [None, 3j], [5j, 6j]], [1, 0], pop),
             [[1j, 2j], [2.5, 3j], [5j, 6j]]),
            ("snapshot after plain pairs", tk.array, pairs, [[1j, 0.5], [2, 1], [2.5, 3], [4, 5]]),
        ]
        for name, convert, make, want in cases:
            with self.subTest(name):
                if want == changed:
                    with self.assertRaises(ValueError) as cm:
                        convert(make())
                    self.assertEqual(str(cm.exception), changed)
                else:
                    self.assertEqual(convert(make()).tolist(), want)

    def test_a_list_changed_by_another_thread(self):
        # The reading thread lets another run inside an item's conversion, which drops,
        # adds and replaces rows meanwhile and now and then makes one longer for a moment:
        # each conversion gives an array of rows of ones, or reports ragged rows.
        import random
        import sys
        import threading
        import time

        class Slow:
            def __float__(self):
                time.sleep(0)
                return 1.0

        class SlowInt(int):
            def __float__(self):
                time.sleep(0)
                return 1.0

        readers = [("array", tk.array, Slow()), ("complex", lambda d: tk.ndarray([[1 + 1j, 1, 1]] + d), Slow()),
                   ("build_array", lambda d: tk.build_array(d)[0], SlowInt(1))]
        for name, convert, item in readers:
            data = [[item, 1.0, 1.0] for _ in range(200)]
            stop = False

            def change():
                r = random.Random(5)
                while not stop:
                    k = r.randrange(100)
                    if k < 45 and data:
                        data.pop()
                    elif k < 90:
                        data.append([item, 1.0, 1.0])
                    elif k < 98 and data:
                        data[r.randrange(len(data))] = [1.0, item, 1.0]
                    elif data:  # a row longer for a moment
                        row = data[r.randrange(len(data))]
                        row.append(1.0)
                        time.sleep(0)
                        row.pop()
                    time.sleep(0)

            outcomes = set()
            interval = sys.getswitchinterval()
            sys.setswitchinterval(1e-5)
            changer = threading.Thread(target=change)
            changer.start()
            try:
                for _ in range(60):
                    try:
                        a = convert(data)
                    except ValueError as e:
                        outcomes.add(str(e))
                        continue
                    self.assertEqual(a.shape[1:], (3,))
                    self.assertTrue(bool(tk.all(a.real == 1.0)))
                    outcomes.add("array")
            finally:
                stop = True
                changer.join()
                sys.setswitchinterval(interval)
            with self.subTest(reader=name):
                self.assertLessEqual(outcomes, {"array", "All sub-arrays must have the same shape",
                                                "ShapeError/IncompatibleShape: incompatible shapes"})

    def test_deep_nesting_is_refused_cleanly(self):
        deep = 1.0
        for _ in range(100000):
            deep = [deep]
        with self.assertRaises(ValueError):
            tk.ndarray(deep)


class AttributeTest(unittest.TestCase):
    def test_zero_dimensional(self):
        a = tk.ndarray(5.0)
        self.assertEqual((a.shape, a.ndim, a.size), ((), 0, 1))
        with self.assertRaises(TypeError) as cm:
            len(a)
        self.assertEqual(str(cm.exception), "len() of unsized object")
        with self.assertRaises(TypeError):
            hash(a)

    def test_empty_axis(self):
        a = tk.ndarray([[], []])
        self.assertEqual((a.shape, a.size, len(a)), ((2, 0), 0, 2))

    def test_real_and_imag(self):
        a = tk.ndarray([[1, 2], [3, 4]])
        self.assertFalse(a.is_complex)
        self.assertEqual(a.imag.tolist(), [[0.0, 0.0], [0.0, 0.0]])
        self.assertEqual(a.imag.dtype, "float64")
        self.assertEqual(a.real.tolist(), a.tolist())
        z = tk.ndarray([1 + 2j, 3 - 4j])
        self.assertTrue(z.is_complex)
        self.assertEqual((z.real.tolist(), z.imag.tolist()), ([1.0, 3.0], [2.0, -4.0]))

    def test_transpose(self):
        a = tk.ndarray([[1, 2, 3], [4, 5, 6]])
        self.assertEqual(a.T.tolist(), [[1.0, 4.0], [2.0, 5.0], [3.0, 6.0]])
        self.assertEqual(a.T.T.tolist(), a.tolist())
        z = tk.ndarray([[1j, 2], [3, 4j]])
        self.assertEqual(z.T.tolist(), [[1j, 3 + 0j], [2 + 0j, 4j]])

    def test_read_only(self):
        a = tk.ndarray([1.0])
        for name in ("shape", "ndim", "size", "dtype", "T", "real", "imag", "is_complex"):
            with self.subTest(name=name), self.assertRaises(AttributeError):
                setattr(a, name, 1)


class ItemTest(unittest.TestCase):
    def test_item(self):
        self.assertEqual(tk.ndarray([[7.0]]).item(), 7.0)
        self.assertEqual(tk.ndarray(7.0).item(3), 7.0)
        a = tk.ndarray([[1, 2, 3], [4, 5, 6]])
        self.assertEqual(a.item(1), 4.0)
        self.assertEqual(a.item(1, 2, 99), 6.0)
        self.assertEqual(tk.ndarray([1, 2, 3, 4]).item(-1), 4.0)
        self.assertEqual(tk.ndarray([1j + 5]).item(), 5.0)

    def test_item_errors(self):
        with self.assertRaises(ValueError) as cm:
            tk.ndarray([1, 2]).item()
        self.assertEqual(str(cm.exception), "item requires exactly one element array when no indices given")
        for args in ((4,), (-5,)):
            with self.assertRaises(IndexError) as cm:
                tk.ndarray([1, 2, 3, 4]).item(*args)
            self.assertEqual(str(cm.exception), "Index out of bounds")
        with self.assertRaises(IndexError):
            tk.ndarray([[], []]).item(0)
        with self.assertRaises(TypeError):
            tk.ndarray([1, 2]).item(1.0)
        with self.assertRaises(TypeError):
            tk.ndarray([1, 2]).item(i=1)


class BorrowTest(unittest.TestCase):
    def test_reads_refused_while_held_exclusively(self):
        # fill() holds the array exclusively while it converts its argument; the value's
        # __float__ runs each read against the held array.
        a = tk.ndarray([1.0, 2.0])
        reads = {
            "shape": lambda: a.shape, "ndim": lambda: a.ndim, "size": lambda: a.size,
            "dtype": lambda: a.dtype, "flags": lambda: a.flags, "T": lambda: a.T,
            "real": lambda: a.real, "imag": lambda: a.imag, "is_complex": lambda: a.is_complex,
            "len": lambda: len(a), "tolist": lambda: a.tolist(), "item": lambda: a.item(0),
        }
        seen = {}

        class Value:
            def __float__(self):
                for name, read in reads.items():
                    try:
                        read()
                    except RuntimeError as e:
                        seen[name] = str(e)
                for data in (a, [a]):  # the constructor reads a held array like any object
                    try:
                        tk.ndarray(data)
                    except TypeError as e:
                        seen.setdefault("constructor", []).append(str(e))
                return 5.0

        a.fill(Value())
        self.assertEqual(seen.pop("constructor"), ["Unsupported data type"] * 2)
        self.assertEqual(seen, {name: "Already mutably borrowed" for name in reads})
        self.assertEqual(a.tolist(), [5.0, 5.0])


    def test_matching_then_receiver_then_arguments(self):
        a = tk.ndarray([1.0, 2.0])
        seen = []

        class Value:
            def __float__(self):
                for call in (lambda: a.repeat(1, 2, 3), lambda: a.repeat("bad"), lambda: a.item("x")):
                    try:
                        call()
                    except (TypeError, RuntimeError) as e:
                        seen.append((type(e), str(e), getattr(e, "__notes__", None)))
                return 0.0

        a.fill(Value())
        self.assertEqual(seen, [
            (TypeError, "repeat() takes from 1 to 2 positional arguments but 3 were given", None),
            (RuntimeError, "Already mutably borrowed", None),
            (RuntimeError, "Already mutably borrowed", None),
        ])


class ToListTest(unittest.TestCase):
    def test_layouts_and_empty_axes(self):
        z = tk.ndarray([[1j, 2], [3, 4]])
        self.assertEqual(z.T.tolist(), [[1j, 3 + 0j], [2 + 0j, 4 + 0j]])
        for shape, expect in (((2, 0), [[], []]), ((0, 3), []), ((2, 3, 0), [[[], [], []], [[], [], []]])):
            with self.subTest(shape=shape):
                self.assertEqual(tk.zeros(shape).tolist(), expect)

    def test_bits_in_logical_order(self):
        # The interpreter's own reading of the exported buffer (strides honoured) is the
        # reference; complex numbers pair the two parts read that way.
        def flat(x):
            return [v for item in x for v in flat(item)] if isinstance(x, list) else [x]

        def doubles(values):
            return array("d", values).tobytes()

        special = tk.from_buffer_typed(bytes.fromhex("0100000000f0ff7f" "230100000000f8ff" "0000000000000080"
                                                     "000000000000f07f"), "<f8", (2, 2))
        grid = tk.reshape(tk.random.Generator(4).random(2 * 3 * 50), (2, 3, 50))
        for name, a in [("0-d", tk.array(-0.0)), ("special", special), ("special.T", special.T),
                        ("(2, 3, 50)", grid), ("transposed", grid.T), ("(4, 0)", tk.zeros((4, 0)))]:
            for part in ("real", "complex"):
                with self.subTest(name=name, part=part):
                    if part == "real":
                        got = a.tolist()
                        self.assertEqual(doubles(flat(got)), doubles(flat(memoryview(a).tolist())))
                    else:
                        z = tk.add(a, tk.multiply(tk.ndarray(1j), tk.flip(a) if a.ndim else a))
                        got = z.tolist()
                        values = flat(got)
                        self.assertTrue(all(isinstance(v, complex) for v in values))
                        self.assertEqual(doubles(v.real for v in values), doubles(flat(memoryview(z.real).tolist())))
                        self.assertEqual(doubles(v.imag for v in values), doubles(flat(memoryview(z.imag).tolist())))
                    shape = []
                    while isinstance(got, list):
                        shape.append(len(got))
                        got = got[0] if got else None
                    self.assertEqual(tuple(shape), a.shape[:len(shape)])

    def test_many_axes(self):
        # Any number of axes is valid; the conversion must not recurse per axis.
        r = tk.ndarray([5.0]).reshape((1,) * 100000).tolist()
        depth = 0
        while isinstance(r, list):
            self.assertEqual(len(r), 1)
            r, depth = r[0], depth + 1
        self.assertEqual((depth, r), (100000, 5.0))


class HugeEmptyAxisTest(unittest.TestCase):
    """An empty array may have an axis longer than any list could be, up to where its row-major
    steps in bytes no longer fit a signed 64-bit integer, whichever call makes it."""

    LONGEST = 2**60 - 1

    def setUp(self):
        self.a = tk.ndarray([])
        self.a.resize((self.LONGEST, 0))

    def test_the_longest_axis(self):
        self.assertEqual(len(self.a), self.LONGEST)
        made = [tk.from_buffer_typed(b"", "<f8", (0, self.LONGEST)),
                tk._rebuild_ndarray((0, self.LONGEST), (self.LONGEST, 1), b"", b""),
                tk.random.normal(size=(0, self.LONGEST)), pickle.loads(pickle.dumps(self.a.T))]
        for r in made:
            with self.subTest(r=r):
                self.assertEqual((r.shape, memoryview(r).strides), ((0, self.LONGEST), (8 * self.LONGEST, 8)))

    def test_every_maker_refuses_what_zeros_refuses(self):
        beyond = 2**60
        e = tk.zeros
        makers = [  # (the shape the call would make, the call)
            ((0, 2**64 - 1), lambda: tk.from_buffer_typed(b"", "<f8", (0, 2**64 - 1))),
            ((0, 2**64 - 1), lambda: tk._rebuild_ndarray((0, 2**64 - 1), (1, 1), b"", None)),
            ((beyond, 0), lambda: tk._rebuild_ndarray((beyond, 0), (1, 1), b"", b"")),
            ((0, 2**64 - 1), lambda: tk.tuple_getitem(e((0, 5)), [(0, 0, 1), (-2**63, 2**63 - 1, 1)])),
            ((0, beyond), lambda: tk.reshape(e(0), (-1, beyond))),
            ((0, beyond), lambda: tk.resize_rs(e(0), [0, beyond])),
            ((beyond, 0), lambda: tk.broadcast_to(e(0), (beyond, 0))),
            ((0, beyond), lambda: tk.tile(e((0, 1)), [1, beyond])),
            ((0, beyond), lambda: tk.concatenate([e((0, beyond // 2))] * 2, axis=1)),
            ((2**31, 2**31, 0), lambda: e((2**31, 1, 0)) + e((1, 2**31, 0))),
            ((0, beyond), lambda: tk.random.normal(size=(0, beyond))),
            ((beyond, 0), lambda: tk.random.Generator(1).integers(0, 3, size=(beyond, 0))),
        ]
        for shape, make in makers:
            with self.subTest(shape=shape):
                with self.assertRaisesRegex(ValueError, "^ShapeError/"):
                    e(shape)
                with self.assertRaisesRegex(ValueError, "^ShapeError/"):
                    make()
        with self.assertRaisesRegex(ValueError, "^ShapeError/"):
            self.a.resize((beyond, 0))
        self.assertEqual(self.a.shape, (self.LONGEST, 0))

    def test_item_bounds_in_full_range(self):
        for index in (-2**63, -1, 0, 2**63 - 1):
            with self.subTest(index=index), self.assertRaises(IndexError) as cm:
                self.a.item(index)
            self.assertEqual(str(cm.exception), "Index out of bounds")

    @unittest.skipIf(SANITIZED, "the sanitizer's allocator aborts where the system's refuses a list that long")
    def test_conversions_report_memory_error(self):
        for convert in (self.a.tolist, lambda: list(self.a)):
            with self.assertRaises(MemoryError):
                convert()


class ArgumentMatchingTest(unittest.TestCase):
    def test_keyword_name_that_is_not_utf8(self):
        with self.assertRaises(TypeError) as cm:
            tk.ndarray([1.0]).reshape(**{"\udcff": 1})
        self.assertEqual(str(cm.exception), "reshape() got an unexpected keyword argument '\udcff'")


class ThreadTest(unittest.TestCase):
    def test_concurrent_reads(self):
        a = tk.ndarray([[float(i) for i in range(100)] for _ in range(100)])

        def work():
            for _ in range(200):
                assert a.shape == (100, 100)
                assert len(a.tolist()) == 100

        errors = run_in_threads(work)
        self.assertEqual(errors, [])


class BoolArgumentTest(unittest.TestCase):
    def test_foreign_bool_scalar_counts_by_truth(self):
        # Stands in for the foreign package's boolean scalar: recognised by module and type name.
        fake = type("bool_", (), {"__module__": "numpy", "__bool__": lambda self: False})
        self.assertEqual(tk.linspace(0, 1, 2, fake()).tolist(), [0.0, 0.5])
        other = type("bool_", (), {"__module__": "elsewhere", "__bool__": lambda self: False})
        for bad in (other(), 1, 0, None):
            with self.subTest(bad=bad), self.assertRaises(TypeError) as cm:
                tk.linspace(0, 1, 2, bad)
            self.assertEqual(cm.exception.__notes__, ["while processing 'endpoint'"])


if __name__ == "__main__":
    unittest.main()
