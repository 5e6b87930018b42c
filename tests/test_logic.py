import math
import struct
import unittest

import tavelkin as tk
from support import SameTestCase, check_both_sides_of_the_threshold, parallel_threshold

INF = math.inf
NAN = math.nan
THRESHOLD = parallel_threshold()
EPS = 2.0 ** -52


def close(a, b, rtol=1e-05, atol=1e-08):
    if math.isinf(a) or math.isinf(b):
        return a == b
    return abs(a - b) <= abs(b) * rtol + atol


def pick_max(a, b):
    return a if math.isnan(b) else b if math.isnan(a) else (a if a > b else b)


def pick_min(a, b):
    return a if math.isnan(b) else b if math.isnan(a) else (a if a < b else b)


# The element operations written out plainly: equal infinities are equal and close, an
# infinity is close to nothing else; a NaN is never equal, unequal or close.
REFERENCE = {
    "equal": lambda a, b: float(abs(a - b) < 1e-12 or a == b),
    "not_equal": lambda a, b: float(abs(a - b) >= 1e-12),
    "less": lambda a, b: float(a < b),
    "less_equal": lambda a, b: float(a <= b),
    "greater": lambda a, b: float(a > b),
    "greater_equal": lambda a, b: float(a >= b),
    "logical_and": lambda a, b: float(a != 0 and b != 0),
    "logical_or": lambda a, b: float(a != 0 or b != 0),
    "logical_xor": lambda a, b: float((a != 0) != (b != 0)),
    "isclose": lambda a, b: float(close(a, b)),
    "maximum": pick_max,
    "minimum": pick_min,
}
OPERATORS = {
    "equal": lambda a, b: a == b,
    "not_equal": lambda a, b: a != b,
    "less": lambda a, b: a < b,
    "less_equal": lambda a, b: a <= b,
    "greater": lambda a, b: a > b,
    "greater_equal": lambda a, b: a >= b,
}
VALUES = [NAN, -INF, -2.5, -1e-13, -0.0, 0.0, 9e-13, 1e-12, 1.0, 1.0 + EPS, 1e20, 1e20 + 32768, INF]
PAIRS = [(a, b) for a in VALUES for b in VALUES]


LogicTestCase = SameTestCase


