import math
import unittest

import tavelkin as tk
from support import same, SameTestCase, check_every_path, parallel_threshold

INF = math.inf
NAN = math.nan
THRESHOLD = parallel_threshold()


ArithTestCase = SameTestCase


class ElementValuesTest(ArithTestCase):
    # (function, a, b, expected): IEEE special values and the C library's pow and fmod.
    CASES = [
        (tk.add, INF, -INF, NAN),
        (tk.subtract, INF, INF, NAN),
        (tk.subtract, 0.0, 0.0, 0.0),
        (tk.multiply, 0.0, INF, NAN),
        (tk.multiply, -2.0, 0.0, -0.0),
        (tk.divide, 1.0, 0.0, INF),
        (tk.divide, -1.0, 0.0, -INF),
        (tk.divide, 1.0, -0.0, -INF),
        (tk.divide, 0.0, 0.0, NAN),
        (tk.divide, 1.0, 3.0, 1.0 / 3.0),
        (tk.power, NAN, 0.0, 1.0),
        (tk.power, 1.0, NAN, 1.0),
        (tk.power, -8.0, 1.0 / 3.0, NAN),
        (tk.power, 0.0, -1.0, INF),
        (tk.power, -0.0, -1.0, -INF),
        (tk.power, 2.0, 1024.0, INF),
        (tk.power, -1.0, INF, 1.0),
        (tk.mod_, 5.5, 2.0, 1.5),
        (tk.mod_, -5.5, 2.0, -1.5),
        (tk.mod_, 5.5, -2.0, 1.5),
        (tk.mod_, -4.0, 2.0, -0.0),
        (tk.mod_, 3.0, 0.0, NAN),
        (tk.mod_, INF, 2.0, NAN),
        (tk.mod_, 3.0, INF, 3.0),
        (tk.mod_, -0.0, 5.0, -0.0),
    ]

    def test_values_on_every_path(self):
        # Same shape, 0-d first, 0-d second and broadcast give the same element values.
        for f, a, b, want in self.CASES:
            with self.subTest(f=f.__name__, a=a, b=b):
                check_every_path(self, f, a, b, want)

    def test_operand_order_on_one_element_paths(self):
        s, xs = tk.ndarray(10.0), tk.ndarray([1.0, 2.0, 4.0])
        table = [
            (tk.subtract, lambda p, q: p - q),
            (tk.divide, lambda p, q: p / q),
            (tk.power, math.pow),
            (tk.mod_, math.fmod),
        ]
        for f, ref in table:
            with self.subTest(f=f.__name__):
                self.assertEqual(f(s, xs).tolist(), [ref(10.0, x) for x in (1.0, 2.0, 4.0)])
                self.assertEqual(f(xs, s).tolist(), [ref(x, 10.0) for x in (1.0, 2.0, 4.0)])

    def test_zero_minus_zero_is_positive_on_the_map(self):
        self.assertSame(tk.subtract(tk.ndarray(0.0), tk.ndarray([0.0])).tolist(), [0.0])


class ShapesTest(ArithTestCase):
    def test_result_shapes(self):
        cases = [
            ((), (), ()),
            ((), (2, 3), (2, 3)),
            ((2, 3), (), (2, 3)),
            ((), (1,), (1,)),
            ((), (0,), (0,)),
            ((1,), (3, 4), (3, 4)),
            ((4, 1), (3,), (4, 3)),
            ((2, 1), (1, 3), (2, 3)),
            ((1,), (0,), (0,)),
            ((0,), (0,), (0,)),
            ((2, 0), (1,), (2, 0)),
            ((2, 0), (), (2, 0)),
        ]
        for sa, sb, want in cases:
            with self.subTest(sa=sa, sb=sb):
                a, b = tk.ndarray(nested(sa, 1.0)), tk.ndarray(nested(sb, 2.0))
                r = tk.add(a, b)
                self.assertEqual(r.shape, want)
                self.assertEqual(r.tolist(), nested(want, 3.0))

    def test_broadcast_values(self):
        a = tk.ndarray([[1.0], [2.0]])
        b = tk.ndarray([10.0, 20.0, 30.0])
        self.assertEqual(tk.subtract(a, b).tolist(), [[-9.0, -19.0, -29.0], [-8.0, -18.0, -28.0]])
        self.assertEqual(tk.subtract(b, a).tolist(), [[9.0, 19.0, 29.0], [8.0, 18.0, 28.0]])

    def test_incompatible_shapes(self):
        cases = [((3,), (4,), "[3] and [4]"), ((2, 3), (3, 2), "[2, 3] and [3, 2]"),
                 ((0,), (2,), "[0] and [2]"), ((2, 3), (2,), "[2, 3] and [2]")]
        for sa, sb, text in cases:
            for f in (tk.add, tk.divide, tk.power, tk.mod_, tk.gcd):
                with self.subTest(f=f.__name__, sa=sa, sb=sb), self.assertRaises(ValueError) as cm:
                    f(tk.ndarray(nested(sa, 1.0)), tk.ndarray(nested(sb, 1.0)))
                self.assertEqual(str(cm.exception), "Incompatible shapes for broadcasting: " + text)

    def test_transposed_operands(self):
        x = tk.ndarray([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])
        self.assertEqual(tk.multiply(x.T, x.T).tolist(), [[1.0, 16.0], [4.0, 25.0], [9.0, 36.0]])
        self.assertEqual(tk.subtract(x.T, tk.ndarray([1.0, 2.0])).tolist(), [[0.0, 2.0], [1.0, 3.0], [2.0, 4.0]])
        self.assertEqual(tk.subtract(tk.ndarray(1.0), x.T).tolist(), [[0.0, -3.0], [-1.0, -4.0], [-2.0, -5.0]])


