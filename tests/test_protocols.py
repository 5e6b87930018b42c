"""Python's protocols on arrays: iteration, truth, number conversion, membership, copying
and pickling, and the arithmetic and creation results at the ends of the float range."""
import copy
import math
import pickle
import struct
import unittest

import tavelkin as tk
from support import parallel_threshold, same

INF, NAN = math.inf, math.nan


class IterationTest(unittest.TestCase):
    def test_items_come_from_a_snapshot(self):
        a = tk.ndarray([[1.0, 2.0], [3.0, 4.0]])
        it = iter(a)
        a.fill(9.0)  # taken after iteration started: not seen
        self.assertEqual([x.tolist() for x in it], [[1.0, 2.0], [3.0, 4.0]])
        self.assertEqual([x.tolist() for x in tk.ndarray([1.5, -2.0])], [1.5, -2.0])
        self.assertEqual([x.shape for x in tk.ndarray([1.5, -2.0])], [(), ()])
        self.assertEqual([x.tolist() for x in tk.ndarray([[1 + 2j], [3j]])], [[1 + 2j], [3j]])
        self.assertEqual([x.tolist() for x in tk.ndarray(7.0)], [7.0])
        t = tk.ndarray([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]]).T
        self.assertEqual([x.tolist() for x in t], [[1.0, 4.0], [2.0, 5.0], [3.0, 6.0]])
        it = iter(tk.ndarray([1.0]))
        self.assertEqual(next(it).tolist(), 1.0)
        self.assertRaises(StopIteration, next, it)

    def test_large_iteration_is_lazy(self):
        a = tk.zeros(10_000_000)
        self.assertEqual(next(iter(a)).tolist(), 0.0)


class TruthAndConversionTest(unittest.TestCase):
    def test_truth(self):
        cases = [(5.0, True), (0.0, False), (-0.0, False), (NAN, True), ([0.0], False), ([[2.0]], True),
                 ([], False), (0j, False), (1j, True)]
        for data, want in cases:
            with self.subTest(data=data):
                self.assertIs(bool(tk.ndarray(data)), want)
        for data in ([1.0, 0.0], [[1.0], [1.0]]):
            with self.subTest(data=data), self.assertRaises(ValueError) as cm:
                bool(tk.ndarray(data))
            self.assertEqual(str(cm.exception), "The truth value of an array with more than one element is ambiguous")

    def test_membership_and_max_follow_truth(self):
        self.assertIn(3.0, tk.ndarray([1.0, 3.0]))
        self.assertNotIn(2.0, tk.ndarray([1.0, 3.0]))
        with self.assertRaises(ValueError):
            100.0 in tk.ndarray([[1.0, 2.0], [3.0, 4.0]])

    def test_float_and_int_refused(self):
        for value in (1.5797115233588393e-153, 7.488232652446606e-67, 5.0, [5.0]):
            for convert in (float, int):
                with self.subTest(value=value, convert=convert), self.assertRaises(TypeError):
                    convert(tk.ndarray(value))

    def test_interrupts_are_not_swallowed(self):
        class Raising:
            def __init__(self, exc):
                self.exc = exc

            def __float__(self):
                raise self.exc

        for exc in (KeyboardInterrupt, SystemExit, MemoryError):
            for attempt in (lambda e: tk.ndarray([Raising(e())]), lambda e: tk.ndarray([1.0]) + Raising(e())):
                with self.subTest(exc=exc), self.assertRaises(exc):
                    attempt(exc)
        with self.assertRaises(TypeError):  # an ordinary failure is still a failed attempt
            tk.ndarray([Raising(ValueError())])


def fingerprint(a):
    """Everything a round trip must keep: type, shape, memory order and every bit of both parts."""
    imag = memoryview(a.imag) if a.dtype == "complex128" else None
    imag = None if imag is None else (imag.strides, imag.tobytes())
    return type(a), a.dtype, a.shape, memoryview(a).strides, memoryview(a).tobytes(), imag


