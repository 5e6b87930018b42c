import math
import struct
import sys
import unittest
from fractions import Fraction

import tavelkin as tk
from nested_reference import Refused, array_of, build_array_of, nested_objects
from support import bits, same

INF = math.inf
NAN = math.nan
CREATION = ["array", "build_array", "zeros", "ones", "eye", "arange", "linspace", "full", "empty",
            "zeros_like", "ones_like", "empty_like", "full_like", "logspace", "geomspace", "meshgrid"]


def same_floats(test, got, want):
    """Bit-for-bit comparison of two flat lists of floats (any NaN equals any NaN, -0.0 differs from 0.0)."""
    test.assertEqual(len(got), len(want))
    bad = [i for i, (g, w) in enumerate(zip(got, want)) if not same(g, w)]
    test.assertEqual(bad[:5], [], f"first differing elements: {[(i, got[i], want[i]) for i in bad[:5]]}")


def spaced(start, step, n):
    return [i * step + start for i in range(n)]


def spaced_unbounded(start, step, n):
    """i * step + start with both roundings made as if floats had no largest value: halving
    is exact at these magnitudes, so the halves are rounded and doubled."""
    out = []
    for i in range(n):
        product = 2 * Fraction(float(Fraction(i) * Fraction(step) / 2))
        out.append(2.0 * float((product + Fraction(start)) / 2))
    return out


def note_of(cm):
    return getattr(cm.exception, "__notes__", [])


class RegistrationTest(unittest.TestCase):
    def test_order_and_signatures(self):
        names = tk.__all__
        i = names.index("array")
        self.assertEqual(names[i:i + len(CREATION)], CREATION)
        self.assertLess(names.index("ndarray"), i)
        sigs = {
            "array": "(data)", "zeros": "(shape)", "full": "(shape, fill_value)", "full_like": "(a, fill_value)",
            "eye": "(n, m=None, k=0)", "arange": "(start, stop, step=1.0)",
            "linspace": "(start, stop, num=50, endpoint=True)", "logspace": "(start, stop, num, base)",
            "geomspace": "(start, stop, num)", "meshgrid": '(*args, indexing="xy")',
        }
        for name, sig in sigs.items():
            with self.subTest(name=name):
                self.assertEqual(getattr(tk, name).__text_signature__, sig)
        self.assertTrue(tk.build_array.__doc__.strip())