def nested(shape, value):
    if not shape:
        return value
    return [nested(shape[1:], value) for _ in range(shape[0])]


class ThresholdTest(ArithTestCase):
    """Both sides of the parallel threshold give the values of a plain loop."""

    def test_every_path_around_the_threshold(self):
        for n in (THRESHOLD - 1, THRESHOLD):
            xs = [(i % 977) * 0.37 - 150.0 for i in range(n)]
            ys = [(i % 613) * 1.13 + 0.5 for i in range(n)]
            a, b, s = tk.ndarray(xs), tk.ndarray(ys), tk.ndarray(2.5)
            with self.subTest(n=n):
                self.assertEqual(tk.subtract(a, b).tolist(), [x - y for x, y in zip(xs, ys)])
                self.assertEqual(tk.divide(s, b).tolist(), [2.5 / y for y in ys])
                self.assertEqual(tk.mod_(a, s).tolist(), [math.fmod(x, 2.5) for x in xs])
                self.assertEqual(tk.lcm(s, b).tolist(), [float(math.lcm(2, int(y))) for y in ys])

    def test_broadcast_counts_result_elements(self):
        # [512, 1] with [1, 512]: 512 elements each, 262,144 in the result.
        col = tk.ndarray([[float(i)] for i in range(512)])
        row = tk.ndarray([[float(j) * 0.5 for j in range(512)]])
        r = tk.subtract(col, row).tolist()
        self.assertEqual(len(r), 512)
        self.assertTrue(all(r[i] == [i - j * 0.5 for j in range(512)] for i in range(512)))

    def test_transposed_large_operand(self):
        rows = [[float(i * 1024 + j) for j in range(1024)] for i in range(256)]
        x = tk.ndarray(rows)
        got = tk.add(x.T, tk.ndarray(1.0)).tolist()
        self.assertEqual(got, [[rows[i][j] + 1.0 for i in range(256)] for j in range(1024)])


