import math
import sys
import threading
import unittest

import tavelkin as tk
from support import SameTestCase, parallel_threshold

INF = math.inf
NAN = math.nan
THRESHOLD = parallel_threshold()
UNSUPPORTED = "Unsupported operand type"


class Floaty:
    def __float__(self):
        return 2.0


class Indexy:
    def __index__(self):
        return 3


class Greedy:
    """Would answer any reflected operation; the array never lets it."""

    def __radd__(self, other):
        return "greedy"

    __rsub__ = __rmul__ = __rtruediv__ = __rpow__ = __radd__


class OperatorTestCase(SameTestCase):
    def assertUnsupported(self, f):
        with self.assertRaises(TypeError) as cm:
            f()
        self.assertEqual(str(cm.exception), UNSUPPORTED)


XS = [-2.0, -0.0, 0.0, 0.5, 3.0, INF, NAN]

# (expression, expected element function of x)
NUMBER_FORMS = [
    (lambda a: a + 1.5, lambda x: x + 1.5),
    (lambda a: 1.5 + a, lambda x: 1.5 + x),
    (lambda a: a - 2, lambda x: x - 2.0),
    (lambda a: 2 - a, lambda x: 2.0 - x),
    (lambda a: 0.0 - a, lambda x: 0.0 - x),
    (lambda a: a * True, lambda x: x * 1.0),
    (lambda a: False * a, lambda x: x * 0.0),
    (lambda a: a / 4, lambda x: x / 4.0),
    (lambda a: 4 / a, lambda x: 4.0 / x if x else math.copysign(INF, x)),
    (lambda a: a / 0.0, lambda x: NAN if x == 0 or math.isnan(x) else math.copysign(INF, x)),
    (lambda a: a ** 0.5, lambda x: NAN if x < 0 else math.pow(x, 0.5)),
    (lambda a: a ** -1.0, lambda x: math.copysign(INF, x) if x == 0 else (NAN if math.isnan(x) else 1.0 / x)),
    (lambda a: a ** 0, lambda x: 1.0),
    (lambda a: a + Floaty(), lambda x: x + 2.0),
    (lambda a: Indexy() - a, lambda x: 3.0 - x),
]


class NumberOperandTest(OperatorTestCase):
    def test_forms(self):
        a = tk.ndarray(XS)
        for i, (expr, ref) in enumerate(NUMBER_FORMS):
            with self.subTest(form=i):
                r = expr(a)
                self.assertEqual((r.dtype, r.shape), ("float64", (len(XS),)))
                self.assertSame(r.tolist(), [ref(x) for x in XS])
        self.assertSame(a.tolist(), XS)

    def test_shapes(self):
        self.assertEqual((tk.ndarray(2.0) * 3).shape, ())
        self.assertIsInstance(tk.ndarray(2.0) * 3, tk.ndarray)
        self.assertEqual((tk.ndarray([]) + 1).shape, (0,))
        self.assertEqual((tk.ndarray([[]]) ** 2).shape, (1, 0))
        x = tk.ndarray([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])
        self.assertEqual((10 - x.T).tolist(), [[9.0, 6.0], [8.0, 5.0], [7.0, 4.0]])

    def test_both_sides_of_the_threshold(self):
        for n in (THRESHOLD - 1, THRESHOLD):
            xs = [(i % 1009) * 0.25 - 100.125 for i in range(n)]
            a = tk.ndarray(xs)
            with self.subTest(n=n):
                self.assertEqual((a + 1.5).tolist(), [x + 1.5 for x in xs])
                self.assertEqual((2.5 - a).tolist(), [2.5 - x for x in xs])
                self.assertEqual((3.0 / a).tolist(), [3.0 / x for x in xs])
                self.assertSame((a ** 0.5).tolist(), [math.pow(x, 0.5) if x >= 0 else NAN for x in xs])
        rows = [[float(i * 1024 + j) for j in range(1024)] for i in range(256)]
        self.assertEqual((tk.ndarray(rows).T * 2).tolist(), [[rows[i][j] * 2 for i in range(256)] for j in range(1024)])


