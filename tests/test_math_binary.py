import ctypes
import ctypes.util
import math
import unittest

import tavelkin as tk
from support import bits, from_bits, same, SameTestCase, check_every_path, parallel_threshold

INF = math.inf
NAN = math.nan
THRESHOLD = parallel_threshold()
MAX = 1.7976931348623157e308
TINY = 5e-324


# The C library's hypot (Python's math.hypot is computed differently).
_libm = ctypes.CDLL(ctypes.util.find_library("m"))
_libm.hypot.restype = ctypes.c_double
_libm.hypot.argtypes = (ctypes.c_double, ctypes.c_double)
c_hypot = _libm.hypot

NEG_NAN = from_bits(0xFFF8_0000_0000_0000)
PAYLOAD_NAN = from_bits(0x7FF8_0000_0000_1234)


BinaryTestCase = SameTestCase


class ElementValuesTest(BinaryTestCase):
    # (function, a, b, expected)
    CASES = [
        (tk.hypot, 3.0, 4.0, 5.0),
        (tk.hypot, INF, NAN, INF),
        (tk.hypot, -0.0, -0.0, 0.0),
        (tk.hypot, 1e300, 1e300, c_hypot(1e300, 1e300)),
        (tk.hypot, 5e-324, 5e-324, c_hypot(5e-324, 5e-324)),
        (tk.arctan2, 1.0, -1.0, 2.356194490192345),
        (tk.arctan2, 0.0, -0.0, math.pi),
        (tk.arctan2, -0.0, -0.0, -math.pi),
        (tk.arctan2, -0.0, 1.0, -0.0),
        (tk.arctan2, INF, INF, math.pi / 4),
        (tk.arctan2, NAN, 1.0, NAN),
        (tk.copysign, 1.0, -0.0, -1.0),
        (tk.copysign, -2.0, 3.0, 2.0),
        (tk.copysign, 2.0, NEG_NAN, -2.0),
        (tk.copysign, INF, -1.0, -INF),
        (tk.nextafter, 0.0, 1.0, TINY),
        (tk.nextafter, -0.0, 1.0, TINY),
        (tk.nextafter, 0.0, -1.0, -TINY),
        (tk.nextafter, TINY, 0.0, 0.0),
        (tk.nextafter, -TINY, 0.0, -0.0),
        (tk.nextafter, 0.0, -0.0, -0.0),
        (tk.nextafter, -0.0, 0.0, 0.0),
        (tk.nextafter, 1.0, 2.0, 1.0000000000000002),
        (tk.nextafter, 1.0, 0.0, 0.9999999999999999),
        (tk.nextafter, -1.0, -2.0, -1.0000000000000002),
        (tk.nextafter, -1.0, 0.0, -0.9999999999999999),
        (tk.nextafter, MAX, INF, INF),
        (tk.nextafter, INF, 0.0, MAX),
        (tk.nextafter, -INF, 0.0, -MAX),
        (tk.nextafter, 2.0, 2.0, 2.0),
        (tk.nextafter, 2.2250738585072014e-308, 0.0, 2.225073858507201e-308),
        # ldexp: exactly the correctly rounded a * 2**n, n the truncated, clamped exponent.
        (tk.ldexp, 3.0, 1.0, 6.0),
        (tk.ldexp, 1.0, 2.9, 4.0),
        (tk.ldexp, 1.0, -2.9, 0.25),
        (tk.ldexp, 5.0, NAN, 5.0),
        (tk.ldexp, 1.0, 1023.0, 8.98846567431158e307),
        (tk.ldexp, 0.5, 1024.0, 2.0**1023),
        (tk.ldexp, 1.0, 1024.0, INF),
        (tk.ldexp, -1.0, 1e10, -INF),
        (tk.ldexp, 1.0, -1023.0, 1.1125369292536007e-308),
        (tk.ldexp, 1.0, -1074.0, TINY),
        (tk.ldexp, 1.0, -1075.0, 0.0),
        (tk.ldexp, 3.0, -1075.0, 2 * TINY),  # 1.5 * 2**-1074: the tie goes to the even neighbour
        (tk.ldexp, 2.0**1000, -2000.0, 2.0**-1000),
        (tk.ldexp, TINY, 1074.0, 1.0),
        (tk.ldexp, 0.0, 1024.0, 0.0),
        (tk.ldexp, -0.0, 5000.0, -0.0),
        (tk.ldexp, INF, -1024.0, INF),
        (tk.ldexp, 1.0, -INF, 0.0),
        (tk.ldexp, 1.0, INF, INF),
        (tk.ldexp, NAN, 3.0, NAN),
        (tk.gcd, 12.0, 18.0, 6.0),
        (tk.gcd, -12.7, 18.0, 6.0),
        (tk.gcd, NAN, 5.0, 5.0),
        (tk.lcm, -4.0, 6.0, 12.0),
        (tk.lcm, NAN, 5.0, 0.0),
    ]

    def test_values_on_every_path(self):
        # Same shape, 0-d first, 0-d second and broadcast give the same element values.
        for f, a, b, want in self.CASES:
            with self.subTest(f=f.__name__, a=a, b=b):
                check_every_path(self, f, a, b, want)

    def test_ldexp_matches_exact_scaling(self):
        # Against exact rational arithmetic rounded once, over the whole exponent range.
        from fractions import Fraction

        for a in (1.0, -1.5, 0.7, 3.0, 2.0**-1060, MAX):
            for n in range(-2200, 2200, 37):
                exact = Fraction(a) * Fraction(2) ** n
                try:
                    want = float(exact)
                except OverflowError:
                    want = math.copysign(INF, a)
                with self.subTest(a=a, n=n):
                    self.assertSame(tk.ldexp(tk.ndarray([a]), tk.ndarray(float(n))).tolist(), [want])
                    self.assertSame(tk.ldexp(tk.ndarray(a), tk.ndarray([float(n)])).tolist(), [want])

    def test_nan_results(self):
        # nextafter gives the one quiet NaN; copysign keeps a's payload and takes b's sign.
        for a, b in ((NAN, 1.0), (1.0, NEG_NAN), (PAYLOAD_NAN, PAYLOAD_NAN)):
            r = tk.nextafter(tk.ndarray([a]), tk.ndarray([b])).tolist()[0]
            self.assertEqual(bits(r), 0x7FF8_0000_0000_0000)
        r = tk.copysign(tk.ndarray([PAYLOAD_NAN]), tk.ndarray([-1.0])).tolist()[0]
        self.assertEqual(bits(r), 0xFFF8_0000_0000_1234)

    def test_operand_order(self):
        s, xs = tk.ndarray(0.5), tk.ndarray([1.0, -2.0, 3.0])
        self.assertEqual(tk.arctan2(s, xs).tolist(), [math.atan2(0.5, x) for x in (1.0, -2.0, 3.0)])
        self.assertEqual(tk.arctan2(xs, s).tolist(), [math.atan2(x, 0.5) for x in (1.0, -2.0, 3.0)])
        self.assertEqual(tk.arctan2(y=s, x=xs).tolist(), tk.arctan2(s, xs).tolist())
        self.assertEqual(tk.ldexp(tk.ndarray(3.0), xs).tolist(), [6.0, 0.75, 24.0])
        self.assertEqual(tk.ldexp(xs, tk.ndarray(2.0)).tolist(), [4.0, -8.0, 12.0])
        self.assertEqual(tk.nextafter(tk.ndarray(1.0), tk.ndarray([0.0, 1.0, 2.0])).tolist(),
                         [0.9999999999999999, 1.0, 1.0000000000000002])
        self.assertEqual(tk.copysign(tk.ndarray(2.0), xs).tolist(), [2.0, -2.0, 2.0])

    def test_complex_operands_use_real_parts(self):
        a, b = tk.ndarray([3 + 5j, -1 + 0j]), tk.ndarray([4 - 2j, 1 + 9j])
        for name in ("hypot", "arctan2", "ldexp", "copysign", "nextafter", "gcd", "lcm"):
            f = getattr(tk, name)
            with self.subTest(f=name):
                r = f(a, b)
                self.assertEqual(r.dtype, "float64")
                self.assertSame(r.tolist(), f(tk.ndarray([3.0, -1.0]), tk.ndarray([4.0, 1.0])).tolist())