class FilledTest(unittest.TestCase):
    def test_values_and_shapes(self):
        cases = [
            (lambda: tk.zeros(()), (), 0.0),
            (lambda: tk.zeros([]), (), 0.0),
            (lambda: tk.ones(()), (), 1.0),
            (lambda: tk.empty((2, 3)), (2, 3), [[0.0] * 3] * 2),
            (lambda: tk.zeros(0), (0,), []),
            (lambda: tk.ones((2, 0, 3)), (2, 0, 3), [[], []]),
            (lambda: tk.ones([2, 2]), (2, 2), [[1.0, 1.0], [1.0, 1.0]]),
            (lambda: tk.full(3, True), (3,), [1.0, 1.0, 1.0]),
            (lambda: tk.full(shape=(1, 2), fill_value=2.5), (1, 2), [[2.5, 2.5]]),
            (lambda: tk.full_like(tk.zeros((0, 2)), 7), (0, 2), []),
            (lambda: tk.ones_like(tk.array(3.0)), (), 1.0),
            (lambda: tk.zeros_like(tk.array([[1j, 2], [3, 4]])), (2, 2), [[0.0, 0.0], [0.0, 0.0]]),
            (lambda: tk.ones_like(tk.array([[1, 2, 3], [4, 5, 6]]).T), (3, 2), [[1.0, 1.0]] * 3),
            (lambda: tk.empty_like(tk.ones(4)), (4,), [0.0] * 4),
        ]
        for make, shape, values in cases:
            a = make()
            with self.subTest(shape=shape, values=values):
                self.assertEqual((a.shape, a.dtype, a.tolist()), (shape, "float64", values))

    def test_fill_value_bits(self):
        for value in (-0.0, NAN, INF, -INF, 5e-324):
            for n in (1, 5, 300_000):  # the last is written on the worker pool
                with self.subTest(value=value, n=n):
                    same_floats(self, tk.full(n, value).tolist(), [value] * n)
                    same_floats(self, tk.full_like(tk.zeros(n), value).tolist(), [value] * n)
        self.assertEqual(bits(tk.full((), -0.0).item()), bits(-0.0))
        big = tk.ones((600, 700)).tolist()
        self.assertTrue(all(x == 1.0 for row in big for x in row))

    def test_bad_shapes(self):
        for bad in (-1, 3.0, "3", None, {2: 3}):
            with self.subTest(shape=bad):
                for f in (tk.zeros, tk.ones, tk.empty, lambda s: tk.full(s, 1.0)):
                    with self.assertRaises(TypeError) as cm:
                        f(bad)
                    self.assertEqual(str(cm.exception), "Shape must be a tuple or integer")
                    self.assertEqual(note_of(cm), [])
        with self.assertRaises(OverflowError) as cm:
            tk.zeros((2, -1))
        self.assertEqual(note_of(cm), [])
        with self.assertRaises(TypeError):
            tk.ones([2, 1.5])

    def test_argument_errors(self):
        with self.assertRaises(TypeError) as cm:
            tk.full(3, 1 + 2j)
        self.assertEqual(note_of(cm), ["while processing 'fill_value'"])
        # The fill value is converted before the shape.
        with self.assertRaises(TypeError) as cm:
            tk.full("shape", "value")
        self.assertEqual(note_of(cm), ["while processing 'fill_value'"])
        for f in (tk.zeros_like, tk.ones_like, tk.empty_like, lambda a: tk.full_like(a, "bad")):
            with self.assertRaises(TypeError) as cm:
                f([1.0, 2.0])
            self.assertEqual(str(cm.exception), "'list' object is not an instance of 'ndarray'")
            self.assertEqual(note_of(cm), ["while processing 'a'"])
        with self.assertRaises(TypeError) as cm:
            tk.full_like(tk.zeros(2), None)
        self.assertEqual(note_of(cm), ["while processing 'fill_value'"])
        with self.assertRaises(TypeError):
            tk.zeros()
        with self.assertRaises(TypeError):
            tk.ones(2, 3)


class EyeTest(unittest.TestCase):
    def test_values(self):
        I3 = [[1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0]]
        cases = [
            ((3,), {}, I3),
            ((3, None), {}, I3),
            ((2, 3, 1), {}, [[0.0, 1.0, 0.0], [0.0, 0.0, 1.0]]),
            ((3,), {"k": -1}, [[0.0, 0.0, 0.0], [1.0, 0.0, 0.0], [0.0, 1.0, 0.0]]),
            ((3, 2), {"k": -1}, [[0.0, 0.0], [1.0, 0.0], [0.0, 1.0]]),
            ((2, 4), {"k": 2}, [[0.0, 0.0, 1.0, 0.0], [0.0, 0.0, 0.0, 1.0]]),
            ((2,), {"k": 5}, [[0.0, 0.0], [0.0, 0.0]]),
            ((2,), {"k": -2}, [[0.0, 0.0], [0.0, 0.0]]),
            ((0,), {}, []),
            ((2, 0), {}, [[], []]),
            ((1,), {"m": 3, "k": -(2**31)}, [[0.0, 0.0, 0.0]]),
        ]
        for args, kwargs, want in cases:
            with self.subTest(args=args, kwargs=kwargs):
                self.assertEqual(tk.eye(*args, **kwargs).tolist(), want)
        self.assertEqual(tk.eye(0).shape, (0, 0))
        # A huge empty matrix is built without visiting its rows.
        self.assertEqual(tk.eye(2**58, 0).shape, (2**58, 0))

    def test_errors(self):
        cases = [
            ((-1,), {}, OverflowError, "n"),
            ((2.0,), {}, TypeError, "n"),
            ((2, -3), {}, OverflowError, "m"),
            ((2,), {"k": 1.0}, TypeError, "k"),
            ((2,), {"k": 2**31}, OverflowError, "k"),
            ((2,), {"k": 2**70}, OverflowError, "k"),
        ]
        for args, kwargs, exc, name in cases:
            with self.subTest(args=args, kwargs=kwargs), self.assertRaises(exc) as cm:
                tk.eye(*args, **kwargs)
            self.assertEqual(note_of(cm), [f"while processing '{name}'"])
        with self.assertRaises(OverflowError) as cm:
            tk.eye(2, k=-(2**31) - 1)
        self.assertEqual(str(cm.exception), "out of range integral type conversion attempted")