class ComplexPathTest(ArithTestCase):
    def test_mixed_operands(self):
        z = tk.ndarray([[1 + 1j, 2 + 2j, 3 + 3j], [4 + 4j, 5 + 5j, 6 + 6j]])
        r = tk.add(z, tk.ndarray([10.0, 20.0, 30.0]))
        self.assertEqual(r.dtype, "complex128")
        self.assertEqual(r.tolist(), [[11 + 1j, 22 + 2j, 33 + 3j], [14 + 4j, 25 + 5j, 36 + 6j]])
        self.assertEqual(tk.multiply(tk.ndarray(2j), tk.ndarray([1.0, 2.0, 3.0])).tolist(), [2j, 4j, 6j])
        self.assertEqual(tk.divide(tk.ndarray(1.0), tk.ndarray(2j)).tolist(), -0.5j)
        self.assertEqual(tk.subtract(tk.ndarray([1.0]), tk.ndarray(1 + 2j)).tolist(), [-2j])

    def test_zero_imaginary_parts_stay_complex(self):
        z = tk.add(tk.ndarray(1 + 0j), tk.ndarray([1.0, 2.0]))
        self.assertEqual((z.dtype, z.tolist()), ("complex128", [2 + 0j, 3 + 0j]))
        self.assertEqual(tk.multiply(tk.ndarray(2 + 3j), tk.ndarray(0j)).dtype, "complex128")

    def test_element_formulas(self):
        cases = [
            (tk.multiply, 1 + 2j, 3 - 1j, complex(1 * 3 - 2 * -1, 2 * 3 + 1 * -1)),
            (tk.divide, 1 + 2j, 3 - 1j, complex((3 - 2) / 10, (6 + 1) / 10)),
            (tk.divide, 1 + 1j, 0j, complex(NAN, NAN)),
            (tk.divide, INF + 0j, 0j, complex(NAN, NAN)),
            (tk.multiply, complex(INF, 0), 1 + 0j, complex(INF, NAN)),
            (tk.subtract, complex(1, NAN), 1 + 2j, complex(0, NAN)),
        ]
        for f, a, b, want in cases:
            with self.subTest(f=f.__name__, a=a, b=b):
                self.assertSame(f(tk.ndarray(a), tk.ndarray(b)).tolist(), want)

    def test_division_by_extreme_divisors(self):
        # d = |b|^2 overflows, underflows or is subnormal: the quotient is still right.
        cases = [
            (1 + 1j, 1e200 + 1e200j, 1e-200 + 0j),
            (1 + 0j, 1e-170 + 0j, 1e170 + 0j),
            (1e300 + 1e300j, 1e300 + 0j, 1 + 1j),
            (1 + 0j, 1e-160j, -1e160j),
            (3e-300 + 4e-300j, 1e-300 + 0j, 3 + 4j),
            # parts of very different size: the small one survives the scaling
            (1e100 + 1e-300j, 1e-170 + 0j, 1e270 + 1e-130j),
            (1e308 + 1e-100j, 1e155 + 0j, 1e153 + 1e-255j),
            (2.0**-830 + 0j, complex(2.0**-1040, 2.0**-778), complex(2.0**-314, -(2.0**-52))),
        ]
        for a, b, want in cases:
            with self.subTest(a=a, b=b):
                got = tk.divide(tk.ndarray(a), tk.ndarray(b)).tolist()
                for g, w in ((got.real, want.real), (got.imag, want.imag)):
                    if w == 0:
                        self.assertEqual(g, 0.0)
                    else:
                        self.assertAlmostEqual(g / w, 1.0, places=14)

    def test_shape_errors(self):
        z = tk.ndarray([[1j, 2, 3], [4, 5, 6]])
        msg = "operands could not be broadcast together with shapes "
        with self.assertRaises(ValueError) as cm:
            tk.subtract(z, tk.ndarray([1.0, 2.0]))
        self.assertEqual(str(cm.exception), msg + "[2, 3] [2]")
        with self.assertRaises(ValueError) as cm:
            tk.subtract(tk.ndarray([1.0, 2.0]), z)
        self.assertEqual(str(cm.exception), msg + "[2] [2, 3]")
        with self.assertRaises(ValueError) as cm:
            tk.add(tk.ndarray([1j, 2, 3]), tk.ndarray([]))
        self.assertEqual(str(cm.exception), msg + "[3] [0]")
        self.assertEqual(tk.add(tk.ndarray([1j]), tk.ndarray([])).shape, (0,))
        self.assertEqual(tk.add(tk.ndarray([]), tk.ndarray(1j)).shape, (0,))

    def test_power_and_mod_use_real_parts(self):
        z = tk.ndarray([2 + 5j, 3 - 1j])
        for f, want in ((tk.power, [4.0, 9.0]), (tk.mod_, [0.0, 1.0])):
            with self.subTest(f=f.__name__):
                r = f(z, tk.ndarray(2 + 7j))
                self.assertEqual((r.dtype, r.tolist()), ("float64", want))


