import os
import struct
import subprocess
import sys
import unittest

import tavelkin as tk
from support import run_in_threads

nan = float("nan")
inf = float("inf")

RENDERERS = [
    # (function, type name of the repr form or None for the bare body)
    (tk._format_int_str, None),
    (tk._format_int_repr, "int64"),
    (tk._format_float_str, None),
    (tk._format_float_repr, "float64"),
    (tk._format_complex_str, None),
    (tk._format_complex_repr, "complex128"),
    (tk._format_int_val_str, None),
    (tk._format_int_val_repr, "int64"),
]


def bits(*ints):
    """Doubles whose 64 stored bits are the given signed integers."""
    return [struct.unpack("<d", struct.pack("<q", i))[0] for i in ints]


class ElementTextTest(unittest.TestCase):
    # x, str() of the 0-d array (compact text), _format_float_str of it (text with a point)
    CASES = [
        (1.0, "1", "1."),
        (1.5, "1.5", "1.5"),
        (-12.0, "-12", "-12."),
        (0.0, "0", "0."),
        (-0.0, "0", "-0."),
        (0.1, "0.1", "0.1"),
        (2 / 3, "0.66666667", "0.66666667"),
        (0.001953125, "0.00195312", "0.00195313"),  # an exact half: to even, then away from zero
        (2.5e-8, "0.00000002", "0.00000003"),  # exact value vs. rounding of the product, half away
        (9.999999995, "9.99999999", "10."),
        (123456789.12345679, "123456789.12345679", "123456789.12345681"),
        (1e-9, "0", "0."),
        (-1e-9, "-0", "0."),
        (-3e-9, "-0", "0."),
        (5e-9, "0.00000001", "0.00000001"),
        (1e-10, "0", "0."),
        (1e-11, "0", "1.0000000000e-11"),
        (-2.5e-11, "-0", "-2.5000000000e-11"),
        (5e-324, "0", "4.9406564584e-324"),
        (12345678901.0, "12345678901", "12345678901."),
        (9999999999.999998, "9999999999.99999809", "9999999999.99999809"),
        (123456789012.5, "123456789012.5", "1.2345678901e11"),
        (1e16, "10000000000000000", "1.0000000000e16"),
        (1e20, "100000000000000000000", "1.0000000000e20"),
        (1.7976931348623157e308, None, "1.7976931349e308"),
        (nan, "nan", "nan"),
        (inf, "inf", "inf"),
        (-inf, "-inf", "-inf"),
    ]

    def test_compact_and_point_texts(self):
        for x, short, point in self.CASES:
            with self.subTest(x=x):
                a = tk.ndarray(x)
                if short is not None:
                    self.assertEqual(str(a), short)
                    self.assertEqual(repr(a), f"quorvex.ndarray({short}) dtype=float64")
                self.assertEqual(tk._format_float_str(a), point)

    def test_huge_integral_values_print_every_digit(self):
        text = str(tk.ndarray(1e305))
        self.assertEqual(len(text), 305)  # the double lies just below 10**305
        self.assertTrue(text.startswith("99999999999999993925"))
        self.assertEqual(int(text), int(1e305))
        self.assertEqual(int(str(tk.ndarray(-1.7976931348623157e308))), -int(1.7976931348623157e308))