class RangesTest(unittest.TestCase):
    def test_arange(self):
        cases = [
            ((0, 10, 3), [0.0, 3.0, 6.0, 9.0]),
            ((0, -3, -1), [0.0, -1.0, -2.0]),
            ((5, 1), []), ((3, 3), []), ((0, 1, -1), []),
            ((0, 1, 0.25), [0.0, 0.25, 0.5, 0.75]),
            ((0, 1, 0.1), spaced(0.0, 0.1, 10)),
            ((1, 1.3, 0.1), spaced(1.0, 0.1, 3)),  # the fourth value equals stop
            ((0.5, 4), [0.5, 1.5, 2.5, 3.5]),
            ((-0.0, 2), [0.0, 1.0]),  # 0 * 1 + -0.0 is +0.0
            ((0, NAN), []), ((NAN, 5), []), ((0, 5, NAN), []),
            ((0, 10, INF), []), ((0, -10, -INF), []), ((INF, INF), []),
            ((1e16, 1e16 + 10, 1), spaced(1e16, 1.0, 10)),
            # The start swamps the step: a thousand indices before the bound already reach stop.
            ((1e16, 1e16 + 4, 1e-3), spaced(1e16, 1e-3, 3000)),
            ((-1e16, -1e16 - 4, -1e-3), spaced(-1e16, -1e-3, 3000)),
        ]
        for args, want in cases:
            with self.subTest(args=args):
                a = tk.arange(*args)
                self.assertEqual((a.shape, a.dtype), ((len(want),), "float64"))
                same_floats(self, a.tolist(), want)
        got = tk.arange(0, 1, 0.1).tolist()
        self.assertEqual((got[6], got[8]), (0.6000000000000001, 0.8))

    def test_spans_beyond_the_largest_float(self):
        # i * step passes the largest float before the sequence reaches stop: every element
        # is still there, with the value it has without that intermediate overflow.
        big = sys.float_info.max
        cases = [
            ((-1e308, 1e308, 1e307), 20),
            ((1e308, -1e308, -1e307), 20),
            ((-big, big, big / 2), 4),
            ((-1.5e308, 1.5e308, 1.4e308), 3),
        ]
        for (start, stop, step), count in cases:
            with self.subTest(start=start, stop=stop, step=step):
                got = tk.arange(start, stop, step).tolist()
                same_floats(self, got, spaced_unbounded(start, step, count))

    def test_elements_are_products_not_sums(self):
        # Large enough for the worker pool: each element is still i * step + start.
        for start, stop, step in ((0.5, 300_000 * 0.37, 0.37), (1.0, -1.0, -2.0 / 300_001)):
            with self.subTest(step=step):
                a = tk.arange(start, stop, step).tolist()
                want = spaced(start, step, len(a))
                same_floats(self, a, want)
                self.assertTrue(a[-1] < stop if step > 0 else a[-1] > stop)
                nxt = len(a) * step + start
                self.assertFalse(nxt < stop if step > 0 else nxt > stop)

    def test_linspace_logspace_geomspace(self):
        s1000 = math.log(1000) / 3
        cases = [
            (tk.linspace, (0, 1, 5), [0.0, 0.25, 0.5, 0.75, 1.0]),
            (tk.linspace, (0, 1, 5, False), [0.0, 0.2, 0.4, 0.6000000000000001, 0.8]),
            (tk.linspace, (1, 0, 3), [1.0, 0.5, 0.0]),
            (tk.linspace, (0, 1), spaced(0.0, 1 / 49, 50)),
            (tk.linspace, (3, 7, 1), [3.0]),
            (tk.linspace, (3, 7, 1, False), [3.0]),
            (tk.linspace, (-0.0, 7, 1), [-0.0]),
            (tk.linspace, (0, INF, 3), [NAN, INF, INF]),
            (tk.linspace, (NAN, 1, 2), [NAN, NAN]),
            (tk.logspace, (0, 3, 4, 10), [1.0, 10.0, 100.0, 1000.0]),
            (tk.logspace, (2, 5, 1, 10), [100.0]),
            (tk.logspace, (0, 1, 3, 2), [2.0 ** x for x in spaced(0.0, 0.5, 3)]),
            (tk.geomspace, (5, 7, 1), [5.0]),
            (tk.geomspace, (1, 1000, 4), [math.exp(i * s1000 + 0.0) for i in range(4)]),
            (tk.geomspace, (-1, -8, 4), [NAN] * 4),
            (tk.geomspace, (0, 8, 3), [NAN] * 3),
            (tk.geomspace, (1, 0, 3), [NAN, 0.0, 0.0]),
        ]
        for f, args, want in cases:
            with self.subTest(f=f.__name__, args=args):
                a = f(*args)
                self.assertEqual(a.shape, (len(want),))
                same_floats(self, a.tolist(), want)
        self.assertEqual(tk.linspace(0, 1).tolist()[-1], 0.9999999999999999)
        self.assertEqual(tk.linspace(start=1, stop=2, num=2, endpoint=False).tolist(), [1.0, 1.5])

    def test_underflowing_steps_give_correctly_rounded_elements(self):
        # Where (stop - start)/d is zero or subnormal, every element is i·(stop - start)/d
        # + start rounded once from its exact value (ties to even, the subnormal grid included).
        def exact(start, stop, num, endpoint, every=1):
            d = num - 1 if endpoint else num
            return [float(Fraction(i) * (Fraction(stop) - Fraction(start)) / d + Fraction(start))
                    for i in range(0, num, every)]

        tiny, small = 5e-324, 2.0 ** -1022
        cases = [
            (0.0, 2.5e-323, 10, False),  # halves of the smallest subnormal: ties to even
            (0.0, 2.5e-323, 10, True),
            (2.5e-323, 0.0, 7, True),
            (-3 * tiny, 3 * tiny, 9, True),
            (-0.0, tiny, 4, False),
            (small, small + 2 ** -1070, 1000, True),  # normal ends, a subnormal step
            (-small * 3, small * 5, 3000, False),
            (1e-310, -1e-311, 64, True),
            (2.0 ** -1005, 0.0, 2 ** 20 + 1, True),  # a large count: elements far apart, normal ones
        ]
        for start, stop, num, endpoint in cases:
            with self.subTest(start=start, stop=stop, num=num, endpoint=endpoint):
                self.assertLess(abs((stop - start) / (num - 1 if endpoint else num)), small)
                every = 997 if num > 5000 else 1  # a spread of the elements of a long range
                got = tk.linspace(start, stop, num, endpoint).tolist()[::every]
                want = exact(start, stop, num, endpoint, every)
                got[0] = abs(got[0]) if got[0] == 0 else got[0]  # the exact start has no sign
                self.assertEqual([bits(x) for x in got], [bits(x) for x in want])
        # a zero start gives the zero an ordinary range gives
        for stop in (tiny, -tiny):
            self.assertEqual(bits(tk.linspace(-0.0, stop, 4, False).tolist()[0]),
                             bits(tk.linspace(-0.0, stop * 2 ** 1000, 4, False).tolist()[0]))

    def test_large_ranges_match_the_formula(self):
        n = 300_001
        step = (7.0 - -3.0) / (n - 1)
        same_floats(self, tk.linspace(-3, 7, n).tolist(), spaced(-3.0, step, n))
        a = tk.geomspace(1, 2, n).tolist()
        s = (math.log(2.0) - 0.0) / (n - 1)
        for i in (0, 1, 12345, 262_144, n - 1):
            self.assertEqual(bits(a[i]), bits(math.exp(i * s + 0.0)))
        b = tk.logspace(0, 1, n, 3).tolist()
        for i in (0, 7, 200_000, n - 1):
            self.assertEqual(bits(b[i]), bits(3.0 ** (i * (1.0 / (n - 1)) + 0.0)))

    def test_errors(self):
        for args in ((0, 5, 0), (0, 5, -0.0)):
            with self.subTest(args=args), self.assertRaises(ValueError) as cm:
                tk.arange(*args)
            self.assertEqual(str(cm.exception), "Step cannot be zero")
        for call in (lambda: tk.linspace(0, 1, 0), lambda: tk.logspace(0, 1, 0, 10), lambda: tk.geomspace(1, 2, 0)):
            with self.assertRaises(ValueError) as cm:
                call()
            self.assertEqual(str(cm.exception), "Number of samples must be positive")
        cases = [
            (lambda: tk.linspace(0, 1, -1), OverflowError, "num"),
            (lambda: tk.linspace(0, 1, 2.0), TypeError, "num"),
            (lambda: tk.linspace(0, 1, 3, 1), TypeError, "endpoint"),
            (lambda: tk.arange(0, 5, None), TypeError, "step"),
            (lambda: tk.arange("0", 5), TypeError, "start"),
            (lambda: tk.arange(0, 1j), TypeError, "stop"),
            (lambda: tk.logspace(0, 1, 3, None), TypeError, "base"),
            (lambda: tk.geomspace(1, 2, -3), OverflowError, "num"),
        ]
        for call, exc, name in cases:
            with self.subTest(name=name), self.assertRaises(exc) as cm:
                call()
            self.assertEqual(note_of(cm), [f"while processing '{name}'"])
        for call in (lambda: tk.arange(5), lambda: tk.logspace(0, 1, 3), lambda: tk.geomspace(1, 2)):
            with self.assertRaises(TypeError):
                call()


