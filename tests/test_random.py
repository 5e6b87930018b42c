import hashlib
import math
import threading
import unittest
from array import array

import tavelkin as tk
import random_reference as ref
from support import SANITIZED, run_child, run_in_threads

R = tk.random


def values(a):
    return a.tolist() if a.ndim else [a.item()]


class SeededStreams(unittest.TestCase):
    """Seeded results against the reference built from the engine's definition."""

    def test_single_value_then_array(self):
        for seed in (0, 42, 2**64 - 1):
            e = ref.Engine(seed)
            first = ref.unit52(e.u64())
            base = e.u64()
            expect = [ref.unit52(x) for x in (lambda c: [c.u64() for _ in range(5)])(ref.Engine(ref.chunk_seed(base, 0)))]
            rs = R.RandomState(seed)
            self.assertEqual(rs.rand().item(), first)
            got = rs.rand(5)
            self.assertEqual(got.shape, (5,))
            self.assertEqual(got.tolist(), expect)

    def test_module_functions_after_seed_follow_the_seeded_engine(self):
        def work():
            R.seed(42)
            e = ref.Engine(42)
            out.append((R.rand().item(), ref.unit52(e.u64())))
            base = e.u64()
            out.append((R.rand(2, 'x', 3).tolist(), [[ref.unit52(d) for d in w] for w in
                        (lambda c: [[c.u64() for _ in range(3)] for _ in range(2)])(ref.Engine(ref.chunk_seed(base, 0)))]))
        out = []
        t = threading.Thread(target=work)
        t.start()
        t.join()
        for got, expect in out:
            self.assertEqual(got, expect)

    def test_chunk_boundary(self):
        # Element 65,536 is the first draw of chunk 1's engine; element 65,535 the last of chunk 0's.
        e = ref.Engine(7)
        e.u64()  # the single value drawn first
        base = e.u64()
        rs = R.RandomState(7)
        rs.rand()
        a = rs.rand(65537).tolist()
        c1 = ref.Engine(ref.chunk_seed(base, 1))
        self.assertEqual(a[65536], ref.unit52(c1.u64()))
        c0 = ref.Engine(ref.chunk_seed(base, 0))
        self.assertEqual(a[:3], [ref.unit52(c0.u64()) for _ in range(3)])
        self.assertEqual(len(set(a)), 65537)

    def test_unseeded_thread_uses_its_thread_seed(self):
        out = []
        t = threading.Thread(target=lambda: out.append(R.rand().item()))
        t.start()
        t.join()
        g = R.get_state()
        matches = [n for n in range(1, 400) if ref.unit52(ref.Engine(ref.thread_seed(g, n)).u64()) == out[0]]
        self.assertEqual(len(matches), 1)

    def test_integer_ranges_are_exact(self):
        # range 10: threshold (2^64 - 10) mod 10 = 6; value = high half of d * 10 (d's low product >= 6)
        e = ref.Engine(3)
        expect = []
        while len(expect) < 50:
            d = e.u64()
            p = d * 10
            if p & ref.M64 >= 6:
                expect.append(float(p >> 64))
        self.assertEqual(R.RandomState(3).randint(10, size=50).tolist(), expect)
        # the full range of 2^64 values: every draw read as a signed integer
        g = R.Generator(5)
        c = ref.Engine(ref.Engine(5).u64())
        full = [float(d - 2**64 if d >= 2**63 else d) for d in (c.u64() for _ in range(4))]
        self.assertEqual(g.integers(-2**63, 2**63 - 1, size=4, endpoint=True).tolist(), full)

    def test_same_seed_same_engine_across_classes(self):
        self.assertEqual(R.RandomState(9).rand(4).tolist(), R.RandomState(9).random(4).tolist())
        self.assertEqual(R.Generator(9).random(4).tolist(), R.RandomState(9).random(4).tolist())
        self.assertEqual(R.Generator(True).random(3).tolist(), R.Generator(1).random(3).tolist())

    def test_results_do_not_depend_on_concurrent_callers(self):
        expect = R.Generator(11).standard_normal((300, 1000)).tolist()
        results = []
        errors = run_in_threads(lambda: results.append(R.Generator(11).standard_normal((300, 1000)).tolist()), 4)
        self.assertEqual(errors, [])
        self.assertTrue(all(r == expect for r in results))


class RandomStateSeed(unittest.TestCase):
    def test_reseed_matches_a_new_object(self):
        state = R.get_state()
        r = R.RandomState(1)
        r.rand(10)
        self.assertIsNone(r.seed(7))
        self.assertEqual(r.normal(size=5).tolist(), R.RandomState(7).normal(size=5).tolist())
        with self.assertRaises(OverflowError) as cm:
            r.seed(-1)
        self.assertIn("while processing 'val'", cm.exception.__notes__[0])
        self.assertEqual(r.randint(5, size=20).tolist(), (lambda s: (s.normal(size=5), s.randint(5, size=20))[1])(R.RandomState(7)).tolist())
        self.assertEqual(R.get_state(), state)

    def test_randint_bounds(self):
        r = R.RandomState(2)
        self.assertTrue(set(r.randint(5, size=500).tolist()) == {0.0, 1.0, 2.0, 3.0, 4.0})
        self.assertEqual(r.randint(5, None).ndim, 0)
        v = r.randint(2, 5, size=(2, 2))
        self.assertEqual(v.shape, (2, 2))
        self.assertTrue(all(2 <= x < 5 for x in sum(v.tolist(), [])))
        g = R.Generator(2)
        self.assertTrue(set(g.integers(5, endpoint=True, size=500).tolist()) == {0.0, 1.0, 2.0, 3.0, 4.0, 5.0})
        self.assertTrue(all(0 <= x <= 2.0**63 for x in g.integers(0, 2**63 - 1, endpoint=True, size=100).tolist()))


