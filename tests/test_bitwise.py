import math
import unittest

import tavelkin as tk
from support import SameTestCase, check_both_sides_of_the_threshold, parallel_threshold

INF = math.inf
NAN = math.nan
THRESHOLD = parallel_threshold()
TOP = 2.0 ** 63


def to_int(v):
    """A float as a signed 64-bit integer: truncated, saturated, NaN as 0."""
    if math.isnan(v):
        return 0
    if v >= 2 ** 63:
        return 2 ** 63 - 1
    if v < -(2 ** 63):
        return -(2 ** 63)
    return int(v)


def wrap(n):
    n &= 2 ** 64 - 1
    return n - 2 ** 64 if n >= 2 ** 63 else n


REFERENCE = {
    "bitwise_and": lambda a, b: float(to_int(a) & to_int(b)),
    "bitwise_or": lambda a, b: float(to_int(a) | to_int(b)),
    "bitwise_xor": lambda a, b: float(to_int(a) ^ to_int(b)),
    "left_shift": lambda a, b: float(wrap(to_int(a) << (to_int(b) & 63))),
    "right_shift": lambda a, b: float(to_int(a) >> (to_int(b) & 63)),
}
VALUES = [NAN, -INF, -1e19, -TOP, -8.0, -5.0, -2.9, -1.0, -0.5, -0.0, 0.0, 1.0, 1.9, 2.7, 12.0, 62.0,
          63.0, 64.0, 65.0, 2.0 ** 53, 2.0 ** 60, 9223372036854774784.0, TOP, 1e19, INF]
PAIRS = [(a, b) for a in VALUES for b in VALUES]


BitwiseTestCase = SameTestCase