class ElementOperationTest(LogicTestCase):
    # (operation, a, b, expected): cells of the special-value table, mended where two
    # equal infinities meet.
    TABLE = [
        ("equal", INF, INF, 1.0), ("equal", -INF, -INF, 1.0), ("equal", INF, -INF, 0.0),
        ("equal", 0.0, -0.0, 1.0), ("equal", NAN, NAN, 0.0), ("equal", 1e-12, 0.0, 0.0),
        ("equal", 9e-13, 0.0, 1.0), ("equal", 1.0, 1.0 + EPS, 1.0), ("equal", 1e20, 1e20 + 32768, 0.0),
        ("equal", 1e-13, -1e-13, 1.0), ("equal", 1.7e308, -1.7e308, 0.0),
        ("not_equal", INF, INF, 0.0), ("not_equal", NAN, 1.0, 0.0), ("not_equal", INF, -INF, 1.0),
        ("not_equal", 1e-12, 0.0, 1.0), ("not_equal", 1.0, INF, 1.0),
        ("less_equal", INF, INF, 1.0), ("less", -0.0, 0.0, 0.0), ("greater_equal", NAN, NAN, 0.0),
        ("logical_and", NAN, 1.0, 1.0), ("logical_and", -0.0, 1.0, 0.0), ("logical_or", NAN, 0.0, 1.0),
        ("logical_xor", NAN, NAN, 0.0), ("logical_xor", NAN, 0.0, 1.0),
        ("isclose", INF, INF, 1.0), ("isclose", INF, -INF, 0.0), ("isclose", 1.0, INF, 0.0),
        ("isclose", INF, 1.0, 0.0), ("isclose", NAN, NAN, 0.0), ("isclose", 0.0, -0.0, 1.0),
        ("maximum", 0.0, -0.0, -0.0), ("maximum", -0.0, 0.0, 0.0), ("maximum", NAN, 1.0, 1.0),
        ("maximum", 1.0, NAN, 1.0), ("maximum", INF, -INF, INF),
        ("minimum", 0.0, -0.0, -0.0), ("minimum", -0.0, 0.0, 0.0), ("minimum", NAN, 0.0, 0.0),
        ("minimum", 1.0, INF, 1.0), ("minimum", NAN, NAN, NAN),
    ]

    def test_table(self):
        for name, a, b, want in self.TABLE:
            with self.subTest(op=name, a=a, b=b):
                self.assertSame(getattr(tk, name)(tk.ndarray([a]), tk.ndarray([b])).tolist(), [want])

    def test_every_path_gives_the_reference_values(self):
        xs, ys = [a for a, _ in PAIRS], [b for _, b in PAIRS]
        col = tk.ndarray([[v] for v in VALUES])
        row = tk.ndarray(VALUES)
        grid = [[(a, b) for b in VALUES] for a in VALUES]
        for name, ref in REFERENCE.items():
            f = getattr(tk, name)
            with self.subTest(op=name):
                self.assertSame(f(tk.ndarray(xs), tk.ndarray(ys)).tolist(), [ref(a, b) for a, b in PAIRS])
                # broadcast (n, 1) against (n,)
                self.assertSame(f(col, row).tolist(), [[ref(a, b) for a, b in r] for r in grid])
                # transposed operands: column-major on both sides
                self.assertSame(f(tk.ndarray(grid_a(grid)).T, tk.ndarray(grid_b(grid)).T).tolist(),
                                [[ref(a, b) for a, b in c] for c in zip(*grid)])
                for v in VALUES:
                    self.assertSame(f(tk.ndarray(v), row).tolist(), [ref(v, b) for b in VALUES])
                    self.assertSame(f(row, tk.ndarray(v)).tolist(), [ref(a, v) for a in VALUES])

    def test_both_sides_of_the_threshold(self):
        for name, ref in REFERENCE.items():
            with self.subTest(op=name):
                check_both_sides_of_the_threshold(self, getattr(tk, name), ref, PAIRS, (INF, NAN, -0.0))

    def test_nan_payload_and_false_bits(self):
        payload = struct.unpack("<d", struct.pack("<Q", 0x7FF8000000000123))[0]
        bits = lambda v: struct.pack("<d", v)
        for f in (tk.maximum, tk.minimum):
            r = f(tk.ndarray([payload, payload]), tk.ndarray([NAN, 1.0])).tolist()
            self.assertEqual((bits(r[0]), r[1]), (bits(payload), 1.0))
        r = tk.less(tk.ndarray([1.0, -0.0]), tk.ndarray([0.0, -1.0])).tolist()
        self.assertEqual([bits(v) for v in r], [bits(0.0)] * 2)

    def test_isclose_tolerances(self):
        a, b = tk.ndarray([1.0, 1.0, 1.0 + 1e-6, INF]), tk.ndarray([1.0, 1.5, 1.0, INF])
        self.assertEqual(tk.isclose(a, b).tolist(), [1.0, 0.0, 1.0, 1.0])
        self.assertEqual(tk.isclose(a, b, 0, 0).tolist(), [1.0, 0.0, 0.0, 1.0])
        self.assertEqual(tk.isclose(a, b, atol=0.0).tolist(), [1.0, 0.0, 1.0, 1.0])
        self.assertEqual(tk.isclose(a, b, rtol=0.5).tolist(), [1.0, 1.0, 1.0, 1.0])
        self.assertEqual(tk.isclose(a, b, atol=-1.0).tolist(), [0.0, 0.0, 0.0, 1.0])
        self.assertEqual(tk.isclose(a, b, NAN).tolist(), [0.0, 0.0, 0.0, 0.0])
        self.assertEqual(tk.isclose(a, b, 0.0, NAN).tolist(), [0.0, 0.0, 0.0, 0.0])
        # the bound scales with the second operand only
        self.assertEqual(tk.isclose(tk.ndarray([1.0]), tk.ndarray([1.1]), 0.1, 0.0).tolist(), [1.0])
        self.assertEqual(tk.isclose(tk.ndarray([1.1]), tk.ndarray([1.0]), 0.1, 0.0).tolist(), [0.0])

    def test_infinities_are_close_only_to_themselves(self):
        # (a, b, rtol, atol, expected): an infinite b (or tolerance) makes the bound
        # infinite, which must not make a finite value, or the other infinity, close.
        cases = [
            (0.0, INF, 1e-05, 1e-08, 0.0), (-INF, INF, 1e-05, 1e-08, 0.0), (1e308, -INF, 1e-05, 1e-08, 0.0),
            (1.0, INF, INF, INF, 0.0), (INF, 1.0, INF, INF, 0.0), (-INF, 1.0, 0.0, INF, 0.0),
            (INF, INF, 0.0, 0.0, 1.0), (-INF, -INF, INF, 0.0, 1.0), (INF, INF, NAN, 0.0, 0.0),
            (NAN, INF, INF, INF, 0.0), (NAN, 1.0, INF, INF, 0.0), (1.0, NAN, INF, INF, 0.0),
            # finite values keep the rule, an infinite tolerance or an overflowing difference included
            (1e308, -1e308, 0.0, INF, 1.0), (1e308, -1e308, 1.0, 0.0, 0.0), (5.0, 1.0, INF, 0.0, 1.0),
        ]
        for a, b, rtol, atol, want in cases:
            with self.subTest(a=a, b=b, rtol=rtol, atol=atol):
                self.assertSame(tk.isclose(tk.ndarray([a]), tk.ndarray([b]), rtol, atol).tolist(), [want])
                self.assertIs(tk.allclose(tk.ndarray([a, 1.0]), tk.ndarray([b, 1.0]), rtol, atol), want == 1.0)
                # one-element operand paths
                self.assertSame(tk.isclose(tk.ndarray([a, a]), tk.ndarray(b), rtol, atol).tolist(), [want] * 2)
                self.assertSame(tk.isclose(tk.ndarray(a), tk.ndarray([b, b]), rtol, atol).tolist(), [want] * 2)
        self.assertIs(tk.allclose(tk.ndarray([-INF, 0.0]), tk.ndarray([INF, 0.0]), 1e-5, 1e-8), False)