class GlobalSeed(unittest.TestCase):
    def test_seed_and_get_state(self):
        # Run in a fresh interpreter: the global seed is set once per process.
        import subprocess, sys, os
        code = (
            "import tavelkin as tk; r = tk.random\n"
            "a = r.get_state()\n"
            "for bad in (-1, 2**64):\n"
            "    try: r.seed(bad)\n"
            "    except OverflowError as e: assert \"while processing 'val'\" in e.__notes__[0]\n"
            "try: r.seed(1.5)\n"
            "except TypeError: pass\n"
            "b = r.get_state(); r.seed(5); c = r.get_state(); r.seed(9); d = r.get_state()\n"
            "x = r.rand(3).tolist(); r.seed(9); assert x == r.rand(3).tolist()\n"
            "print(a, b, c, d)\n")
        env = dict(os.environ)
        out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env)
        self.assertEqual(out.stderr, "")
        self.assertEqual(out.stdout.split(), ["3735928559", "3735928559", "5", "5"])

    def test_seed_extremes(self):
        R.seed(0)
        R.seed(2**64 - 1)
        e = ref.Engine(2**64 - 1)
        self.assertEqual(R.rand().item(), ref.unit52(e.u64()))


class Shapes(unittest.TestCase):
    def test_size_forms(self):
        rs = R.RandomState(1)
        for size, shape in [(None, ()), ((), ()), (0, (0,)), ((2, 0, 3), (2, 0, 3)), ([2, 3], (2, 3)), (True, (1,)), (4, (4,))]:
            self.assertEqual(rs.random(size).shape, shape, size)
            self.assertEqual(R.uniform(size=size).shape, shape)
            self.assertEqual(R.Generator(1).integers(3, size=size).shape, shape)
        for args, shape in [((), ()), ((3,), (3,)), ((2, 3), (2, 3)), ((2, 'x', 3), (2, 3)), (((2, 3),), ()), ((-1,), ())]:
            self.assertEqual(R.rand(*args).shape, shape)
            self.assertEqual(rs.randn(*args).shape, shape)

    def test_size_errors(self):
        for size, exc in [(-1, ValueError), (2.5, ValueError), ("3", ValueError), ((2, -1), OverflowError), ((2, 2.5), TypeError)]:
            with self.assertRaises(exc):
                R.normal(size=size)
        with self.assertRaisesRegex(ValueError, "^size must be an integer or tuple$"):
            R.uniform(2.0, 1.0, size=-1)  # the size is parsed before the bounds are checked
        for size in [(2**32, 2**32), (0, 2**63)]:
            with self.assertRaisesRegex(ValueError, r"^ShapeError/Overflow: arithmetic overflow$"):
                R.rand(*size)
            with self.assertRaisesRegex(ValueError, r"^ShapeError/Overflow: arithmetic overflow$"):
                R.randint(0, 3, size=size)

    def test_empty_size_still_draws_once(self):
        a, b = R.RandomState(4), R.RandomState(4)
        self.assertEqual(a.random(size=0).shape, (0,))
        b.random(size=5)
        self.assertEqual(a.random(3).tolist(), b.random(3).tolist())