class SizeLimitTest(unittest.TestCase):
    """Requests beyond the addressable size are refused before anything is allocated."""

    def test_overflowing_sizes(self):
        big = tk.arange(0, 2**21)
        cases = [
            lambda: tk.arange(0, INF),
            lambda: tk.arange(-INF, 0),
            lambda: tk.arange(0, 2**61),
            lambda: tk.arange(0, 1, 1e-300),
            lambda: tk.zeros((2**62, 4)),
            lambda: tk.ones((2**32, 2**32)),
            lambda: tk.full((2**40, 2**30), 1.0),
            lambda: tk.empty((0, 2**63)),
            lambda: tk.zeros([2**63, 0]),
            lambda: tk.eye(2**32, 2**32),
            lambda: tk.eye(2**61, 0),
            lambda: tk.linspace(0, 1, 2**62),
            lambda: tk.logspace(0, 1, 2**64 - 1, 10),
            lambda: tk.geomspace(1, 2, 2**61),
            lambda: tk.meshgrid(big, big, big),
        ]
        for i, call in enumerate(cases):
            with self.subTest(case=i), self.assertRaises(ValueError) as cm:
                call()
            self.assertEqual(str(cm.exception), "ShapeError/Overflow: arithmetic overflow")

    def test_allocation_failure(self):
        # Within the size limit but beyond any address space (8 PiB and more), whatever the overcommit policy.
        for i, call in enumerate((lambda: tk.zeros(2**50), lambda: tk.ones((2**25, 2**25)),
                                  lambda: tk.arange(0, 2**59), lambda: tk.linspace(0, 1, 2**58))):
            with self.subTest(case=i), self.assertRaises(MemoryError):
                call()