class TwoOperandTest(BitwiseTestCase):
    CASES = [
        ("bitwise_and", 12.0, 10.0, 8.0), ("bitwise_or", 12.0, 10.0, 14.0), ("bitwise_xor", 12.0, 10.0, 6.0),
        ("bitwise_or", 2.7, 0.0, 2.0), ("bitwise_or", -2.7, 0.0, -2.0), ("bitwise_and", NAN, 7.0, 0.0),
        ("bitwise_or", NAN, 7.9, 7.0), ("bitwise_or", 2.0 ** 53, 1.0, 2.0 ** 53), ("bitwise_or", 2.0 ** 60, 1.0, 2.0 ** 60),
        ("bitwise_and", INF, -1.0, TOP), ("bitwise_or", -INF, 0.0, -TOP), ("bitwise_xor", 5.9, -1.0, -6.0),
        ("bitwise_xor", -0.0, -1.0, -1.0),
        ("left_shift", 1.0, 63.0, -TOP), ("left_shift", 3.0, 62.0, -(2.0 ** 62)), ("left_shift", 5.0, 64.0, 5.0),
        ("left_shift", 1.0, -1.0, -TOP), ("left_shift", 1.0, NAN, 1.0), ("left_shift", 1.9, 2.9, 4.0),
        ("left_shift", 1.0, 65.0, 2.0), ("left_shift", 1.0, 1e19, -TOP), ("left_shift", 1.0, -1e19, 1.0),
        ("left_shift", 1.0, INF, -TOP), ("left_shift", 1.0, -INF, 1.0),
        ("right_shift", -5.0, 1.0, -3.0), ("right_shift", -1.0, 63.0, -1.0), ("right_shift", 5.0, 1.0, 2.0),
        ("right_shift", INF, 62.0, 1.0), ("right_shift", 8.0, -1.0, 0.0), ("right_shift", -8.0, 64.0, -8.0),
        ("right_shift", -8.0, -1.0, -1.0), ("right_shift", -0.5, 63.0, 0.0),
    ]

    def test_cases(self):
        for name, a, b, want in self.CASES:
            with self.subTest(op=name, a=a, b=b):
                self.assertSame(getattr(tk, name)(tk.ndarray([a]), tk.ndarray([b])).tolist(), [want])

    def test_every_path_gives_the_reference_values(self):
        xs, ys = [a for a, _ in PAIRS], [b for _, b in PAIRS]
        col, row = tk.ndarray([[v] for v in VALUES]), tk.ndarray(VALUES)
        for name, ref in REFERENCE.items():
            f = getattr(tk, name)
            with self.subTest(op=name):
                self.assertSame(f(tk.ndarray(xs), tk.ndarray(ys)).tolist(), [ref(a, b) for a, b in PAIRS])
                self.assertSame(f(col, row).tolist(), [[ref(a, b) for b in VALUES] for a in VALUES])
                self.assertSame(f(row, col).tolist(), [[ref(a, b) for a in VALUES] for b in VALUES])
                for v in VALUES:
                    self.assertSame(f(tk.ndarray(v), row).tolist(), [ref(v, b) for b in VALUES])
                    self.assertSame(f(row, tk.ndarray(v)).tolist(), [ref(a, v) for a in VALUES])
                    self.assertSame(f(tk.ndarray(v), tk.ndarray([1.0])).tolist(), [ref(v, 1.0)])

    def test_both_sides_of_the_threshold(self):
        for name, ref in REFERENCE.items():
            with self.subTest(op=name):
                check_both_sides_of_the_threshold(self, getattr(tk, name), ref, PAIRS, (NAN, -1.0, 65.0))

    def test_shapes_and_layout(self):
        x = tk.ndarray([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])
        self.assertEqual(tk.left_shift(tk.ndarray([[1.0], [2.0]]), tk.ndarray([1.0, 2.0, 3.0])).tolist(),
                         [[2.0, 4.0, 8.0], [4.0, 8.0, 16.0]])
        self.assertEqual(tk.left_shift(tk.ndarray([1.0, 2.0, 3.0]), tk.ndarray([[1.0], [2.0]])).tolist(),
                         [[2.0, 4.0, 6.0], [4.0, 8.0, 12.0]])
        self.assertEqual(tk.bitwise_xor(tk.ndarray(5.0), tk.ndarray(3.0)).shape, ())
        self.assertEqual(tk.bitwise_and(tk.ndarray([[]] * 2), tk.ndarray([])).shape, (2, 0))
        self.assertEqual(tk.left_shift(tk.ndarray(2.0), tk.ndarray([3.0])).tolist(), [16.0])
        self.assertEqual(tk.left_shift(tk.ndarray([3.0]), tk.ndarray(2.0)).tolist(), [12.0])
        for n in (3, 600):
            m = tk.ndarray([[float(i * n + j) for j in range(n + 1)] for i in range(n)])
            col = (8, 8 * (n + 1))
            with self.subTest(n=n):
                self.assertEqual(memoryview(tk.bitwise_or(m.T, m.T)).strides, col)
                self.assertEqual(memoryview(tk.bitwise_or(m.T, tk.ndarray(m.T.tolist()))).strides, (8 * n, 8))
                self.assertEqual(memoryview(tk.right_shift(m.T, tk.ndarray(1.0))).strides, col)
                self.assertEqual(tk.right_shift(m.T, tk.ndarray(1.0)).tolist(),
                                 [[float(int(v) >> 1) for v in r] for r in m.T.tolist()])
        with self.assertRaises(ValueError) as cm:
            tk.bitwise_or(x, tk.ndarray([1.0, 2.0, 3.0, 4.0]))
        self.assertEqual(str(cm.exception), "Incompatible shapes for broadcasting: [2, 3] and [4]")

    def test_real_parts(self):
        z = tk.ndarray([3 + 4j, 5 - 1j])
        r = tk.bitwise_or(z, z)
        self.assertEqual((r.dtype, r.tolist()), ("float64", [3.0, 5.0]))