class Parameters(unittest.TestCase):
    def test_value_errors(self):
        g, rs = R.Generator(0), R.RandomState(0)
        low_high = "low > high (or equal if exclusive) in uniform distribution"
        cases = [
            (lambda: R.uniform(2.0, 1.0), low_high),
            (lambda: rs.uniform(1.0, 1.0), low_high),
            (lambda: g.uniform(float("nan"), 1.0), low_high),
            (lambda: R.uniform(-1e308, 1e308), "Non-finite range in uniform distribution"),
            (lambda: g.uniform(0.0, float("inf")), "Non-finite range in uniform distribution"),
            (lambda: R.normal(scale=float("inf")), "variation parameter is non-finite in (log)normal distribution"),
            (lambda: rs.normal(scale=float("nan")), "variation parameter is non-finite in (log)normal distribution"),
            (lambda: R.exponential(-1.0), "lambda is negative (including -0.0) or NaN in exponential distribution"),
            (lambda: g.exponential(-0.0), "lambda is negative (including -0.0) or NaN in exponential distribution"),
            (lambda: R.gamma(0.0), "shape is not positive in gamma distribution"),
            (lambda: g.gamma(float("nan")), "shape is not positive in gamma distribution"),
            (lambda: g.gamma(1.0, -1.0), "scale is not positive in gamma distribution"),
            (lambda: R.beta(float("nan"), 1.0), "alpha is not positive in beta distribution"),
            (lambda: g.beta(1.0, 0.0), "beta is not positive in beta distribution"),
            (lambda: g.cauchy(scale=0.0), "scale is not positive in Cauchy distribution"),
            (lambda: g.weibull(0.0), "scale is not positive in Weibull distribution"),
            (lambda: g.weibull(1.0, 0.0), "shape is not positive in Weibull distribution"),
            (lambda: R.randint(5, 5), low_high),
            (lambda: rs.randint(0), low_high),
            (lambda: rs.randint(-3), low_high),
            (lambda: g.integers(3, 3), "high must be > low"),
            (lambda: g.integers(0), "high must be > low"),
            (lambda: g.binomial(10, 1.5), "p > 1 in binomial distribution"),
            (lambda: g.binomial(10, float("nan")), "p < 0 or is NaN in binomial distribution"),
            (lambda: g.poisson(0.0), "lambda is not positive in Poisson distribution"),
            (lambda: g.poisson(float("inf")), "lambda is infinite or nan in Poisson distribution"),
            (lambda: g.choice([]), "a must be non-empty"),
            (lambda: g.choice(tk.ndarray([1.0, 2.0, 3.0]), 5, replace=False),
             "Cannot take a larger sample than population when 'replace=false'"),
            (lambda: g.shuffle(tk.ndarray([[1.0, 2.0]])), "shuffle only works for 1D arrays"),
        ]
        for call, text in cases:
            with self.assertRaises(ValueError) as cm:
                call()
            self.assertEqual(str(cm.exception), text)
        with self.assertRaisesRegex(ValueError, "^lambda is too large in Poisson distribution"):
            g.poisson(2e19)
        g.poisson(1e19)

    def test_type_errors(self):
        g = R.Generator(0)
        for call, text in [(lambda: g.choice((1, 2)), "a must be array-like"), (lambda: g.choice(3), "a must be array-like"),
                           (lambda: g.shuffle([1, 2]), "Expected ndarray"),
                           (lambda: g.permutation(-1), "Expected integer or ndarray"),
                           (lambda: g.permutation(2.0), "Expected integer or ndarray")]:
            with self.assertRaises(TypeError) as cm:
                call()
            self.assertEqual(str(cm.exception), text)
        with self.assertRaises(TypeError) as cm:
            R.randint(0, 2.5)
        self.assertIn("while processing 'high'", cm.exception.__notes__[0])
        with self.assertRaises(OverflowError) as cm:
            g.integers(0, 2**63)
        self.assertIn("while processing 'high'", cm.exception.__notes__[0])
        with self.assertRaises(OverflowError) as cm:
            g.binomial(-1, 0.5)
        self.assertIn("while processing 'n'", cm.exception.__notes__[0])
        with self.assertRaises(TypeError):
            g.integers(2.5)
        with self.assertRaises(TypeError):
            g.integers(5, endpoint=1)
        with self.assertRaises(TypeError):
            R.normal(None)
        with self.assertRaises(TypeError):
            R.Generator()
        with self.assertRaises(TypeError):
            R.RandomState()
        for bad, exc in [(-1, OverflowError), (2**64, OverflowError), (1.5, TypeError), ("1", TypeError)]:
            with self.assertRaises(exc) as cm:
                R.Generator(bad)
            self.assertIn("while processing 'seed'", cm.exception.__notes__[0])
        R.Generator(None)
        R.RandomState(seed=None)

    def test_special_parameter_values(self):
        g = R.Generator(2)
        self.assertEqual(R.exponential(0.0, size=3).tolist(), [0.0, 0.0, 0.0])
        self.assertEqual(g.exponential(float("inf"), size=2).tolist(), [math.inf, math.inf])
        self.assertEqual(g.gamma(float("inf"), size=2).tolist(), [math.inf, math.inf])
        self.assertTrue(math.isnan(R.normal(float("nan"), 1.0).item()))
        self.assertEqual(g.binomial(10, 0.0, size=2).tolist(), [0.0, 0.0])
        self.assertEqual(g.binomial(10, 1.0, size=2).tolist(), [10.0, 10.0])
        self.assertEqual(g.integers(3, 3, endpoint=True, size=3).tolist(), [3.0, 3.0, 3.0])
        g.laplace(0.0, -1.0, size=4)
        self.assertEqual(g.logistic(1.5, 0.0, size=2).tolist(), [1.5, 1.5])
        # uniform's scale is shrunk so that values never pass high
        v = R.uniform(0.0, 1.0, size=1000).tolist()
        self.assertTrue(all(0.0 <= x < 1.0 and (x * 2**52).is_integer() for x in v))
        x = g.uniform(1.0, 1.0 + 2**-52 * 3, size=10000).tolist()
        self.assertTrue(all(1.0 <= y <= 1.0 + 2**-52 * 3 for y in x))

    def test_mirrored_scale(self):
        a = R.Generator(3).normal(0.0, -2.0, 5).tolist()
        b = R.Generator(3).normal(0.0, 2.0, 5).tolist()
        self.assertEqual(a, [-y for y in b])

    def test_exponential_multiplier_is_reciprocal_of_reciprocal(self):
        a = R.Generator(8).exponential(49.0, size=20).tolist()
        b = R.Generator(8).exponential(1.0, size=20).tolist()
        self.assertEqual(a, [y * (1.0 / (1.0 / 49.0)) for y in b])
        self.assertNotEqual(1.0 / (1.0 / 49.0), 49.0)