class StrReprTest(unittest.TestCase):
    CASES = [
        ([1.0, 2.5, -3.0], "[  1 2.5  -3]"),
        ([[1.0, 2.0], [3.0, 4.0]], "[[1 2]\n [3 4]]"),
        ([[[1, 2], [3, 4]], [[5, 6], [7, 8]]], "[[[1 2]\n  [3 4]]\n\n [[5 6]\n  [7 8]]]"),
        ([], "[]"),
        ([[], []], "[[]\n []]"),
        ([[[]], [[]]], "[[[]]\n\n [[]]]"),
        ([nan, inf, -inf, -0.0], "[ nan  inf -inf    0]"),
        (
            list(map(float, range(30))),
            "[ 0  1  2  3  4  5  6  7  8  9 10 11 12 13 14 15 16 17 18 19 20 21 22 23\n 24 25 26 27 28 29]",
        ),
        (
            [0.1, 1e-9, -1e-9, 1e16, nan],
            "[" + " " * 14 + "0.1" + " " * 17 + "0" + " " * 16 + "-0 10000000000000000\n" + " " * 15 + "nan]",
        ),
    ]

    def test_bodies(self):
        for data, body in self.CASES:
            with self.subTest(data=data):
                a = tk.ndarray(data)
                self.assertEqual(str(a), body)
                self.assertEqual(repr(a), "quorvex.ndarray(" + body + ") dtype=float64")
                self.assertEqual(tk._format_int_val_str(a), body)
                self.assertEqual(tk._format_int_val_repr(a), "quorvex.ndarray(" + body + ") dtype=int64")

    def test_wrapping_of_nested_rows(self):
        row = list(map(float, range(30)))
        lines = str(tk.ndarray([row, row])).split("\n")
        self.assertEqual(len(lines), 4)
        self.assertEqual(len(lines[0]), 73)
        self.assertTrue(lines[0].startswith("[[ 0  1") and lines[0].endswith("23"))
        self.assertEqual(lines[1], "  24 25 26 27 28 29]")
        self.assertTrue(lines[2].startswith(" [ 0  1"))
        self.assertEqual(lines[3], "  24 25 26 27 28 29]]")

    def test_cells_longer_than_a_line_stand_alone(self):
        t = str(tk.ndarray(1e79))
        self.assertEqual(len(t), 79)
        self.assertEqual(str(tk.ndarray([1e79, 1e79, 1e79])), "[" + t + "\n " + t + "\n " + t + "]")

    @unittest.skipIf(os.environ.get("TAVELKIN_SANITIZED"), "the sanitizer runtime needs more address space")
    def test_deep_arrays_render_in_memory_proportional_to_the_text(self):
        # A one-element array of 300000 dimensions: its text is 600001 characters, and
        # laying it out must neither cost memory growing with the square of the depth
        # nor a stack growing with it.
        child = (
            "import resource, tavelkin as tk\n"
            "depth = 300000\n"
            "a = tk.zeros((1,) * depth)\n"
            "used = int(open('/proc/self/statm').read().split()[0]) * resource.getpagesize()\n"
            "resource.setrlimit(resource.RLIMIT_AS, (used + (512 << 20), resource.getrlimit(resource.RLIMIT_AS)[1]))\n"
            "assert str(a) == '[' * depth + '0' + ']' * depth\n"
            "assert tk._format_float_str(a) == '[' * depth + '0.' + ']' * depth\n"
        )
        run = subprocess.run([sys.executable, "-c", child], capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr[-500:])

    def test_complex_arrays_show_the_real_part(self):
        a = tk.ndarray([1 + 3j, 2 + 4j])
        self.assertEqual(str(a), "[1 2]")
        self.assertEqual(repr(a), "quorvex.ndarray([1 2]) dtype=float64")
        self.assertEqual(tk._format_complex_str(a), "[1.+0.j 2.+0.j]")
        self.assertEqual(str(tk.ndarray(2.5 - 1j)), "2.5")

    def test_logical_order_of_a_column_major_array(self):
        a = tk.ndarray([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]]).T
        self.assertEqual(str(a), "[[1 4]\n [2 5]\n [3 6]]")
        self.assertEqual(tk._format_float_str(a), "[[1. 4.]\n [2. 5.]\n [3. 6.]]")

    def test_large_arrays_keep_every_element_in_order(self):
        # Large enough to format in pieces on the worker pool.
        values = [(i * 7919 % 100003) / 8.0 - 5000.0 for i in range(50_000)]
        a = tk.ndarray(values)
        for render, parse in ((str, float), (tk._format_float_str, float), (tk._format_int_str, int)):
            with self.subTest(render=render.__name__):
                text = render(a)
                self.assertTrue(text.startswith("[") and text.endswith("]"))
                lines = text.split("\n")
                self.assertTrue(all(len(line) <= 75 and line == line.rstrip() for line in lines))
                got = [parse(t) for t in text[1:-1].split()]
                expect = values if parse is float else [struct.unpack("<q", struct.pack("<d", v))[0] for v in values]
                self.assertEqual(got, expect)
        rows = tk.ndarray([values[i:i + 500] for i in range(0, 50_000, 500)])
        self.assertEqual([float(t) for t in str(rows).replace("[", " ").replace("]", " ").split()], values)


class FloatRendererTest(unittest.TestCase):
    CASES = [
        ([1.5, 2.0, 0.25], "[1.5  2.   0.25]"),
        ([1.5, 2.0], "[1.5 2. ]"),
        ([0.0, -0.0], "[ 0. -0.]"),
        ([1.0, 1000.0], "[   1. 1000.]"),
        ([99999999.0], "[99999999.]"),
        ([0.0001], "[0.0001]"),
        ([1.0, -inf, nan], "[  1. -inf  nan]"),
        ([nan, inf], "[nan inf]"),
        ([-inf], "[-inf]"),
        ([0.0, nan], "[ 0. nan]"),
        ([1e-5, 1.0], "[1.e-05 1.e+00]"),
        ([1.5e-5, 2.0], "[1.5e-05 2.0e+00]"),
        ([-1.5e10, 3.0], "[-1.5e+10  3.0e+00]"),
        ([1e8], "[1.e+08]"),
        ([1.0, 1001.0], "[1.000e+00 1.001e+03]"),
        ([1e-5, nan], "[1.e-05    nan]"),
        ([1e-5, -inf, 0.0], "[1.e-05   -inf 0.e+00]"),
        ([1e-300, 1.0], "[1.e-300 1.e+000]"),
        ([1e-5, -0.0], "[ 1.e-05 -0.e+00]"),
        ([[[1e-5, 2.0]], [[3.0, nan]]], "[[[1.e-05 2.e+00]]\n\n [[3.e+00    nan]]]"),
        ([[1.5, 2.0], [0.25, 3.0]], "[[1.5  2.  ]\n [0.25 3.  ]]"),
        ([], "[]"),
    ]

    def test_layouts(self):
        for data, body in self.CASES:
            with self.subTest(data=data):
                a = tk.ndarray(data)
                self.assertEqual(tk._format_float_str(a), body)
                self.assertEqual(tk._format_float_repr(a), "quorvex.ndarray(" + body + ") dtype=float64")