class ArrayOperandTest(OperatorTestCase):
    def test_forms_and_paths(self):
        s, b = tk.ndarray(2.0), tk.ndarray([1.0, 4.0])
        cases = [
            (s + b, [3.0, 6.0]), (b + s, [3.0, 6.0]), (s - b, [1.0, -2.0]), (b - s, [-1.0, 2.0]),
            (s * b, [2.0, 8.0]), (s / b, [2.0, 0.5]), (b / s, [0.5, 2.0]),
            (s ** tk.ndarray([0.0, 3.0, -1.0]), [1.0, 8.0, 0.5]),
            (tk.ndarray([4.0, -8.0]) ** tk.ndarray(0.5), [2.0, NAN]),
            (tk.ndarray([NAN, 2.0]) ** tk.ndarray(0.0), [1.0, 1.0]),
            (tk.ndarray([1.0, -1.0, 0.0]) / tk.ndarray(0.0), [INF, -INF, NAN]),
            (tk.ndarray(0.0) - tk.ndarray([0.0]), [0.0]),
            (tk.ndarray([[1.0], [2.0]]) - tk.ndarray([10.0, 20.0]), [[-9.0, -19.0], [-8.0, -18.0]]),
            (tk.ndarray([2.0]) ** tk.ndarray([[1.0], [3.0]]), [[2.0], [8.0]]),
        ]
        for i, (got, want) in enumerate(cases):
            with self.subTest(case=i):
                self.assertEqual(got.dtype, "float64")
                self.assertSame(got.tolist(), want)
        self.assertEqual((tk.ndarray(2.0) + tk.ndarray(3.0)).shape, ())
        self.assertEqual((tk.ndarray(2.0) + tk.ndarray([])).shape, (0,))

    def test_shape_errors(self):
        a, b = tk.ndarray([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]]), tk.ndarray([1.0, 2.0])
        for f in (lambda: a - b, lambda: b - a, lambda: a ** b, lambda: a / b):
            with self.assertRaises(ValueError) as cm:
                f()
            self.assertRegex(str(cm.exception), r"^Incompatible shapes for broadcasting: \[2(, 3)?\] and \[2(, 3)?\]$")
        with self.assertRaises(ValueError) as cm:
            b - a
        self.assertEqual(str(cm.exception), "Incompatible shapes for broadcasting: [2] and [2, 3]")

    def test_both_sides_of_the_threshold(self):
        for n in (THRESHOLD - 1, THRESHOLD):
            xs = [(i % 1009) * 0.25 - 100.0 for i in range(n)]
            ys = [(i % 311) * 0.5 + 1.0 for i in range(n)]
            a, b, s = tk.ndarray(xs), tk.ndarray(ys), tk.ndarray(7.0)
            with self.subTest(n=n):
                self.assertEqual((a - b).tolist(), [x - y for x, y in zip(xs, ys)])
                self.assertEqual((s / b).tolist(), [7.0 / y for y in ys])
                self.assertEqual((b ** s).tolist(), [math.pow(y, 7.0) for y in ys])


class ComplexOperandTest(OperatorTestCase):
    def test_forms(self):
        a = tk.ndarray([1.0, 2.0])
        z = tk.ndarray([1 + 1j, 2.0])
        cases = [
            (a + 1j, [1 + 1j, 2 + 1j]),
            (1j - a, [-1 + 1j, -2 + 1j]),
            (a * tk.ndarray(2j), [2j, 4j]),
            (z * 0, [0j, 0j]),
            (z + [1, 2], [2 + 1j, 4 + 0j]),
            ([1, 2] - z, [complex(0, -1), 0j]),
            (2 / z, [1 - 1j, 1 + 0j]),
            (z - a, [1j, 0j]),
            (a - z, [complex(0, -1), 0j]),
        ]
        for i, (got, want) in enumerate(cases):
            with self.subTest(case=i):
                self.assertEqual(got.dtype, "complex128")
                self.assertSame(got.tolist(), want)

    def test_power_reads_real_parts(self):
        z = tk.ndarray([2 + 5j, 3.0])
        for got in (z ** 2, z ** tk.ndarray(2 + 9j), pow(z, 2, 5)):
            self.assertEqual((got.dtype, got.tolist()), ("float64", [4.0, 9.0]))
        self.assertUnsupported(lambda: z ** 1j)
        self.assertUnsupported(lambda: tk.ndarray([1.0]) ** 1j)

    def test_errors(self):
        z = tk.ndarray([[1j, 2, 3], [4, 5, 6]])
        with self.assertRaises(ValueError) as cm:
            z + tk.ndarray([1.0, 2.0])
        self.assertEqual(str(cm.exception), "operands could not be broadcast together with shapes [2, 3] [2]")
        with self.assertRaises(ValueError) as cm:
            [1.0, 2.0] + z
        self.assertEqual(str(cm.exception), "operands could not be broadcast together with shapes [2] [2, 3]")
        with self.assertRaises(TypeError):
            z + [1, "x"]


class RefusedOperandTest(OperatorTestCase):
    def test_unsupported(self):
        a = tk.ndarray([1.0, 2.0])
        for other in (None, "ab", [1.0, 2.0], (1.0,), 10**400, Greedy()):
            for f in (lambda: a + other, lambda: other + a, lambda: a - other, lambda: other / a,
                      lambda: a ** other, lambda: a < other, lambda: other == a):
                with self.subTest(other=type(other).__name__):
                    self.assertUnsupported(f)

    def test_no_reflected_power(self):
        with self.assertRaises(TypeError) as cm:
            2 ** tk.ndarray([1.0])
        self.assertNotEqual(str(cm.exception), UNSUPPORTED)

    def test_augmented_assignment_makes_a_new_array(self):
        a = tk.ndarray([1.0, 2.0])
        b = a
        a += 1
        a *= tk.ndarray(3.0)
        self.assertEqual((a.tolist(), b.tolist()), ([6.0, 9.0], [1.0, 2.0]))