class IntegerOperationsTest(ArithTestCase):
    M = -(2.0**63)
    # Never negative: an operand at -2^63 (or saturated there) has magnitude 2^63.
    GCD = [
        (12, 18, 6), (-4, 6, 2), (0, -5, 5), (0, 0, 0), (2.7, -4.9, 2), (0.5, 3, 3),
        (NAN, 6, 6), (NAN, NAN, 0), (INF, 0, 2.0**63), (INF, 7, 7), (INF, 3, 1),
        (-INF, 0, 2.0**63), (-INF, 6, 2), (-1e19, 6, 2), (M, 4, 4), (M, 6, 2), (6, M, 2), (M, 3, 1), (M, 7, 1),
        (M, M, 2.0**63), (M, 0, 2.0**63), (0, M, 2.0**63), (M, 2.0**62, 2.0**62),
    ]
    LCM = [
        (12, 18, 36), (-4, 6, 12), (0, -5, 0), (0, 0, 0), (2.7, -4.9, 4), (0.5, 3, 0), (NAN, 6, 0),
        # Beyond the 64-bit range the exact multiple, as the nearest float.
        (2.0**40, 2.0**40 - 1, float(2**40 * (2**40 - 1))),
        (M, 4, 2.0**63), (M, 5, 5 * 2.0**63), (7, M, 7 * 2.0**63), (-1e19, 5, 5 * 2.0**63),
        (INF, INF, float(2**63 - 1)),
    ]

    def test_tables_on_every_path(self):
        for f, table in ((tk.gcd, self.GCD), (tk.lcm, self.LCM)):
            a = tk.ndarray([float(p) for p, _, _ in table])
            b = tk.ndarray([float(q) for _, q, _ in table])
            want = [float(w) for _, _, w in table]
            with self.subTest(f=f.__name__):
                self.assertSame(f(a, b).tolist(), want)
                self.assertSame(f(tk.ndarray([[x] for x in a.tolist()]), tk.ndarray([b.tolist()])).tolist()[3][3],
                                want[3])
                for i, (p, q, w) in enumerate(table):
                    self.assertSame(f(tk.ndarray(float(p)), tk.ndarray([float(q)])).tolist(), [float(w)])
                    self.assertSame(f(tk.ndarray([float(p)]), tk.ndarray(float(q))).tolist(), [float(w)])

    def test_tables_on_both_sides_of_the_threshold(self):
        for f, table in ((tk.gcd, self.GCD), (tk.lcm, self.LCM)):
            for n in (THRESHOLD - 1, THRESHOLD):
                rows = [table[i % len(table)] for i in range(n)]
                with self.subTest(f=f.__name__, n=n):
                    got = f(tk.ndarray([float(p) for p, _, _ in rows]), tk.ndarray([float(q) for _, q, _ in rows]))
                    self.assertSame(got.tolist(), [float(w) for _, _, w in rows])

    def test_results_are_real(self):
        self.assertEqual(tk.gcd(tk.ndarray([12 + 3j]), tk.ndarray([18.0])).dtype, "float64")


class EntryTest(ArithTestCase):
    FUNCS = ["add", "subtract", "multiply", "divide", "power", "mod_"]

    def test_registration_and_signatures(self):
        names = tk.__all__
        self.assertEqual(names[names.index("add"):names.index("add") + 6], self.FUNCS)
        self.assertLess(names.index("lcm"), names.index("add"))
        self.assertEqual(names.index("lcm"), names.index("gcd") + 1)
        for name in self.FUNCS + ["gcd", "lcm"]:
            with self.subTest(name=name):
                f = getattr(tk, name)
                self.assertEqual(f.__text_signature__, "(x1, x2)")
                self.assertIsNone(f.__doc__)

    def test_arguments(self):
        a, b = tk.ndarray([5.0, 7.0]), tk.ndarray([1.0, 2.0])
        self.assertEqual(tk.subtract(x2=b, x1=a).tolist(), tk.subtract(a, b).tolist())
        self.assertEqual(tk.add(a, a).tolist(), [10.0, 14.0])
        with self.assertRaises(TypeError) as cm:
            tk.add(1, a)
        self.assertEqual(str(cm.exception), "'int' object is not an instance of 'ndarray'")
        self.assertIn("while processing 'x1'", cm.exception.__notes__)
        with self.assertRaises(TypeError) as cm:
            tk.add(a, None)
        self.assertEqual(str(cm.exception), "'None' is not an instance of 'ndarray'")
        self.assertIn("while processing 'x2'", cm.exception.__notes__)
        with self.assertRaises(TypeError):
            tk.add(a)
        with self.assertRaises(TypeError):
            tk.add(a, b, x1=a)

    def test_operands_unchanged(self):
        a, b = tk.ndarray([[1.0, 2.0]]), tk.ndarray([[3.0], [4.0]])
        for name in self.FUNCS:
            getattr(tk, name)(a, b)
        self.assertEqual((a.tolist(), b.tolist()), ([[1.0, 2.0]], [[3.0], [4.0]]))


if __name__ == "__main__":
    unittest.main()