def grid_a(grid):
    return [[a for a, _ in r] for r in grid]


def grid_b(grid):
    return [[b for _, b in r] for r in grid]


class LayoutTest(LogicTestCase):
    def strides(self, a):
        return memoryview(a).strides

    def test_result_memory_order(self):
        # Both sides of the threshold: (3, 4) and (600, 601) results.
        for n in (3, 600):
            x = tk.ndarray([[float(i * n + j) for j in range(n + 1)] for i in range(n)])
            y = tk.ndarray([[float((i * 7 + j) % 5) for j in range(n + 1)] for i in range(n)])
            col = (8, 8 * (n + 1))  # a column-major (n + 1, n) result
            with self.subTest(n=n):
                self.assertEqual(self.strides(tk.less(x.T, y.T)), col)
                self.assertEqual(self.strides(tk.maximum(x, y)), (8 * (n + 1), 8))
                self.assertEqual(self.strides(tk.logical_or(x.T, tk.ndarray(x.T.tolist()))), (8 * n, 8))
                self.assertEqual(self.strides(tk.equal(x.T, tk.ndarray(2.0))), col)
                self.assertEqual(self.strides(x.T > 2.0), col)
                self.assertEqual(tk.less(x.T, y.T).tolist(),
                                 tk.less(tk.ndarray(x.T.tolist()), tk.ndarray(y.T.tolist())).tolist())

    def test_broadcast_memory_order(self):
        for n in (3, 600):
            a = tk.ndarray([[[float(i)]] for i in range(n)])  # (n, 1, 1)
            b = tk.ndarray([[[float(j)] for j in range(n)]])  # (1, n, 1)
            with self.subTest(n=n):
                r = tk.greater(a, b)
                self.assertEqual((r.shape, self.strides(r)), ((n, n, 1), (8, 8 * n, 8 * n * n)))
                self.assertEqual(r.tolist(), [[[float(i > j)] for j in range(n)] for i in range(n)])
                c = tk.greater(tk.ndarray([[float(i)] for i in range(n)]), tk.ndarray([[0.0] * n] * n))
                self.assertEqual(self.strides(c), (8 * n, 8))


class ElementTestsTest(LogicTestCase):
    def test_values_shapes_and_layout(self):
        x = tk.ndarray([NAN, INF, -INF, -0.0, 1.0])
        self.assertSame(tk.isnan(x).tolist(), [1.0, 0.0, 0.0, 0.0, 0.0])
        self.assertSame(tk.isinf(x).tolist(), [0.0, 1.0, 1.0, 0.0, 0.0])
        self.assertSame(tk.isfinite(x).tolist(), [0.0, 0.0, 0.0, 1.0, 1.0])
        for f in (tk.isnan, tk.isinf, tk.isfinite):
            with self.subTest(f=f.__name__):
                self.assertEqual(f(tk.ndarray([[]])).shape, (1, 0))
                self.assertEqual(f(tk.ndarray(NAN)).shape, ())
                m = tk.ndarray([[1.0, NAN, INF], [0.0, -INF, 2.0]])
                r = f(m.T)
                self.assertEqual(memoryview(r).strides, (8, 24))
                self.assertEqual(r.tolist(), f(tk.ndarray(m.T.tolist())).tolist())
        self.assertEqual(tk.isnan(tk.ndarray([complex(1, NAN)])).tolist(), [0.0])


