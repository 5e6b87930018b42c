import cmath
import math
import random
import unittest

import tavelkin as tk
from support import run_in_threads

A = tk.array


def close(test, got, want, tol=1e-12):
    test.assertEqual(len(got), len(want))
    scale = max([1.0] + [abs(complex(*w)) if isinstance(w, (list, tuple)) else abs(w) for w in want])
    for g, w in zip(got, want):
        if isinstance(w, (list, tuple)):
            test.assertLess(abs(complex(*g) - complex(*w)), tol * scale, (got, want))
        else:
            test.assertLess(abs(g - w), tol * scale, (got, want))


def dft(z, sign):
    n = len(z)
    return [sum(z[j] * cmath.exp(sign * 2j * math.pi * j * k / n) for j in range(n)) for k in range(n)]


def pairs(zs):
    return [[z.real, z.imag] for z in zs]


class TransformTest(unittest.TestCase):
    def test_examples(self):
        x = A([1.0, 2.0, 3.0, 4.0])
        f = tk.py_fft_ndarray(x)
        self.assertEqual(f.shape, (4, 2))
        close(self, f.tolist(), [[10, 0], [-2, 2], [-2, 0], [-2, -2]])
        close(self, tk.py_rfft_ndarray(x).tolist(), [[10, 0], [-2, 2], [-2, 0]])
        close(self, tk.py_ifft_ndarray(f).tolist(), [[1, 0], [2, 0], [3, 0], [4, 0]])
        r = tk.py_rfft_ndarray(x)
        close(self, tk.py_irfft_ndarray(r, None).tolist(), [1, 2, 3, 4])
        self.assertEqual(tk.py_irfft_ndarray(r, 5).shape, (5,))
        # n = 3 uses the first three values alone (X2 is not conjugated in)
        z = [10, -2 + 2j, -2 + 0j]
        want = [sum(z[j] * cmath.exp(2j * math.pi * j * k / 3) for j in range(3)).real / 3 for k in range(3)]
        close(self, tk.py_irfft_ndarray(r, 3).tolist(), want)
        self.assertEqual(tk.py_irfft_ndarray(A([[7.0, 0.0]]), 4).tolist(), [1.75] * 4)
        self.assertEqual(tk.py_irfft_ndarray(A([[7.0, 0.0]]), None).shape, (0,))
        self.assertEqual(tk.py_fft_ndarray(A(7.0)).tolist(), [[7.0, 0.0]])
        self.assertEqual(tk.py_rfft_ndarray(A(7.0)).tolist(), [[7.0, 0.0]])
        self.assertEqual(tk.py_rfft_ndarray(A([1.0] * 5)).shape, (3, 2))

    def test_empty_and_odd_inputs(self):
        e = tk.zeros(0)
        for f in (tk.py_fft_ndarray, tk.py_ifft_ndarray, tk.py_rfft_ndarray):
            self.assertEqual(f(e).shape, (0, 2))
        self.assertEqual(tk.py_irfft_ndarray(e, 8).shape, (0,))
        self.assertEqual(tk.py_ifft_ndarray(A([3.0])).shape, (0, 2))
        self.assertEqual(tk.py_ifft_ndarray(A([1.0, 2.0, 3.0, 4.0, 99.0])).tolist(),
                         tk.py_ifft_ndarray(A([1.0, 2.0, 3.0, 4.0])).tolist())
        self.assertEqual(tk.py_irfft_ndarray(A([1.0, 0.0, 5.0]), 0).shape, (0,))

    def test_layout_and_complex_inputs(self):
        rows = [[1.0, 2.0], [3.0, 4.0]]
        col = A([[1.0, 3.0], [2.0, 4.0]]).T
        self.assertEqual(tk.py_fft_ndarray(col).tolist(), tk.py_fft_ndarray(A(rows)).tolist())
        self.assertEqual(tk.py_fft_ndarray(A(rows)).tolist(), tk.py_fft_ndarray(A([1.0, 2.0, 3.0, 4.0])).tolist())
        self.assertEqual(tk.py_ifft_ndarray(col).tolist(), tk.py_ifft_ndarray(A([1.0, 2.0, 3.0, 4.0])).tolist())
        c = tk.py_fft_ndarray(A([1 + 5j, 2.0]))
        self.assertEqual((c.tolist(), c.dtype), (tk.py_fft_ndarray(A([1.0, 2.0])).tolist(), "float64"))

    def test_against_the_definition(self):
        rng = random.Random(2)
        for n in (1, 2, 3, 5, 7, 12, 17, 31, 64):
            x = [rng.uniform(-1, 1) for _ in range(n)]
            want = dft(x, -1)
            close(self, tk.py_fft_ndarray(A(x)).tolist(), pairs(want))
            close(self, tk.py_rfft_ndarray(A(x)).tolist(), pairs(want[: n // 2 + 1]))
            z = [complex(rng.uniform(-1, 1), rng.uniform(-1, 1)) for _ in range(n)]
            close(self, tk.py_ifft_ndarray(A(pairs(z))).tolist(), pairs([v / n for v in dft(z, 1)]))

    def test_lengths_with_a_large_prime_factor(self):
        # long lengths whose largest prime factor is large take the chirp convolution
        rng = random.Random(10)
        for n in (1031, 2 * 1031, 1024 * 3 + 1):
            x = [rng.uniform(-1, 1) for _ in range(n)]
            got = tk.py_fft_ndarray(A(x)).tolist()
            half = tk.py_rfft_ndarray(A(x)).tolist()
            self.assertEqual(len(half), n // 2 + 1)
            for k in [0, 1, n // 2, n - 1] + [rng.randrange(n) for _ in range(6)]:
                want = sum(x[j] * cmath.exp(-2j * math.pi * j * k / n) for j in range(n))
                self.assertLess(abs(complex(*got[k]) - want), 1e-11 * n ** 0.5, (n, k))
                if k <= n // 2:
                    self.assertLess(abs(complex(*half[k]) - want), 1e-11 * n ** 0.5, (n, k))
            z = [complex(rng.uniform(-1, 1), rng.uniform(-1, 1)) for _ in range(n)]
            inv = tk.py_ifft_ndarray(A(pairs(z))).tolist()
            for k in [0, 3, n - 2]:
                want = sum(z[j] * cmath.exp(2j * math.pi * j * k / n) for j in range(n)) / n
                self.assertLess(abs(complex(*inv[k]) - want), 1e-13 * n ** 0.5, (n, k))

    def test_long_lengths_against_the_definition(self):
        # long lengths are made of shorter transforms: an even one whose two factors differ,
        # and an odd one; a few values of each against the sum that defines them
        rng = random.Random(12)
        for n, rows in ((3 * 2**20, 3072), (3**14, 3**7)):
            def total(v):  # rows summed by the library, their sums exactly
                return math.fsum(tk.sum(v.reshape((rows, n // rows)), 1).tolist())

            j = tk.arange(0, n)
            x, re, im = tk.random.randn(n), tk.random.randn(n), tk.random.randn(n)
            z = tk.column_stack([re, im])
            got, half, inv = tk.py_fft_ndarray(x), tk.py_rfft_ndarray(x), tk.py_ifft_ndarray(z)
            norm_x, norm_z = math.sqrt(total(x * x)), math.sqrt(total(re * re + im * im))
            for k in (1, n // 2, n - 1, rng.randrange(n)):
                # the angle 2π·(j·k mod n)/n, its integer part taken exactly (j·k < 2^53)
                jk = j * float(k)
                angle = (jk - tk.floor(jk / n) * n) * (2 * math.pi / n)
                c, s = tk.cos(angle), tk.sin(angle)
                want = complex(total(x * c), -total(x * s))
                self.assertLess(abs(complex(*got[k].tolist()) - want), 1e-14 * norm_x, (n, k))
                if k <= n // 2:
                    self.assertEqual(half[k].tolist(), got[k].tolist(), (n, k))
                want = complex(total(re * c - im * s), total(re * s + im * c)) / n
                self.assertLess(abs(complex(*inv[k].tolist()) - want), 1e-14 * norm_z / n, (n, k))
            back = tk.py_irfft_ndarray(half, n)
            self.assertLess(tk.max(tk.abs(back - x)).tolist(), 1e-13)

    def test_round_trips(self):
        rng = random.Random(6)
        for n in (1, 2, 9, 100, 1009, 4096, 1000, 1031, 4099 * 2):
            x = [rng.uniform(-1, 1) for _ in range(n)]
            back = tk.py_ifft_ndarray(tk.py_fft_ndarray(A(x))).tolist()
            close(self, [v[0] for v in back], x)
            close(self, [v[1] for v in back], [0.0] * n)
            if n > 1:
                close(self, tk.py_irfft_ndarray(tk.py_rfft_ndarray(A(x)), n).tolist(), x)

    def test_repeated_and_concurrent_calls(self):
        rng = random.Random(8)
        x = A([rng.uniform(-1, 1) for _ in range(999)])
        first = tk.py_fft_ndarray(x).tolist()
        self.assertEqual(tk.py_fft_ndarray(x).tolist(), first)
        seen = []
        errors = run_in_threads(lambda: [seen.append(tk.py_fft_ndarray(x).tolist() == first) for _ in range(10)])
        self.assertEqual((errors, set(seen)), ([], {True}))

    def test_argument_errors(self):
        for n, kind in ((-1, OverflowError), (2**64, OverflowError), (2.0, TypeError)):
            with self.assertRaises(kind) as cm:
                tk.py_irfft_ndarray(A([1.0, 0.0]), n)
            self.assertEqual(cm.exception.__notes__, ["while processing 'n'"])
        with self.assertRaises(TypeError):
            tk.py_irfft_ndarray(A([1.0, 0.0]))  # n is required, even if None
        with self.assertRaises(MemoryError):
            tk.py_irfft_ndarray(A([1.0, 0.0]), 2**63)
        self.assertEqual(tk.py_irfft_ndarray.__text_signature__, "(a, n)")


if __name__ == "__main__":
    unittest.main()
