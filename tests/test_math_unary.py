"""One-operand functions of the math group, their complex forms, rounding, sign and
clipping, and the element maps behind the class's unary operators."""
import cmath
import ctypes
import ctypes.util
import math
import unittest

import tavelkin as tk
import complex_reference as ref
from support import bits, from_bits, same, SameTestCase, parallel_threshold

INF, NAN = math.inf, math.nan
TRANSCENDENTAL = parallel_threshold("TRANSCENDENTAL")
SQUARE_ROOT = parallel_threshold("SQUARE_ROOT")
CHEAP = parallel_threshold("CHEAP")

LIBM = ctypes.CDLL(ctypes.util.find_library("m"))


def libm(name):
    f = getattr(LIBM, name)
    f.restype, f.argtypes = ctypes.c_double, [ctypes.c_double]
    return f


def strides(a):
    return memoryview(a).strides


SUBNORMAL = 5e-324
HARD = [0.0, -0.0, 1e-310, -SUBNORMAL, 2.2250738585072014e-308, 1e-300, 1e-17, 0.5, -0.5, 1.0, -1.0, 0.9999999999999999,
        1.0000000000000002, 2.0, math.pi / 2, math.pi, 3 * math.pi / 2, 1.5707963267948966e10, 710.0, -745.2, 1e22,
        1e300, 1.7976931348623157e308, -1.7976931348623157e308, INF, -INF, NAN, -NAN, 355.0 / 113.0, 6381956970095103.0 * 2 ** 797]

# name -> the C library function the real map must equal bit for bit
LIBRARY = ["sin", "cos", "tan", "asin", "acos", "atan", "sinh", "cosh", "tanh", "asinh", "acosh", "exp", "expm1", "log",
           "log2", "log10", "log1p", "cbrt", "floor", "ceil", "trunc", "sqrt"]

# name -> the element rule of the functions written out rather than called
WRITTEN = {
    "abs": lambda x: from_bits(bits(x) & 0x7FFFFFFFFFFFFFFF),
    "atanh": lambda x: math.copysign(LOG1P((abs(x) * 2) / (1.0 - abs(x)) if abs(x) != 1.0 else INF) * 0.5, x),
    "fix": lambda x: TRUNC(x),
    "sign": lambda x: 1.0 if x > 0 else (-1.0 if x < 0 else 0.0),
    "square": lambda x: x * x,
    "reciprocal": lambda x: 1.0 / x if x != 0 else math.copysign(INF, x),
    "deg2rad": lambda x: x * 0.017453292519943295,
    "rad2deg": lambda x: x * 57.29577951308232,
}
LOG1P = libm("log1p")
TRUNC = libm("trunc")

COST = {"sqrt": SQUARE_ROOT, "abs": CHEAP, "floor": CHEAP, "ceil": CHEAP, "trunc": CHEAP, "fix": CHEAP, "sign": CHEAP,
        "square": CHEAP, "reciprocal": CHEAP, "deg2rad": CHEAP, "rad2deg": CHEAP}


def tiled(values, n):
    return [values[i % len(values)] for i in range(n)]


class MathTestCase(SameTestCase):
    def assertBits(self, got, want, msg=""):
        """Bit for bit, except that a NaN only needs to be a NaN."""
        self.assertEqual(len(got), len(want))
        for i, (g, w) in enumerate(zip(got, want)):
            ok = math.isnan(w) and math.isnan(g) or bits(g) == bits(w)
            self.assertTrue(ok, f"{msg} [{i}]: {g!r} != {w!r}")


