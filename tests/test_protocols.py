"""Python's protocols on arrays: iteration, truth, number conversion, membership, and the
arithmetic and creation results at the ends of the float range."""
import math
import unittest

import tavelkin as tk
from support import same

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