class PredicateTest(LogicTestCase):
    def test_all_any(self):
        cases = [([], True, False), ([1.0, NAN, -0.0], False, True), ([-0.0, 0.0], False, False),
                 ([0.0, NAN], False, True), ([INF, NAN], True, True), (0.0, False, False), (-2.0, True, True)]
        for xs, want_all, want_any in cases:
            with self.subTest(xs=xs):
                a = tk.ndarray(xs)
                self.assertIs(tk.all(a), want_all)
                self.assertIs(tk.any(a), want_any)
                self.assertIs(a.all(), want_all)
                self.assertIs(a.any(), want_any)
        self.assertIs(tk.any(tk.ndarray([1j, 0.0])), False)
        m = tk.ndarray([[1.0, 2.0], [3.0, 0.0]])
        self.assertIs(tk.all(m.T), False)
        self.assertIs(tk.any(tk.ndarray([[0.0] * 3] * 3).T), False)

    def test_allclose(self):
        x = tk.ndarray([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])
        cases = [
            (x, tk.ndarray([[1.0, 2.0], [3.0, 4.0], [5.0, 6.0]]), 1e-05, 1e-08, True),  # flattened order
            (tk.ndarray([1.0, 1.0, 1.0]), tk.ndarray([1.0]), 1e-05, 1e-08, False),  # no broadcasting
            (tk.ndarray([]), tk.ndarray([[]]), 1e-05, 1e-08, True),
            (tk.ndarray([NAN]), tk.ndarray([1.0]), 1e-05, 1e-08, False),
            (tk.ndarray([NAN]), tk.ndarray([NAN]), 1e-05, 1e-08, False),
            (tk.ndarray([INF]), tk.ndarray([INF]), 1e-05, 1e-08, True),
            (tk.ndarray([INF]), tk.ndarray([1.0]), 1e-05, 1e-08, False),
            (tk.ndarray([1.0]), tk.ndarray([INF]), 1e-05, 1e-08, False),
            (x, x, 0.0, 0.0, True),
            (x, x, NAN, 0.0, False),
            (x, x, 0.0, NAN, False),
            (tk.ndarray([INF]), tk.ndarray([INF]), NAN, 0.0, False),
            (tk.ndarray([1.0]), tk.ndarray([1.1]), 0.1, 0.0, True),
            (tk.ndarray([1.1]), tk.ndarray([1.0]), 0.1, 0.0, False),
        ]
        for a, b, rtol, atol, want in cases:
            with self.subTest(a=a.tolist(), b=b.tolist(), rtol=rtol, atol=atol):
                self.assertIs(tk.allclose(a, b, rtol, atol), want)
                # allclose is isclose at every position, whenever the shapes agree
                if a.shape == b.shape:
                    self.assertIs(tk.all(tk.isclose(a, b, rtol, atol)), want)
        self.assertIs(tk.allclose(x.T, tk.ndarray([[1.0, 4.0], [2.0, 5.0], [3.0, 6.0]]), 0.0, 0.0), True)

    def test_long_walks(self):
        # Several thousand elements on both sides, read in logical order (a column-major
        # operand included), the deciding pair last.
        rows, cols = 715, 7
        flat = [float(i % 97) for i in range(rows * cols)]
        a = tk.ndarray([flat[i * cols:(i + 1) * cols] for i in range(rows)])
        t = tk.ndarray([[flat[i * cols + j] for i in range(rows)] for j in range(cols)]).T
        self.assertIs(tk.allclose(t, tk.ndarray(flat), 0.0, 0.0), True)
        self.assertIs(tk.array_equal(t, a), True)
        bad = flat[:-1] + [flat[-1] + 1.0]
        self.assertIs(tk.allclose(t, tk.ndarray(bad), 0.0, 0.5), False)
        self.assertIs(tk.allclose(t, tk.ndarray(bad), 0.0, 1.0), True)
        self.assertIs(tk.array_equal(t, tk.ndarray([bad[i * cols:(i + 1) * cols] for i in range(rows)])), False)

    def test_array_equal(self):
        x = tk.ndarray([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])
        cases = [
            (tk.ndarray([1.0, NAN]), tk.ndarray([1.0, NAN]), False),
            (tk.ndarray([0.0]), tk.ndarray([-0.0]), True),
            (x, tk.ndarray([[1.0, 2.0], [3.0, 4.0], [5.0, 6.0]]), False),
            (tk.ndarray([]), tk.ndarray([[]]), False),
            (tk.ndarray(2.0), tk.ndarray(2.0), True),
            (tk.ndarray(2.0), tk.ndarray([2.0]), False),
            (tk.ndarray([1.0]), tk.ndarray([1.0 + EPS]), False),
            (tk.ndarray([INF]), tk.ndarray([INF]), True),
            (x.T, tk.ndarray(x.T.tolist()), True),
        ]
        for a, b, want in cases:
            with self.subTest(a=a.tolist(), b=b.tolist()):
                self.assertIs(tk.array_equal(a, b), want)