class RealMaps(MathTestCase):
    def expected(self, name):
        rule = WRITTEN.get(name) or libm(name)
        return [rule(x) for x in HARD]

    def test_library_results_bit_for_bit(self):
        for name in LIBRARY + list(WRITTEN):
            with self.subTest(name):
                got = getattr(tk, name)(tk.ndarray(HARD)).tolist()
                self.assertBits(got, self.expected(name), name)

    def test_python_math_agrees_where_it_answers(self):
        for name in ["sin", "cos", "tan", "exp", "log", "atan", "sinh", "log1p", "expm1"]:
            f = getattr(math, name)
            for x in HARD:
                try:
                    want = f(x)
                except (ValueError, OverflowError):
                    continue
                self.assertBits(getattr(tk, name)(tk.ndarray([x])).tolist(), [want], f"{name}({x!r})")

    def test_both_sides_of_each_threshold(self):
        # The same elements give the same bits on the calling thread and on the pool.
        arrays = {}
        for name in LIBRARY + list(WRITTEN):
            t = COST.get(name, TRANSCENDENTAL)
            f = getattr(tk, name)
            small = memoryview(f(tk.ndarray(HARD))).tobytes()
            for n in (t - 1, t):
                if n not in arrays:
                    arrays[n] = tk.ndarray(tiled(HARD, n))
                with self.subTest(name=name, n=n):
                    want = small * (n // len(HARD)) + small[: 8 * (n % len(HARD))]
                    self.assertTrue(memoryview(f(arrays[n])).tobytes() == want)

    def test_spec_values(self):
        cases = [
            ("sign", [NAN, -0.0, 0.0, -3.0, 2.0], [0.0, 0.0, 0.0, -1.0, 1.0]),
            ("abs", [-0.0, -INF, -2.5], [0.0, INF, 2.5]),
            ("atanh", [1.0, -1.0, 2.0, -0.0], [INF, -INF, NAN, -0.0]),
            ("reciprocal", [0.0, -0.0], [INF, -INF]),
            ("deg2rad", [180.0], [3.141592653589793]),
            ("rad2deg", [3.141592653589793], [180.0]),
            ("fix", [-2.5], [-2.0]),
            ("trunc", [-2.5], [-2.0]),
            ("floor", [-2.5], [-3.0]),
            ("ceil", [-0.5], [-0.0]),
            ("sqrt", [-1.0], [NAN]),
            ("log", [-1.0, 0.0], [NAN, -INF]),
        ]
        for name, xs, want in cases:
            with self.subTest(name):
                r = getattr(tk, name)(tk.ndarray(xs))
                self.assertEqual(r.dtype, "float64")
                self.assertSame(r.tolist(), want)

    def test_atanh_is_odd_and_accurate_at_both_ends(self):
        # The written formula near -1 rounds 1 - x (atanh(-(1 - 2^-53)) was -18.368..., true
        # -18.714...): it is taken at |x| with the sign restored.
        table = [-(1 - 2 ** -53), -(1 - 2 ** -30), 1 - 2 ** -53, -0.9999, -0.5, -1e-8, -1e-300, -SUBNORMAL]
        for x, got in zip(table, tk.atanh(tk.ndarray(table)).tolist()):
            with self.subTest(x=x):
                e, _, sign_ok = ref.part_error(got, ref.real_reference("atanh", x))
                self.assertLessEqual(e, 2.0)
                self.assertTrue(sign_ok)
        self.assertSame(tk.atanh(tk.ndarray([-(1 - 2 ** -53), -(1 - 2 ** -30)])).tolist(),
                        [-18.714973875118524, -10.743781298446322])
        xs = [(k / 4096) ** 0.25 for k in range(4096)] + [1 - 2.0 ** -k for k in range(1, 54)]
        pos = tk.atanh(tk.ndarray(xs)).tolist()
        self.assertSame(tk.atanh(tk.ndarray([-x for x in xs])).tolist(), [-v for v in pos])

    def test_functions_without_a_complex_form_map_the_real_part(self):
        z = tk.ndarray([-2.5 + 7j, 4 - 1j])
        for name in ["square", "reciprocal", "sign", "floor", "asin", "log2", "cbrt", "fix"]:
            with self.subTest(name):
                r = getattr(tk, name)(z)
                self.assertEqual(r.dtype, "float64")
                self.assertSame(r.tolist(), getattr(tk, name)(tk.ndarray([-2.5, 4.0])).tolist())

    def test_shapes(self):
        r = tk.sin(tk.ndarray(0.5))
        self.assertIsInstance(r, tk.ndarray)
        self.assertEqual(r.shape, ())
        self.assertSame(r.item(), math.sin(0.5))
        e = tk.zeros((0, 3))
        for f in (tk.sin, tk.sqrt, tk.abs, tk.rint, tk.sinc):
            self.assertEqual(f(e).shape, (0, 3))
        self.assertEqual(tk.exp(tk.zeros((0, 2)) + tk.ndarray(1j)).shape, (0, 2))

    def test_memory_order_follows_the_input_on_both_paths(self):
        for name, t in [("sin", TRANSCENDENTAL), ("sqrt", SQUARE_ROOT), ("abs", CHEAP)]:
            f = getattr(tk, name)
            for rows in (2, t // 64):  # below and from the threshold
                m = tk.ndarray([[float(i * 64 + j) * 0.01 for j in range(64)] for i in range(rows)])
                with self.subTest(name=name, rows=rows):
                    self.assertEqual(strides(f(m)), (512, 8))
                    ft = f(m.T)
                    self.assertEqual(strides(ft), (8, 8 * 64))
                    self.assertSame(ft.tolist(), f(m).T.tolist())

    def test_arguments(self):
        with self.assertRaises(TypeError):
            tk.sin([1.0, 2.0])
        with self.assertRaises(TypeError):
            tk.sin()
        with self.assertRaises(TypeError):
            tk.sin(tk.ndarray([1.0]), tk.ndarray([1.0]))
        self.assertSame(tk.sin(x=tk.ndarray([0.5])).tolist(), [math.sin(0.5)])
        self.assertEqual(tk.sin.__text_signature__, "(x)")
        self.assertEqual(tk.clip.__text_signature__, "(a, a_min, a_max)")

    def test_registration_order(self):
        group = ("sin cos tan sqrt exp log log10 log2 log1p abs cosh sinh tanh acosh asinh atanh asin acos atan expm1 "
                 "trunc fix square cbrt sign reciprocal floor ceil round arctan2 deg2rad rad2deg hypot gcd lcm "
                 "nextafter copysign ldexp signbit rint spacing sinc heaviside clip cross frexp i0 interp convolve "
                 "correlate").split()
        first = tk.__all__.index("sin")
        self.assertEqual(tk.__all__[first:first + len(group)], group)
        self.assertLess(tk.__all__.index("meshgrid"), first)


def written_complex(name, re, im):
    """The formulas as written, one operation at a time, with the same library."""
    s, c = math.sin, math.cos
    sh, ch, ex, lg = libm("sinh"), libm("cosh"), libm("exp"), libm("log")
    if name == "exp":
        return complex(c(im) * ex(re), ex(re) * s(im))
    if name in ("log", "log10"):
        r, i = lg(re * re + im * im) * 0.5, math.atan2(im, re)
        return complex(r / 2.302585092994046, i / 2.302585092994046) if name == "log10" else complex(r, i)
    if name == "sqrt":
        r = math.sqrt(re * re + im * im)
        t = math.sqrt((r - re) * 0.5)
        return complex(math.sqrt((re + r) * 0.5), -t if im < 0 else t)
    if name == "sin":
        return complex(s(re) * ch(im), c(re) * sh(im))
    if name == "cos":
        return complex(c(re) * ch(im), -s(re) * sh(im))
    if name == "sinh":
        return complex(sh(re) * c(im), ch(re) * s(im))
    if name == "cosh":
        return complex(ch(re) * c(im), sh(re) * s(im))
    if name in ("tan", "tanh"):
        if name == "tan":
            a, b, cc, d = s(re) * ch(im), c(re) * sh(im), c(re) * ch(im), -s(re) * sh(im)
        else:
            a, b, cc, d = sh(re) * c(im), ch(re) * s(im), ch(re) * c(im), sh(re) * s(im)
        den = cc * cc + d * d
        return complex((a * cc + b * d) / den, (b * cc - a * d) / den)


COMPLEX_NAMES = ["exp", "log", "log10", "sqrt", "sin", "cos", "tan", "sinh", "cosh", "tanh"]
ORDINARY = [(0.5, 0.25), (-1.5, 2.0), (3.0, -4.0), (-0.75, -0.1), (1e-3, 7.0), (20.0, -0.5), (-2.0, 0.0), (0.0, -3.5)]
# The arguments of ORDINARY where a function's written formula does not cancel: there it
# gives its bits. (The others are measured against the references below.)
CANCELLING = {
    "log": [], "log10": [],
    "sqrt": [(0.5, 0.25), (-0.75, -0.1), (20.0, -0.5)],
    "tan": [(-1.5, 2.0), (3.0, -4.0), (1e-3, 7.0)],
    "tanh": [(-1.5, 2.0), (3.0, -4.0), (-0.75, -0.1), (20.0, -0.5)],
}
ODD, EVEN = ["sin", "tan", "sinh", "tanh"], ["cos", "cosh"]


class ComplexForms(MathTestCase):
    def run_parts(self, name, pairs):
        z = tk.ndarray([complex(r, i) for r, i in pairs])
        out = getattr(tk, name)(z)
        self.assertEqual(out.dtype, "complex128")
        return out.tolist()

    def assertNear(self, name, z, got, want, max_ulps, msg=""):
        """Both parts within max_ulps of the reference parts, each nonzero one with its sign."""
        for part, g, w in (("re", got.real, want[0]), ("im", got.imag, want[1])):
            e, _, sign_ok = ref.part_error(g, w)
            self.assertLessEqual(e, max_ulps, f"{name}({z!r}).{part} = {g!r}, true {float(w)!r} {msg}")
            self.assertTrue(sign_ok, f"{name}({z!r}).{part} = {g!r}, true {float(w)!r} {msg}")

    def test_ordinary_arguments_give_the_written_formulas(self):
        for name in COMPLEX_NAMES:
            pairs = [p for p in ORDINARY if p not in CANCELLING.get(name, [])]
            with self.subTest(name):
                got = self.run_parts(name, pairs)
                for (re, im), g in zip(pairs, got):
                    w = written_complex(name, re, im)
                    self.assertBits([g.real, g.imag], [w.real, w.imag], f"{name}({re}, {im})")

    def test_cancellations_and_ranges_of_the_written_formulas(self):
        # Each component within 4 ulp of the true value, with its sign: where the written
        # formulas cancel (|z| near 1 in log; the small part of sqrt; the numerator of tan
        # and tanh), round |z| to few bits (subnormal moduli), rescale inexactly, or
        # overflow in a factor of a finite result.
        cases = [
            ("sqrt", [1 + 1e-8j, 4 + 1e-10j, -1 + 1e-8j, 1e200 + 1e154j, 300 + 1e-5j, -1e200 - 1e-130j,
                      complex(-1.5, 1e-300), complex(-1e-150, 2e-154), complex(1e300, -5e-324)]),
            ("log", [1 + 1e-8j, 1 + 1e-5j, 5e-324 + 5e-324j, complex(-0.6, 0.8), complex(0.9999999999999999, 1e-300),
                     complex(-3e-320, 4e-320)]),
            ("log10", [1 + 1e-8j, 1 + 1e-5j, complex(0.28, -0.96), 5e-324 + 5e-324j]),
            ("tan", [0.5 + 20j, 1 + 5j, complex(1e-3, 7.0), complex(-2.5, -1.2), complex(5e-324, 2.0),
                     complex(1.5707963267948966, 1e-310), complex(1.0, 1e-315)]),
            ("tanh", [20 + 0.5j, complex(-5.0, 1.0), complex(2.0, 5e-324), complex(1e-315, 1.0)]),
            ("exp", [1430 + 5e-324j, complex(1440.0, 1e-320), complex(-1440.0, 3.0)]),
            ("sinh", [1430 + 5e-324j, 800 + 5e-324j, complex(-1435.0, -2e-318)]),
            ("cosh", [complex(-1430.0, 5e-324), complex(1440.0, 1e-320)]),
            ("sin", [complex(5e-324, 1430.0), complex(-5e-324, 800.0)]),
            ("cos", [complex(1e-320, -1440.0), complex(5e-324, 1430.0)]),
        ]
        for name, zs in cases:
            got = getattr(tk, name)(tk.ndarray(zs)).tolist()
            for z, g in zip(zs, got):
                with self.subTest(name=name, z=z):
                    self.assertNear(name, z, complex(g), ref.reference(name, z.real, z.imag), 4)

    def test_zero_signs_follow_the_symmetries(self):
        # f(conj z) = conj f(z) for all ten; odd and even functions; a zero part keeps the
        # sign these give it (tanh(1 - 0i) has imaginary part -0.0, tan(-0 + i) real part -0.0).
        parts = [0.0, -0.0, 5e-324, -1e-310, 0.5, -1.0, 2.0, -20.0, 400.0, -800.0, 1430.0]
        zs = [complex(a, b) for a in parts for b in parts]
        z = tk.ndarray(zs)
        conj, neg = tk.ndarray([w.conjugate() for w in zs]), tk.ndarray([-w for w in zs])
        for name in COMPLEX_NAMES:
            f = getattr(tk, name)
            got, got_conj, got_neg = f(z).tolist(), f(conj).tolist(), f(neg).tolist()
            for w, g, gc, gn in zip(zs, got, got_conj, got_neg):
                with self.subTest(name=name, z=w):
                    if not (name == "sqrt" and w.imag == 0):  # the sign rule: -0.0 counts as +0.0
                        self.assertSame(gc, g.conjugate())
                    if name in ODD:
                        self.assertSame(gn, -g)
                    elif name in EVEN:
                        self.assertSame(gn, g)
        self.assertSame(tk.tanh(tk.ndarray([complex(1.0, -0.0)])).tolist()[0].imag, -0.0)
        self.assertSame(tk.tan(tk.ndarray([complex(-0.0, 1.0)])).tolist()[0].real, -0.0)

    def test_random_arguments_of_every_magnitude(self):
        # A fixed sample against 60-digit references (tests/complex_reference.py sweeps
        # larger ones): each component within a few ulp of itself, with its sign.
        for name, (worst, _, wrong_signs, where) in ref.sweep(tk, 1200, seed=56).items():
            with self.subTest(name):
                self.assertLessEqual(worst, 6.0, f"at {where!r}")
                self.assertEqual(wrong_signs, 0)

    def test_spec_values(self):
        cases = [
            ("sqrt", -4 + 0j, 2j), ("sqrt", complex(-4, -0.0), 2j), ("sqrt", complex(-4, -1e-300), complex(2.5e-301, -2.0)),
            ("log", 0j, complex(-INF, 0.0)), ("log", -1 + 0j, complex(0.0, 3.141592653589793)),
            ("exp", 0j, 1 + 0j), ("cos", 0j, complex(1.0, -0.0)),
        ]
        for name, z, want in cases:
            with self.subTest(name=name, z=z):
                self.assertSame(getattr(tk, name)(tk.ndarray([z])).tolist()[0], want)
        self.assertSame(tk.sqrt(tk.ndarray([-4.0])).tolist(), [NAN])

    def test_no_spurious_overflow_or_underflow(self):
        ln2 = math.log(2.0)

        def doubled_exp(re, im):  # exp(re + i im) for re beyond the range, within about 1e-13
            return cmath.exp(complex(re - ln2, im)) * 2

        tiny_times_half_exp_711 = math.exp(711.0 - ln2 + math.log(1e-300))  # 1e-300 * e^711 / 2

        # (function, argument, reference value, relative tolerance)
        cases = [
            ("sqrt", 1e-200 + 0j, 1e-100 + 0j, 0),
            ("sqrt", complex(SUBNORMAL, 0), cmath.sqrt(complex(SUBNORMAL, 0)), 4e-16),
            ("sqrt", complex(-3e-320, 4e-320), cmath.sqrt(complex(-3e-320, 4e-320)), 1e-3),  # subnormal inputs
            ("sqrt", 1e300 + 1e300j, cmath.sqrt(1e300 + 1e300j), 4e-16),
            ("sqrt", complex(-1.7e308, 1e308), cmath.sqrt(complex(-1.7e308, 1e308)), 1e-14),
            ("log", 1e200 + 0j, cmath.log(1e200 + 0j), 4e-16),
            ("log", 1e-200 - 1e-200j, cmath.log(1e-200 - 1e-200j), 4e-16),
            ("log10", 1e300 + 1e300j, cmath.log10(1e300 + 1e300j), 4e-16),
            ("log10", complex(0, SUBNORMAL), cmath.log10(complex(0, SUBNORMAL)), 4e-16),
            ("exp", 710 + 0j, complex(INF, 0.0), 0),
            ("exp", complex(709.9, 1.5707963267948966), complex(doubled_exp(709.9, 1.5707963267948966).real, INF), 1e-12),
            ("exp", complex(710.0, 3.0), doubled_exp(710.0, 3.0), 1e-12),
            ("exp", complex(1500.0, -0.0), complex(INF, -0.0), 0),
            ("tan", 1 + 400j, cmath.tan(1 + 400j), 0),
            ("tan", complex(-2.0, -1000.0), cmath.tan(complex(-2.0, -1000.0)), 0),
            ("tan", 0 + 800j, 1j, 0),
            ("tan", complex(1.0, 357.0), cmath.tan(complex(1.0, 357.0)), 1e-6),  # a subnormal real part
            ("tanh", 400 + 1j, cmath.tanh(400 + 1j), 0),
            ("tanh", complex(-1000.0, 2.0), cmath.tanh(complex(-1000.0, 2.0)), 0),
            # sinh or cosh of the argument overflows: a zero factor stays zero, a small one
            # keeps the product finite
            ("sinh", 800 + 0j, complex(INF, 0.0), 0),
            ("sinh", complex(-800.0, -0.0), complex(-INF, -0.0), 0),
            ("cosh", 800 + 0j, complex(INF, 0.0), 0),
            ("cosh", complex(-1500.0, 0.0), complex(INF, -0.0), 0),
            ("sin", 800j, complex(0.0, INF), 0),
            ("cos", 800j, complex(INF, -0.0), 0),
            ("cos", complex(-0.0, -800.0), complex(INF, -0.0), 0),
            ("sinh", complex(711.0, 1e-300), complex(INF, tiny_times_half_exp_711), 1e-12),
            ("cosh", complex(-711.0, 1e-300), complex(INF, -tiny_times_half_exp_711), 1e-12),
            ("sin", complex(1e-300, -711.0), complex(tiny_times_half_exp_711, -INF), 1e-12),
            ("cos", complex(1e-300, 711.0), complex(INF, -tiny_times_half_exp_711), 1e-12),
        ]
        for name, z, want, tol in cases:
            with self.subTest(name=name, z=z):
                got = getattr(tk, name)(tk.ndarray([z])).tolist()[0]
                for g, w in ((got.real, want.real), (got.imag, want.imag)):
                    if math.isinf(w) or w == 0 or tol == 0:
                        self.assertSame(g, w)
                    else:
                        self.assertLessEqual(abs(g - w), tol * abs(w), f"{got!r} vs {want!r}")
        # the pool's pieces give the element values too
        for name in ("sin", "cos", "sinh", "cosh"):
            zs = [z for f, z, _, _ in cases if f == name]
            with self.subTest(name=name, n=TRANSCENDENTAL):
                single = [getattr(tk, name)(tk.ndarray([z])).tolist()[0] for z in zs]
                self.assertSame(getattr(tk, name)(tk.ndarray(tiled(zs, TRANSCENDENTAL))).tolist(),
                                tiled(single, TRANSCENDENTAL))

    def test_abs(self):
        self.assertSame(tk.abs(tk.ndarray([3 + 4j])).tolist(), [5.0])
        r = tk.abs(tk.ndarray([1e200 + 1e200j, complex(3e-320, 4e-320)]))
        self.assertEqual(r.dtype, "float64")
        self.assertSame(r.tolist(), [math.hypot(1e200, 1e200), math.hypot(3e-320, 4e-320)])

    def test_layout_shapes_and_large_arrays(self):
        zero_d = tk.exp(tk.ndarray(1j))
        self.assertEqual((zero_d.shape, zero_d.dtype), ((), "complex128"))
        m = tk.ndarray([[complex(i, j) * 0.1 for j in range(4)] for i in range(3)])
        r = tk.sin(m.T)
        self.assertEqual(strides(r), (8, 32))
        self.assertSame(r.tolist(), tk.sin(m).T.tolist())
        self.assertEqual(strides(tk.abs(m.T)), (8, 32))
        # large arrays give the element-wise values as well
        n = TRANSCENDENTAL + 1
        big = tk.ndarray([complex(ORDINARY[i % 8][0], ORDINARY[i % 8][1]) for i in range(n)])
        self.assertSame(tk.tanh(big).tolist(), tiled(self.run_parts("tanh", ORDINARY), n))


def round_half_away(x):
    return math.copysign(math.floor(abs(x) + 0.5), x) if abs(x) < 2 ** 52 else x


class RoundingSignClipping(MathTestCase):
    def test_rint_and_round(self):
        xs = [0.5, 1.5, 2.5, -0.5, -2.5, -0.4]
        self.assertSame(tk.rint(tk.ndarray(xs)).tolist(), [0.0, 2.0, 2.0, -0.0, -2.0, -0.0])
        passing = [INF, -INF, NAN, 2.0 ** 53 + 2]
        self.assertSame(tk.rint(tk.ndarray(passing)).tolist(), passing)
        half_away = [1.0, 2.0, 3.0, -1.0, -3.0, -0.0]
        self.assertSame(tk.round(tk.ndarray(xs), None).tolist(), half_away)
        self.assertSame(tk.round(tk.ndarray(xs), 0).tolist(), half_away)
        self.assertSame(tk.round(tk.ndarray([0.49999999999999994]), None).tolist(), [0.0])
        self.assertSame(tk.round(tk.ndarray(passing), None).tolist(), passing)

    def test_round_to_decimals(self):
        cases = [
            (2, [2.675, 1.005, -0.001, 0.215], [2.68, 1.0, -0.0, 0.22]),
            (-1, [15.0, 25.0], [20.0, 30.0]),
            (308, [1.0], [1.0]),
            # where the scaled value is not finite or already integral the element stays
            (308, [3.0, -0.0], [3.0, -0.0]),
            (309, [1.0, 0.0, -INF, 1e-300], [1.0, 0.0, -INF, 1e-300]),
            (2 ** 31 - 1, [2.5, NAN], [2.5, NAN]),
            (20, [1.2345678901234567, 123456.78], [1.2345678901234567, 123456.78]),
            # where the factor underflows every finite element is a zero of its sign
            (-309, [5.0, -7e300, 0.0, INF, NAN], [0.0, -0.0, 0.0, INF, NAN]),
            (-2 ** 31, [1e308, -1.0], [0.0, -0.0]),
            (-308, [4e307, -4e307], [0.0, -0.0]),
        ]
        for nd, xs, want in cases:
            with self.subTest(ndigits=nd):
                a = tk.ndarray(xs)
                self.assertSame(tk.round(a, nd).tolist(), want)
                self.assertSame(a.__round__(nd).tolist(), want)

    def test_round_matches_the_method_and_python(self):
        xs = [i * 0.37 - 41.0 for i in range(200)]
        a = tk.ndarray(xs)
        for nd in (None, 0, 1, 3, -2):
            self.assertSame(tk.round(a, nd).tolist(), a.__round__(nd).tolist())
        self.assertSame(tk.round(a, None).tolist(), [round_half_away(x) for x in xs])
        self.assertSame(tk.round(tk.ndarray([1.5 + 9j]), None).tolist(), [2.0])

    def test_round_arguments(self):
        a = tk.ndarray([1.0])
        with self.assertRaises(TypeError):
            tk.round(a)
        with self.assertRaises(TypeError):
            tk.round(a, 2.0)
        with self.assertRaises(OverflowError) as cm:
            tk.round(a, 2 ** 31)
        self.assertEqual(str(cm.exception), "out of range integral type conversion attempted")
        with self.assertRaises(OverflowError):
            a.__round__(-2 ** 31 - 1)
        self.assertSame(tk.round(a, True).tolist(), [1.0])

    def test_sinc_signbit_spacing_heaviside(self):
        self.assertSame(tk.sinc(tk.ndarray([0.0, -0.0, 0.5, 1.0, INF, NAN, 1e308])).tolist(),
                        [1.0, 1.0, 0.6366197723675814, 3.8981718325193755e-17, NAN, NAN, 0.0])
        # A finite argument never gives NaN: where pi x overflows the result is 0.0 (x is an
        # integer there); below that the formula keeps its value.
        last = 5.722234971514056e307  # the largest x whose pi x is finite
        huge = [1.7976931348623157e308, -9e307, math.nextafter(last, INF), -math.nextafter(last, INF), last, -last, 1e300]
        formula = [math.sin(x * math.pi) / (x * math.pi) for x in huge[4:]]
        self.assertSame(tk.sinc(tk.ndarray(huge)).tolist(), [0.0] * 4 + formula)
        self.assertSame(tk.signbit(tk.ndarray([-0.0, 0.0, -INF, INF, -1e-310, -NAN])).tolist(),
                        [1.0, 0.0, 1.0, 0.0, 1.0, 1.0])
        self.assertSame(tk.spacing(tk.ndarray([1.0, -1.0, 2.0, -2.0, 0.0, -0.0, INF, -INF, NAN, 1.7976931348623157e308,
                                               1e-310, -1e-310])).tolist(),
                        [2.220446049250313e-16, 1.1102230246251565e-16, 4.440892098500626e-16, 2.220446049250313e-16,
                         SUBNORMAL, SUBNORMAL, NAN, INF, NAN, INF, SUBNORMAL, SUBNORMAL])
        xs = tk.ndarray([-1.0, -0.0, 0.0, 2.0, NAN])
        self.assertSame(tk.heaviside(xs, 0.5).tolist(), [0.0, 0.5, 0.5, 1.0, 0.5])
        self.assertSame(tk.heaviside(xs, NAN).tolist(), [0.0, NAN, NAN, 1.0, NAN])
        self.assertSame(tk.heaviside(xs, -0.0).tolist()[1], -0.0)
        self.assertSame(tk.heaviside(xs, h0=True).tolist()[2], 1.0)

    def test_clip(self):
        cases = [
            ([NAN, -5.0, 5.0], 0.0, 1.0, [0.0, 0.0, 1.0]),
            ([-5.0, 5.0], NAN, 1.0, [-5.0, 1.0]),
            ([-5.0, 5.0], 0.0, NAN, [0.0, 5.0]),
            ([NAN], NAN, 1.0, [1.0]),
            ([NAN], NAN, NAN, [NAN]),
            ([0.5, NAN], 2.0, 1.0, [1.0, 1.0]),
            ([-0.0], 0.0, 1.0, [0.0]),
        ]
        for xs, lo, hi, want in cases:
            with self.subTest(xs=xs, lo=lo, hi=hi):
                a = tk.ndarray(xs)
                self.assertSame(tk.clip(a, lo, hi).tolist(), want)
                self.assertSame(a.clip(lo, hi).tolist(), want)
                self.assertSame(a.clip(a_min=lo, a_max=hi).tolist(), want)
        with self.assertRaises(TypeError):
            tk.clip(tk.ndarray([1.0]), tk.ndarray(0.0), 1.0)
        with self.assertRaises(TypeError):
            tk.clip(tk.ndarray([1.0]), None, 1.0)
        self.assertSame(tk.clip(tk.ndarray([5.0, -5.0]), 0, True).tolist(), [1.0, 0.0])

    def test_real_results_and_layouts(self):
        z = tk.ndarray([[complex(i - 5, 3) * 0.7 for i in range(4)] for _ in range(3)])
        re = tk.ndarray([[(i - 5) * 0.7 for i in range(4)] for _ in range(3)])
        calls = [lambda a: tk.rint(a), lambda a: tk.round(a, 1), lambda a: tk.sinc(a), lambda a: tk.signbit(a),
                 lambda a: tk.spacing(a), lambda a: tk.heaviside(a, 0.5), lambda a: tk.clip(a, -1.0, 1.0)]
        for f in calls:
            r = f(z)
            self.assertEqual(r.dtype, "float64")
            self.assertSame(r.tolist(), f(re).tolist())
            self.assertEqual(strides(f(z.T)), (8, 32))
            self.assertEqual(f(tk.ndarray(2.5)).shape, ())


class ClassMaps(MathTestCase):
    def test_negation_abs_conj(self):
        self.assertSame((-tk.ndarray([0.0, -0.0, INF])).tolist(), [-0.0, 0.0, -INF])
        n = (-tk.ndarray([NAN])).tolist()[0]
        self.assertTrue(math.isnan(n) and math.copysign(1, n) < 0)
        self.assertSame(abs(tk.ndarray([-0.0, -INF, -2.5])).tolist(), [0.0, INF, 2.5])
        z = tk.ndarray([1 + 2j, complex(-0.0, -0.0)])
        self.assertSame((-z).tolist(), [complex(-1.0, -2.0), complex(0.0, 0.0)])
        self.assertSame(z.conj().tolist(), [complex(1.0, -2.0), complex(-0.0, 0.0)])
        r = tk.ndarray([1.5, -2.0]).conjugate()
        self.assertEqual(r.dtype, "float64")
        self.assertSame(r.tolist(), [1.5, -2.0])
        self.assertSame(abs(tk.ndarray([3 + 4j])).tolist(), [5.0])

    def test_layouts(self):
        m = tk.ndarray([[float(i * 4 + j) for j in range(4)] for i in range(3)]).T
        for r in (-m, abs(m), m.conj(), m.__round__(None), m.clip(1.0, 5.0)):
            self.assertEqual(strides(r), (8, 32))

    def test_large_arrays_on_the_pool(self):
        xs = tiled([-2.5, 0.5, -0.0, 1e300, NAN, 7.25], CHEAP)
        a = tk.ndarray(xs)
        self.assertSame((-a).tolist(), [-x for x in xs])
        self.assertSame(abs(a).tolist(), [abs(x) for x in xs])
        self.assertSame(a.__round__(None).tolist(), [round_half_away(x) for x in xs])
        self.assertSame(a.clip(-1.0, 1.0).tolist(), [x if math.isnan(x) is False and -1 <= x <= 1 else
                                                     (-1.0 if x < -1 or math.isnan(x) else 1.0) for x in xs])


if __name__ == "__main__":
    unittest.main()