class FromDataTest(unittest.TestCase):
    def test_array(self):
        t = tk.array([[1, 2, 3], [4, 5, 6]]).T
        cases = [
            (5, (), "float64", 5.0),
            ([1, 2], (2,), "float64", [1.0, 2.0]),
            (((1, 2), (3, 4)), (2, 2), "float64", [[1.0, 2.0], [3.0, 4.0]]),
            ([1, 2j], (2,), "complex128", [1 + 0j, 2j]),
            (1 + 1j, (), "complex128", 1 + 1j),
            ([], (0,), "float64", []),
            (t, (3, 2), "float64", [[1.0, 4.0], [2.0, 5.0], [3.0, 6.0]]),
            (tk.array([1j, 2]), (2,), "complex128", [1j, 2 + 0j]),
        ]
        for data, shape, dtype, values in cases:
            with self.subTest(data=data):
                a = tk.array(data)
                self.assertEqual((a.shape, a.dtype, a.tolist()), (shape, dtype, values))
        self.assertEqual(tk.array(data=[3]).tolist(), [3.0])

    def test_array_of_an_array(self):
        # An array is copied with its shape (empty axes included) into a row-major array
        # holding, for every array with elements, the bits that reading its tolist() gives.
        special = tk.from_buffer_typed(bytes.fromhex("0100000000f0ff7f" "230100000000f8ff" "0000000000000080"),
                                       "<f8", (3,))  # a signalling NaN, a NaN with a payload, -0.0
        grid = tk.reshape(tk.arange(0, 24), (2, 3, 4))
        wide = tk.reshape(tk.random.Generator(2).random(600 * 500), (600, 500))  # copied by the pool
        reals = [
            ("0-d", tk.array(2.5)), ("(0,)", tk.zeros(0)), ("(0, 3)", tk.zeros((0, 3))),
            ("(3, 0, 2)", tk.zeros((3, 0, 2))), ("(0, 3).T", tk.zeros((0, 3)).T), ("special", special),
            ("(2, 3, 4)", grid), ("(2, 3, 4).T", grid.T), ("swapped", tk.swapaxes(grid, 0, 1)),
            ("(600, 500).T", wide.T), ("(1, 5).T", tk.reshape(tk.arange(0, 5), (1, 5)).T),
        ]
        complexes = [(name + " complex", tk.add(a, tk.multiply(tk.ndarray(1j), tk.add(a, tk.ndarray(1.0)))))
                     for name, a in reals[:8]]
        complexes += [("0-d complex", tk.array(1 - 2j)), ("zero imaginary parts", tk.array([[1 + 0j, 2], [3, 4]]).T)]
        for name, a in reals + complexes:
            for make in (tk.array, tk.ndarray):
                with self.subTest(name=name, make=make.__name__):
                    b = make(a)
                    self.assertEqual((b.shape, b.dtype), (a.shape, a.dtype))
                    self.assertTrue(memoryview(b).c_contiguous)
                    if a.size:
                        old = tk.array(a.tolist())
                        self.assertEqual(bytes(memoryview(b)), bytes(memoryview(old)))
                        self.assertEqual(bytes(memoryview(b.imag)), bytes(memoryview(old.imag)))
        a = tk.ones((2, 2))
        b = tk.array(a)
        b.fill(3.0)
        self.assertEqual(a.tolist(), [[1.0, 1.0], [1.0, 1.0]])

    def test_array_errors(self):
        with self.assertRaises(ValueError) as cm:
            tk.array([[1, 2], [3]])
        self.assertEqual(str(cm.exception), "All sub-arrays must have the same shape")
        for bad in ("abc", None, [1, "a"]):
            with self.subTest(bad=bad), self.assertRaises(TypeError) as cm:
                tk.array(bad)
            self.assertEqual(str(cm.exception), "Unsupported data type")
            self.assertEqual(note_of(cm), [])

    def test_build_array(self):
        cases = [
            ([1, 2, 3], (3,), [1.0, 2.0, 3.0], 1),
            ([1.5, 2], (2,), [1.5, 2.0], 0),
            ([True, False], (2,), [1.0, 0.0], 2),
            ([True, 2], (2,), [1.0, 2.0], 1),
            ([True, 2.0], (2,), [1.0, 2.0], 0),
            ([], (0,), [], 1),
            (7, (), 7.0, 1),
            (2.5, (), 2.5, 0),
            (False, (), 0.0, 2),
            (((1, 2), [3, 4]), (2, 2), [[1.0, 2.0], [3.0, 4.0]], 1),
            ([[True], [1.5]], (2, 1), [[1.0], [1.5]], 0),
            (tk.array([[1, 2]]), (1, 2), [[1.0, 2.0]], 0),
        ]
        for data, shape, values, kind in cases:
            with self.subTest(data=data):
                a, code = tk.build_array(data)
                self.assertEqual((a.shape, a.dtype, a.tolist(), code), (shape, "float64", values, kind))

    def test_build_array_values(self):
        # The values are the float conversions the array constructor makes of the same
        # data; an int subclass goes through its own __float__.
        class Half(int):
            def __float__(self):
                return 0.5

        rows = [[float(i * 7 + j) * 0.25 for j in range(7)] for i in range(20_000)]
        cases = [
            ([2**53 + 1, -(2**63) - 1, 10**308, 2**1024 - 2**970 - 1], 1),
            ([-0.0, INF, NAN, 1e-320, True], 0),
            (rows, 0),
            ((((1, 2.5), [3, 4]), ([5, 6], (7, 8))), 0),
            (tuple(range(100_000)), 1),
        ]
        for data, kind in cases:
            with self.subTest(data=str(data)[:40]):
                a, code = tk.build_array(data)
                want = tk.array(data)
                self.assertEqual((a.shape, code), (want.shape, kind))
                self.assertEqual(bytes(memoryview(a)), bytes(memoryview(want)))
        a, code = tk.build_array([Half(3), 2])
        self.assertEqual((a.tolist(), code), ([0.5, 2.0], 1))
        self.assertEqual(tk.full(2, Half(3)).tolist(), [0.5, 0.5])

    def test_build_array_errors(self):
        cases = [
            ([[1, 2], [3]], ValueError, "All sub-arrays must have the same shape"),
            ([[1, 2], 3], ValueError, "All sub-arrays must have the same shape"),
            ([1, 2j], TypeError, "non-numeric element"),
            ([1, None], TypeError, "non-numeric element"),
            ("12", TypeError, "non-numeric element"),
            ([10**400], OverflowError, None),
        ]
        for data, exc, text in cases:
            with self.subTest(data=data), self.assertRaises(exc) as cm:
                tk.build_array(data)
            if text:
                self.assertEqual(str(cm.exception), text)
            self.assertEqual(note_of(cm), [])

    def test_first_bad_item_wins_over_ragged_items_before_it(self):
        # Every item of a sequence is read before the shapes of its items are compared: an
        # item that cannot be read is the error even after ragged items. An item that is
        # itself ragged inside is refused when it is read, before a later bad item.
        x = tk.zeros((2, 2))

        def assign(data):
            x[0] = data

        cases = [
            (tk.build_array, [2.5, (3,), 1j], TypeError, "non-numeric element"),
            (tk.array, [[1, 2], [3], "a"], TypeError, "Unsupported data type"),
            (tk.build_array, [[1.0], [[1.0]], [10**400]], OverflowError, "int too large to convert to float"),
            (tk.array, [1.0, [2.0], None], TypeError, "Unsupported data type"),
            (tk.ndarray, [(1, 2), (3,), 1j, "x"], TypeError, "Unsupported data type"),
            (tk.array, [[[1.0], [2.0]], [[3.0], [4.0, 5.0], [None]]], TypeError, "Unsupported data type"),
            (tk.array, [tk.zeros(2), tk.zeros(3), "x"], TypeError, "Unsupported data type"),
            (tk.build_array, [tk.zeros(2), (1.0, 2.0, 3.0), None], TypeError, "non-numeric element"),
            (lambda data: tk.ix_rs((data,)), [[1.0], [2.0, 3.0], "a"], TypeError, "Unsupported data type"),
            (assign, [[1.0], [2.0, 3.0], 1j, None], TypeError, "Unsupported data type"),
            (tk.array, [[[1], [2, 3]], "x"], ValueError, "All sub-arrays must have the same shape"),
            (tk.build_array, [[[1], [2, 3]], None], ValueError, "All sub-arrays must have the same shape"),
        ]
        for convert, data, exc, text in cases:
            with self.subTest(convert=convert.__qualname__, data=data), self.assertRaises(exc) as cm:
                convert(data)
            self.assertEqual(str(cm.exception), text)

    def test_readers_agree_with_a_model(self):
        # Seeded nested objects of 0 to 5 axes (floats, ints, bools, complex numbers,
        # subclasses, objects with __float__, __index__ or tolist, arrays, strings, ragged
        # items at any depth) against a model of the readers written apart from them: shapes,
        # real and imaginary parts bit for bit, complex or not, kind codes, error types and
        # texts.
        def stored(part):
            return [bits(v) for v in struct.unpack(f"<{part.size}d", bytes(memoryview(part)))]

        def outcome(convert, data):
            try:
                r = convert(data)
            except Refused as e:
                return e.kind, e.text
            except (TypeError, ValueError, OverflowError) as e:
                return type(e), str(e)
            if isinstance(r, tuple) and len(r) == 4:  # the model's (shape, real, imaginary, kind)
                shape, re, im, code = r
                return tuple(shape), [bits(v) for v in re], im and [bits(v) for v in im], code
            a, code = r if isinstance(r, tuple) else (r, None)
            return a.shape, stored(a), stored(a.imag) if a.dtype == "complex128" else None, code

        for seed in range(3):
            for data in nested_objects(seed, 1000, tk):
                for convert, model in ((tk.array, array_of), (tk.build_array, build_array_of)):
                    want = outcome(model, data)
                    got = outcome(convert, data)
                    if got != want:
                        self.fail(f"{convert.__name__}({data!r}): {got} where the model gives {want}")