class IntAndComplexRendererTest(unittest.TestCase):
    CASES = [
        (tk._format_int_str, [1.0, 2.0, 3.0], "[4607182418800017408 4611686018427387904 4613937818241073152]"),
        (tk._format_int_str, bits(1, -20, 300), "[  1 -20 300]"),
        (tk._format_int_str, [-0.0, 0.0], "[-9223372036854775808                    0]"),
        (tk._format_int_str, bits(7)[0], "7"),
        (tk._format_int_repr, bits(42, 5), "quorvex.ndarray([42  5]) dtype=int64"),
        (tk._format_complex_str, [1.0, 2.5], "[ 1.+0.j 2.5+0.j]"),
        (tk._format_complex_str, [nan, inf, -12.0], "[nan+nanj  inf+0.j -12.+0.j]"),
        (tk._format_complex_str, -inf, "-inf+0.j"),
        (tk._format_complex_str, -0.0, "0.+0.j"),
        (tk._format_complex_str, 0.1, "0.1+0.j"),
        (tk._format_complex_str, 1e-7, "0.0000001+0.j"),
        (tk._format_complex_str, 1e16, "10000000000000000+0.j"),
        (tk._format_complex_str, 1e23, "1" + "0" * 23 + "+0.j"),
        (tk._format_complex_str, -1.25e-300, "-0." + "0" * 299 + "125+0.j"),
        (tk._format_complex_str, -5e-324, "-0." + "0" * 323 + "5+0.j"),  # the longest element text
        (tk._format_complex_str, -1.7976931348623157e308, "-17976931348623157" + "0" * 292 + "+0.j"),
        (tk._format_complex_repr, [1.0, 2.5], "quorvex.ndarray([ 1.+0.j 2.5+0.j]) dtype=complex128"),
        (tk._format_int_val_repr, 7.0, "quorvex.ndarray(7) dtype=int64"),
        (tk._format_float_repr, 0.5, "quorvex.ndarray(0.5) dtype=float64"),
    ]

    def test_texts(self):
        for fn, data, text in self.CASES:
            with self.subTest(fn=fn.__name__, data=data):
                self.assertEqual(fn(tk.ndarray(data)), text)


class RenderingFunctionsTest(unittest.TestCase):
    def test_registration_and_signatures(self):
        names = [fn.__name__ for fn, _ in RENDERERS]
        order = ["_format_complex_repr", "_format_complex_str", "_format_int_repr", "_format_int_str",
                 "_format_float_repr", "_format_float_str", "_format_int_val_repr", "_format_int_val_str"]
        self.assertEqual([n for n in tk.__all__ if n in names], order)
        for fn, _ in RENDERERS:
            self.assertEqual(fn.__text_signature__, "(arr)")
            self.assertIsNone(fn.__doc__)

    def test_empty_and_keyword_argument(self):
        for fn, type_name in RENDERERS:
            with self.subTest(fn=fn.__name__):
                text = fn(arr=tk.ndarray([]))
                self.assertEqual(text, "[]" if type_name is None else f"quorvex.ndarray([]) dtype={type_name}")

    def test_argument_errors(self):
        for fn, _ in RENDERERS:
            with self.subTest(fn=fn.__name__):
                with self.assertRaises(TypeError) as cm:
                    fn([1.0, 2.0])
                self.assertEqual(str(cm.exception), "'list' object is not an instance of 'ndarray'")
                self.assertEqual(cm.exception.__notes__, ["while processing 'arr'"])
                with self.assertRaises(TypeError):
                    fn()
                with self.assertRaises(TypeError):
                    fn(tk.ndarray(1.0), tk.ndarray(2.0))
                with self.assertRaises(TypeError):
                    fn(tk.ndarray(1.0), arr=tk.ndarray(2.0))
                with self.assertRaises(TypeError):
                    fn(array=tk.ndarray(1.0))

    def test_concurrent_readers(self):
        a = tk.ndarray([[float(i * j) / 7 for j in range(40)] for i in range(40)])
        expect = [fn(a) for fn, _ in RENDERERS] + [str(a), repr(a)]
        results = []

        def worker():
            for _ in range(20):
                results.append([fn(a) for fn, _ in RENDERERS] + [str(a), repr(a)])

        errors = run_in_threads(worker)
        self.assertEqual(errors, [])
        self.assertTrue(all(r == expect for r in results))


if __name__ == "__main__":
    unittest.main()