class CopyAndPickleTest(unittest.TestCase):
    @staticmethod
    def fixtures():
        odd = [NAN, -0.0, INF, -INF, 5e-324, 1.7976931348623157e308, -2.5, 1 / 3]
        grid = tk.ndarray([odd[i:] + odd[:i] for i in range(6)])
        cube = tk.ndarray([[[float(i * 4 + j * 2 + k) for k in range(2)] for j in range(2)] for i in range(3)])
        large = tk.linspace(-1.0, 1.0, 3 * parallel_threshold() + 1).reshape((-1, 1))
        return [
            ("row-major", grid), ("column-major", grid.T), ("complex", tk.ndarray([[1 + 2j, NAN], [-0.0j, 3]])),
            ("complex column-major", tk.ndarray([[complex(x, -x) for x in row] for row in grid.tolist()]).T),
            ("0-d", tk.ndarray(-0.0)), ("0-d complex", tk.ndarray(2j)), ("empty", tk.zeros((2, 0, 3))),
            ("axes permuted", tk.swapaxes(cube, 0, 1)), ("large", large), ("large column-major", large.T),
        ]

    def test_round_trips_are_bit_identical(self):
        def out_of_band(a):
            buffers = []
            data = pickle.dumps(a, protocol=5, buffer_callback=buffers.append)
            return pickle.loads(data, buffers=buffers)

        trips = [("copy", copy.copy), ("deepcopy", copy.deepcopy), ("out of band", out_of_band)]
        trips += [(f"protocol {p}", lambda a, p=p: pickle.loads(pickle.dumps(a, protocol=p)))
                  for p in range(pickle.HIGHEST_PROTOCOL + 1)]
        for name, a in self.fixtures():
            want = fingerprint(a)
            for trip, f in trips:
                with self.subTest(name, trip=trip):
                    b = f(a)
                    self.assertIsNot(b, a)
                    self.assertEqual(fingerprint(b), want)
                    b.fill(7.0)  # a new array: the original keeps its elements
                    self.assertEqual(fingerprint(a), want)

    def test_deepcopy_keeps_sharing_and_module_names(self):
        a = tk.ndarray([1.0, 2.0])
        pair = copy.deepcopy([a, a])
        self.assertIs(pair[0], pair[1])
        self.assertIn(b"_rebuild_ndarray", pickle.dumps(a))
        self.assertNotIn("_rebuild_ndarray", tk.__all__)

    def test_rebuilding_refuses_data_that_does_not_fit(self):
        eight = bytes(32)
        for shape, strides, real, imag in [
            ((2, 2), (2, 1), bytes(24), None),  # too few bytes
            ((2, 2), (2, 1), eight, bytes(40)),  # the parts differ in length
            ((2, 2), (1, 1), eight, None),  # steps that overlap
            ((2, 2), (3, 1), eight, None),  # steps that leave holes
            ((2, 2), (2**62, 1), eight, None),
            ((2, 2), (2,), eight, None),  # one step short
        ]:
            with self.subTest(strides=strides, real=len(real)):
                with self.assertRaisesRegex(ValueError, "^array data does not match its shape and strides$"):
                    tk._rebuild_ndarray(shape, strides, real, imag)
        # backward steps place the block's elements from the far end
        r = tk._rebuild_ndarray((2, 2), (-2, -1), struct.pack("<4d", 1, 2, 3, 4), None)
        self.assertEqual(r.tolist(), [[4.0, 3.0], [2.0, 1.0]])


class RangeEndsTest(unittest.TestCase):
    def test_complex_division(self):
        cases = [
            (1e308 + 0j, 2.0, 5e307 + 0j),
            (1e300 + 1e300j, 1e10 + 1e10j, 1e290 + 0j),
            (1 + 2j, complex(INF, 0), 0j),
            (1 + 2j, complex(0, -INF), complex(-0.0, 0.0)),
            (1 + 1j, 2 + 0j, 0.5 + 0.5j),
        ]
        for a, b, want in cases:
            with self.subTest(a=a, b=b):
                got = (tk.ndarray([a]) / b).tolist()[0]
                self.assertTrue(same(got, want), got)
        got = (tk.ndarray([3e307 + 4e307j]) / (3 + 4j)).tolist()[0]
        self.assertAlmostEqual(got.real / 1e307, 1.0, places=14)
        got = (tk.ndarray([1e-310 + 0j]) / (1e-10 + 0j)).tolist()[0]
        self.assertEqual(got.real, 1e-310 / 1e-10)  # exact to the subnormal input

    def test_magnitude_with_an_infinite_part(self):
        self.assertEqual(abs(tk.ndarray([complex(NAN, -INF)])).tolist(), [INF])

    def test_spans_beyond_the_float_range(self):
        self.assertEqual(tk.linspace(-1e308, 1e308, 5).tolist(), [-1e308, -5e307, 0.0, 5e307, 1e308])
        self.assertEqual(tk.linspace(-1e308, 1e308, 4, False).tolist(), [-1e308, -5e307, 0.0, 5e307])
        self.assertEqual(tk.arange(-1e308, 1e308, 5e307).tolist(), [-1e308, -5e307, 0.0, 5e307])
        self.assertEqual(tk.linspace(0.0, 1.0, 5).tolist(), [0.0, 0.25, 0.5, 0.75, 1.0])


if __name__ == "__main__":
    unittest.main()