class ShapesTest(BinaryTestCase):
    def test_shapes_and_errors(self):
        z = tk.ndarray
        self.assertEqual(tk.hypot(z(3.0), z(4.0)).shape, ())
        self.assertEqual(tk.hypot(z(3.0), tk.zeros((0, 2))).shape, (0, 2))
        self.assertEqual(tk.hypot(tk.zeros((0, 2)), tk.zeros((0, 2))).shape, (0, 2))
        self.assertEqual(tk.hypot(z([1.0]), tk.zeros((2, 3))).shape, (2, 3))
        with self.assertRaises(ValueError) as cm:
            tk.ldexp(z([1.0, 2.0, 3.0]), tk.zeros(0))
        self.assertEqual(str(cm.exception), "Incompatible shapes for broadcasting: [3] and [0]")

    def test_memory_order(self):
        x = tk.ndarray([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])
        row, col = (24, 8), (8, 24)
        self.assertEqual(memoryview(tk.hypot(x.T, x.T)).strides, (8, 24))
        self.assertEqual(memoryview(tk.hypot(x, x)).strides, row)
        self.assertEqual(memoryview(tk.nextafter(tk.ndarray(0.0), x.T)).strides, (8, 24))
        y = tk.ndarray([[float(i * 3 + j) for j in range(3)] for i in range(3)])
        self.assertEqual(memoryview(tk.copysign(y.T, y)).strides, row)
        self.assertEqual(memoryview(tk.copysign(y.T, y.T)).strides, col)