class RichComparisonTest(OperatorTestCase):
    def test_rules(self):
        a = tk.ndarray([1.0, 1.0 + 1e-13, 1.0 + 1e-11, NAN, INF, -INF])
        self.assertEqual((a == 1.0).tolist(), [1.0, 1.0, 0.0, 0.0, 0.0, 0.0])
        self.assertEqual((a != 1.0).tolist(), [0.0, 0.0, 1.0, 0.0, 1.0, 1.0])
        self.assertEqual((a == a).tolist(), [1.0, 1.0, 1.0, 0.0, 1.0, 1.0])  # equal infinities are equal
        self.assertEqual((a != a).tolist(), [0.0, 0.0, 0.0, 0.0, 0.0, 0.0])
        self.assertEqual((a <= a).tolist(), [1.0, 1.0, 1.0, 0.0, 1.0, 1.0])
        self.assertEqual((a < 1.5).tolist(), (1.5 > a).tolist())
        self.assertEqual((a >= True).tolist(), [1.0, 1.0, 1.0, 0.0, 1.0, 0.0])
        self.assertEqual((2 == a).tolist(), (a == 2).tolist())
        self.assertEqual((a > 1e308).tolist(), [0.0, 0.0, 0.0, 0.0, 1.0, 0.0])

    def test_arrays_and_shapes(self):
        m = tk.ndarray([[1.0, 2.0, 3.0], [3.0, 2.0, 1.0]])
        self.assertEqual((m == tk.ndarray([1.0, 2.0, 1.0])).tolist(), [[1.0, 1.0, 0.0], [0.0, 1.0, 1.0]])
        self.assertEqual((m > tk.ndarray(2.0)).tolist(), [[0.0, 0.0, 1.0], [1.0, 0.0, 0.0]])
        self.assertEqual((tk.ndarray(2.0) >= 1).shape, ())
        with self.assertRaises(ValueError) as cm:
            m < tk.ndarray([1.0, 2.0])
        self.assertEqual(str(cm.exception), "Incompatible shapes for broadcasting: [2, 3] and [2]")
        z = tk.ndarray([1 + 5j, 2.0])
        self.assertEqual(((z == 1).dtype, (z == 1).tolist()), ("float64", [1.0, 0.0]))
        self.assertUnsupported(lambda: z == 1j)
        with self.assertRaises(TypeError):
            hash(m)

    def test_both_sides_of_the_threshold(self):
        for n in (THRESHOLD - 1, THRESHOLD):
            xs = [float(i % 7) for i in range(n)]
            a = tk.ndarray(xs)
            with self.subTest(n=n):
                self.assertEqual((a < 3).tolist(), [float(x < 3) for x in xs])
                self.assertEqual((a == tk.ndarray(xs[::-1])).tolist(), [float(x == y) for x, y in zip(xs, xs[::-1])])


class DetachTest(unittest.TestCase):
    def test_another_thread_runs_during_a_large_operation(self):
        n = 4_000_000
        a = tk.ndarray([float(i % 100) for i in range(n)])
        b = tk.ndarray([1.5] * n)
        count = [0]
        stop = threading.Event()

        def spin():
            while not stop.is_set():
                count[0] += 1

        old = sys.getswitchinterval()
        # A long switch interval: the spinner can only run while the operator has let go.
        sys.setswitchinterval(0.05)
        t = threading.Thread(target=spin)
        t.start()
        try:
            progressed = {}
            for name, op in (("a + 1.5", lambda: a + 1.5), ("a + b", lambda: a + b), ("a ** b", lambda: a ** b),
                             ("a < b", lambda: a < b)):
                ran = False
                # On a busy machine the spinner may not be scheduled at once: try a while.
                for _ in range(200):
                    before = count[0]
                    op()
                    if count[0] > before:
                        ran = True
                        break
                progressed[name] = ran
        finally:
            stop.set()
            t.join()
            sys.setswitchinterval(old)
        self.assertTrue(all(progressed.values()), progressed)



class HeldOperandTest(unittest.TestCase):
    def test_operand_held_exclusively_raises_runtime_error(self):
        # fill() holds its array exclusively while it converts the value, so the
        # value's conversion can meet the held array as an operand.
        a = tk.ndarray([1.0, 2.0])
        b = tk.ndarray([3.0, 4.0])
        seen = []

        class Value:
            def __float__(self):
                for op in (lambda: b + a, lambda: b ** a, lambda: b < a, lambda: a < b):
                    try:
                        op()
                    except RuntimeError as e:
                        seen.append(str(e))
                return 0.0

        a.fill(Value())
        self.assertEqual(seen, ["Already mutably borrowed"] * 4)
        # A left operand held elsewhere counts as no array: the interpreter's own TypeError.
        class Other:
            def __float__(self):
                try:
                    a + 1.0
                except TypeError:
                    seen.append("TypeError")
                return 0.0

        a.fill(Other())
        self.assertEqual(seen[-1], "TypeError")
        self.assertEqual(a.tolist(), [0.0, 0.0])


if __name__ == "__main__":
    unittest.main()