class RichComparisonTest(LogicTestCase):
    def test_operators_equal_the_functions(self):
        row = tk.ndarray(VALUES)
        col = tk.ndarray([[v] for v in VALUES])
        for name, op in OPERATORS.items():
            f, ref = getattr(tk, name), REFERENCE[name]
            with self.subTest(op=name):
                self.assertSame(op(col, row).tolist(), f(col, row).tolist())
                for v in VALUES:
                    want = [ref(a, v) for a in VALUES]
                    self.assertSame(op(row, v).tolist(), want)
                    self.assertSame(op(row, tk.ndarray(v)).tolist(), want)
                    self.assertSame(op(v, row).tolist(), [ref(v, b) for b in VALUES])
                    self.assertSame(op(tk.ndarray(v), row).tolist(), [ref(v, b) for b in VALUES])

    def test_equal_infinities(self):
        a = tk.ndarray([INF, -INF, NAN, 1.0])
        self.assertEqual((a == a).tolist(), [1.0, 1.0, 0.0, 1.0])
        self.assertEqual((a != a).tolist(), [0.0, 0.0, 0.0, 0.0])
        self.assertEqual((a == INF).tolist(), [1.0, 0.0, 0.0, 0.0])
        big = tk.ndarray([INF] * THRESHOLD)
        self.assertIs(tk.all(big == INF), True)
        self.assertIs(tk.all(big == big), True)
        self.assertIs(tk.any(big != big), False)


class EntryTest(LogicTestCase):
    ORDER = ["greater", "less", "equal", "not_equal", "greater_equal", "less_equal", "logical_and",
             "logical_or", "logical_xor", "isclose", "allclose", "array_equal", "all", "any", "isnan",
             "isinf", "isfinite", "maximum", "minimum"]

    def test_registration_and_signatures(self):
        names = tk.__all__
        start = names.index("greater")
        self.assertEqual(names[start:start + len(self.ORDER)], self.ORDER)
        self.assertLess(names.index("add"), start)
        signatures = {"isclose": "(a, b, rtol=1e-05, atol=1e-08)", "allclose": "(a, b, rtol, atol)",
                      "array_equal": "(a, b)", "all": "(a)", "any": "(a)", "isnan": "(x)", "isinf": "(x)",
                      "isfinite": "(x)"}
        for name in self.ORDER:
            with self.subTest(name=name):
                f = getattr(tk, name)
                self.assertEqual(f.__text_signature__, signatures.get(name, "(x1, x2)"))
                self.assertIsNone(f.__doc__)

    def test_arguments(self):
        a, b = tk.ndarray([1.0, 2.0]), tk.ndarray([2.0, 1.0])
        self.assertEqual(tk.less(x2=b, x1=a).tolist(), [1.0, 0.0])
        self.assertIs(tk.allclose(b=b, a=a, atol=1.0, rtol=0.0), True)
        self.assertEqual(tk.equal(tk.ndarray([1 + 1j]), tk.ndarray([1 - 1j])).tolist(), [1.0])
        for call, note in [(lambda: tk.equal(a, [1.0]), "x2"), (lambda: tk.isnan(None), "x"),
                           (lambda: tk.isclose(a, b, "x"), "rtol"), (lambda: tk.isclose(a, b, "x", "y"), "rtol"),
                           (lambda: tk.allclose(a, b, 0.0, "y"), "atol"), (lambda: tk.all(2.0), "a")]:
            with self.subTest(note=note):
                with self.assertRaises(TypeError) as cm:
                    call()
                self.assertIn(f"while processing '{note}'", cm.exception.__notes__)
        with self.assertRaises(TypeError):
            tk.allclose(a, b)
        with self.assertRaises(ValueError) as cm:
            tk.maximum(tk.ndarray([[1.0, 2.0, 3.0]] * 2), tk.ndarray([1.0, 2.0]))
        self.assertEqual(str(cm.exception), "Incompatible shapes for broadcasting: [2, 3] and [2]")
        self.assertEqual(tk.maximum(tk.ndarray([[1.0, 2.0, 3.0]] * 2), tk.ndarray([2.0, 2.0, 2.0])).shape, (2, 3))


if __name__ == "__main__":
    unittest.main()