class ThresholdTest(BinaryTestCase):
    def test_both_sides_of_the_threshold(self):
        for n in (THRESHOLD - 1, THRESHOLD):
            xs = [(i % 977) * 0.37 - 150.0 for i in range(n)]
            ys = [(i % 613) * 1.13 - 300.0 for i in range(n)]
            a, b, s = tk.ndarray(xs), tk.ndarray(ys), tk.ndarray(2.5)
            with self.subTest(n=n):
                self.assertEqual(tk.hypot(a, b).tolist(), [c_hypot(x, y) for x, y in zip(xs, ys)])
                self.assertEqual(tk.arctan2(s, b).tolist(), [math.atan2(2.5, y) for y in ys])
                self.assertEqual(tk.copysign(a, b).tolist(), [math.copysign(x, y) for x, y in zip(xs, ys)])
                self.assertEqual(tk.nextafter(a, s).tolist(), [math.nextafter(x, 2.5) for x in xs])
                self.assertEqual(tk.ldexp(a, tk.ndarray(-3.0)).tolist(), [x / 8 for x in xs])

    def test_transposed_operands_on_the_pool(self):
        rows = [[float(i * 1024 + j) - 9e4 for j in range(1024)] for i in range(256)]
        x = tk.ndarray(rows)
        got = tk.nextafter(x.T, tk.ndarray(0.0))
        self.assertEqual(memoryview(got).strides, (8, 8192))
        self.assertEqual(got.tolist(), [[math.nextafter(rows[i][j], 0.0) for i in range(256)] for j in range(1024)])


class EntryTest(BinaryTestCase):
    FUNCS = {"arctan2": "(y, x)", "hypot": "(x1, x2)", "gcd": "(x1, x2)", "lcm": "(x1, x2)",
             "nextafter": "(x1, x2)", "copysign": "(x1, x2)", "ldexp": "(x1, x2)"}

    def test_signatures(self):
        for name, sig in self.FUNCS.items():
            with self.subTest(name=name):
                f = getattr(tk, name)
                self.assertEqual(f.__text_signature__, sig)
                self.assertIsNone(f.__doc__)

    def test_arguments(self):
        a = tk.ndarray([1.0])
        with self.assertRaises(TypeError) as cm:
            tk.hypot(a, 2.0)
        self.assertEqual(str(cm.exception), "'float' object is not an instance of 'ndarray'")
        self.assertIn("while processing 'x2'", cm.exception.__notes__)
        with self.assertRaises(TypeError) as cm:
            tk.arctan2([1.0], a)
        self.assertIn("while processing 'y'", cm.exception.__notes__)
        with self.assertRaises(TypeError):
            tk.ldexp(a)
        with self.assertRaises(TypeError):
            tk.copysign(a, a, x1=a)


# The math group's functions in their registration order.
MATH_ORDER = [
    "sin", "cos", "tan", "sqrt", "exp", "log", "log10", "log2", "log1p", "abs", "cosh", "sinh", "tanh",
    "acosh", "asinh", "atanh", "asin", "acos", "atan", "expm1", "trunc", "fix", "square", "cbrt", "sign",
    "reciprocal", "floor", "ceil", "round", "arctan2", "deg2rad", "rad2deg", "hypot", "gcd", "lcm",
    "nextafter", "copysign", "ldexp", "signbit", "rint", "spacing", "sinc", "heaviside", "clip", "cross",
    "frexp", "i0", "interp", "convolve", "correlate",
]


class RegistrationTest(unittest.TestCase):
    def test_math_group_order(self):
        # The group's names appear in __all__ in the group's order, together, before the
        # arithmetic group.
        names = [n for n in tk.__all__ if n in MATH_ORDER]
        self.assertEqual(names, [n for n in MATH_ORDER if n in names])
        first, last = tk.__all__.index(names[0]), tk.__all__.index(names[-1])
        self.assertEqual(tk.__all__[first:last + 1], names)
        self.assertLess(last, tk.__all__.index("add"))
        for n in ("arctan2", "hypot", "nextafter", "copysign", "ldexp", "cross", "frexp", "i0", "interp",
                  "convolve", "correlate"):
            self.assertIn(n, names)


if __name__ == "__main__":
    unittest.main()