class GeneratorDiscipline(unittest.TestCase):
    """One draw of the object's engine per call; failed checks draw nothing."""

    def test_one_draw_per_call(self):
        calls = [lambda g: g.random(), lambda g: g.random(1000), lambda g: g.integers(10, size=100),
                 lambda g: g.choice([1.0, 2.0], size=50), lambda g: g.permutation(100), lambda g: g.laplace(size=7),
                 lambda g: g.gamma(0.5, size=3), lambda g: g.poisson(30.0, size=20), lambda g: g.binomial(1000, 0.4, 9)]
        for call in calls:
            g, h = R.Generator(21), R.Generator(21)
            call(g)
            h.random(size=0)
            self.assertEqual(g.random(4).tolist(), h.random(4).tolist())

    def test_failures_before_or_after_the_draw(self):
        g, h = R.Generator(5), R.Generator(5)
        with self.assertRaises(ValueError):
            g.beta(-1.0, 1.0)
        with self.assertRaises(ValueError):
            g.integers(3, 3)
        self.assertEqual(g.random(3).tolist(), h.random(3).tolist())
        with self.assertRaises(ValueError):
            g.choice(tk.ndarray([1.0]), 2, replace=False)  # draws before examining a
        h.random()
        self.assertEqual(g.random(3).tolist(), h.random(3).tolist())

    def test_single_value_paths(self):
        # Fill B: the first element of a sized call is the value of an unsized one.
        self.assertEqual(R.Generator(6).laplace().item(), R.Generator(6).laplace(size=3).tolist()[0])
        self.assertEqual(R.Generator(6).integers(100).item(), R.Generator(6).integers(100, size=3).tolist()[0])
        self.assertEqual(R.Generator(6).random().ndim, 0)
        c = ref.Engine(ref.Engine(6).u64())
        self.assertEqual(R.Generator(6).random().item(), ref.unit52(c.u64()))
        self.assertIsInstance(R.Generator(6).choice([1.0, 2.0]), float)

    def test_choice_shuffle_permutation(self):
        g = R.Generator(1)
        a = tk.ndarray([[1.0, 2.0], [3.0, 4.0]])
        self.assertTrue(set(g.choice(a, size=200).tolist()) <= {1.0, 2.0, 3.0, 4.0})
        self.assertEqual(sorted(g.choice(a, 4, replace=False).tolist()), [1.0, 2.0, 3.0, 4.0])
        self.assertEqual(g.choice(a, size=0).shape, (0,))
        self.assertEqual(g.permutation(0).shape, (0,))
        self.assertEqual(g.permutation(1).tolist(), [0.0])
        self.assertEqual(g.permutation(True).tolist(), [0.0])
        b = tk.ndarray([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])
        p = g.permutation(b)
        self.assertEqual(p.shape, (2, 3))
        self.assertEqual(sorted(sum(p.tolist(), [])), [1.0, 2.0, 3.0, 4.0, 5.0, 6.0])
        self.assertEqual(b.tolist(), [[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])
        self.assertEqual(sorted(g.permutation(1000).tolist()), [float(i) for i in range(1000)])
        # shuffle on one generator matches permutation on another of the same seed
        x = tk.ndarray([float(i) for i in range(50)])
        expect = R.Generator(77).permutation(x).tolist()
        self.assertIsNone(R.Generator(77).shuffle(x))
        self.assertEqual(x.tolist(), expect)

    def test_shuffle_and_permutation_move_whole_elements(self):
        def reference_order(seed, n):  # exchanges from the top, each index drawn as choice draws it
            c = ref.Engine(ref.Engine(seed).u64())
            order = list(range(n))
            for i in range(n - 1, 0, -1):
                b = i + 1
                p = c.u32() * b
                while p & ref.M32 < (2**32 - b) % b:
                    p = c.u32() * b
                order[i], order[p >> 32] = order[p >> 32], order[i]
            return order

        zs = [complex(k, 10 * k) for k in range(1, 41)]
        want = [zs[k] for k in reference_order(7, len(zs))]
        for values, expect in (([z.real for z in zs], [z.real for z in want]), (zs, want)):
            with self.subTest(complex=values is zs):
                a = tk.ndarray(values)
                self.assertEqual(R.Generator(7).permutation(a).tolist(), expect)
                self.assertEqual(a.tolist(), values)
                self.assertIsNone(R.Generator(7).shuffle(a))
                self.assertEqual((a.dtype, a.tolist()), ("complex128" if values is zs else "float64", expect))
        # an array of several axes: its elements in logical order, permuted, in its shape
        m = tk.ndarray([zs[:20], zs[20:]]).T
        p = R.Generator(7).permutation(m)
        self.assertEqual((p.shape, p.dtype), ((20, 2), "complex128"))
        flat = sum(m.tolist(), [])
        self.assertEqual(sum(p.tolist(), []), [flat[k] for k in reference_order(7, 40)])

    def test_index_draw_reference(self):
        # choice with replacement from 3: 32-bit words w, w * 3 >> 32 unless the low half < (2^32 - 3) % 3
        c = ref.Engine(ref.Engine(12).u64())
        expect = []
        while len(expect) < 40:
            p = c.u32() * 3
            if p & ref.M32 >= (2**32 - 3) % 3:
                expect.append([10.0, 20.0, 30.0][p >> 32])
        self.assertEqual(R.Generator(12).choice([10.0, 20.0, 30.0], size=40).tolist(), expect)


class Moments(unittest.TestCase):
    """Sample moments of 1,000,000 draws against theory (about 6 standard errors)."""

    N = 1_000_000

    def check(self, a, mean, var):
        n = a.size
        m = tk.mean(a).item()
        v = tk.var(a).item()
        self.assertLess(abs(m - mean), 6 * math.sqrt(var / n) + 1e-12, (m, mean))
        self.assertLess(abs(v - var), 0.02 * var + 1e-12, (v, var))

    def test_continuous(self):
        g = R.Generator(2024)
        n = self.N
        cases = [
            (g.random(n), 0.5, 1 / 12),
            (g.uniform(-2.0, 3.0, n), 0.5, 25 / 12),
            (g.standard_normal(n), 0.0, 1.0),
            (g.normal(3.0, 2.0, n), 3.0, 4.0),
            (g.exponential(2.0, n), 2.0, 4.0),
            (g.gamma(0.5, 2.0, n), 1.0, 2.0),
            (g.gamma(1.0, 3.0, n), 3.0, 9.0),
            (g.gamma(7.5, 1.0, n), 7.5, 7.5),
            (g.beta(2.0, 3.0, n), 0.4, 6 / (25 * 6)),
            (g.beta(0.5, 3.0, n), 0.5 / 3.5, 1.5 / (3.5**2 * 4.5)),
            (g.beta(3.0, 0.5, n), 3.0 / 3.5, 1.5 / (3.5**2 * 4.5)),
            (g.beta(0.5, 0.5, n), 0.5, 0.125),
            (g.weibull(2.0, 1.0, n), 2.0, 4.0),
            (g.weibull(1.0, 2.0, n), math.gamma(1.5), 1 - math.gamma(1.5) ** 2),
            (g.laplace(1.0, 2.0, n), 1.0, 8.0),
            (g.logistic(1.0, 2.0, n), 1.0, 4 * math.pi**2 / 3),
            (R.randn(n), 0.0, 1.0),
            (R.gamma(3.0, 2.0, n), 6.0, 12.0),
            (R.beta(1.5, 1.5, n), 0.5, 2.25 / (9 * 4)),
        ]
        for a, mean, var in cases:
            self.check(a, mean, var)

    def test_tails(self):
        # the normal tail beyond the ziggurat's base (R = 3.654...) has probability 2.58e-4
        a = R.Generator(99).standard_normal(self.N).tolist()
        beyond = sum(1 for x in a if abs(x) > 3.654152885361009)
        self.assertLess(abs(beyond - 258), 6 * math.sqrt(258))
        e = R.Generator(98).exponential(1.0, self.N).tolist()
        self.assertGreater(min(e), 0.0)
        self.assertLess(abs(sum(1 for x in e if x > 7.69711747013105) - self.N * math.exp(-7.69711747013105)), 6 * 4)
        # cauchy: the median and quartiles
        c = sorted(R.Generator(97).cauchy(1.0, 2.0, self.N).tolist())
        self.assertLess(abs(c[self.N // 2] - 1.0), 0.02)
        self.assertLess(abs(c[self.N // 4] - (-1.0)), 0.03)

    def test_discrete(self):
        g = R.Generator(5)
        n = self.N
        for a, mean, var in [
            (g.integers(0, 10, size=n), 4.5, 8.25),
            (g.binomial(20, 0.3, n), 6.0, 4.2),
            (g.binomial(1000, 0.4, n), 400.0, 240.0),
            (g.binomial(1000, 0.9, n), 900.0, 90.0),
            (g.poisson(3.5, n), 3.5, 3.5),
            (g.poisson(250.0, n), 250.0, 250.0),
            (R.RandomState(3).randint(-5, 5, size=n), -0.5, 8.25),
        ]:
            self.check(a, mean, var)
        self.assertTrue(all(float(x).is_integer() for x in g.poisson(40.0, 1000).tolist()))
        self.assertTrue(all(0 <= x <= 7 for x in g.binomial(7, 0.5, 1000).tolist()))


class CountsAtHugeParameters(unittest.TestCase):
    """Binomial and Poisson laws where log factorials outgrow double precision."""

    N = 100_000

    def test_near_normal_laws(self):
        # mean within 5 standard errors, variance within 3%, 0.1% below mean - 3.09 sd
        n = self.N
        cases = [
            (lambda g: g.binomial(2**48, 0.5, n), 2**48 * 0.5, 2**48 * 0.25),
            (lambda g: g.binomial(10**16, 0.1, n), 10**15, 9 * 10**14),
            (lambda g: g.binomial(2**62, 0.5, n), 2**61, 2**60),
            (lambda g: g.binomial(2**64 - 1, 0.5, n), (2**64 - 1) / 2, (2**64 - 1) / 4),
            (lambda g: g.binomial(2**64 - 1, 0.9, n), (2**64 - 1) * 0.9, (2**64 - 1) * 0.09),
            (lambda g: g.poisson(1e15, n), 1e15, 1e15),
            (lambda g: g.poisson(1e17, n), 1e17, 1e17),
            (lambda g: g.poisson(1.844e19, n), 1.844e19, 1.844e19),
        ]
        for seed, (draw, mean, var) in enumerate(cases):
            sd = math.sqrt(var)
            dev = [x - mean for x in draw(R.Generator(seed)).tolist()]
            m = sum(dev) / n
            v = sum((d - m) ** 2 for d in dev) / (n - 1)
            below = sum(1 for d in dev if d < -3.09 * sd)
            with self.subTest(case=seed):
                self.assertLess(abs(m), 5 * sd / math.sqrt(n))
                self.assertLess(abs(v / var - 1), 0.03)
                self.assertLess(abs(below - 100), 40)

    def test_small_mean_of_a_huge_n(self):
        # chi-square against the binomial law itself, its terms by f(k+1)/f(k) from f(0) = q^n
        for n, p in [(10**16, 1e-14), (10**15, 1e-15), (2**64 - 1, 1e-16)]:
            mean = n * p
            top = int(mean + 10 * math.sqrt(mean) + 10)
            log_f, pmf = n * math.log1p(-p), []
            for k in range(top):
                pmf.append(math.exp(log_f))
                log_f += math.log((n - k) * p / ((k + 1) * (1 - p)))
            counts = [0] * (top + 1)
            for x in R.Generator(11).binomial(n, p, self.N).tolist():
                counts[min(int(x), top)] += 1
            expected = [self.N * f for f in pmf] + [self.N * (1 - sum(pmf))]
            chi2, bins, o, e = 0.0, 0, 0, 0.0
            for ok, ek in zip(counts, expected):  # bins pooled to an expectation of 5 or more
                o, e = o + ok, e + ek
                if e >= 5:
                    chi2, bins, o, e = chi2 + (o - e) ** 2 / e, bins + 1, 0, 0.0
            dof = bins - 1
            with self.subTest(n=n, p=p):
                self.assertLess(chi2, dof + 4 * math.sqrt(2 * dof), (chi2, dof))


def digest(*results):
    """A short hash of the bits of every result: arrays (real and imaginary parts, logical
    order, shape included), Python floats and lists of them."""
    h = hashlib.sha256()
    for r in results:
        if isinstance(r, float):
            r = [r]
        elif not isinstance(r, list):
            h.update(repr(r.shape).encode())
            parts = [r.real, r.imag] if r.dtype == "complex128" else [r]
            r = [x for p in parts for x in (p.flatten().tolist() if p.ndim else [p.item()])]
        h.update(array("d", r).tobytes())
    return h.hexdigest()[:16]


def complex_range(n):
    return tk.arange(0, n) + tk.arange(0, n) * 1j


def shuffled(g, x):
    g.shuffle(x)
    return x


# Sizes on both sides of the steps of the permutations' passes: their look-ahead of draws
# and their blocks between two checks, and the pool's threshold for the copies around them.
PERMUTED_SIZES = (0, 1, 2, 3, 33, 63, 64, 65, 66, 129, 65536, 65537, 65538, 262143, 262145)

# The sequential samplers, permutations and choices: label -> (class, call on a new object).
SEQUENTIAL_CASES = {}
for n in PERMUTED_SIZES:
    SEQUENTIAL_CASES[f"shuffle {n}"] = (R.Generator, lambda g, n=n: shuffled(g, tk.arange(0, n) * 0.5))
    SEQUENTIAL_CASES[f"permutation {n}"] = (R.Generator, lambda g, n=n: g.permutation(n))
for n in (2, 33, 65537, 300_001):
    SEQUENTIAL_CASES[f"shuffle complex {n}"] = (R.Generator, lambda g, n=n: shuffled(g, complex_range(n)))
for shape in ((1, 1), (3, 11), (257, 1021)):
    SEQUENTIAL_CASES[f"permutation of {shape} transposed"] = (R.Generator, lambda g, shape=shape: (
        g.permutation(tk.arange(0, shape[0] * shape[1]).reshape(shape).T),
        g.permutation(complex_range(shape[0] * shape[1]).reshape(shape).T)))
for n, k, replace in ((1, 5, True), (1000, 0, True), (1000, 100_000, True), (300_001, 1_000_000, True), (3, 0, False),
                      (33, 33, False), (65537, 20, False), (300_001, 300_001, False), (300_001, 150_000, False)):
    SEQUENTIAL_CASES[f"choice of {n}, {k}, replace {replace}"] = (R.Generator, lambda g, n=n, k=k, r=replace: (
        g.choice(tk.arange(0, n) - 3.0, k, r), g.choice(tk.arange(0, n) + 1.0, None, r)))
SEQUENTIAL_CASES["choice of a list"] = (R.Generator, lambda g: (
    g.choice([0.25 * i for i in range(70_000)], 9, False), g.choice([1.5, -2.0, 7.0], 1000)))
for size in (None, 1, 65536, 65537, (3, 100_001)):
    SEQUENTIAL_CASES[f"randint {size}"] = (R.RandomState, lambda r, size=size: (
        r.randint(-7, 2**40, size), r.randint(3, size=(2, 5))))
for name, args in (("integers", (-5, 12)), ("binomial", (100, 0.3)), ("poisson", (4.5,)), ("laplace", ()),
                   ("logistic", (1.0, 2.0))):
    for n in (65537, 300_000):
        SEQUENTIAL_CASES[f"{name} {n}"] = (R.Generator, lambda g, name=name, args=args, n=n: getattr(g, name)(*args, size=n))


def sequential_digest(label, seed):
    """The digest of a case's results on a new object of the seed, and of the object's next
    draws (a finished call advanced it by its whole work)."""
    cls, call = SEQUENTIAL_CASES[label]
    e = cls(seed)
    got = call(e)
    after = e.integers(0, 2**40, 3) if cls is R.Generator else e.randint(0, 2**40, 3)
    return digest(*(got if isinstance(got, tuple) else (got,)), after)


class SameBitsAsBefore(unittest.TestCase):
    """The sequential samplers, permutations and choices give the bits that they gave before
    their passes were rearranged (digests recorded from the earlier build), the engines
    left where they left them."""

    SEEDS = (9, 2**64 - 1)

    def test_recorded_digests(self):
        for label in SEQUENTIAL_CASES:
            for seed in self.SEEDS:
                with self.subTest(label, seed=seed):
                    self.assertEqual(sequential_digest(label, seed), RECORDED[label, seed])

    def test_module_randint_is_randomstate_randint(self):
        # The module's engine after seed(v) is RandomState(v)'s, its randint the same draws.
        def work():
            R.seed(31)
            out.append([R.randint(-7, 2**40, size) for size in (None, 65537, (3, 100_001))] + [R.randint(0, 2**40, 3)])
        out = []
        t = threading.Thread(target=work)
        t.start()
        t.join()
        r = R.RandomState(31)
        expect = [r.randint(-7, 2**40, size) for size in (None, 65537, (3, 100_001))] + [r.randint(0, 2**40, 3)]
        self.assertEqual(digest(*out[0]), digest(*expect))


# ---- signal handlers that draw from the engine of the call they interrupt ------------------
# (how the engine is made, seeded 8 or 77 by `seed`; the same stream on a new object)
ENGINES = [("tk.random.seed({seed}) or tk.random", "tk.random.RandomState({seed})"),
           ("tk.random.RandomState({seed})", "tk.random.RandomState({seed})")]

# A handler that draws one value on its first tick, while a long randint runs, moves the
# engine under it: the call draws again after that value, and answers signals meanwhile as
# it did before. Prints the longest stretch without a handler's run in the call, the call's
# length, whether the handler drew inside the call and whether the values are those of the
# stream after the handler's. (A first call without the timer leaves its memory for reuse.)
REDRAW = """
import hashlib, signal, time, tavelkin as tk
n = {n}
def digest(a):
    return hashlib.sha256(memoryview(a)).hexdigest()

e = {make}
e.randint(0, 100, size=n)
e = {make}
runs, drawn = [], []
drawing = []
def handler(*_):
    runs.append(time.monotonic())
    # One draw only: a tick that comes while a handler runs starts it again inside (a
    # process descheduled under load sees two ticks in a handler of a few microseconds).
    if not drawing:
        drawing.append(True)
        drawn.append(e.randint(0, 100).item())
signal.signal(signal.SIGALRM, handler)
signal.setitimer(signal.ITIMER_REAL, 0.01, 0.01)
started = time.monotonic()
x = e.randint(0, 100, size=n)
ended = time.monotonic()
signal.setitimer(signal.ITIMER_REAL, 0)
x = digest(x)
marks = [started] + [t for t in runs if t < ended] + [ended]
longest = max(b - a for a, b in zip(marks, marks[1:]))
fresh = {fresh}
first = fresh.randint(0, 100).item()
print(longest, ended - started, runs[0] < ended, drawn == [first] and x == digest(fresh.randint(0, 100, size=n)))
"""

# A handler that reseeds the engine of a fill it interrupts, draws one value and raises: the
# fill's seed draw stays drawn (the handler's value is never drawn again). Prints whether the
# fill was interrupted and whether the next value follows the handler's.
RESEED_AND_DRAW = """
import signal, tavelkin as tk
e = {make}
handed = []
def handler(*_):
    signal.setitimer(signal.ITIMER_REAL, 0)
    {reseed}
    handed.append(e.{one}().item())
    raise KeyboardInterrupt
signal.signal(signal.SIGALRM, handler)
try:
    signal.setitimer(signal.ITIMER_REAL, 0.005)
    e.normal(0.0, 1.0, size={n})
    interrupted = False
except KeyboardInterrupt:
    interrupted = True
fresh = {fresh}
print(interrupted, [handed[0], e.{one}().item()] == [fresh.random().item(), fresh.random().item()] if handed else "")
"""


class HandlersDrawingMeanwhile(unittest.TestCase):
    def test_a_draw_made_again_answers_signals(self):
        n = 6_000_000 if SANITIZED else 50_000_000
        for make, fresh in ENGINES:
            with self.subTest(make):
                code = REDRAW.format(n=n, make=make.format(seed=8), fresh=fresh.format(seed=8))
                for attempt in range(2):
                    child = run_child(code)
                    self.assertTrue(child.clean, child.describe())
                    longest, length, inside, right = child.stdout.split()
                    self.assertEqual((inside, right), ("True", "True"))
                    # A pass made again without checks is about half of the call
                    # (checks come every few hundredths of a second); a machine busy at one
                    # moment gets a second try.
                    if float(longest) < float(length) / 4 or attempt:
                        self.assertLess(float(longest), float(length) / 4, child.stdout)
                        break

    def test_a_reseed_and_a_draw_keep_the_seed_draw(self):
        n = 10_000_000 if SANITIZED else 60_000_000
        for (make, fresh), reseed, one in zip(ENGINES, ["tk.random.seed(77)", "e.seed(77)"], ["rand", "random"]):
            with self.subTest(make):
                child = run_child(RESEED_AND_DRAW.format(make=make.format(seed=77), fresh=fresh.format(seed=77),
                                                         reseed=reseed, one=one, n=n))
                self.assertTrue(child.clean, child.describe())
                self.assertEqual(child.stdout.split(), ["True", "True"])


# Digests of the build before the passes were rearranged.
RECORDED = {
    ('shuffle 0', 9): '158eec58918e1d66',
    ('shuffle 0', 18446744073709551615): 'a700f5d22b222afa',
    ('permutation 0', 9): '158eec58918e1d66',
    ('permutation 0', 18446744073709551615): 'a700f5d22b222afa',
    ('shuffle 1', 9): 'e3ae2c3251751f9c',
    ('shuffle 1', 18446744073709551615): '0e282dd660bc7ada',
    ('permutation 1', 9): 'e3ae2c3251751f9c',
    ('permutation 1', 18446744073709551615): '0e282dd660bc7ada',
    ('shuffle 2', 9): 'cbb366f52d3caa01',
    ('shuffle 2', 18446744073709551615): '97f9e61e7498bb8b',
    ('permutation 2', 9): '5d227bc9c1c939ab',
    ('permutation 2', 18446744073709551615): '4ae16369d255038b',
    ('shuffle 3', 9): '433f8c78680b6943',
    ('shuffle 3', 18446744073709551615): 'c0cc743965f4fdb5',
    ('permutation 3', 9): '6afa6e94a6d22726',
    ('permutation 3', 18446744073709551615): 'bdf994dab1a39b68',
    ('shuffle 33', 9): 'f9fc91f5470d8a98',
    ('shuffle 33', 18446744073709551615): '52c3caffa9786935',
    ('permutation 33', 9): 'acb48f9b7e36637a',
    ('permutation 33', 18446744073709551615): '1478db776eeb58e9',
    ('shuffle 63', 9): '309fce7f22e3229a',
    ('shuffle 63', 18446744073709551615): '6fa0a2636a811638',
    ('permutation 63', 9): 'bd524661f4b41772',
    ('permutation 63', 18446744073709551615): 'a522b1240b9669be',
    ('shuffle 64', 9): '481e25f7daab51b1',
    ('shuffle 64', 18446744073709551615): '546ef43903c566ab',
    ('permutation 64', 9): 'e70e9cfa82a8c8d1',
    ('permutation 64', 18446744073709551615): 'ceb34ab25c7afd29',
    ('shuffle 65', 9): '9a565194948c3349',
    ('shuffle 65', 18446744073709551615): '2e4376c6a2aadd7d',
    ('permutation 65', 9): '91315cc5ea94488e',
    ('permutation 65', 18446744073709551615): '2f637c78adec3a18',
    ('shuffle 66', 9): 'ef64fe961d4cfa3c',
    ('shuffle 66', 18446744073709551615): '7dccc638bc2c38d9',
    ('permutation 66', 9): 'd8fe060b7760e18d',
    ('permutation 66', 18446744073709551615): '185a0f9a38eb6635',
    ('shuffle 129', 9): '460bd8cce6a3417b',
    ('shuffle 129', 18446744073709551615): '77c72bfada8d5f66',
    ('permutation 129', 9): 'a1eece33a6926048',
    ('permutation 129', 18446744073709551615): '1fe9a6cac19690df',
    ('shuffle 65536', 9): 'cc99b519461dc085',
    ('shuffle 65536', 18446744073709551615): '746e3a7008d937e7',
    ('permutation 65536', 9): '4a30dd5335acd239',
    ('permutation 65536', 18446744073709551615): '95d1a247211518c5',
    ('shuffle 65537', 9): '36059007ee1f2612',
    ('shuffle 65537', 18446744073709551615): '4ad12dfb1d582c17',
    ('permutation 65537', 9): '6121b7c8f69777c1',
    ('permutation 65537', 18446744073709551615): 'a23ffb04166ab843',
    ('shuffle 65538', 9): 'a71d28258a4b50f7',
    ('shuffle 65538', 18446744073709551615): '5c390786c39129d8',
    ('permutation 65538', 9): 'e4ef1ab949a37a3f',
    ('permutation 65538', 18446744073709551615): '3869e6b96a7bec72',
    ('shuffle 262143', 9): '905dbd836debba69',
    ('shuffle 262143', 18446744073709551615): 'a0cc480bce75560a',
    ('permutation 262143', 9): 'b3cd1bee90cb8fe4',
    ('permutation 262143', 18446744073709551615): '0d99464af612f75b',
    ('shuffle 262145', 9): 'e7c5cc0052e38dab',
    ('shuffle 262145', 18446744073709551615): '495ea4f3ad95c3b2',
    ('permutation 262145', 9): '55df8cc4af4844ea',
    ('permutation 262145', 18446744073709551615): '81a01229ead32c50',
    ('shuffle complex 2', 9): '7a9afb94d835919d',
    ('shuffle complex 2', 18446744073709551615): '8e738bd64301333e',
    ('shuffle complex 33', 9): 'f62a263f1415c45b',
    ('shuffle complex 33', 18446744073709551615): 'fdfea249f3330f93',
    ('shuffle complex 65537', 9): '817cf27902d2af64',
    ('shuffle complex 65537', 18446744073709551615): '45acadb117cfff31',
    ('shuffle complex 300001', 9): '5d350fc5a51b5403',
    ('shuffle complex 300001', 18446744073709551615): '82c3410e1da1459c',
    ('permutation of (1, 1) transposed', 9): '8c2899a9ccfc19f5',
    ('permutation of (1, 1) transposed', 18446744073709551615): 'c15efbd8cc7d2f98',
    ('permutation of (3, 11) transposed', 9): '1ca247ff1b2c45dc',
    ('permutation of (3, 11) transposed', 18446744073709551615): '67b50e4ee8e77f71',
    ('permutation of (257, 1021) transposed', 9): 'e566eb0cf52d2f90',
    ('permutation of (257, 1021) transposed', 18446744073709551615): 'a568f9c68ce419e7',
    ('choice of 1, 5, replace True', 9): 'a24cc282ef28157e',
    ('choice of 1, 5, replace True', 18446744073709551615): 'c814797260e1787c',
    ('choice of 1000, 0, replace True', 9): '06b34d559d578e55',
    ('choice of 1000, 0, replace True', 18446744073709551615): '8567dd53fd140ba3',
    ('choice of 1000, 100000, replace True', 9): '73d966a90dcf5f29',
    ('choice of 1000, 100000, replace True', 18446744073709551615): 'd386b8850133e960',
    ('choice of 300001, 1000000, replace True', 9): '6592086d76b49924',
    ('choice of 300001, 1000000, replace True', 18446744073709551615): 'dcd93d6caa6c77e3',
    ('choice of 3, 0, replace False', 9): '0febf100596f3f4f',
    ('choice of 3, 0, replace False', 18446744073709551615): '1ca46c58851dfdae',
    ('choice of 33, 33, replace False', 9): '1985946f1febb63b',
    ('choice of 33, 33, replace False', 18446744073709551615): 'a755dffdb778f028',
    ('choice of 65537, 20, replace False', 9): '6bedb5428edad98f',
    ('choice of 65537, 20, replace False', 18446744073709551615): '9252b446f9a6b3c1',
    ('choice of 300001, 300001, replace False', 9): '91f198d15c3450a6',
    ('choice of 300001, 300001, replace False', 18446744073709551615): 'e0bfa5e1697a5e19',
    ('choice of 300001, 150000, replace False', 9): 'eb0af9be47076e54',
    ('choice of 300001, 150000, replace False', 18446744073709551615): '83031654fc807729',
    ('choice of a list', 9): 'bc8a5769ef644670',
    ('choice of a list', 18446744073709551615): '08dcec54530cab9f',
    ('randint None', 9): '9cc9087e2206fe24',
    ('randint None', 18446744073709551615): 'ac6c2bdfded02edd',
    ('randint 1', 9): 'a9587be4229d6422',
    ('randint 1', 18446744073709551615): '513008234f800dad',
    ('randint 65536', 9): '8ca520a38830e239',
    ('randint 65536', 18446744073709551615): '6659db7ef4284ef6',
    ('randint 65537', 9): 'fc955f090372496c',
    ('randint 65537', 18446744073709551615): 'b12aa8fc04098bbc',
    ('randint (3, 100001)', 9): 'ac901aabe1101a84',
    ('randint (3, 100001)', 18446744073709551615): '8fc364403d6002fb',
    ('integers 65537', 9): '20ae5f907a9b417f',
    ('integers 65537', 18446744073709551615): '215950eccba808c4',
    ('integers 300000', 9): 'ebae3c9d4f610211',
    ('integers 300000', 18446744073709551615): '89a502ff250885cd',
    ('binomial 65537', 9): 'd601c9d22f081131',
    ('binomial 65537', 18446744073709551615): 'f78a95b46eaec30f',
    ('binomial 300000', 9): 'aefbb668aff87f20',
    ('binomial 300000', 18446744073709551615): '0565bfbb7fd257d5',
    ('poisson 65537', 9): '54622bb67211795b',
    ('poisson 65537', 18446744073709551615): '7a63934b2847ac56',
    ('poisson 300000', 9): 'b3297d820aeffd59',
    ('poisson 300000', 18446744073709551615): '1e3567507f2d7b09',
    ('laplace 65537', 9): 'fcc9f3672f4e20f8',
    ('laplace 65537', 18446744073709551615): '2e9ec7cc4f0b9ef1',
    ('laplace 300000', 9): '4493472ae9660c7a',
    ('laplace 300000', 18446744073709551615): '44e44690eecd88e3',
    ('logistic 65537', 9): 'b7c13bfb024474ef',
    ('logistic 65537', 18446744073709551615): 'e1e0161267521927',
    ('logistic 300000', 9): '781e190802b3e9fd',
    ('logistic 300000', 18446744073709551615): 'ef9afb4ab5283663',
}


if __name__ == "__main__":
    unittest.main()
