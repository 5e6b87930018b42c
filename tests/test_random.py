import math
import threading
import unittest

import tavelkin as tk
import random_reference as ref
from support import run_in_threads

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


if __name__ == "__main__":
    unittest.main()