class HeldArgumentTest(unittest.TestCase):
    def test_array_held_exclusively(self):
        # fill() holds its array exclusively while it converts the value.
        a = tk.ndarray([1.0, 2.0])
        calls = [lambda: tk.zeros_like(a), lambda: tk.ones_like(a), lambda: tk.empty_like(a),
                 lambda: tk.full_like(a, 1.0), lambda: tk.meshgrid(tk.zeros(2), a)]
        seen = []

        class Value:
            def __float__(self):
                for call in calls:
                    try:
                        call()
                    except RuntimeError as e:
                        seen.append((str(e), e.__notes__))
                return 0.0

        a.fill(Value())
        want = [("Already mutably borrowed", ["while processing 'a'"])] * 4
        self.assertEqual(seen, want + [("Already mutably borrowed", ["while processing 'args'"])])

    def test_like_releases_its_borrow_after_the_shape(self):
        a = tk.ndarray([1.0, 2.0])

        class Value:
            def __float__(self):
                a.fill(5.0)  # refused while any borrow of a is held
                return 3.0

        self.assertEqual(tk.full_like(a, Value()).tolist(), [3.0, 3.0])
        self.assertEqual(a.tolist(), [5.0, 5.0])


class MeshgridTest(unittest.TestCase):
    def setUp(self):
        self.x = tk.array([1, 2, 3])
        self.y = tk.array([4, 5])

    def test_two_inputs(self):
        cases = [
            ({}, [[[1.0, 2.0, 3.0], [1.0, 2.0, 3.0]], [[4.0, 4.0, 4.0], [5.0, 5.0, 5.0]]]),
            ({"indexing": "ij"}, [[[1.0, 1.0], [2.0, 2.0], [3.0, 3.0]], [[4.0, 5.0], [4.0, 5.0], [4.0, 5.0]]]),
        ]
        # Every text other than "ij" means Cartesian indexing.
        for other in ("xy", "IJ", "matrix", "", "ij\0", "\udc80"):
            cases.append(({"indexing": other}, cases[0][1]))
        for kwargs, want in cases:
            with self.subTest(kwargs=kwargs):
                out = tk.meshgrid(self.x, self.y, **kwargs)
                self.assertIsInstance(out, tuple)
                self.assertEqual([a.tolist() for a in out], want)

    def test_shapes(self):
        z = tk.arange(0, 4)
        xy = tk.meshgrid(self.x, self.y, z)
        ij = tk.meshgrid(self.x, self.y, z, indexing="ij")
        self.assertEqual([a.shape for a in xy], [(2, 3, 4)] * 3)
        self.assertEqual([a.shape for a in ij], [(3, 2, 4)] * 3)
        self.assertEqual(xy[2].tolist()[1][2], [0.0, 1.0, 2.0, 3.0])
        self.assertEqual(xy[0].tolist()[1][2], [3.0] * 4)
        self.assertEqual(ij[1].tolist()[2][1], [5.0] * 4)
        (only,) = tk.meshgrid(self.x)
        self.assertEqual((only.shape, only.tolist()), ((3,), [1.0, 2.0, 3.0]))
        self.assertEqual([a.shape for a in tk.meshgrid(self.x, tk.zeros(0))], [(0, 3), (0, 3)])
        c = tk.meshgrid(tk.array([1 + 5j, 2]), self.y)
        self.assertEqual([a.dtype for a in c], ["float64", "float64"])
        self.assertEqual(c[0].tolist(), [[1.0, 2.0], [1.0, 2.0]])

    def test_errors(self):
        cases = [
            ((), {}, ValueError, "Need at least one array"),
            ((tk.zeros((2, 2)),), {}, ValueError, "All inputs must be 1-D arrays"),
            ((self.x, tk.array(3.0)), {}, ValueError, "All inputs must be 1-D arrays"),
            ((self.x, [1, 2]), {}, TypeError, "'list' object is not an instance of 'ndarray'"),
            ((self.x, self.y, "ij"), {}, TypeError, "'str' object is not an instance of 'ndarray'"),
        ]
        for args, kwargs, exc, text in cases:
            with self.subTest(args=len(args)), self.assertRaises(exc) as cm:
                tk.meshgrid(*args, **kwargs)
            self.assertEqual(str(cm.exception), text)
        for bad in (None, 1, b"ij"):
            with self.subTest(indexing=bad), self.assertRaises(TypeError) as cm:
                tk.meshgrid(self.x, indexing=bad)
            self.assertEqual(note_of(cm), ["while processing 'indexing'"])
        with self.assertRaises(TypeError):
            tk.meshgrid(self.x, sparse=True)


if __name__ == "__main__":
    unittest.main()