class OneOperandTest(BitwiseTestCase):
    def test_values(self):
        self.assertSame(tk.bitwise_not(tk.ndarray([5.0, -1.0, 0.5, -0.5, NAN, INF, -INF])).tolist(),
                        [-6.0, 0.0, -1.0, -1.0, -1.0, -TOP, TOP])
        self.assertSame(tk.invert(tk.ndarray([0.0, -0.0, 1.0, -2.5, NAN, INF])).tolist(),
                        [1.0, 1.0, 0.0, 0.0, 0.0, 0.0])
        self.assertEqual(tk.invert(tk.ndarray([1j])).tolist(), [1.0])
        self.assertEqual(tk.invert(tk.ndarray([1j])).dtype, "float64")

    def test_shapes_and_layout(self):
        m = tk.ndarray([[1.0, 2.0, 0.0], [4.0, -5.0, 6.0]])
        for f in (tk.bitwise_not, tk.invert):
            with self.subTest(f=f.__name__):
                self.assertEqual(f(tk.ndarray(3.0)).shape, ())
                self.assertEqual(f(tk.ndarray([[]] * 2)).shape, (2, 0))
                r = f(m.T)
                self.assertEqual(memoryview(r).strides, (8, 24))
                self.assertEqual(r.tolist(), f(tk.ndarray(m.T.tolist())).tolist())
        big = tk.ndarray([float(i % 5) for i in range(THRESHOLD)])
        self.assertEqual(tk.bitwise_not(big).tolist(), [float(~(i % 5)) for i in range(THRESHOLD)])


class BinaryReprTest(unittest.TestCase):
    CASES = [
        (5, None, "101"), (0, None, "0"), (1, None, "1"), (5, 8, "00000101"), (5, 2, "101"), (5, 0, "101"),
        (-5, None, "011"), (-4, None, "100"), (-1, None, "1"), (-(2 ** 63), None, "1" + "0" * 63),
        (-5, 8, "11111011"), (-1, 63, "1" * 63), (-1, 64, "1" * 64), (-1, 70, "1" * 70), (-2, 64, "1" * 63 + "0"),
        (-5, 2, "1" * 64), (-10, 3, "1" * 63 + "0"), (-3, 0, "1" * 63 + "0"), (2 ** 63 - 1, None, "1" * 63),
        (True, None, "1"), (-8, 3, "000"), (-1, 0, "0"), (6, 65535, "0" * 65532 + "110"),
        (-(2 ** 63), 63, "0" * 63), (-(2 ** 62), 63, "1" + "0" * 62),
    ]

    def test_texts(self):
        for num, width, want in self.CASES:
            with self.subTest(num=num, width=width):
                self.assertEqual(tk.binary_repr(num, width), want)
        self.assertEqual(tk.binary_repr(width=None, num=6), "110")

    def test_errors(self):
        for num, width, error, note in [(2 ** 63, None, OverflowError, "num"), (1.0, None, TypeError, "num"),
                                        ("1", 3, TypeError, "num"), (5, -1, OverflowError, "width"),
                                        (5, 2 ** 64, OverflowError, "width"), (5, 2.0, TypeError, "width")]:
            with self.subTest(num=num, width=width):
                with self.assertRaises(error) as cm:
                    tk.binary_repr(num, width)
                self.assertIn(f"while processing '{note}'", cm.exception.__notes__)
        with self.assertRaises(TypeError):
            tk.binary_repr(5)
        with self.assertRaises(MemoryError):
            tk.binary_repr(1, 2 ** 64 - 1)


class EntryTest(unittest.TestCase):
    ORDER = ["invert", "bitwise_and", "bitwise_or", "bitwise_xor", "bitwise_not", "left_shift", "right_shift",
             "binary_repr"]

    def test_registration_and_signatures(self):
        names = tk.__all__
        start = names.index("invert")
        self.assertEqual(names[start:start + len(self.ORDER)], self.ORDER)
        self.assertLess(names.index("minimum"), start)
        for name in self.ORDER:
            with self.subTest(name=name):
                f = getattr(tk, name)
                want = {"invert": "(x)", "bitwise_not": "(x)", "binary_repr": "(num, width)"}.get(name, "(x1, x2)")
                self.assertEqual(f.__text_signature__, want)
                self.assertIsNone(f.__doc__)

    def test_arguments(self):
        a = tk.ndarray([1.0])
        self.assertEqual(tk.left_shift(x2=tk.ndarray([3.0]), x1=a).tolist(), [8.0])
        for call, note in [(lambda: tk.bitwise_and([1.0], a), "x1"), (lambda: tk.right_shift(a, 2), "x2"),
                           (lambda: tk.invert(None), "x")]:
            with self.subTest(note=note):
                with self.assertRaises(TypeError) as cm:
                    call()
                self.assertIn(f"while processing '{note}'", cm.exception.__notes__)


if __name__ == "__main__":
    unittest.main()
