import decimal
import functools
import hashlib
import itertools
import math
import os
import random
import subprocess
import sys
import unittest
from fractions import Fraction

import tavelkin as tk
from support import cpu_levels, exact_root, run_in_threads, same, within_ulps
import spectra_reference as exact
import inverse_reference as exact_inverse

L = tk.linalg
NAN = math.nan
INF = math.inf


def A(x):
    return tk.array(x)


def F(rows):
    """The same matrix stored column-major."""
    return tk.array([list(c) for c in zip(*rows)]).T


def rand_rows(rng, m, n):
    return [[rng.uniform(-1, 1) for _ in range(n)] for _ in range(m)]


def matprod(x, y):
    return [[sum(x[i][k] * y[k][j] for k in range(len(y))) for j in range(len(y[0]))] for i in range(len(x))]


def digest(a):
    return hashlib.sha1(memoryview(a).tobytes()).hexdigest()


class SubmoduleTest(unittest.TestCase):
    def test_functions_in_order_with_signatures(self):
        names = ["dot", "vdot", "inner", "matmul", "inv", "det", "norm", "solve", "eig", "eigvals", "svd", "qr",
                 "cholesky", "matrix_power", "pinv", "trace", "diagonal", "svdvals", "eigh", "solve_banded"]
        self.assertEqual(L.__all__, names)
        self.assertIn("linalg", tk.__all__)
        self.assertEqual(L.norm.__text_signature__, "(x, ord=None, axis=None)")
        self.assertEqual(L.solve_banded.__text_signature__, "(lower, upper, ab, b)")
        self.assertEqual(L.vdot.__doc__, "向量点积（展开为一维）")
        self.assertEqual(L.det.__doc__, "行列式 (2x2, 3x3)")
        self.assertIsNone(L.qr.__doc__)


class ProductTest(unittest.TestCase):
    def test_values_and_shapes(self):
        m = [[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]]
        v3 = [1.0, 0.5, -1.0]
        r = L.dot(A(v3), A(v3))
        self.assertEqual((r.shape, r.tolist()), ((), 2.25))
        self.assertEqual(L.dot(A(m), A(v3)).tolist(), [-1.0, 0.5])
        self.assertEqual(L.dot(A([1.0, -1.0]), A(m)).tolist(), [-3.0, -3.0, -3.0])
        self.assertEqual(L.dot(A(m), A([[1.0], [1.0], [1.0]])).tolist(), [[6.0], [15.0]])
        self.assertEqual(L.dot(tk.zeros((2, 0)), tk.zeros((0, 3))).tolist(), [[0.0] * 3] * 2)
        self.assertEqual(L.vdot(A(m), A([1.0] * 6)), 21.0)
        self.assertTrue(same(L.vdot(tk.zeros(0), tk.zeros(0)), -0.0))
        self.assertTrue(same(L.inner(tk.zeros(0), tk.zeros(0)).tolist(), -0.0))
        self.assertEqual(L.inner(A(m), A([[1.0, 0.0, 0.0]] * 4)).tolist(), [[1.0] * 4, [4.0] * 4])
        self.assertEqual(L.matmul(A(m), A(v3)).tolist(), [-1.0, 0.5])
        self.assertEqual(L.matmul(A([[[1.0, 2.0]], [[3.0, 4.0]]]), A([[1.0], [1.0]])).tolist(), [[[3.0]], [[7.0]]])
        # complex operands: the other products read real parts only
        c = A([1 + 5j, 2 - 1j])
        self.assertEqual(L.vdot(c, c), 5.0)
        self.assertEqual(L.dot(c, c).dtype, "float64")

    def test_errors(self):
        m23, v4 = tk.zeros((2, 3)), tk.zeros(4)
        s234, z0 = tk.zeros((2, 3, 4)), tk.zeros(())
        cases = [
            (L.dot, m23, v4, "Incompatible shapes for dot product: [2, 3] and [4]"),
            (L.dot, s234, v4, "Unsupported shapes for dot product: [2, 3, 4] and [4]"),
            (L.dot, z0, v4, "Unsupported shapes for dot product: [] and [4]"),
            (L.vdot, m23, tk.zeros(5), "vdot requires same number of elements: 6 vs 5"),
            (L.inner, v4, m23, "Unsupported shapes for inner product: [4] and [2, 3]"),
            (L.inner, m23, tk.zeros((4, 2)), "Incompatible shapes for inner product: [2, 3] and [4, 2]"),
            (L.matmul, v4, s234, "Unsupported shapes for matmul: [4] and [2, 3, 4]"),
            (L.matmul, s234, s234, "Unsupported shapes for matmul: [2, 3, 4] and [2, 3, 4]"),
            (L.matmul, s234, tk.zeros((3, 2)), "Incompatible shapes for matmul: [2, 3, 4] and [3, 2]"),
        ]
        for f, a, b, text in cases:
            with self.assertRaises(ValueError) as cm:
                f(a, b)
            self.assertEqual(str(cm.exception), text)
        with self.assertRaises(TypeError):
            L.dot([1.0], v4)

    def test_complex_matmul(self):
        a = A([[1 + 1j, 2.0], [3.0, 4 - 1j]])
        r = L.matmul(a, A([[1.0, 0.0], [2.0, 3.0]]))
        self.assertEqual(r.tolist(), [[5 + 1j, 6 + 0j], [11 - 2j, 12 - 3j]])
        # an infinity in the real operand makes its zero imaginary part NaN in that column
        r = L.matmul(a, A([[1.0, INF], [2.0, 3.0]]))
        self.assertEqual([x for row in r.tolist() for x in row][0::2], [5 + 1j, 11 - 2j])
        self.assertTrue(all(math.isnan(x.real) and math.isnan(x.imag) for row in r.tolist() for x in row[1:]))
        s = L.matmul(A([[[1j, 1.0]], [[2.0, 1j]]]), A([[1.0], [1.0]]))
        self.assertEqual(s.tolist(), [[[1 + 1j]], [[2 + 1j]]])

    def test_memory_orders_give_the_same_bits(self):
        rng = random.Random(3)
        for m, k, p in [(37, 29, 41), (150, 130, 170), (5, 1, 7)]:
            x, y = rand_rows(rng, m, k), rand_rows(rng, k, p)
            want = matprod(x, y)
            ref = L.matmul(A(x), A(y))
            for a in (A(x), F(x)):
                for b in (A(y), F(y)):
                    for f in (L.matmul, L.dot):
                        r = f(a, b)
                        self.assertEqual(r.tolist(), ref.tolist())
            self.assertTrue(all(abs(u - v) < 1e-12 for r1, r2 in zip(ref.tolist(), want) for u, v in zip(r1, r2)))
            yt = [list(c) for c in zip(*y)]
            self.assertEqual(L.inner(F(x), F(yt)).tolist(), L.inner(A(x), A(yt)).tolist())
            v = [rng.uniform(-1, 1) for _ in range(k)]
            self.assertEqual(L.dot(F(x), A(v)).tolist(), L.dot(A(x), A(v)).tolist())
            w = [rng.uniform(-1, 1) for _ in range(m)]
            self.assertEqual(L.dot(A(w), F(x)).tolist(), L.dot(A(w), A(x)).tolist())
        # a product of two column-major matrices is stored column-major
        r = L.matmul(F(rand_rows(rng, 4, 3)), F(rand_rows(rng, 3, 5)))
        self.assertEqual(memoryview(r).strides, (8, 32))
        self.assertEqual(memoryview(L.matmul(F(rand_rows(rng, 4, 3)), A(rand_rows(rng, 3, 5)))).strides, (40, 8))

    def test_stack_of_any_layout(self):
        # a stack transposed into column-major order multiplies like its row-major copy
        rng = random.Random(4)
        s = [[[rng.uniform(-1, 1) for _ in range(3)] for _ in range(2)] for _ in range(4)]  # (4, 2, 3)
        b = rand_rows(rng, 3, 5)
        row = tk.array(s)
        col = tk.array([[[s[i][j][k] for i in range(4)] for j in range(2)] for k in range(3)]).T
        self.assertEqual(col.tolist(), row.tolist())
        want = L.matmul(row, A(b))
        self.assertEqual(want.shape, (4, 2, 5))
        self.assertEqual(L.matmul(col, A(b)).tolist(), want.tolist())
        self.assertEqual(L.matmul(col, F(b)).tolist(), want.tolist())
        for i in range(4):
            self.assertEqual(want.tolist()[i], L.matmul(A(s[i]), A(b)).tolist())
        one = L.matmul(tk.array([[[1.0], [2.0]]]).T, F([[1.0, 2.0]]))  # (1, 2, 1) stack, column-major pieces
        self.assertEqual(one.tolist(), [[[1.0, 2.0], [2.0, 4.0]]])

    @unittest.skipUnless(hasattr(os, "sched_setaffinity") and len(os.sched_getaffinity(0)) > 1,
                         "needs a process allowed on several CPUs")
    def test_thread_count_does_not_change_bits(self):
        # The pool takes as many threads as the process may use CPUs: a child held to one
        # CPU runs every piece on one thread, the others on up to eight.
        code = ("import os, sys, hashlib\n"
                "cpus = sorted(os.sched_getaffinity(0))\n"
                "os.sched_setaffinity(0, cpus[:int(sys.argv[1])])\n"
                "import tavelkin as tk\n"
                "def m(rows, cols, seed=[0]):\n"
                "    seed[0] += 1\n"
                "    return tk.reshape(tk.sin(tk.arange(0, rows * cols) * 0.37 + seed[0]), (rows, cols))\n"
                "v = tk.cos(tk.arange(0, 300000) * 1.3)\n"
                "h = hashlib.sha1()\n"
                "for rows, depth, cols in [(307, 300, 305), (1000, 500, 700), (130, 2000, 1000)]:\n"
                "    h.update(memoryview(tk.linalg.matmul(m(rows, depth), m(depth, cols))).tobytes())\n"
                "print(h.hexdigest(), tk.linalg.dot(v, v).tolist())\n")
        outs = set()
        for threads in ("1", "2", "8"):
            out = subprocess.run([sys.executable, "-c", code, threads], capture_output=True, text=True, check=True)
            outs.add(out.stdout)
        self.assertEqual(len(outs), 1)

    def test_concurrent_products(self):
        rng = random.Random(5)
        a, b = A(rand_rows(rng, 200, 180)), A(rand_rows(rng, 180, 190))
        want = digest(L.matmul(a, b))
        seen = []
        errors = run_in_threads(lambda: [seen.append(digest(L.matmul(a, b))) for _ in range(5)], 4)
        self.assertEqual(errors, [])
        self.assertEqual(set(seen), {want})

    def test_held_operand_is_refused(self):
        a = A([1.0, 2.0])
        seen = []

        class Value:
            def __float__(self):
                try:
                    L.dot(a, a)
                except RuntimeError as e:
                    seen.append((str(e), e.__notes__))
                return 0.0

        a.fill(Value())
        self.assertEqual(seen, [("Already mutably borrowed", ["while processing 'a'"])])

    def test_kernel_family_follows_the_environment(self):
        # An OPENBLAS_CORETYPE set by the user is kept; without one, a CPU with AVX-512
        # gets the BLAS's widest family. Small integers make every summation order exact.
        rows_a = [[(i * 7 + k * 3) % 11 - 5 for k in range(67)] for i in range(131)]
        rows_b = [[(k * 5 + j) % 9 - 4 for j in range(93)] for k in range(67)]
        code = ("import tavelkin as tk\n"
                f"p = tk.linalg.matmul(tk.array({rows_a}), tk.array({rows_b}))\n"
                "print(tk.linalg._blas_kernel(), p.tolist())\n")
        wide = "x86-64-v4" in cpu_levels()  # the AVX-512 parts the widest family needs
        want_product = [[float(v) for v in row] for row in matprod(rows_a, rows_b)]
        for coretype, want_kernel in (("Haswell", "Haswell"), (None, "SkylakeX" if wide else None)):
            with self.subTest(coretype=coretype):
                env = dict(os.environ)
                env.pop("OPENBLAS_CORETYPE", None)
                if coretype:
                    env["OPENBLAS_CORETYPE"] = coretype
                out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True)
                self.assertEqual(out.returncode, 0, out.stderr)
                kernel, product = out.stdout.split(" ", 1)
                if want_kernel:
                    self.assertEqual(kernel, want_kernel)
                self.assertEqual(product.strip(), str(want_product))


class NormTest(unittest.TestCase):
    def test_values(self):
        v, m = A([3.0, 4.0]), A([[1.0, -2.0], [-3.0, 4.0]])
        cube = A([[[1.0, -2.0], [3.0, -4.0]], [[5.0, -6.0], [7.0, -8.0]]])
        cases = [
            (v, None, None, 5.0), (v, 1, None, 7.0), (v, INF, None, 4.0), (v, True, None, 7.0),
            (tk.zeros(0), None, None, -0.0), (tk.zeros(0), 1, None, -0.0), (tk.zeros(0), INF, None, 0.0),
            (A([[1.0, 2.0], [3.0, 4.0]]), None, None, math.sqrt(30.0)), (m, 1, None, 6.0), (m, INF, None, 7.0),
            (A([[NAN, 1.0], [2.0, NAN]]), 1, None, 0.0), (A([1.0, NAN, 3.0]), INF, None, 3.0),
            (cube, 1, None, 36.0), (cube, 7, None, 36.0), (cube, 2, None, math.sqrt(204.0)),
            (A(-3.0), 5, None, 3.0), (A(-3.0), None, None, 3.0),
            (A([[3.0, 1.0, 0.0], [4.0, 1.0, 0.0]]), None, 0, [5.0, math.sqrt(2.0), 0.0]),
            (A([[3.0, 4.0, 0.0], [1.0, 1.0, 1.0]]), 1, -1, [7.0, 3.0]),
            (A([[3.0, NAN], [-4.0, 1.0]]), INF, 1, [3.0, 4.0]),
            (tk.zeros((0, 3)), None, 0, [0.0, 0.0, 0.0]), (v, None, 0, 5.0),
            (A([1 + 9j, 0.0]), None, None, 1.0),
        ]
        for x, o, ax, want in cases:
            r = L.norm(x, o, ax)
            self.assertIsInstance(r, tk.ndarray)
            self.assertTrue(same(r.tolist(), want), (x.tolist(), o, ax, r.tolist()))

    def test_two_norms_at_every_scale(self):
        # against exact values: no square or sum of squares may overflow or sink below the normal
        # range on the way to a norm inside it (the norm itself may overflow)
        def q(rows, k):
            return [Fraction(x) * Fraction(2) ** k for x in rows]

        def root_of_squares(xs):
            return exact_root(sum((x * x for x in xs), Fraction(0)))

        vec = [3.0, -4.0, 12.0, 0.5, -2.0**-30]
        mat = [[1.0, -2.0, 4.0], [7.0, -0.5, 3.0]]
        cube = [[[1.0, -2.0], [3.0, 0.25]], [[5.0, -6.0], [7.0, -8.0]]]
        flat_cube = [x for m in cube for r in m for x in r]
        cases = {  # name: k -> (result for the data at 2^k, exact values)
            "vector": lambda k: (L.norm(A([ldexp(x, k) for x in vec])), [root_of_squares(q(vec, k))]),
            "0-d": lambda k: (L.norm(A(ldexp(-3.0, k))), [ldexp(3.0, k)]),
            "matrix": lambda k: (L.norm(scaled(mat, k)), [root_of_squares(q(sum(mat, []), k))]),
            "3-d": lambda k: (L.norm(A([[[ldexp(x, k) for x in r] for r in m] for m in cube]), 2),
                              [root_of_squares(q(flat_cube, k))]),
            "axis 0": lambda k: (L.norm(scaled(mat, k), None, 0), [root_of_squares(q(c, k)) for c in zip(*mat)]),
            "axis 1": lambda k: (L.norm(scaled(mat, k).T, 2, 0), [root_of_squares(q(r, k)) for r in mat]),
        }
        for k in (-1020, -900, -700, -500, -300, -100, 0, 100, 300, 500, 700, 900, 1000, 1021):
            for name, case in cases.items():
                with self.subTest(name=name, k=k):
                    got, want = case(k)
                    got = got.flatten().tolist()
                    self.assertTrue(all(within_ulps(g, w) for g, w in zip(got, want)), (got, want))
        # lanes at the edges beside an ordinary one, whose bits stay
        got = L.norm(A([[3e160, 4e160], [3.0, 4.0], [3e-170, 4e-170]]), None, 1).tolist()
        self.assertTrue(all(within_ulps(g, w) for g, w in zip(got, [5e160, 5.0, 5e-170])), got)
        self.assertEqual(L.norm(A([[1e-200, 2e-200], [3e-200, 4e-200]])).tolist(), math.sqrt(30.0) * 1e-200)
        # many lanes side by side on the pool, and one long fold: the results at 2^-1000 and 2^1000
        # are those at unit scale times the power of two, to the bit
        rng = random.Random(8)
        rows = [[float(rng.randint(-9, 9)) for _ in range(500)] for _ in range(600)]
        for k in (-1000, 1000):
            for f in (lambda a: L.norm(a), lambda a: L.norm(a, None, 0), lambda a: L.norm(a, 2, 1)):
                self.assertEqual(f(scaled(rows, k)).flatten().tolist(),
                                 [ldexp(x, k) for x in f(A(rows)).flatten().tolist()], k)

    def test_empty_matrices_with_a_huge_axis(self):
        # no walk over the lines of an empty matrix, however many there are
        wide = tk.from_buffer_typed(b"", "<f8", [0, 2**60 - 1])
        tall = tk.from_buffer_typed(b"", "<f8", [2**60 - 1, 0])
        for a, order in ((wide, 1), (tall, math.inf), (wide, math.inf), (tall, 1)):
            with self.subTest(shape=a.shape, order=order):
                self.assertTrue(same(tk.linalg.norm(a, order).tolist(), 0.0))

    def test_errors(self):
        v, m = A([3.0, 4.0]), tk.zeros((2, 3))
        cases = [
            (v, 3, None, "Unsupported norm order for 1D array: 3"),
            (v, -INF, None, "Unsupported norm order for 1D array: -inf"),
            (v, 1e-7, None, "Unsupported norm order for 1D array: 0.0000001"),
            (v, NAN, None, "Unsupported norm order for 1D array: NaN"),
            (m, -0.0, None, "Unsupported norm order for matrix: -0"),
            (m, 0.5, None, "Unsupported norm order for matrix: 0.5"),
            (m, None, 2, "axis out of bounds"), (m, None, -3, "axis out of bounds"),
            (A(1.0), None, 0, "axis out of bounds"),
            (tk.zeros((0, 3)), 3, 0, "Unsupported norm order: 3"),
        ]
        for x, o, ax, text in cases:
            with self.assertRaises(ValueError) as cm:
                L.norm(x, o, ax)
            self.assertEqual(str(cm.exception), text)
        with self.assertRaises(TypeError) as cm:
            L.norm(v, "x")
        self.assertEqual(cm.exception.__notes__, ["while processing 'ord'"])

    def test_trace_and_diagonal(self):
        self.assertEqual(L.trace(F([[1.0, 2.0], [3.0, 4.0]])), 5.0)
        self.assertTrue(same(L.trace(tk.zeros((0, 0))), 0.0))
        self.assertEqual(L.diagonal(F([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])).tolist(), [1.0, 5.0])
        self.assertEqual(L.diagonal(tk.zeros((0, 5))).shape, (0,))
        for f, x, text in [(L.trace, tk.zeros((2, 3)), "trace requires a square matrix"),
                           (L.trace, tk.zeros(3), "trace requires a square matrix"),
                           (L.diagonal, tk.zeros(3), "diagonal requires a 2D array"),
                           (L.diagonal, tk.zeros((2, 2, 2)), "diagonal requires a 2D array")]:
            with self.assertRaises(ValueError) as cm:
                f(x)
            self.assertEqual(str(cm.exception), text)


def raises(test, f, args, text, kind=ValueError):
    with test.assertRaises(kind) as cm:
        f(*args)
    test.assertEqual(str(cm.exception), text)


class DeterminantInverseTest(unittest.TestCase):
    def test_values(self):
        self.assertEqual(L.det(A([[1.0, 2.0], [3.0, 4.0]])), -2.0)
        self.assertEqual(L.det(tk.eye(3)), 1.0)
        self.assertEqual(L.det(F([[2.0, 0.0, 1.0], [1.0, 3.0, 0.0], [0.0, 1.0, 4.0]])), 25.0)
        # each entry the double nearest the exact inverse's (a product by a rounded 1/10
        # gave 0.6000000000000001)
        self.assertEqual(L.inv(A([[4.0, 7.0], [2.0, 6.0]])).tolist(), [[0.6, -0.7], [-0.2, 0.4]])
        self.assertEqual(L.inv(F([[4.0, 7.0], [2.0, 6.0]])).tolist(), L.inv(A([[4.0, 7.0], [2.0, 6.0]])).tolist())
        m3 = [[2.0, 0.0, 1.0], [1.0, 3.0, 0.0], [0.0, 1.0, 4.0]]
        prod = L.matmul(A(m3), L.inv(A(m3))).tolist()
        self.assertTrue(all(abs(prod[i][j] - (i == j)) < 1e-15 for i in range(3) for j in range(3)))
        tiny = L.inv(A([[1e-150, 2e-150], [3e-150, 4e-150]])).tolist()
        self.assertAlmostEqual(tiny[0][0] / -2e150, 1.0)
        self.assertTrue(all(math.isnan(x) for row in L.inv(A([[NAN, 1.0], [1.0, 1.0]])).tolist() for x in row))
        self.assertTrue(math.isnan(L.det(A([[NAN, 1.0], [1.0, 1.0]]))))
        self.assertEqual(L.inv(A([[2j + 2, 0.0], [0.0, 4.0]])).tolist(), [[0.5, 0.0], [0.0, 0.25]])

    def test_errors(self):
        for args, text in [((A([[1.0, 2.0], [2.0, 4.0]]),), "Singular matrix"),
                           ((tk.zeros((1, 1)),), "inv only supports 2x2 and 3x3 matrices"),
                           ((tk.zeros((4, 4)),), "inv only supports 2x2 and 3x3 matrices"),
                           ((tk.zeros((2, 3)),), "inv requires a square matrix"),
                           ((tk.zeros(4),), "inv requires a square matrix")]:
            raises(self, L.inv, args, text)
        raises(self, L.det, (tk.zeros((0, 0)),), "det only supports 2x2 and 3x3 matrices")
        raises(self, L.det, (tk.zeros(4),), "det requires a square matrix")


class SolveTest(unittest.TestCase):
    def test_real(self):
        self.assertEqual(L.solve(A([[3.0, 1.0], [1.0, 2.0]]), A([9.0, 8.0])).tolist(), [2.0, 3.0])
        a, b = [[2.0, 0.0, 1.0], [1.0, 3.0, 0.0], [0.0, 1.0, 4.0]], [[1.0, 2.0], [3.0, 4.0], [5.0, 6.0]]
        x = L.solve(F(a), F(b))
        self.assertEqual(x.shape, (3, 2))
        back = matprod(a, x.tolist())
        self.assertTrue(all(abs(u - v) < 1e-14 for r1, r2 in zip(back, b) for u, v in zip(r1, r2)))
        self.assertEqual(L.solve(A([[1e-13, 0.0], [0.0, 1e-13]]), A([1.0, 1.0])).tolist()[0], 1e13)

    def test_complex(self):
        x = L.solve(A([[1 + 1j, 0.0], [0.0, 1.0]]), A([1 + 1j, 2.0]))
        self.assertEqual(x.tolist(), [1 + 0j, 2 + 0j])
        x = L.solve(A([[1 + 1j, 1.0], [1.0, 1.0]]), A([1.0, 0.0]))  # real part singular, determinant i
        self.assertEqual(x.dtype, "complex128")
        self.assertTrue(all(abs(u - v) < 1e-15 for u, v in zip(x.tolist(), [-1j, 1j])))
        raises(self, L.solve, (A([[1 + 1j, 2 + 2j], [1.0, 2.0]]), A([1j, 1.0])), "Singular matrix")

    def test_errors(self):
        for args, text in [((A([[1.0, 2.0], [2.0, 4.0]]), A([1.0, 1.0])), "Singular matrix"),
                           ((tk.eye(2), tk.zeros(3)), "Incompatible shapes: A [2, 2] and b [3]"),
                           ((tk.eye(2), tk.zeros((3, 4))), "Incompatible shapes: A [2, 2] and b [3, 4]"),
                           ((tk.eye(2), tk.zeros((2, 1, 1))), "b must be 1D or 2D"),
                           ((tk.zeros((2, 3)), tk.zeros(2)), "solve requires a square matrix A"),
                           ((tk.eye(4), tk.zeros(4)), "solve only supports 2x2 and 3x3 matrices")]:
            raises(self, L.solve, args, text)

    def test_banded(self):
        ab = A([[0.0, -1.0, -1.0], [2.0, 2.0, 2.0], [-1.0, -1.0, 0.0]])
        self.assertEqual(L.solve_banded(1, 1, ab, A([1.0, 0.0, 1.0])).tolist(), [1.0, 1.0, 1.0])
        ab = A([[NAN, -1.0, -1.0], [2.0, 2.0, 2.0], [-1.0, -1.0, NAN]])  # never read
        self.assertEqual(L.solve_banded(1, 1, ab, A([1.0, 0.0, 1.0])).tolist(), [1.0, 1.0, 1.0])
        self.assertEqual(L.solve_banded(0, 0, A([[2.0, 3.0]]), A([4.0, 9.0])).tolist(), [2.0, 3.0])
        self.assertEqual(L.solve_banded(0, 1, A([[0.0, 1.0], [1.0, 1.0]]), A([3.0, 2.0])).tolist(), [1.0, 2.0])
        for args, text in [((1, 0, tk.zeros((3, 2)), tk.zeros(2)), "ab rows must equal lower + upper + 1"),
                           # lower + upper + 1 wraps around 64 bits to the row count: still refused
                           ((2**64 - 1, 0, tk.zeros((0, 2)), tk.zeros(2)), "ab rows must equal lower + upper + 1"),
                           ((2**63, 2**63 - 1, tk.zeros((0, 2)), tk.zeros(2)), "ab rows must equal lower + upper + 1"),
                           ((0, 0, tk.zeros(2), tk.zeros(2)), "ab must be a 2D array"),
                           ((0, 0, tk.zeros((1, 2)), tk.zeros(())), "b must be 1D or 2D"),
                           ((0, 0, tk.zeros((1, 2)), tk.zeros(3)), "b dimensions must match matrix size"),
                           ((0, 0, tk.zeros((1, 4)), tk.zeros(4)), "solve_banded only supports 2x2 and 3x3 systems"),
                           ((0, 0, tk.zeros((1, 2)), tk.zeros(2)), "Singular matrix")]:
            raises(self, L.solve_banded, args, text)
        with self.assertRaises(OverflowError) as cm:
            L.solve_banded(-1, 0, "not looked at", None)
        self.assertEqual(cm.exception.__notes__, ["while processing 'lower'"])


class ExactInverseTest(unittest.TestCase):
    """det, inv, solve and matrix_power(a, -k) against the exact values of the matrix as stored
    (tests/inverse_reference.py), over seeded families: ordinary, near-singular U·diag(1, s2, s3)·Vᵀ
    with s2, s3 down to 1e-15, entries log-uniform in 10^±k up to k = 300, graded D·S·D⁻¹ and
    D1·S·D2 up to 2^±500, triangular with entries from 1e±200 and subnormals."""

    @classmethod
    def setUpClass(cls):
        cls.cases = []
        for n in (3, 2):
            for name in exact_inverse.FAMILIES:
                rng = random.Random(f"test-{name}-{n}")
                for _ in range(12):
                    rows = exact_inverse.family(name, rng, n)
                    b = [rng.uniform(-1, 1) for _ in range(n)]
                    cls.cases.append((name, rows, b, exact_inverse.inverse(rows)))

    def test_each_value_the_double_nearest_exact(self):
        # det, every entry of inv and every component of solve (b of uniform entries, where
        # the sum over the cofactors does not cancel)
        for name, rows, b, inv in self.cases:
            n = len(rows)
            det = L.det(A(rows))
            self.assertLessEqual(exact_inverse.ulps(det, exact_inverse.determinant(rows)), 0.5, (name, rows, det))
            got = L.inv(A(rows)).tolist()
            for i in range(n):
                for j in range(n):
                    self.assertLessEqual(exact_inverse.ulps(got[i][j], inv[i][j]), 0.5, (name, rows, i, j))
            x = L.solve(A(rows), A(b)).tolist()
            for i in range(n):
                want = sum(inv[i][j] * Fraction(b[j]) for j in range(n))
                self.assertLessEqual(exact_inverse.ulps(x[i], want), 0.5, (name, rows, b, i))

    def test_solutions_and_powers_to_their_condition(self):
        # normwise relative error within 4·cond·2^-52 (what a backward-stable solver gives),
        # for solutions of many columns at once and for A⁻² and A⁻³ (of cond(A), not cond(A)^k)
        # where the powers stay inside the normal range (they are multiplied out in it)
        for name, rows, b, inv in self.cases:
            n = len(rows)
            cond = exact_inverse.condition(rows, inv)
            cols = [b, [1.0] * n, [float(j) for j in range(n)]]
            x = L.solve(A(rows), A(transpose(cols))).tolist()
            want = [[sum(inv[i][j] * Fraction(c[j]) for j in range(n)) for c in cols] for i in range(n)]
            self.assertLessEqual(exact_inverse.relative_error(x, want, cond), 4, (name, rows))
            want = inv
            for k in (2, 3):
                want = exact_inverse.product(want, inv)
                if not (exact_inverse.in_range(inv) and exact_inverse.in_range(want)):
                    break
                got = L.matrix_power(A(rows), -k).tolist()
                self.assertLessEqual(exact_inverse.relative_error(got, want, cond), 4, (name, rows, k))

    def test_negative_powers_exact_to_rounding_normwise(self):
        # Every entry of A^-k within an ulp of the exact power's largest entry, at any
        # condition; not each within an ulp of itself: an entry far below the largest can lose
        # every digit (entry [2][0] of the last matrix to the power -200, 2^-112 of the largest,
        # is -2.48e27 where the exact value is 3.24e26).
        cases = [(rows, k) for name, rows, _, inv in self.cases if inv for k in (2, 7, 30)
                 if k < 30 or not name.startswith("wide")]  # (exact powers of those are slow)
        cases.append(([[0.75, 0.0, 0.0], [-0.125, 0.75, 0.0], [-0.125, 0.25, 0.5]], 200))
        for rows, k in cases:
            want = exact_inverse.power(exact_inverse.inverse(rows), k)
            top = exact_inverse.to_float(max(abs(v) for r in want for v in r))
            if not 1e-300 < top < 1e300:
                continue
            got = L.matrix_power(A(rows), -k).tolist()
            error = max(abs(Fraction(g) - e) for r, re in zip(got, want) for g, e in zip(r, re))
            self.assertLessEqual(error, Fraction(math.ulp(top)), (rows, k, got))

    def test_powers_beyond_the_range(self):
        # Entries of A^-k whose terms leave the double range are the exact power's: an infinity
        # of its sign, a zero where it is exactly zero, or the finite value the terms cancel to
        # (they were NaN where terms beyond the range met a zero or each other). Inverses of
        # wide range among them: entries of the inverse below the range count in the power.
        rng = random.Random("powers beyond the range")
        cases = [([[2.0, 0.0], [0.0, 0.5]], 1100), ([[0.5, 0.0], [4.0, -0.25]], 1100),
                 ([[-1.0, 0.0], [1.5, 0.375]], 1100), ([[0.1875, -8.0], [0.5, -8.0]], 700),
                 ([[-0.125, 0.5, 0.0], [0.0, 0.25, 0.0], [1.0, 0.0, 2.0]], 600),
                 ([[2.4769745850150768e-26, 1.1796202037640465e-271], [-2.240051672286819e+131, 9.585576465233266e+155]], 100)]
        cases += [(exact_inverse.family(name, rng, n), 16) for name in ("wide 300", "scaled", "triangular")
                  for n in (2, 3) for _ in range(4)]
        for rows, k in cases:
            want = exact_inverse.power(exact_inverse.inverse(rows), k)
            got = L.matrix_power(A(rows), -k).tolist()
            for g, e in zip((v for r in got for v in r), (v for r in want for v in r)):
                e = exact_inverse.to_float(e)
                self.assertTrue(g == e or math.isfinite(e) and abs(g - e) <= 4 * math.ulp(e), (rows, k, got))

    def test_negative_powers_within_an_ulp_of_the_largest_exact_entry(self):
        # Entries from the edges of the range (the top binade, subnormals, 1e±300 beside units)
        # and powers whose largest entries lie beside the overflow threshold: every entry of A^-k
        # within an ulp of the largest exact entry, and ±inf exactly where the exact entry is
        # past the threshold. The first two were 1.7e274 where the exact entry is 9.95e6, and
        # all zeros beside -3.2e-260.
        rows = [[1e-300, -2.2250738585072014e-308, 1.7e+308], [-1.7976931348623157e+308, 0.5, 0.5],
                [0.5, -5e-324, 1.7e+308]]
        self.assertEqual(L.matrix_power(A(rows), -2).tolist()[1],
                         [9952626.366815133, 0.23529411764705893, -9952626.117999474])
        self.assertEqual(L.matrix_power(A([[-0.09388723600455551, -6.786399331452894e+299], [1e-160, 0.0]]), -7).tolist(),
                         [[0.0, -3.1994974352464385e-260], [0.0, 0.0]])
        palette = [0.0, -0.0, 5e-324, -5e-324, 2.225073858507201e-308, 2.0 ** -1022, -2.0 ** -1022, 2.0 ** 1023,
                   -1.7976931348623157e308, 1e300, -1e-300, 1e160, -1e-160, 0.5, -1.0, 3.0, 0.1]
        rng = random.Random("negative powers of the edge palette")
        cases = [([[2.0 ** -600, 1.0], [0.0, 3.0]], 2), ([[1e-300, 1e300], [-1e-300, 1e300]], 9),
                 ([[-2.0, -2.2250738585072014e-308], [-1.7976931348623157e+308, 0.5]], 7)]
        for n in (2, 3) * 40:
            rows = [[rng.choice(palette) if rng.random() < 0.8 else rng.uniform(-1, 1) for _ in range(n)]
                    for _ in range(n)]
            cases += [(rows, k) for k in (2, 3, rng.randint(4, 8), 40)]
        for n in (2, 3):
            for _ in range(8):  # wide entries, and powers about the overflow threshold
                cases.append((exact_inverse.family("wide 300", rng, n), rng.choice((2, 3))))
            for _ in range(12):  # cofactors that cancel far, rows and columns of their own scales
                cases += [(exact_inverse.family(name, rng, n), 2)
                          for name in ("near-singular", "graded", "scaled", "near-singular graded")]
                k = rng.choice((2, 3, 7))
                cases.append(([[rng.uniform(-1, 1) * 2.0 ** -(rng.uniform(1020, 1024) / k) for _ in range(n)]
                               for _ in range(n)], k))
        for rows, k in cases:
            want = exact_inverse.inverse_power(rows, k)
            if want is None:
                with self.assertRaises(ValueError):
                    L.matrix_power(A(rows), -k)
                continue
            got = [v for r in L.matrix_power(A(rows), -k).tolist() for v in r]
            error, sides = exact_inverse.power_error_in_ulps(got, want)
            self.assertTrue(error <= 1 and sides, (rows, k, got, float(error)))

    def test_long_negative_powers_keep_their_entries_past_the_range(self):
        # A^-1 has 4/3, 4/3 and 2 on its diagonal: at these powers every entry but the zeros lies
        # past the overflow threshold, those of (4/3)^k far below the largest, 2^k. Their signs
        # are the exact power's (on rationals, A^-3000[2][0] = +2^1254.1 and A^-100000[2][0] =
        # +2^41517.8). At 10^6, [2][0] = +2^(0.415·10^6) lies 2^(0.585·10^6) below the largest:
        # its sign needs that many bits, and the carried power's -inf stood.
        rows = [[0.75, 0.0, 0.0], [-0.125, 0.75, 0.0], [-0.125, 0.25, 0.5]]
        inf = math.inf
        for k in (3000, 100000, 10 ** 6):
            self.assertEqual(L.matrix_power(A(rows), -k).tolist(), [[inf, 0.0, 0.0], [inf, inf, 0.0], [inf, -inf, inf]])

    def test_singular_exactly_where_the_determinant_is_zero(self):
        p = 2.0 ** 43
        singular = [  # each refused by inv, solve, pinv and negative powers; det 0.0
            [[1.0, 2.0], [2.0, 4.0]],
            [[1.0, 2.0, 3.0], [4.0, 5.0, 6.0], [7.0, 8.0, 9.0]],
            # row 2 twice row 0: the closed form in doubles gave 3.5e-18 and an inverse of 1.7e16
            [[0.1, 0.2, 0.3], [0.4, 0.5, 0.6], [0.2, 0.4, 0.6]],
            [[-0.79, 0.142, -0.62], [-0.805, 0.424, 0.128], [-0.79 * p, 0.142 * p, -0.62 * p]],
            [[1e300, 0.0, 1e-300], [3.0, 0.0, 1e-200], [5e-324, 0.0, 7.0]],  # a zero column
            [[2.0 ** 600, 2.0 ** -600, 1.0], [2.0 ** 601, 2.0 ** -599, 2.0], [1.0, 1.0, 1.0]],
        ]
        for rows in singular:
            self.assertEqual(exact_inverse.determinant(rows), 0)
            self.assertEqual(L.det(A(rows)), 0.0, rows)
            for f in (L.inv, L.pinv, lambda a: L.solve(a, tk.ones(len(rows))), lambda a: L.matrix_power(a, -2)):
                raises(self, f, (A(rows),), "Singular matrix")
        # invertible, if barely or far apart in scale (the unit-scale closed form refused those
        # whose products underflowed or cancelled to 0.0): every value the nearest double
        tiny = 2.0 ** -52
        invertible = [
            [[1e200, 0.0], [0.0, 1e-200]],  # refused before
            [[1e300, 1.0], [1.0, 1e-300]],  # refused before
            [[1.0, 1.0, 0.0], [1.0, 1.0 + tiny, 0.0], [0.0, 0.0, 1.0]],
            [[2.0 ** 600, 2.0 ** 600, 0.0], [2.0 ** -600, 2.0 ** -600 * (1.0 + tiny), 0.0], [0.0, 0.0, 2.0 ** 300]],
            [[1.0, 1.0, 0.0], [1.0, 1.0 + tiny, 2.0 ** -700], [2.0 ** -700, 0.0, 1.0]],  # terms 2^1400 apart
            [[1e300, 1e-300, 0.0], [1e-300, 1e-300, 0.0], [0.0, 0.0, 5e-324]],  # refused before
            # determinants ±2^-1075 ± 2^-1140: the high part halfway between two subnormal steps,
            # the low part deciding the side (the first two, ±2^-1074, were 0.0 and -0.0)
            [[2.0 ** -600, 2.0 ** -600], [-2.0 ** -540, 2.0 ** -475]],
            [[2.0 ** -600, 2.0 ** -600], [2.0 ** -540, -2.0 ** -475]],
            [[2.0 ** -600, 2.0 ** -600], [2.0 ** -540, 2.0 ** -475]],
        ]
        for rows in invertible:
            inv = exact_inverse.inverse(rows)
            self.assertEqual(L.det(A(rows)), exact_inverse.to_float(exact_inverse.determinant(rows)), rows)
            got = L.inv(A(rows)).tolist()
            self.assertTrue(all(exact_inverse.ulps(g, e) <= 0.5 for r, re in zip(got, inv) for g, e in zip(r, re)),
                            (rows, got))

    def test_listed_matrices(self):
        # singular values 1, 2.2e-9, 3.0e-11: the cofactors in doubles gave det −5.9e-19 and a
        # first row of inv 111% off
        rows = [[-0.05329854515645427, -0.021712830309593957, -0.05813051760895677],
                [0.6248960463485527, 0.254570983008102, 0.6815482591895267],
                [0.17664448175140574, 0.07196166278359943, 0.19265882649602448]]
        self.assertEqual(L.det(A(rows)), float(exact_inverse.determinant(rows)))
        self.assertAlmostEqual(L.det(A(rows)), 6.5370017729e-20, delta=1e-29)
        first = L.inv(A(rows)).tolist()[0]
        self.assertEqual(first, [float(x) for x in exact_inverse.inverse(rows)[0]])
        for got, want in zip(first, [1.297e10, -4.563e9, 2.005e10]):
            self.assertAlmostEqual(got / want, 1.0, delta=1e-3)
        # solutions exactly halfway between two doubles (integer matrices, b of long mantissas)
        # round to even
        for rows, b in [([[6.0, -9.0, -2.0], [-2.0, 2.0, 2.0], [1.0, 0.0, -4.0]], [0.3662, -0.5082, 0.1464]),
                        ([[-9.0, 7.0], [4.0, -2.0]], [-0.7778, -0.4481])]:
            inv = exact_inverse.inverse(rows)
            x = L.solve(A(rows), A(b)).tolist()
            self.assertEqual(x, [float(sum(inv[i][j] * Fraction(b[j]) for j in range(len(b)))) for i in range(len(b))])
        # an infinity or NaN is carried through the closed forms as before
        self.assertTrue(all(math.isnan(v) for r in L.matrix_power(A([[NAN, 1.0], [1.0, 1.0]]), -2).tolist() for v in r))
        self.assertTrue(same(L.solve(A([[2.0, 1.0], [1.0, 4.0]]), A([INF, 1.0])).tolist(), [INF, -INF]))
        self.assertTrue(same(L.solve(A([[2.0, 0.0], [0.0, 4.0]]), A([INF, 1.0])).tolist(), [INF, NAN]))  # 0·inf

    def test_the_top_binade(self):
        # Entries from 2^1023 on beside entries far below them, in matrices and in right-hand
        # sides: they were read as zeros where values carry exponents of their own (solve of
        # the identity and [1.7e308, 1e-300] gave [0.0, 1e-300], det of the first matrix 0.0)
        big = 1.7e308
        for rows, b in (([[1.0, 0.0], [0.0, 1.0]], [big, 1e-300]), ([[9.3e307, 1e-300], [1e-300, 1.0]], [1.0, 2.0]),
                        ([[1.0, -big], [2.2e-308, 1.0]], [big, -1e-300]),
                        ([[big, 3.0, 0.0], [1e-300, 1.0, 2.0], [0.0, 5.0, -9.9e307]], [1e-300, big, 1.0])):
            inv = exact_inverse.inverse(rows)
            self.assertEqual(L.det(A(rows)), exact_inverse.to_float(exact_inverse.determinant(rows)), rows)
            got = L.inv(A(rows)).tolist()
            self.assertTrue(all(exact_inverse.ulps(g, e) <= 0.5 for r, re in zip(got, inv) for g, e in zip(r, re)), (rows, got))
            x = L.solve(A(rows), A(b)).tolist()
            want = [sum(inv[i][j] * Fraction(b[j]) for j in range(len(b))) for i in range(len(b))]
            self.assertTrue(all(exact_inverse.ulps(g, e) <= 0.5 for g, e in zip(x, want)), (rows, b, x))


# The closed forms in doubles, as written: the determinant by cofactors along row 0, the
# adjugate times r = 1/d, solutions as sums through that inverse from their first term, and
# powers as products whose sums start from 0.0.
def closed_det(a):
    if len(a) == 2:
        return a[0][0] * a[1][1] - a[0][1] * a[1][0]
    return (((a[1][1] * a[2][2] - a[2][1] * a[1][2]) * a[0][0] - (a[2][2] * a[1][0] - a[1][2] * a[2][0]) * a[0][1])
            + (a[2][1] * a[1][0] - a[1][1] * a[2][0]) * a[0][2])


def closed_inverse(a):
    r = 1.0 / closed_det(a)
    if len(a) == 2:
        return [[a[1][1] * r, (-a[0][1]) * r], [(-a[1][0]) * r, a[0][0] * r]]
    c = lambda p, q, s, t: (a[p // 3][p % 3] * a[q // 3][q % 3] - a[s // 3][s % 3] * a[t // 3][t % 3]) * r
    return [[c(4, 8, 7, 5), c(7, 2, 1, 8), c(5, 1, 2, 4)],
            [c(5, 6, 3, 8), c(8, 0, 2, 6), c(3, 2, 5, 0)],
            [c(7, 3, 4, 6), c(6, 1, 7, 0), c(0, 4, 3, 1)]]


def closed_solve(inv, b):
    def column(v):
        out = []
        for row in inv:
            s = row[0] * v[0]
            for x, y in zip(row[1:], v[1:]):
                s = s + x * y
            out.append(s)
        return out
    if isinstance(b[0], list):
        return [list(r) for r in zip(*(column(list(c)) for c in zip(*b)))]
    return column(b)


def closed_power(base, k):
    r = base
    for _ in range(k - 1):
        r = [[sum((r[i][t] * base[t][j] for t in range(len(base))), 0.0) for j in range(len(base))]
             for i in range(len(base))]
    return r


class NonFiniteTest(unittest.TestCase):
    def test_infinities_and_nans_beside_far_entries(self):
        # Matrices holding NaN or ±inf beside entries from 1e±150 to 1e±308 (and zeros, and
        # ordinary ones) take the closed forms: every value, infinities and zeros with their
        # signs, is theirs; a NaN is a NaN. A finite matrix meets an infinity or NaN of b
        # through its inverse as listed by inv, in the same sums.
        rng = random.Random(77)
        special = [NAN, INF, -INF]

        def far():
            if rng.random() < 0.15:
                return rng.choice([0.0, -0.0, 1.0, -3.0])
            return rng.choice([-1, 1]) * rng.uniform(1, 9.9) * 10.0 ** rng.choice(
                [150, 200, 250, 300, 307, 308, -150, -200, -250, -300, -307, -308, -310, -320])

        for _ in range(300):
            n = rng.choice([2, 3])
            a = [[far() for _ in range(n)] for _ in range(n)]
            for _ in range(rng.randint(1, 2)):
                a[rng.randrange(n)][rng.randrange(n)] = rng.choice(special)
            b = [far() for _ in range(n)]
            b2 = [[far() for _ in range(2)] for _ in range(n)]
            if rng.random() < 0.3:
                b[rng.randrange(n)] = rng.choice(special)
            inv = closed_inverse(a)
            cases = [("det", [L.det(A(a))], [closed_det(a)]), ("inv", L.inv(A(a)).tolist(), inv),
                     ("pinv", L.pinv(A(a)).tolist(), inv), ("solve", L.solve(A(a), A(b)).tolist(), closed_solve(inv, b)),
                     ("solve 2", L.solve(A(a), A(b2)).tolist(), closed_solve(inv, b2))]
            cases += [(f"power {k}", L.matrix_power(A(a), k).tolist(), closed_power(a if k > 0 else inv, abs(k)))
                      for k in (2, 3, -2, -3)]
            for name, got, want in cases:
                self.assertTrue(same(got, want), (name, a, b, b2, got, want))
            finite = [[far() for _ in range(n)] for _ in range(n)]
            if L.det(A(finite)) != 0.0:
                b[rng.randrange(n)] = rng.choice(special)
                got = L.solve(A(finite), A(b)).tolist()
                self.assertTrue(same(got, closed_solve(L.inv(A(finite)).tolist(), b)), (finite, b, got))


    def test_svd_passes_on_the_same_nan_at_every_cpu_level(self):
        # The closed form that carries infinities and NaNs through a 2x2 svd passes on NaNs
        # whose signs follow its operand order: the same bits at every level the machine runs.
        rng = random.Random(5)
        pool = [NAN, INF, -INF, 0.0, -0.0, 1.0, -2.0, 0.5]
        rows = []
        while len(rows) < 200:
            a = [[rng.choice(pool) for _ in range(2)] for _ in range(2)]
            if any(not math.isfinite(x) for r in a for x in r):
                rows.append(a)
        code = ("import struct, sys, tavelkin as tk\n"
                f"for a in {rows!r}:\n"
                "    u, s, vt = tk.linalg.svd(tk.array(a))\n"
                "    print([struct.pack('<d', x).hex() for m in (u, s, vt) for r in m.tolist() for x in r])\n")
        outputs = set()
        for level in cpu_levels():
            env = dict(os.environ, TAVELKIN_CPU_LEVEL=level)
            out = subprocess.run([sys.executable, "-c", code.replace("nan", "float('nan')").replace("inf", "float('inf')")],
                                 env=env, capture_output=True, text=True)
            self.assertEqual(out.returncode, 0, out.stderr)
            outputs.add(out.stdout)
        self.assertEqual(len(outputs), 1)

    def test_which_nan_a_solution_passes_on(self):
        # Where both operands of a product or sum in a solution through the closed inverse
        # are NaNs of different signs, the one passed on is fixed (the first operand's; in
        # the last row the second term's, and for 3x3 b's in that row's products), whatever
        # the compiler makes of the code around it.
        cases = [([[1.0, 1.0], [INF, -NAN]], [NAN, 0.5], [True, True]),
                 ([[0.0, NAN, -NAN], [0.0, -NAN, NAN], [0.5, 0.5, -INF]], [0.5, 0.5, -NAN], [True, False, False]),
                 ([[0.0, 0.0, -NAN], [NAN, 0.0, NAN], [-INF, 0.0, 1.0]], [NAN, -INF, INF], [False, False, True]),
                 ([[1.0, 0.5, -INF], [-INF, -INF, -NAN], [-NAN, INF, -2.0]], [-2.0, 0.0, NAN], [True, True, True])]
        for a, b, negative in cases:
            x = L.solve(A(a), A(b)).tolist()
            self.assertTrue(all(math.isnan(v) for v in x), (a, b, x))
            self.assertEqual([math.copysign(1.0, v) < 0 for v in x], negative, (a, b, x))

class ZeroSignTest(unittest.TestCase):
    def test_exact_zeros_take_the_sign_of_the_closed_forms(self):
        listed = [  # the value, what it must be
            (L.solve(A([[1.0, 2.0], [3.0, 4.0]]), A([2.0, 4.0])), [0.0, 1.0]),  # was -0.0: det < 0
            (L.solve(A([[1.0, 0.0, 1.0], [0.0, -2.0, 0.0], [0.0, 0.0, 3.0]]), A([1.0, 2.0, 3.0])), [0.0, -1.0, 1.0]),
            (L.solve(A([[2.0, 0.0], [0.0, 4.0]]), A([-0.0, 4.0])), [-0.0, 1.0]),  # -0.0·0.5 + 0.0·4.0
            (L.solve(A([[0.0, 1.0], [1.0, 0.0]]), A([[0.0, -0.0], [2.0, 3.0]])), [[2.0, 3.0], [0.0, -0.0]]),
            (L.solve(A([[-2.0, 0.0], [0.0, 4.0]]), A([0.0, -8.0])), [-0.0, -2.0]),  # -0.5·0.0 + 0.0·-8.0
            (L.inv(A([[0.0, 1.0], [1.0, 0.0]])), [[-0.0, 1.0], [1.0, -0.0]]),
            (L.pinv(A([[0.0, 1.0], [1.0, 0.0]])), [[-0.0, 1.0], [1.0, -0.0]]),
            (L.matrix_power(A([[0.0, 1.0], [1.0, 0.0]]), -1), [[-0.0, 1.0], [1.0, -0.0]]),
            (L.matrix_power(A([[0.0, 1.0], [1.0, 0.0]]), -2), [[1.0, 0.0], [0.0, 1.0]]),  # sums from 0.0
            (L.matrix_power(A([[-1.0, -0.0], [0.0, 2.0]]), -3), [[-1.0, 0.0], [0.0, 0.125]]),
            (L.pinv(A([[1.0, 0.0], [0.0, -1.0], [0.0, 0.0]])), [[1.0, 0.0, 0.0], [0.0, -1.0, 0.0]]),
        ]
        for got, want in listed:
            self.assertTrue(same(got.tolist(), want), (got.tolist(), want))

    def test_zeros_of_a_seeded_sweep(self):
        # Integer matrices, signed permutations and triangular ones, zeros of either sign, with b
        # made from solutions holding zeros, at several power-of-two scales: every exact zero
        # is a zero, and where the closed forms on the unscaled matrix give it exactly, it has
        # their sign (solutions through the inverse: +0.0 unless each term is -0.0).
        rng = random.Random(2)

        def signed_zero(v):
            return -0.0 if v == 0.0 and rng.random() < 0.4 else v

        for _ in range(400):
            n = rng.choice([2, 3])
            kind = rng.randrange(3)
            if kind == 0:
                a = [[float(rng.randint(-4, 4)) for _ in range(n)] for _ in range(n)]
            elif kind == 1:
                p = rng.sample(range(n), n)
                a = [[float(rng.choice([-2, -1, 1, 3])) if j == p[i] else 0.0 for j in range(n)] for i in range(n)]
            else:
                a = [[float(rng.randint(-3, 3)) if j < i else float(rng.choice([-2, 1, 3])) if i == j else 0.0
                      for j in range(n)] for i in range(n)]
            a = [[signed_zero(v) for v in r] for r in a]
            if exact_inverse.determinant(a) == 0:
                continue
            columns = []
            for _ in range(2):
                x = [float(rng.choice([0, 0, rng.randint(-3, 3)])) for _ in range(n)]
                columns.append([signed_zero(sum(a[i][j] * x[j] for j in range(n))) for i in range(n)])
            b2 = [list(r) for r in zip(*columns)]
            inv = closed_inverse(a)
            exact = exact_inverse.inverse(a)
            k, kb = rng.choice([0, 0, 300, -600]), rng.choice([0, 200, -300])
            scaled = [[math.ldexp(v, k) for v in r] for r in a]
            sb2 = [[math.ldexp(v, kb) for v in r] for r in b2]
            power = rng.choice([2, 3])
            cases = [
                (L.solve(A(scaled), A(sb2)).tolist(), closed_solve(inv, b2),
                 [[sum(exact[i][j] * Fraction(b2[j][c]) for j in range(n)) for c in range(2)] for i in range(n)]),
                (L.solve(A(scaled), A([r[0] for r in sb2])).tolist(), closed_solve(inv, [r[0] for r in b2]),
                 [sum(exact[i][j] * Fraction(b2[j][0]) for j in range(n)) for i in range(n)]),
                (L.inv(A(scaled)).tolist(), inv, exact),
                (L.matrix_power(A(a), -power).tolist(), closed_power(inv, power), exact_inverse.power(exact, power)),
            ]
            for got, closed, want in cases:
                flat = lambda x: [v for r in x for v in r] if isinstance(x[0], list) else x
                for g, c, w in zip(flat(got), flat(closed), flat(want)):
                    if w == 0:
                        self.assertEqual(g, 0.0, (a, k, b2, kb, got))
                        if c == 0.0:
                            self.assertEqual(math.copysign(1, g), math.copysign(1, c), (a, k, b2, kb, got, closed))


class EdgeOfRangeTest(unittest.TestCase):
    """det, inv, solve and solve_banded of systems whose entries and right-hand sides are drawn
    from the edges of the double range: every value the exact one rounded once (ties to even, on
    the subnormal grid, an infinity beyond the range), where the closed-form sums cancel beyond
    double-double too; a zero that is exactly zero as the closed forms give it, one that is not
    the zero of its value's sign."""

    PALETTE = [0.0, -0.0, 5e-324, -5e-324, 2.225073858507201e-308, -2.225073858507201e-308, 2.0 ** -1022,
               -2.0 ** -1022, 2.0 ** 1023, -2.0 ** 1023, 1.7976931348623157e308, -1.7976931348623157e308,
               1e300, -1e300, 1e-300, -1e-300, 1e160, 1e-160, -1e-160, 0.5, 1.0, -1.0, 2.0, 3.0, 0.1]

    def assert_rounded_once(self, got, want, context):
        want = exact_inverse.to_float(want)
        self.assertEqual(got, want, context)
        if got == 0.0 and want == 0.0 and not math.isnan(got):
            self.assertEqual(math.copysign(1, got), math.copysign(1, want), context)

    def check_system(self, rows, b):
        n = len(rows)
        d = exact_inverse.determinant(rows)
        got = L.det(A(rows))
        if d == 0:
            self.assert_rounded_once(got, exact_inverse.determinant_zero(rows), (rows, "det"))
            raises(self, L.inv, (A(rows),), "Singular matrix")
            raises(self, L.solve, (A(rows), A(b)), "Singular matrix")
            return
        self.assert_rounded_once(got, d, (rows, "det"))
        inv = exact_inverse.inverse(rows)
        for i, row in enumerate(L.inv(A(rows)).tolist()):
            for j, v in enumerate(row):
                if inv[i][j] != 0:
                    self.assert_rounded_once(v, inv[i][j], (rows, "inv", i, j))
        solutions = [L.solve(A(rows), A(b)).tolist()]
        if n == 3 and rows[0][2] == 0.0 and rows[2][0] == 0.0:
            ab = [[0.0, rows[0][1], rows[1][2]], [rows[0][0], rows[1][1], rows[2][2]], [rows[1][0], rows[2][1], 0.0]]
            solutions.append(L.solve_banded(1, 1, A(ab), A(b)).tolist())
        for x in solutions:
            for i in range(n):
                want = sum(inv[i][j] * Fraction(b[j]) for j in range(n))
                if want != 0:
                    self.assert_rounded_once(x[i], want, (rows, b, "solve", i))
                else:
                    self.assertEqual(x[i], 0.0, (rows, b, i))

    def test_listed_systems(self):
        listed = [  # sums that cancel beyond double-double gave 0.0 or a wrong magnitude
            ([[1e300, 1e-160, -1.0], [3.0, 6.703903964971299e153, -2.8241103118799283e-301],
              [0.5, 1.0, -2.2250738585072014e-308]], [3.0, 6.703903964971299e153, 1.0],
             [-1.3350443745157675e-307, 1.0, -3.0000001335044373]),
            ([[-0.0, 1e-160, -7.5770364743802e299], [8.98846567431158e307, 1e-300, 5e-324],
              [8.98846567431158e307, -5e-324, -2.0]], [0.5, 1e300, 1e300],
             [1.1125369292536007e-08, 1.3197772023154999, -6.5988860115775e-301]),
            ([[0.1, -0.8374028235077948, 1e300], [0.08342322752944242, -1.7976931348623157e308, -0.21018458985067023],
              [1e-300, 8.98846567431158e307, 1e300]], [8.98846567431158e307, -2.2250738585072014e-308, 8.98846567431158e307],
             [-162059467.86004475, -1.802971427294868e-301, 89884656.7431158]),
            # x[0] an exact tie on the subnormal grid (to even), x[2] just past one
            ([[-8.98846567431158e307, -5.51344503135933e-301, -9.232219908158119e-151],
              [0.6920435924362804, 0.14942437056196223, -8.98846567431158e307],
              [1.6490877505272337e308, -7.15698866205297e299, -7.189211200300887e299]],
             [-0.7360956304101782, -0.2317001734051598, 0.6150040046159375],
             [float.fromhex("0x0.5e3861b1ab8c4p-1022"), None, float.fromhex("0x0.1da859eda0583p-1022")]),
        ]
        for rows, b, want in listed:
            x = L.solve(A(rows), A(b)).tolist()
            self.assertEqual([g for g, w in zip(x, want) if w is not None], [w for w in want if w is not None], rows)
            self.check_system(rows, b)
        # a determinant in the subnormal range (it was 6.4e9 ulp off), and one just off a tie
        rows = [[-6.416734544450415e-100, -1.23971423451843e-99, 2.2817116468599926e-100],
                [1.7323309489248121e-99, 6.020816454182868e-100, -2.9762695079392125e-100],
                [7.885418866946708e-100, 9.55445175753782e-100, -2.1451102641682283e-100]]
        self.assertEqual(L.det(A(rows)), -1.986368686301075e-309)
        self.assertEqual(L.det(A([[-1.8802424081906133, -4.138521608369575e73], [2.2250738585072014e-308, 3.0]])),
                         -5.640727224571839)
        # exactly singular: the closed form's zero with exact operations (equal first and third
        # columns give +0.0), where products beyond the range's reach gave -0.0; and zeros of
        # zero entries, -0.0 only where the closed form's terms are all negative zeros
        for rows in ([[-5.616171334899438e61, 2.4750324200089114e-233, -5.616171334899438e61],
                      [7.810415834952523e221, -4.111384054174141e-128, 7.810415834952523e221],
                      [-7.7614983080634975e180, 2.2436404807266054e-157, -7.7614983080634975e180]],
                     [[-1.7976931348623157e308, 0.0, -0.0], [0.0, 1e-300, 0.0], [1.0, 1e-160, 0.0]],
                     [[-0.0, 1.0], [0.0, 1.0]], [[0.0, -0.0], [1.0, 1.0]], [[1.0, 2.0], [2.0, 4.0]]):
            self.check_system(rows, [1.0] * len(rows))

    def test_seeded_palette(self):
        rng = random.Random("edges of the range")

        def value():
            u = rng.random()
            if u < 0.6:
                return rng.choice(self.PALETTE)
            if u < 0.8:
                return rng.uniform(-2, 2)
            return rng.choice([1, -1]) * rng.uniform(0.5, 2) * 2.0 ** rng.randint(-1074, 1023)

        for _ in range(500):
            n = rng.choice([2, 3])
            rows = [[value() for _ in range(n)] for _ in range(n)]
            if n == 3 and rng.random() < 0.3:
                rows[0][2] = rows[2][0] = 0.0  # through solve_banded too
            self.check_system(rows, [value() for _ in range(n)])


def eigen_pairs_hold(test, a, w, v, tol=1e-12):
    n = len(a)
    for j in range(n):
        col = [v[i][j] for i in range(n)]
        test.assertAlmostEqual(sum(x * x for x in col), 1.0, delta=tol)
        av = [sum(a[i][k] * col[k] for k in range(n)) for i in range(n)]
        for i in range(n):
            test.assertAlmostEqual(av[i], w[j] * col[i], delta=tol)


class EigenTest(unittest.TestCase):
    def test_examples(self):
        w, v = L.eig(A([[2.0, 0.0], [0.0, 3.0]]))
        self.assertEqual((w.tolist(), v.tolist()), ([3.0, 2.0], [[0.0, -1.0], [1.0, 0.0]]))
        w, v = L.eigh(F([[2.0, 1.0], [1.0, 2.0]]))
        r = 0.7071067811865475
        self.assertEqual((w.tolist(), v.tolist()), ([3.0, 1.0], [[r, r], [r, -r]]))
        w = L.eigvals(A([[1.0, 0.0, 0.0], [0.0, 2.0, 0.0], [0.0, 0.0, 3.0]])).tolist()
        self.assertTrue(all(abs(x - y) < 1e-14 for x, y in zip(w, [3.0, 2.0, 1.0])))
        w = L.eigvals(A([[2.0, 1.0, 0.0], [1.0, 2.0, 0.0], [0.0, 0.0, 3.0]])).tolist()
        self.assertTrue(all(abs(x - y) < 1e-15 for x, y in zip(w, [3.0, 3.0, 1.0])), w)  # the double root whole
        a = [[4.0, 1.0, 2.0], [1.0, 3.0, 0.0], [2.0, 0.0, 5.0]]
        w, v = L.eig(A(a))
        self.assertEqual(w.tolist(), L.eigvals(A(a)).tolist())
        eigen_pairs_hold(self, a, w.tolist(), v.tolist())

    def test_repeated_eigenvalues_give_finite_vectors(self):
        for a in ([[3.0, 0.0], [0.0, 3.0]], [[3.0, 0.0, 0.0], [0.0, 3.0, 0.0], [0.0, 0.0, 3.0]],
                  [[2.0, 0.0, 0.0], [0.0, 2.0, 0.0], [0.0, 0.0, 5.0]], [[1.0, 1.0, 1.0]] * 3,
                  [[0.0, 0.0], [0.0, 0.0]]):
            w, v = L.eig(A(a))
            self.assertTrue(all(math.isfinite(x) for x in w.tolist()), a)
            eigen_pairs_hold(self, a, w.tolist(), v.tolist(), 1e-9)
            vt = v.tolist()
            n = len(a)
            for j in range(n):  # the columns are orthonormal (these matrices are symmetric)
                for k in range(j + 1, n):
                    self.assertAlmostEqual(sum(vt[i][j] * vt[i][k] for i in range(n)), 0.0, delta=1e-9)
        self.assertEqual(L.eigvals(A([[4.0, 0.0, 0.0], [0.0, 4.0, 0.0], [0.0, 0.0, 4.0]])).tolist(), [4.0] * 3)

    def test_errors(self):
        rot = A([[0.0, 1.0], [-1.0, 0.0]])
        rot3 = A([[0.0, -1.0, 0.0], [1.0, 0.0, 0.0], [0.0, 0.0, 1.0]])
        for f, args, text in [(L.eig, (rot,), "eig does not support complex eigenvalues"),
                              (L.eigh, (rot,), "eig does not support complex eigenvalues"),
                              (L.eigvals, (rot3,), "eigvals does not support complex eigenvalues"),
                              (L.eig, (tk.zeros((1, 1)),), "eig only supports 2x2 and 3x3 matrices"),
                              (L.eigh, (tk.zeros((4, 4)),), "eigh only supports 2x2 and 3x3 matrices"),
                              (L.eigvals, (tk.zeros((2, 3)),), "eigvals requires a square matrix"),
                              (L.eigh, (tk.zeros(3),), "eigh requires a square matrix"),
                              (L.eig, (tk.zeros((2, 3)),), "eig requires a square matrix")]:
            raises(self, f, args, text)
        self.assertTrue(all(math.isnan(x) for x in L.eigvals(A([[NAN, 0.0], [0.0, 1.0]])).tolist()))


class SingularValueTest(unittest.TestCase):
    def test_examples(self):
        u, s, vt = L.svd(A([[1.0, 2.0], [3.0, 4.0]]))
        # the smaller value correctly rounded: sqrt(15 - sqrt(221)) is 0.36596619062625782042...
        self.assertEqual(s.tolist(), [[5.464985704219043, 0.0], [0.0, 0.36596619062625785]])
        # the vectors from rotations: within an ulp of the exact ones rounded (the closed formulas
        # gave U[1][1] 0.40455358483375725, 6 ulps off), signs as theirs
        for got, want in ((vt, [[0.5760484367663208, 0.8174155604703632], [0.8174155604703632, -0.5760484367663208]]),
                          (u, [[0.4045535848337569, -0.9145142956773045], [0.9145142956773045, 0.4045535848337569]])):
            self.assertTrue(all(abs(x - y) <= math.ulp(y) for r1, r2 in zip(got.tolist(), want) for x, y in zip(r1, r2)),
                            got.tolist())
        u, s, vt = L.svd(A([[3.0, 0.0], [0.0, 4.0]]))
        self.assertEqual((u.tolist(), s.tolist(), vt.tolist()),
                         ([[0.0, 1.0], [1.0, 0.0]], [[4.0, 0.0], [0.0, 3.0]], [[0.0, 1.0], [1.0, 0.0]]))
        self.assertEqual(L.svdvals(F([[1.0, 2.0], [3.0, 4.0]])).tolist(), [5.464985704219043, 0.36596619062625785])
        sv = L.svdvals(A([[1.0, 0.0, 0.0], [0.0, 2.0, 0.0], [0.0, 0.0, 3.0]])).tolist()
        self.assertTrue(all(abs(x - y) < 1e-12 for x, y in zip(sv, [3.0, 2.0, 1.0])))
        self.assertEqual(L.svdvals(tk.eye(3)).tolist(), [1.0, 1.0, 1.0])  # three equal values

    def test_singular_matrices_give_orthonormal_vectors(self):
        for a in ([[1.0, 1.0], [1.0, 1.0]], [[0.0, 0.0], [0.0, 0.0]], [[1.0, 2.0], [2.0, 4.0]], [[0.0, 5.0], [0.0, 0.0]]):
            u, s, vt = (x.tolist() for x in L.svd(A(a)))
            flat = [x for m in (u, s, vt) for row in m for x in row]
            self.assertTrue(all(math.isfinite(x) for x in flat), a)
            self.assertTrue(s[0][0] >= s[1][1] >= 0.0)
            for m in (u, vt):
                self.assertAlmostEqual(m[0][0] * m[0][1] + m[1][0] * m[1][1], 0.0, delta=1e-12)
                self.assertAlmostEqual(m[0][0] ** 2 + m[1][0] ** 2, 1.0, delta=1e-12)
            usv = matprod(matprod(u, s), vt)
            self.assertTrue(all(abs(x - y) < 1e-12 for r1, r2 in zip(usv, a) for x, y in zip(r1, r2)), a)
        self.assertEqual(L.svdvals(A([[1.0, 1.0], [1.0, 1.0]])).tolist(), [2.0, 0.0])

    def test_pinv_and_errors(self):
        a = A([[4.0, 7.0], [2.0, 6.0]])
        self.assertEqual(L.pinv(a).tolist(), L.inv(a).tolist())
        self.assertEqual(L.pinv(A([[1.0, 0.0], [0.0, 1.0], [0.0, 0.0]])).tolist(), [[1.0, 0.0, 0.0], [0.0, 1.0, 0.0]])
        p = L.pinv(F([[1.0, 2.0], [3.0, 4.0], [5.0, 7.0]])).tolist()
        self.assertEqual(len(p), 2)
        self.assertTrue(all(abs(x - y) < 1e-12 for x, y in zip(matprod(p, [[1.0, 2.0], [3.0, 4.0], [5.0, 7.0]])[0], [1, 0])))
        for f, args, text in [(L.svd, (tk.zeros((3, 3)),), "svd only supports 2x2 matrices"),
                              (L.svd, (tk.zeros(4),), "svd only supports 2x2 matrices"),
                              (L.svdvals, (tk.zeros((2, 3)),), "svdvals only supports 2x2 and 3x3 matrices"),
                              (L.svdvals, (tk.zeros(3),), "svdvals requires a 2D array"),
                              (L.pinv, (A([[1.0, 2.0], [2.0, 4.0]]),), "Singular matrix"),
                              (L.pinv, (tk.zeros((4, 4)),), "inv only supports 2x2 and 3x3 matrices"),
                              (L.pinv, (tk.zeros((5, 1)),), "inv only supports 2x2 and 3x3 matrices"),
                              (L.pinv, (tk.zeros((2, 100000)),), "inv only supports 2x2 and 3x3 matrices"),
                              (L.pinv, (tk.zeros(3),), "pinv requires a 2D array")]:
            raises(self, f, args, text)


class DecompositionTest(unittest.TestCase):
    def test_qr(self):
        q, r = L.qr(A([[1.0, 2.0], [3.0, 4.0]]))
        self.assertEqual(q.tolist(), [[0.31622776601683794, 0.9486832980505138],
                                      [0.9486832980505138, -0.3162277660168383]])
        self.assertEqual(r.tolist(), [[3.1622776601683795, 4.427188724235731], [0.0, 0.6324555320336758]])
        q, r = L.qr(F([[12.0, -51.0, 4.0], [6.0, 167.0, -68.0], [-4.0, 24.0, -41.0]]))
        self.assertEqual(r.tolist(), [[14.0, 20.999999999999996, -14.000000000000002], [0.0, 175.0, -70.0],
                                      [0.0, 0.0, 35.0]])
        self.assertEqual([row[2] for row in q.tolist()], [-0.33142857142857146, 0.03428571428571416,
                                                          -0.9428571428571428])

    def test_qr_of_dependent_columns(self):
        for a in ([[1.0, 2.0], [2.0, 4.0]], [[0.0, 1.0], [0.0, 1.0]], [[1.0, 2.0, 0.0], [2.0, 4.0, 0.0], [3.0, 6.0, 0.0]],
                  [[0.0, 0.0, 0.0]] * 3, [[1.0, 1.0, 2.0], [0.0, 1.0, 1.0], [1.0, 0.0, 1.0]]):
            q, r = (x.tolist() for x in L.qr(A(a)))
            n = len(a)
            self.assertTrue(all(math.isfinite(x) for row in q + r for x in row), a)
            qtq = [[sum(q[k][i] * q[k][j] for k in range(n)) for j in range(n)] for i in range(n)]
            self.assertTrue(all(abs(qtq[i][j] - (i == j)) < 1e-12 for i in range(n) for j in range(n)), a)
            qr_ = matprod(q, r)
            self.assertTrue(all(abs(x - y) < 1e-12 for r1, r2 in zip(qr_, a) for x, y in zip(r1, r2)), a)
            self.assertTrue(all(r[i][i] >= 0.0 for i in range(n)))

    def test_cholesky(self):
        self.assertEqual(L.cholesky(A([[4.0, 2.0], [2.0, 3.0]])).tolist(), [[2.0, 0.0], [1.0, 1.4142135623730951]])
        self.assertEqual(L.cholesky(A([[4.0, 99.0], [2.0, 3.0]])).tolist(), [[2.0, 0.0], [1.0, 1.4142135623730951]])
        self.assertEqual(L.cholesky(F([[4.0, 12.0, -16.0], [12.0, 37.0, -43.0], [-16.0, -43.0, 98.0]])).tolist(),
                         [[2.0, 0.0, 0.0], [6.0, 1.0, 0.0], [-8.0, 5.0, 3.0]])
        self.assertTrue(same(L.cholesky(A([[-1.0, 0.0], [0.0, 1.0]])).tolist(), [[NAN, 0.0], [NAN, NAN]]))
        raises(self, L.cholesky, (tk.zeros((2, 3)),), "cholesky requires a square matrix")
        raises(self, L.cholesky, (tk.zeros((4, 4)),), "cholesky only supports 2x2 and 3x3 matrices")

    def test_matrix_power(self):
        fib = A([[1.0, 1.0], [1.0, 0.0]])
        self.assertEqual(L.matrix_power(fib, 10).tolist(), [[89.0, 55.0], [55.0, 34.0]])
        self.assertEqual(L.matrix_power(A([[NAN, 1.0], [2.0, 4.0]]), 0).tolist(), [[1.0, 0.0], [0.0, 1.0]])
        a = A([[4.0, 7.0], [2.0, 6.0]])
        self.assertEqual(L.matrix_power(a, -1).tolist(), L.inv(a).tolist())
        self.assertEqual(L.matrix_power(a, -3).tolist(), [[0.44, -0.63], [-0.18, 0.26]])  # here the exact power, rounded
        self.assertEqual(L.matrix_power(F([[1.0, 2.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 2.0]]), 3).tolist(),
                         [[1.0, 6.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 8.0]])
        raises(self, L.matrix_power, (A([[1.0, 2.0], [2.0, 4.0]]), -2), "Singular matrix")
        raises(self, L.matrix_power, (tk.zeros((4, 4)), 2), "matrix_power only supports 2x2 and 3x3 matrices")
        raises(self, L.matrix_power, (tk.zeros(4), 2), "matrix_power requires a square matrix")
        for n in (2**31, -2**31 - 1):
            with self.assertRaises(OverflowError) as cm:
                L.matrix_power(fib, n)
            self.assertEqual((str(cm.exception), cm.exception.__notes__),
                             ("out of range integral type conversion attempted", ["while processing 'n'"]))


T3 = [[2.0, 1.0, 0.0], [1.0, 2.0, 1.0], [0.0, 1.0, 2.0]]


def ldexp(x, k):
    """x·2^k as a float: infinite beyond the range, rounded (to zero) below it."""
    if isinstance(x, complex):
        return complex(ldexp(x.real, k), ldexp(x.imag, k))
    try:
        return math.ldexp(x, k)
    except OverflowError:
        return math.copysign(INF, x)


def scaled(rows, k):
    return A([[ldexp(x, k) for x in r] for r in rows])


def parts(result):
    """The results of a call as flat lists of numbers, one list per returned object."""
    def flat(x):
        return [y for z in x for y in flat(z)] if isinstance(x, list) else [x]
    result = result if isinstance(result, tuple) else (result,)
    return [flat(r.tolist() if hasattr(r, "tolist") else r) for r in result]


def transpose(x):
    return [list(c) for c in zip(*x)]


def rotation3(rng):
    """A random orthogonal 3x3 matrix, a product of three plane rotations."""
    q = [[1.0 if i == j else 0.0 for j in range(3)] for i in range(3)]
    for p, r in ((0, 1), (0, 2), (1, 2)):
        t = rng.uniform(0.0, 2 * math.pi)
        g = [[1.0 if i == j else 0.0 for j in range(3)] for i in range(3)]
        g[p][p], g[p][r], g[r][p], g[r][r] = math.cos(t), -math.sin(t), math.sin(t), math.cos(t)
        q = matprod(q, g)
    return q


def largest(x):
    return max(abs(v) for r in x for v in r)


def eigen_residual(rows, w, v, j):
    """‖A·v − w·v‖∞ of column j, each component summed exactly and rounded once."""
    n, col = len(rows), [v[i][j] for i in range(len(rows))]
    return max(abs(math.fsum([rows[i][k] * col[k] for k in range(n)] + [-w[j] * col[i]])) for i in range(n))


def similar(rng, block):
    """B·block·B⁻¹ for a random integer B of determinant one, exact: a matrix that is not
    symmetric, with the eigenvalues and eigenspaces of the integer 3x3 block."""
    a, b, c = (rng.randint(-3, 3) for _ in range(3))
    lower, lower_inv = [[1, 0, 0], [a, 1, 0], [b, c, 1]], [[1, 0, 0], [-a, 1, 0], [a * c - b, -c, 1]]
    a, b, c = (rng.randint(-3, 3) for _ in range(3))
    upper, upper_inv = [[1, a, b], [0, 1, c], [0, 0, 1]], [[1, -a, a * c - b], [0, 1, -c], [0, 0, 1]]
    product = matprod(matprod(matprod(lower, upper), block), matprod(upper_inv, lower_inv))
    return [[float(x) for x in r] for r in product]


class ScaleTest(unittest.TestCase):
    def test_powers_of_two_across_the_range(self):
        # a·2^k gives each result times 2^(k·degree), to the bit; beyond the range infinity
        # or zero (of either sign), never NaN
        b = A([1.0, 2.0, 3.0])
        band = [[0.0, 1.0, 1.0], [2.0, 2.0, 2.0], [1.0, 1.0, 0.0]]
        cases = [  # name, function, matrix, degree of each result
            ("det", L.det, T3, [3]),
            ("inv", L.inv, T3, [-1]),
            ("solve", lambda a: L.solve(a, b), T3, [-1]),
            ("complex solve", lambda a: L.solve(a, A([1j, 2.0, 3 - 1j])), T3, [-1]),
            ("solve_banded", lambda ab: L.solve_banded(1, 1, ab, b), band, [-1]),
            ("eig", L.eig, [[4.0, 1.0, 2.0], [0.5, 3.0, 0.0], [2.0, 0.0, 5.0]], [1, 0]),
            ("eigh", L.eigh, T3, [1, 0]),
            ("eigvals 2x2", L.eigvals, [[1.0, 2.0], [3.0, 4.0]], [1]),
            ("svd", L.svd, [[1.0, 2.0], [3.0, 4.0]], [0, 1, 0]),
            ("svdvals", L.svdvals, T3, [1]),
            ("pinv", L.pinv, [[1.0, 2.0], [3.0, 4.0], [5.0, 7.0]], [-1]),
            ("pinv wide", L.pinv, [[1.0, 2.0, 3.0], [4.0, 5.0, 7.0]], [-1]),
            ("qr", L.qr, T3, [0, 1]),
            ("cholesky", L.cholesky, T3, [0.5]),
            ("matrix_power", lambda a: L.matrix_power(a, -2), T3, [-2]),
        ]
        for name, f, rows, degrees in cases:
            unit = parts(f(A(rows)))
            for k in range(-700, 701, 70):
                want = [[ldexp(x, int(d * k)) for x in p] for p, d in zip(unit, degrees)]
                got = parts(f(scaled(rows, k)))
                unsigned = [[[x + 0.0 for x in p] for p in r] for r in (got, want)]  # -0.0 + 0.0 is 0.0
                self.assertTrue(same(*unsigned), (name, k))

    def test_decimal_scales(self):
        def close(x, y, tol=1e-14):
            x, y = parts(x)[0], parts(y)[0]
            scale = max(abs(v) for v in y)
            return all(abs(u - v) <= tol * scale for u, v in zip(x, y))

        def times(rows, s):
            return A([[x * s for x in r] for r in rows])

        inv = L.inv(A(T3)).tolist()
        for s in (1e150, 1e-110, 1e300, 1e-300):
            self.assertTrue(close(L.inv(times(T3, s)), [[x / s for x in r] for r in inv]), s)
        self.assertTrue(close(L.inv(times([[1.0, 2.0], [3.0, 4.0]], 1e-200)), [[-2e200, 1e200], [1.5e200, -0.5e200]]))
        w = L.eigvals(A(T3)).tolist()
        self.assertTrue(close(L.eigvals(times(T3, 1e110)), [x * 1e110 for x in w]))
        self.assertTrue(close(L.svdvals(times(T3, 1e60)), [x * 1e60 for x in w]))
        q, r = L.qr(times(T3, 1e200))
        q1, r1 = L.qr(A(T3))
        self.assertTrue(close(q, q1) and close(r, [[x * 1e200 for x in row] for row in r1.tolist()]))
        dets = [L.det(times(T3, s)) for s in (1e110, -1e110, 1e-110)]
        self.assertTrue(same(dets, [INF, -INF, 0.0]))
        c = (1 + 0.5j) * 1e-5
        x = L.solve(A([[v * c for v in r] for r in T3]), A([1.0, 2.0, 3.0])).tolist()
        want = [v / c for v in L.solve(A(T3), A([1.0, 2.0, 3.0])).tolist()]
        self.assertTrue(all(abs(u - v) <= 1e-14 * abs(v) for u, v in zip(x, want)))


class RealSpectrumTest(unittest.TestCase):
    def test_complex_eigenvalues_are_refused_at_every_scale(self):
        # 0.03 and 0.01 ± 0.02i; rotations by small angles, 1 ± 0.01i beside 1 among them
        for rows in ([[0.01, -0.02, 0.0], [0.02, 0.01, 0.0], [0.0, 0.0, 0.03]],
                     [[1.0, -1e-3, 0.0], [1e-3, 1.0, 0.0], [0.0, 0.0, 2.0]], [[0.0, 1e-3], [-1e-3, 0.0]],
                     [[1.0, -0.01, 0.0], [0.01, 1.0, 0.0], [0.0, 0.0, 1.0]]):
            for k in range(-700, 701, 140):
                raises(self, L.eigvals, (scaled(rows, k),), "eigvals does not support complex eigenvalues")
                raises(self, L.eig, (scaled(rows, k),), "eig does not support complex eigenvalues")

    def test_symmetric_matrices_and_singular_values_are_never_refused(self):
        w = L.eigh(A([[200.0, 100.0, 0.0], [100.0, 200.0, 0.0], [0.0, 0.0, 300.0]]))[0].tolist()
        self.assertTrue(all(abs(x - y) < 1e-5 for x, y in zip(w, [300.0, 300.0, 100.0])), w)
        sv = L.svdvals(A([[0.0, -4.0, 4.0], [-4.0, 0.0, 0.0], [4.0, 0.0, 0.0]])).tolist()
        self.assertTrue(all(abs(x - y) < 1e-6 for x, y in zip(sv, [32 ** 0.5, 32 ** 0.5, 0.0])), sv)
        rng = random.Random(43)
        for _ in range(300):
            # rank one: singular values |u|·|v|, 0, 0; symmetric: eigenvalues of any spread
            u, v = [rng.randint(-9, 9) for _ in range(3)], [rng.randint(-9, 9) for _ in range(3)]
            one = [[float(x * y) for y in v] for x in u]
            sv = L.svdvals(A(one)).tolist()
            norm = math.sqrt(sum(x * x for x in u) * sum(y * y for y in v))
            # the zeros carry the cubic's error at a double root, about 1e-4 of the largest
            self.assertTrue(abs(sv[0] - norm) <= 1e-12 * norm and sv[1] <= 1e-3 * norm and sv[2] <= 1e-3 * norm, one)
            m = [[rng.randint(-5, 5) * 10.0 ** rng.randint(-3, 3) for _ in range(3)] for _ in range(3)]
            sym = [[m[i][j] + m[j][i] for j in range(3)] for i in range(3)]
            L.eigvals(A(sym))
            L.eigh(A(sym))
        # nor a real repeated eigenvalue of a matrix that is not symmetric: defective, double
        # or triple
        for _ in range(300):
            d, e = rng.sample(range(-4, 5), 2)
            block = rng.choice([[[d, 1, 0], [0, d, 0], [0, 0, e]], [[d, 1, 0], [0, d, 1], [0, 0, d]],
                                [[d, 0, 0], [0, d, 0], [0, 0, e]], [[d, 2, 1], [0, d, 0], [0, 0, d]]])
            a = similar(rng, block)
            L.eigvals(scaled(a, rng.randint(-900, 900)))


class EigenvectorTest(unittest.TestCase):
    def assert_pairs(self, a, w, v, orthonormal):
        n = len(a)
        av, vw = matprod(a, v), [[v[i][j] * w[j] for j in range(n)] for i in range(n)]
        self.assertLess(max(abs(x - y) for r1, r2 in zip(av, vw) for x, y in zip(r1, r2)), 1e-6 * largest(a), a)
        vtv = matprod(transpose(v), v)
        if orthonormal:
            self.assertLess(max(abs(vtv[i][j] - (i == j)) for i in range(n) for j in range(n)), 1e-9, (a, v))
        else:  # independent unit columns: a volume well away from zero
            permutations = [((0, 1, 2), 1), ((1, 2, 0), 1), ((2, 0, 1), 1),
                            ((0, 2, 1), -1), ((2, 1, 0), -1), ((1, 0, 2), -1)]
            volume = abs(sum(v[0][p] * v[1][q] * v[2][r] * sign for (p, q, r), sign in permutations))
            self.assertGreater(volume, 1e-3, (a, v))

    def test_symmetric_matrices_give_orthonormal_vectors(self):
        fixed = [[[1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 2.0]],
                 [[5.0, 0.0, 0.0], [0.0, 5.0, 0.0], [0.0, 0.0, 5.0]],
                 [[2.0, 1.0, 0.0], [1.0, 2.0, 0.0], [0.0, 0.0, 3.0]],
                 [[1.0, 1e-13], [1e-13, 1.0]], [[2.0, 0.0], [0.0, 2.0]]]
        rng = random.Random(4)
        drawn = []
        for _ in range(400):
            q = rotation3(rng)
            values = [rng.choice([-2.0, 1.0, 3.0]) for _ in range(3)]
            m = [[sum(q[i][k] * values[k] * q[j][k] for k in range(3)) for j in range(3)] for i in range(3)]
            scale = 2.0 ** rng.randint(-600, 600)
            drawn.append([[(m[i][j] + m[j][i]) * scale for j in range(3)] for i in range(3)])
        for a in fixed + drawn:
            for f in (L.eigh, L.eig):
                w, v = (x.tolist() for x in f(A(a)))
                self.assert_pairs(a, w, v, orthonormal=True)

    def test_eigenspace_of_dimension_two_gives_independent_columns(self):
        rng = random.Random(5)
        count = 0
        while count < 300:
            d, e = rng.sample(range(-4, 5), 2)
            values = rng.choice([[d, d, e], [d, e, d], [e, d, d]])
            a = similar(rng, [[values[i] * (i == j) for j in range(3)] for i in range(3)])
            if a != transpose(a):
                count += 1
                w, v = (x.tolist() for x in L.eig(A(a)))
                self.assert_pairs(a, w, v, orthonormal=False)


class SvdAtEveryScaleTest(unittest.TestCase):
    def test_reconstruction_and_orthogonality(self):
        rng = random.Random(6)
        rows = [[[1e-7, 2e-7], [3e-7, 4e-7]], [[1.0, 1.0], [1.0, 1.0 + 1e-15]], [[1e-300, 0.0], [0.0, 1e300]]]
        for _ in range(2000):  # singular values 1 and down to 1e-16, at any scale
            s1, s2 = 1.0, 10.0 ** -rng.uniform(0, 16)
            t1, t2 = rng.uniform(0, 2 * math.pi), rng.uniform(0, 2 * math.pi)
            u = [[math.cos(t1), -math.sin(t1)], [math.sin(t1), math.cos(t1)]]
            v = [[math.cos(t2), -math.sin(t2)], [math.sin(t2), math.cos(t2)]]
            a = matprod(matprod(u, [[s1, 0.0], [0.0, s2]]), transpose(v))
            rows.append(scaled(a, rng.randint(-900, 900)).tolist())
        for a in rows:
            u, s, vt = (x.tolist() for x in L.svd(A(a)))
            back = matprod(matprod(u, s), vt)
            error = max(abs(x - y) for r1, r2 in zip(back, a) for x, y in zip(r1, r2))
            self.assertLessEqual(error, 1e-12 * largest(a), a)
            for q in (matprod(transpose(u), u), matprod(vt, transpose(vt))):
                self.assertLessEqual(max(abs(q[i][j] - (i == j)) for i in range(2) for j in range(2)), 1e-12, a)
            self.assertTrue(s[0][0] >= s[1][1] >= 0.0 and s[0][1] == s[1][0] == 0.0, a)
            self.assertEqual(L.svdvals(A(a)).tolist(), [s[0][0], s[1][1]])


class WidePinvTest(unittest.TestCase):
    def test_moore_penrose_conditions(self):
        p = L.pinv(A([[0.1, 0.2, 0.3], [0.4, 0.5, 0.7]])).tolist()
        want = [[-100 / 7, 6.0], [10 / 7, 0.0], [50 / 7, -2.0]]
        self.assertTrue(all(abs(x - y) < 1e-9 for r1, r2 in zip(p, want) for x, y in zip(r1, r2)), p)
        self.assertEqual(L.pinv(A([[3.0, 4.0]])).tolist(), [[0.12], [0.16]])
        self.assertTrue(all(math.isnan(x) for r in L.pinv(A([[NAN, 1.0]])).tolist() for x in r))  # not refused
        rng = random.Random(7)
        for _ in range(300):
            m, n = rng.choice([(1, 2), (1, 3), (2, 3)])
            k = rng.randint(-900, 900)
            a = scaled([[rng.uniform(-1, 1) for _ in range(n)] for _ in range(m)], k).tolist()
            p = L.pinv(A(a)).tolist()
            self.assertEqual((len(p), len(p[0])), (n, m))
            ap, pa = matprod(a, p), matprod(p, a)
            for got, want in ((matprod(ap, a), a), (matprod(pa, p), p), (ap, transpose(ap)), (pa, transpose(pa))):
                err = max(abs(x - y) for r1, r2 in zip(got, want) for x, y in zip(r1, r2))
                self.assertLessEqual(err, 1e-9 * largest(want), a)

    def test_lower_rank_is_singular(self):
        rng = random.Random(8)
        cases = [[[0.1, 0.2, 0.3], [0.3, 0.6, 0.9]], [[0.0, 0.0, 0.0]], [[0.0, 0.0], [0.0, 0.0], [0.0, 0.0]]]
        for _ in range(200):
            # dependent rows of a wide matrix, dependent columns of a tall one
            u, c = [rng.uniform(-1, 1) for _ in range(3)], rng.uniform(-1, 1)
            cases.append([u, [c * x for x in u]])
            n = rng.choice([2, 3])
            rows = [[rng.uniform(-1, 1) for _ in range(n - 1)] for _ in range(n + rng.randint(1, 3))]
            cases.append([r + [sum(r) * c] for r in rows])
        for a in cases:
            raises(self, L.pinv, (A(a),), "Singular matrix")


EPS = 2.0 ** -52


def exact_rotation(rng, n):
    """An n x n orthogonal matrix of fractions: a product of plane rotations whose cosine and
    sine are (1 - t²)/(1 + t²) and 2t/(1 + t²) for random rational t."""
    q = [[Fraction(int(i == j)) for j in range(n)] for i in range(n)]
    for p, r in ((0, 1), (0, 2), (1, 2))[: 1 if n == 2 else 3]:
        t = Fraction(rng.randint(-999, 999), rng.randint(1, 999))
        c, s = (1 - t * t) / (1 + t * t), 2 * t / (1 + t * t)
        g = [[Fraction(int(i == j)) for j in range(n)] for i in range(n)]
        g[p][p], g[p][r], g[r][p], g[r][r] = c, -s, s, c
        q = matprod(q, g)
    return q


def from_spectrum(q, values, vt=None):
    """Q·diag(values)·Qᵀ (or ·vt), rounded once to doubles: its exact eigenvalues (or singular
    values) lie within 1.5·EPS·n·max|values| of values (Weyl)."""
    vt = vt if vt is not None else transpose(q)
    n = len(q)
    return [[float(sum(q[i][k] * Fraction(values[k]) * vt[k][j] for k in range(n))) for j in range(n)] for i in range(n)]


class CloseSpectrumTest(unittest.TestCase):
    """Values that the closed forms cancel: close and repeated eigenvalues and singular values,
    small singular values, nearly dependent columns."""

    def assert_values(self, got, want, within, what):
        err = max(abs(x - float(y)) for x, y in zip(got, want))
        self.assertLessEqual(err, within, (what, got, want))

    def test_symmetric_eigenvalues_with_gaps_down_to_rounding(self):
        rng = random.Random(12)
        for n in (2, 3):
            for gap_exp in range(1, 15):
                for _ in range(6):
                    base = rng.choice([-1.0, 0.5, 2.0, 1e4]) * rng.uniform(0.5, 1.0)
                    values = [base + 10.0 ** -gap_exp * abs(base), base, -0.7 * base][:n]
                    a = from_spectrum(exact_rotation(rng, n), values)
                    norm = max(abs(v) for v in values)
                    want = sorted(values, reverse=True)
                    for f in (L.eigvals, L.eigh, L.eig):
                        r = f(A(a))
                        w = (r[0] if isinstance(r, tuple) else r).tolist()
                        self.assert_values(w, want, 1e-14 * norm, (f.__name__, a))
                    w, v = (x.tolist() for x in L.eigh(A(a)))
                    av, vw = matprod(a, v), [[v[i][j] * w[j] for j in range(n)] for i in range(n)]
                    self.assertLessEqual(max(abs(x - y) for r1, r2 in zip(av, vw) for x, y in zip(r1, r2)),
                                         1e-13 * norm, a)
                    vtv = matprod(transpose(v), v)
                    self.assertLessEqual(max(abs(vtv[i][j] - (i == j)) for i in range(n) for j in range(n)), 1e-13, a)

    def test_listed_matrices(self):
        cases = [  # function, matrix, exact values, tolerance relative to the largest
            (L.eigvals, [[1e8 + 1, 0.0], [0.0, 1e8]], [1e8 + 1, 1e8], 0.0),
            (L.eigvals, [[1.0, 1e-9], [1e-9, 1.0]], [1 + 1e-9, 1 - 1e-9], 2 * EPS),
            (L.eigvals, [[1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 2.0]], [2.0, 1.0, 1.0], 0.0),
            (L.eigvals, [[2.0, 1.0, 0.0], [1.0, 2.0, 0.0], [0.0, 0.0, 3.0]], [3.0, 3.0, 1.0], 2 * EPS),
            (L.eigvals, [[200.0, 100.0, 0.0], [100.0, 200.0, 0.0], [0.0, 0.0, 300.0]], [300.0, 300.0, 100.0], 2 * EPS),
            (L.eigvals, [[5.0, 0.0, 0.0], [0.0, 5.0 + 1e-12, 0.0], [0.0, 0.0, 5.0]], [5.0 + 1e-12, 5.0, 5.0], 0.0),
            (L.eigvals, [[3.0, 7.0, -2.0], [0.0, 3.0, 5.0], [0.0, 0.0, 3.0 + 1e-13]], [3.0 + 1e-13, 3.0, 3.0], 0.0),
            (L.eigvals, [[1.0, 0.0, 0.0], [4.0, 1.0, 0.0], [-1.0, 2.0, 1.0 - 1e-12]], [1.0, 1.0, 1.0 - 1e-12], 0.0),
            (L.svdvals, [[3.0, 0.0, 0.0], [0.0, 1 + 1e-8, 0.0], [0.0, 0.0, 1.0]], [3.0, 1 + 1e-8, 1.0], 2 * EPS),
            (L.svdvals, [[1e-9, 0.0], [0.0, 1.0]], [1.0, 1e-9], 2 * EPS),
        ]
        for f, a, want, tol in cases:
            got = f(A(a)).tolist()
            self.assert_values(got, want, tol * max(want), (f.__name__, a))
        for f in (L.eigvals, L.eig, L.eigh):  # a rotation by 1e-9: 1 ± 1e-9i
            with self.assertRaises(ValueError):
                f(A([[1.0, -1e-9], [1e-9, 1.0]]))

    def test_triangular_matrices_give_their_diagonal(self):
        rng = random.Random(13)
        for _ in range(300):
            d = [rng.choice([1.0, -2.0, 3.5]) for _ in range(3)]
            d[rng.randrange(3)] += rng.choice([0.0, 1e-14, 1e-9, 1e-3])
            u = [[d[i] if i == j else (rng.uniform(-5, 5) if i < j else 0.0) for j in range(3)] for i in range(3)]
            for a in (u, transpose(u)):
                self.assert_values(L.eigvals(A(a)).tolist(), sorted(d, reverse=True), 1e-13 * largest(a), a)
        # a repeated value beside a defective pair: exact, where any other similarity moves
        # the pair by the square root of rounding
        self.assertEqual(L.eigvals(A([[2.0, 1.0, 4.0], [0.0, 2.0, 1.0], [0.0, 0.0, 2.0]])).tolist(), [2.0] * 3)

    def test_singular_values_far_below_the_largest(self):
        rng = random.Random(14)
        spectra = [[5.0, 1e-3, 1e-9], [1.0, 1e-8, 1e-16], [3.0, 1 + 1e-8, 1.0], [2.0, 2.0, 1e-12], [1.0, 0.5, 0.0],
                   [1.0, 1.0 - 1e-13, 1.0]]
        for values in spectra:
            for _ in range(20):
                a = from_spectrum(exact_rotation(rng, 3), values, transpose(exact_rotation(rng, 3)))
                self.assert_values(L.svdvals(A(a)).tolist(), sorted(values, reverse=True), 1e-14 * values[0], a)
        for values in ([5.0, 1e-3], [1.0, 1e-12], [1.0, 1.0 - 1e-10]):
            for _ in range(20):
                a = from_spectrum(exact_rotation(rng, 2), values, transpose(exact_rotation(rng, 2)))
                self.assert_values(L.svdvals(A(a)).tolist(), values, 1e-14 * values[0], a)
                u, s, vt = (x.tolist() for x in L.svd(A(a)))
                back = matprod(matprod(u, s), vt)
                self.assertLessEqual(max(abs(x - y) for r1, r2 in zip(back, a) for x, y in zip(r1, r2)), 4 * EPS * largest(a), a)
        sv = L.svdvals(A([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0], [7.0, 8.0, 9.0]])).tolist()
        self.assertLess(sv[2], 1e-14)  # singular: its rank shows
        self.assertLess(abs(sv[0] * sv[0] + sv[1] * sv[1] - 285.0), 1e-12)  # the Frobenius norm²

    def test_qr_of_nearly_dependent_columns(self):
        for a in ([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0], [7.0, 8.0, 9.0 + 1e-12]],
                  [[1.0, 1.0, 1.0], [1.0, 1 + 1e-10, 1.0], [1.0, 1.0, 1 + 1e-10]], [[1.0, 1.0], [1.0, 1.0 + 1e-12]]):
            q, r = (x.tolist() for x in L.qr(A(a)))
            n = len(a)
            qtq = matprod(transpose(q), q)
            self.assertLessEqual(max(abs(qtq[i][j] - (i == j)) for i in range(n) for j in range(n)), 4 * EPS, a)
            back = matprod(q, r)
            self.assertLessEqual(max(abs(x - y) for r1, r2 in zip(back, a) for x, y in zip(r1, r2)), 4 * EPS * largest(a))
            self.assertTrue(all(r[i][j] == 0.0 for i in range(n) for j in range(i)) and all(r[i][i] >= 0 for i in range(n)))
            # R00·R11·R22 = |det A|, the smallest factor to the rounding of A (before: off
            # by a factor of 1e5 for the second matrix)
            exact = abs(det3_exact(a)) if n == 3 else abs(Fraction(a[0][0]) * Fraction(a[1][1]) - Fraction(a[0][1]) * Fraction(a[1][0]))
            leading = math.prod(r[i][i] for i in range(n - 1))
            self.assertLess(abs(r[n - 1][n - 1] - float(exact) / leading), 8 * EPS * largest(a), a)


class ExactSpectrumTest(unittest.TestCase):
    """Eigenvalues, eigenvectors and singular values against the exact spectrum of the matrix
    as stored (tests/spectra_reference.py), over seeded matrices of ordinary families and of
    families across the whole range (entries log-uniform to 10^±300, graded by 2^±500, diagonal
    and triangular from 1e±200 with subnormals, split blocks, near-singular, scaled)."""

    @classmethod
    def setUpClass(cls):
        cls.cases = spectrum_cases()

    def test_real_spectra_answered_complex_pairs_refused(self):
        for name, rows, (kind, spectrum), _ in self.cases:
            if kind == "real":
                for f in (L.eigvals, L.eig, L.eigh):
                    f(A(rows))  # no error
            elif spectrum > 1e-12 * largest(rows):
                for f, text in ((L.eigvals, "eigvals"), (L.eig, "eig"), (L.eigh, "eig")):
                    raises(self, f, (A(rows),), f"{text} does not support complex eigenvalues")

    def test_values_within_four_ulps_of_exact(self):
        def worst(got, want):  # over the values whose exact value is a normal double; none NaN
            self.assertTrue(all(math.isfinite(g) for g in got), (name, rows, got))
            return max([exact.ulps(g, e) for g, e in zip(got, want) if exact.is_normal(e)], default=0.0)

        for name, rows, (kind, spectrum), sigma in self.cases:
            got = L.svdvals(A(rows)).tolist()
            self.assertLessEqual(worst(got, sigma), 4, (name, rows, got))
            if kind == "real":
                w = L.eigvals(A(rows)).tolist()
                self.assertLessEqual(worst(w, spectrum), 4, (name, rows, w))
                self.assertEqual(L.eig(A(rows))[0].tolist(), w)

    def test_vectors_unit_with_small_residuals(self):
        for name, rows, (kind, spectrum), _ in self.cases:
            if kind != "real":
                continue
            n, big = len(rows), largest(rows)
            w, v = (x.tolist() for x in L.eig(A(rows)))
            normal = all(x == 0.0 or abs(x) >= 2.0 ** -1022 for r in rows for x in r)
            for j in range(n):
                col = [v[i][j] for i in range(n)]
                self.assertLessEqual(abs(math.fsum(x * x for x in col) - 1.0), 1e-14, (name, rows))
                if normal and (w[j] == 0.0 or abs(w[j]) >= 2.0 ** -1022):
                    self.assertLessEqual(eigen_residual(rows, w, v, j), 1e-13 * big, (name, rows, j))
            if rows == transpose(rows):
                vtv = [[math.fsum(v[k][i] * v[k][j] for k in range(n)) for j in range(n)] for i in range(n)]
                self.assertLessEqual(max(abs(vtv[i][j] - (i == j)) for i in range(n) for j in range(n)), 8 * EPS)
            if all(abs(exact.to_float(spectrum[i] - spectrum[i + 1])) > 0.25 * big for i in range(n - 1)):
                for j in range(n):  # well separated: the exact unit vector, up to sign
                    want, col = exact.exact_vector(rows, spectrum[j]), [v[i][j] for i in range(n)]
                    sign = 1.0 if sum(x * y for x, y in zip(col, want)) >= 0 else -1.0
                    off = math.sqrt(sum((sign * x - y) ** 2 for x, y in zip(col, want)))
                    self.assertLessEqual(off, 4 * EPS, (name, rows, j))

    def test_svd_orthonormal_and_exact_to_rounding(self):
        for name, rows, _, _ in self.cases:
            if len(rows) != 2 or any(0.0 < abs(x) < 2.0 ** -1022 for r in rows for x in r):
                continue
            u, s, vt = (x.tolist() for x in L.svd(A(rows)))
            back = matprod(matprod(u, s), vt)
            self.assertLessEqual(max(abs(back[i][j] - rows[i][j]) for i in range(2) for j in range(2)),
                                 8 * EPS * largest(rows), (name, rows))
            for q in (u, transpose(vt)):
                qtq = [[math.fsum(q[k][i] * q[k][j] for k in range(2)) for j in range(2)] for i in range(2)]
                self.assertLessEqual(max(abs(qtq[i][j] - (i == j)) for i in range(2) for j in range(2)), 8 * EPS)

    def test_listed_matrices(self):
        nearly_rank_one = [[-1.999999999997, 1.999999999998, -2.000000000002],
                           [-2.999999999997, 2.999999999998, -3.000000000002],
                           [1.000000000003, -1.000000000002, 0.999999999998]]
        h = float.fromhex  # an exact defective double root, 0.22511075630575683 (split by 18 ulp)
        defective = [[h("0x1.fe30bf32dd0c5p+0"), h("-0x1.aa486675febfap-1"), h("-0x1.b76c24f046157p+0")],
                     [h("-0x1.aa486675febfap+1"), h("0x1.e3e9423e4e60bp+0"), h("0x1.aa486675febfap+1")],
                     [h("0x1.b76c24f046157p+1"), h("-0x1.aa486675febfap+0"), h("-0x1.9409d7cefa9a0p+1")]]
        # a real spectrum refused, a complex one answered, a double root split, values off by ulps
        for rows in ([[1.0, 0.0, 0.0], [0.0, 1.0, 1.0], [0.0, 0.0, 1.002]],
                     [[-3.0, -3.0, 4.0], [-5.0, -5.0, 4.0], [-1.0, -1.0, 1.0]],
                     [[-4.0, 5.0, 1.0], [-3.0, 5.0, 0.0], [-3.0, -1.0, 4.0]],
                     [[4.0, 1.0, 0.0], [1.0, 4.0, 1.0], [0.0, 1.0, 4.0]],
                     [[-1.8132395987435832, -1.364042870730518], [0.6743535838470064, 0.22347903815565795]],
                     [[1.0, 0.0, 0.0], [0.0, 1.0 + 2.0 ** -50, 0.0], [0.0, 0.0, 1.0 + 2.0 ** -49]],
                     nearly_rank_one, defective):
            kind, spectrum = exact.eigen_spectrum(rows)
            w, v = (x.tolist() for x in L.eig(A(rows)))
            self.assertEqual(w, [float(x) for x in spectrum], rows)  # correctly rounded
            self.assertEqual(L.eigvals(A(rows)).tolist(), w)
            n = len(rows)
            for j in range(n):
                self.assertLessEqual(eigen_residual(rows, w, v, j), 1e-13 * largest(rows), (rows, j))
        w, v = (x.tolist() for x in L.eigh(A([[4.0, 1.0, 0.0], [1.0, 4.0, 1.0], [0.0, 1.0, 4.0]])))
        self.assertEqual(w[1], 4.0)  # its vector (1, 0, -1)/√2, from rotations to rounding
        self.assertLessEqual(abs(v[1][1]), EPS)
        self.assertTrue(all(abs(abs(v[i][1]) - 0.5 ** 0.5) <= EPS for i in (0, 2)), v)
        for b in (1e-6, 1e-9, 1e-12):  # a normal matrix's pair 1 ± b·i
            raises(self, L.eigvals, (A([[1.0, -b, 0.0], [b, 1.0, 0.0], [0.0, 0.0, 2.0]]),),
                   "eigvals does not support complex eigenvalues")
        raises(self, L.eigvals, (A([[0.0, 1.0, -1e6], [-30.0, 0.0, 0.0], [0.0, 0.0, 0.0]]),),
               "eigvals does not support complex eigenvalues")
        for rows in ([[6.0, 3.0, 2.0], [5.0, 6.0, 6.0], [1.0, 6.0, 6.0]], [[1.001, 0.0], [0.0, 1.0]],
                     [[1e8 + 1000, 0.0], [0.0, 1e8]], nearly_rank_one):
            self.assertEqual(L.svdvals(A(rows)).tolist(), [float(x) for x in exact.singular_values(rows)], rows)
        self.assertEqual(L.svdvals(A([[6.0, 3.0, 2.0], [5.0, 6.0, 6.0], [1.0, 6.0, 6.0]])).tolist()[2],
                         0.3554739277482768)

    def test_listed_matrices_across_the_range(self):
        # values that underflowed at unit scale were read as rounding: NaN singular values, a
        # value divided by √2, a fake triple root, a diagonal's small entries lost, eigenvectors
        # of another eigenvalue
        for rows in ([[-1e100, 0.0, -0.7], [0.0, -3.0, -1e100], [-3.0, 0.0, 1.0]],
                     [[-1e300, 0.0, -0.7], [0.0, -3.0, -1e300], [-3.0, 0.0, 1.0]],
                     [[1.0, 0.0, 0.0], [1e-200, 1e200, 1e100], [1e100, 1e100, 1e-200]]):
            got = L.svdvals(A(rows)).tolist()
            self.assertLessEqual(max(exact.ulps(g, e) for g, e in zip(got, exact.singular_values(rows))), 4, (rows, got))
        self.assertEqual(L.svdvals(A([[1.0, 0.0, 0.0], [0.0, 1e-100, 0.0], [0.0, 0.0, 0.0]])).tolist(), [1.0, 1e-100, 0.0])
        self.assertEqual(L.eigvals(A([[1.0, 2.0 ** 400, 0.0], [0.0, 2.0, 1.0], [2.0 ** -402, 0.0, 3.0]])).tolist(),
                         [3.1071598716887676, 1.7304055635945554, 1.1624345647166770])
        for rows in ([[1e200, 0.0], [0.0, 1e-200]], [[1e200, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1e-200]]):
            self.assertEqual(L.eigvals(A(rows)).tolist(), [rows[i][i] for i in range(len(rows))])
        graded = [[-2.889016386389035e+49, -1.8711561325353181e-19, 153037.7036193217],
                  [-1.8711561325353181e-19, -3.920774566344963e+49, 2.0579790513813168e-44],
                  [153037.7036193217, 2.0579790513813168e-44, 5.29791077099503e-40]]
        for f, rows in ((L.eigh, graded), (L.eig, [[0.0, -1.0, -0.7], [0.0, -1e80, -1.0], [1.0, 0.0, -1.0]])):
            w, v = (x.tolist() for x in f(A(rows)))
            for j in range(3):
                self.assertLessEqual(abs(math.fsum(v[i][j] ** 2 for i in range(3)) - 1.0), 1e-14, (rows, j))
                self.assertLessEqual(eigen_residual(rows, w, v, j), 1e-13 * largest(rows), (rows, j))
        vtv = matprod(transpose(L.eigh(A(graded))[1].tolist()), L.eigh(A(graded))[1].tolist())
        self.assertLessEqual(max(abs(vtv[i][j] - (i == j)) for i in range(3) for j in range(3)), 8 * EPS)
        # a pair of imaginary part 1.41 (1.86e-12 of the largest entry) among a cluster of three
        pair = [[-73428379379.0, -2349979954.0, 68760.0], [761371361693.0, 11169668767.0, -1237662.0],
                [-103372317.0, -5742990.0, -31129355059.0]]
        raises(self, L.eigvals, (A(pair),), "eigvals does not support complex eigenvalues")
        raises(self, L.eig, (A(pair),), "eig does not support complex eigenvalues")

    def test_clusters_of_three(self):
        # eigenvalues of a symmetric matrix, and singular values, that meet within rounding come
        # from rotations; three close ones give orthonormal vectors with small residuals
        rng = random.Random(15)
        for spread in (2.0 ** -50, 1e-12, 1e-9):
            for _ in range(5):
                q = exact.rotation(rng, 3)
                values = [1.0, 1.0 + spread, 1.0 + 2 * spread]
                rows = [[sum(q[i][k] * values[k] * q[j][k] for k in range(3)) for j in range(3)] for i in range(3)]
                rows = [[(rows[i][j] + rows[j][i]) * 0.5 for j in range(3)] for i in range(3)]
                kind, spectrum = exact.eigen_spectrum(rows)
                w, v = (x.tolist() for x in L.eigh(A(rows)))
                self.assertLessEqual(max(exact.ulps(g, e) for g, e in zip(w, spectrum)), 4, rows)
                for j in range(3):
                    self.assertLessEqual(eigen_residual(rows, w, v, j), 1e-13, (rows, j))
                vtv = [[math.fsum(v[k][i] * v[k][j] for k in range(3)) for j in range(3)] for i in range(3)]
                self.assertLessEqual(max(abs(vtv[i][j] - (i == j)) for i in range(3) for j in range(3)), 8 * EPS)
                u2 = exact.rotation(rng, 3)
                rows = matprod(matprod(q, [[values[i] * (i == j) for j in range(3)] for i in range(3)]), u2)
                got = L.svdvals(A(rows)).tolist()
                self.assertLessEqual(max(exact.ulps(g, e) for g, e in zip(got, exact.singular_values(rows))), 4, rows)

    def test_tight_clusters_of_matrices_not_quite_symmetric(self):
        # Q·diag·Qᵀ formed in doubles, asymmetric by rounding: three well-conditioned eigenvalues
        # closer than the polynomial's rounding tells apart (they came as one value, thousands of
        # ulps off, with residuals to 3e-11)
        for rows in ([[0.5187667938581851, -9.75261538194161e-14, -2.319316613763611e-13],
                      [-9.747064266818484e-14, 0.5187667938582574, 3.331482225504834e-13],
                      [-2.319316613763611e-13, 3.3312046697486775e-13, 0.5187667938589093]],
                     [[-0.10394458880447559, 2.386881599487911e-12, -4.649072793405651e-12],
                      [2.386881599487911e-12, -0.10394458879687275, 3.1725013241445943e-13],
                      [-4.649075829171734e-12, 3.1725013241445943e-13, -0.10394458878746762]],
                     [[-1.1254326118003715, 4.352479487934602e-11, 1.252126180517621e-11],
                      [4.352479487934602e-11, -1.1254326117634421, 1.8913315358304317e-11],
                      [1.2521206294024978e-11, 1.8913315358304317e-11, -1.1254326118237454]]):
            kind, spectrum = exact.eigen_spectrum(rows)
            w, v = (x.tolist() for x in L.eig(A(rows)))
            self.assertLessEqual(max(exact.ulps(g, e) for g, e in zip(w, spectrum)), 1, rows)
            self.assertEqual(L.eigvals(A(rows)).tolist(), w)
            for j in range(3):
                self.assertLessEqual(eigen_residual(rows, w, v, j), 1e-13 * largest(rows), (rows, j))
        # singular values: three within 2e-8 of each other (5 ulps off); a close pair below a
        # larger value (through rotations in doubles, errors relative to the largest: 6.9 and 949
        # ulps)
        for rows in ([[0.05858290149263731, -8.200656854973065e-10, -2.0955116548232455e-10],
                      [-8.200656880993917e-10, 0.05858290168365972, -4.682801906658041e-10],
                      [-2.095511689517715e-10, -4.682801889310806e-10, 0.058582901181312555]],
                     [[0.6901912155147494, 0.3551443756886544, 0.6172938834893479],
                      [0.3551443756781794, 0.1071732007814975, 0.2919267777059],
                      [0.6172938834953745, 0.29192677769315656, 0.4466328064391431]],
                     [[0.8077973441787089, 0.05120370821131691, 0.855998596376719],
                      [0.0511981873902541, 0.00421479466924487, 0.05432365369620434],
                      [0.8559989266006441, 0.05431844998122669, 0.9091275799460721]]):
            got = L.svdvals(A(rows)).tolist()
            self.assertLessEqual(max(exact.ulps(g, e) for g, e in zip(got, exact.singular_values(rows))), 1, rows)


def closed_two_by_two(rows):
    """A 2x2 matrix's real eigenvalues (a + d ± √((a − d)² + 4bc))/2 (None where complex or
    repeated) and singular values (P ± Q)/2, P = |(a + d, c − b)|, Q = |(a − d, b + c)|, to 1200
    digits: the reference's 72 bits tell nothing of a value 2^-105 beside a midpoint."""
    with decimal.localcontext() as context:
        context.prec = 1200
        (a, b), (c, d) = [[decimal.Decimal(x) for x in row] for row in rows]
        disc = (a - d) ** 2 + 4 * b * c
        w = [Fraction(a + d + disc.sqrt()) / 2, Fraction(a + d - disc.sqrt()) / 2] if disc > 0 else None
        p, q = ((a + d) ** 2 + (c - b) ** 2).sqrt(), ((a - d) ** 2 + (b + c) ** 2).sqrt()
        return w, [Fraction(p + q) / 2, Fraction(abs(p - q)) / 2]


class RoundedSpectrumTest(unittest.TestCase):
    """The promises of the spectra on the seeded matrices of every family (ExactSpectrumTest's:
    ordinary, close pairs and tight clusters, non-normal pairs, near-scalar, across the whole
    range, with an entry or a coupling below 2^-300 of the largest), against the exact spectrum
    of the matrix as stored: each real eigenvalue and singular value rounded to nearest, complex
    pairs refused or answered at their real part, vectors that hold, the zero structure read
    exactly."""

    @classmethod
    def setUpClass(cls):
        cls.cases = spectrum_cases()

    def assert_rounded(self, got, want, what):
        """Each value the exact one rounded to nearest where that is a normal double; within an
        ulp of it where it is subnormal or zero."""
        self.assertEqual(len(got), len(want), what)
        for g, e in zip(got, want):
            if exact.is_normal(e):
                self.assertEqual(g, exact.to_float(e), what)
            elif abs(e) < 2.0 ** -1022:
                self.assertLessEqual(exact.ulps(g, e), 1, what)

    def assert_vectors(self, rows, w, v, what):
        """Unit columns with ‖A·v − λ·v‖∞ <= 1e-13·max|aij| (entries and values without
        subnormals), orthonormal where the matrix is symmetric."""
        n, big = len(rows), largest(rows)
        normal = all(x == 0.0 or abs(x) >= 2.0 ** -1022 for r in rows for x in r)
        for j in range(n):
            self.assertLessEqual(abs(math.fsum(v[i][j] ** 2 for i in range(n)) - 1.0), 1e-14, (what, j, v))
            if normal and (w[j] == 0.0 or abs(w[j]) >= 2.0 ** -1022):
                self.assertLessEqual(eigen_residual(rows, w, v, j), 1e-13 * big, (what, j, v))
        if rows == transpose(rows):
            self.assertLessEqual(orthonormality(v), 8 * EPS, (what, v))

    def test_graded_singular_values_and_split_blocks_rounded(self):
        # D·S·D⁻¹ graded by 10^-3 a step, whose singular values lie 10^±6 apart (the smaller two
        # started from the largest), and 3x3 matrices that split into a 1x1 and a 2x2 block
        # (triangular, or the block irreducible, real or complex), values alone and with vectors
        rng = random.Random(80)
        g = [1.0, 1e-3, 1e-6]
        for _ in range(30):
            u = [[rng.uniform(-1, 1) for _ in range(3)] for _ in range(3)]
            graded = [[g[i] * (u[i][j] + u[j][i]) / g[j] for j in range(3)] for i in range(3)]
            self.assert_rounded(L.svdvals(A(graded)).tolist(), exact.singular_values(graded), graded)
            triangular = [[u[i][j] if i <= j else 0.0 for j in range(3)] for i in range(3)]
            split = [[u[0][0], u[0][1], 0.0], [u[1][0], u[1][1], 0.0], [u[2][0], u[2][1], u[2][2]]]
            for rows in (triangular, split):
                kind, spectrum = exact.eigen_spectrum(rows)
                if kind != "real":
                    raises(self, L.eigvals, (A(rows),), "eigvals does not support complex eigenvalues")
                    continue
                w = L.eigvals(A(rows)).tolist()
                self.assert_rounded(w, spectrum, rows)
                self.assertEqual(L.eig(A(rows))[0].tolist(), w, rows)

    def test_one_eigenvalue_far_beyond_the_other_two(self):
        # one diagonal entry 2^60 to 2^1000 beside small integers: the other two eigenvalues are
        # those of a 2x2 block less a correction far below them, real and apart or a complex pair
        # (below the line there, answered at its real part), told where the discriminant's
        # largest terms cancel; the slow-call search's rows of that shape besides
        rng = random.Random(8021)
        cases = [[[-1e-160, 8.98846567431158e+307, 0.5], [-1e-160, 8.98846567431158e+307, 1e-300],
                  [-3.31561847e-316, 3.0, -1.0]],
                 [[-5e-324, -1e+160, -1.7976931348623157e+308], [-1e+160, -1.482513026273414e+308, -8.98846567431158e+307],
                  [-1.0, 2.2250738585072014e-308, 16.000000000931323]]]
        for _ in range(40):
            rows = [[float(rng.randint(-9, 9)) for _ in range(3)] for _ in range(3)]
            k = rng.choice((0, 1, 2))
            rows[k][k] = rng.choice((-1.0, 1.0)) * 2.0 ** rng.randint(60, 1000)
            cases.append(rows)
        for rows in cases:
            kind, spectrum = exact.eigen_spectrum(rows)
            if kind == "real":
                want = spectrum
            else:
                self.assertLess(spectrum, 2.0 ** -42 * largest(rows), rows)
                real, part = exact.complex_parts(rows)
                want = sorted([real, part, part], reverse=True)
            w = L.eigvals(A(rows)).tolist()
            self.assert_rounded(w, want, rows)
            self.assertEqual(L.eig(A(rows))[0].tolist(), w, rows)

    def test_listed_seams_between_routes(self):
        # the matrices on which the values met the seams between routes: a tight cluster answered
        # as its mean once an entry lies below 2^-300 of the largest (87,774 ulp off), the same
        # symmetric (151 ulp), a close pair merged into a double root (21 and 29 ulp), eigh's
        # columns not orthogonal, columns not of unit length (1 + 5.6e-6, 1 + 4.5e-4), a vector
        # of another eigenvalue (a residual 0.030 of the largest entry)
        table = [
            [[1134426316490874.2, 1.228520013860811, 6.491592517717115e-180],
             [-3.685560041582433, 1134426316490869.2, 0.0],
             [296247.6239110137, 98749.2079703379, 1134426316457956.5]],
            [[1 + 2 ** -31, -2 ** -31, 1e-200], [-2 ** -31, 1 + 2 ** -31, 0.0], [1e-200, 0.0, 1 - 2 ** -31]],
            [[0.9761660933507961, 0.000627520861314603, -5.21557338311067e-15],
             [-5.21557338311067e-15, 0.9763752669712499, -1.7385244610368899e-15],
             [0.0006275208612363693, -0.0018825625836938961, 0.9763752669712238]],
            [[0.85, 8.5e-101], [8.5e-101, 0.85]],
            [[1.0, 1e-80, 0.0], [2e-80, 1.0, 1e-80], [0.0, 3e-80, 1.0]],
            [[1.0, 6e-161], [3e-161, 1.0]],
            [[1.5798278918770552, -0.009514932196842107, -0.04757466098420955],
             [-0.009514932196842107, 1.5798278918770552, 0.04757466098420955],
             [0.0047574660984209555, -0.0047574660984209555, 1.5465256291881087]],
        ]
        for rows in table:
            kind, spectrum = exact.eigen_spectrum(rows)
            w = L.eigvals(A(rows)).tolist()
            self.assertEqual(w, [exact.to_float(x) for x in spectrum], rows)
            for f in (L.eig, L.eigh):
                wf, v = (x.tolist() for x in f(A(rows)))
                self.assertEqual(wf, w, rows)
                self.assert_vectors(rows, wf, v, (f.__name__, rows))
        # eigh of a double value 0.85 split by an off-diagonal 2^-301 to 2^-537 of it: the exact
        # vectors (1, 1)/√2 and (−1, 1)/√2, up to sign
        r = 0.5 ** 0.5
        for k in range(301, 538, 12):
            t = math.ldexp(0.85, -k)
            v = L.eigh(A([[0.85, t], [t, 0.85]]))[1].tolist()
            for j, want in ((0, (r, r)), (1, (-r, r))):
                sign = math.copysign(1.0, v[1][j])
                self.assertTrue(all(abs(sign * v[i][j] - want[i]) <= EPS for i in range(2)), (k, v))

    def test_ties_go_to_even(self):
        # values exactly halfway between two doubles: 1 + 2^-53 rounds to 1, 1 + 3·2^-53 and
        # 1 + 5·2^-53 to 1 + 2^-51; singular values an odd integer of 54 bits, the length of
        # (a, b) for integers a, b of 53 bits, to the even one beside it
        e = 2.0 ** -53
        m, k = 96568543, 40000000
        a, b, length = float(m * m - k * k), float(2 * m * k), float(m * m + k * k)  # int to float: ties to even
        for f, rows, want in [
                (L.eigvals, [[1.0, e], [e, 1.0]], [1.0, 1.0 - e]),
                (L.eigvals, [[1.0, 3 * e], [3 * e, 1.0]], [1.0 + 4 * e, 1.0 - 3 * e]),
                (L.eigvals, [[1.0, 3 * e, 4 * e], [3 * e, 1.0, 0.0], [4 * e, 0.0, 1.0]], [1.0 + 4 * e, 1.0, 1.0 - 5 * e]),
                (L.svdvals, [[a, 0.0], [b, 0.0]], [length, 0.0]),
                (L.svdvals, [[a, -b], [b, a]], [length, length]),
                (L.svdvals, [[1.0, 0.0, 0.0], [0.0, a, b], [0.0, -b, a]], [length, length, 1.0])]:
            self.assertEqual(f(A(rows)).tolist(), want, rows)
            if f is L.eigvals:
                self.assertEqual(L.eig(A(rows))[0].tolist(), want, rows)
            else:
                self.assertEqual(f(A(transpose(rows))).tolist(), want, rows)

    def test_two_by_two_values_beside_their_midpoints(self):
        # a − d = 3t and 2b = 4t make the root of the closed forms 5t: values on the grid of
        # quarter ulps, ties among them; b a few ulps off moves them just beside a midpoint
        # (within the closed forms' rounding), at every scale: each the exact one rounded
        rng = random.Random(2080)
        for _ in range(300):
            t = 2.0 ** (-53 + rng.randint(-3, 3))
            a = 1.0 + rng.randint(0, 6) * 2.0 ** -52
            d = a - 3 * t
            b = 2 * t + rng.choice([0, 1, -1, 3]) * 2.0 ** -105
            scale = 2.0 ** rng.choice([0, 0, rng.randint(-1020, 1020), 1021, 1022, -1021])
            if rng.random() < 0.5:
                a, d = -a, -d
            sym = [[a * scale, b * scale], [b * scale, d * scale]]
            # not symmetric: bc near b², or −b²/2 (Δ = t², cancelling), each a few ulps off
            c = b * rng.choice([1.0, -0.5]) * (1 + rng.choice([-4, -1, 1, 3]) * 2.0 ** -52)
            general = [[a * scale, b * scale], [c * scale, d * scale]]
            w = L.eigvals(A(sym)).tolist()
            sym_spectrum = exact.eigen_spectrum(sym)[1]  # exact: the singular values are its magnitudes
            self.assert_rounded(w, sym_spectrum, (sym, w))
            self.assertEqual(L.eigh(A(sym))[0].tolist(), w, sym)
            spectrum, sigma = closed_two_by_two(general)
            if spectrum is not None:  # (entries scaled below the range may leave none)
                w = L.eigvals(A(general)).tolist()
                self.assert_rounded(w, spectrum, (general, w))
                self.assertEqual(L.eig(A(general))[0].tolist(), w, general)
            for rows, want in ((sym, sorted(map(abs, sym_spectrum), reverse=True)), (general, sigma)):
                sv = L.svdvals(A(rows)).tolist()
                self.assert_rounded(sv, want, (rows, sv))
                self.assertEqual(L.svd(A(rows))[1].tolist(), [[sv[0], 0.0], [0.0, sv[1]]], rows)

    def test_values_rounded_to_nearest(self):
        for name, rows, (kind, spectrum), sigma in self.cases:
            a = A(rows)
            sv = L.svdvals(a).tolist()
            self.assert_rounded(sv, sigma, (name, rows, sv))
            if len(rows) == 2:
                self.assertEqual(L.svd(a)[1].tolist(), [[sv[0], 0.0], [0.0, sv[1]]], (name, rows))
            if kind == "real":
                w = L.eigvals(a).tolist()
                self.assert_rounded(w, spectrum, (name, rows, w))
                for f in (L.eig, L.eigh):
                    self.assertEqual(f(a)[0].tolist(), w, (f.__name__, name, rows))

    def test_complex_pairs_refused_or_answered_at_their_real_part(self):
        # refused beyond 1e-12 of the largest entry; below, a pair may be answered as a double
        # root at its real part, rounded to nearest, by eigvals, eig and eigh alike
        for name, rows, (kind, imaginary), _ in self.cases:
            if kind != "complex":
                continue
            a, big = A(rows), largest(rows)
            try:
                w = L.eigvals(a).tolist()
            except ValueError as e:
                self.assertEqual(str(e), "eigvals does not support complex eigenvalues")
                for f in (L.eig, L.eigh):
                    raises(self, f, (a,), "eig does not support complex eigenvalues")
                continue
            self.assertLessEqual(imaginary, 1e-12 * big, (name, rows, w))
            real, part = exact.complex_parts(rows)
            self.assert_rounded(w, sorted([part, part] + ([real] if real is not None else []), reverse=True),
                                (name, rows, w))
            for f in (L.eig, L.eigh):
                wf, v = (x.tolist() for x in f(a))
                self.assertEqual(wf, w, (f.__name__, name, rows))
                for j in range(len(rows)):  # the pair's vectors to the size of its imaginary part
                    self.assertLessEqual(abs(math.fsum(v[i][j] ** 2 for i in range(len(rows))) - 1.0), 1e-14, (rows, j))
                    self.assertLessEqual(eigen_residual(rows, wf, v, j), 1e-12 * big, (name, rows, j))

    def test_pairs_whose_kind_only_the_exact_step_tells(self):
        # Two eigenvalues far closer than the entries' span tells apart, a pair (b·c < 0) or real
        # (b·c > 0), beside a third far from them: each answered at its exact rounding whatever
        # the kind, and alike by eigvals, eig and eigh. The listed ones met the slowest calls.
        rng = random.Random(80)
        cases = [[[5e-324, 3.753428402574643e+260, 1.1850033742359688e-237],
                  [-1.263680201025976e+284, -8.757029780200272e+150, 1.0943454877862668e-139],
                  [5.11694444e-315, -9.006980594456429e+307, 4.015102251961837e+294]],
                 [[5e-324, 3.753428402574643e+260, 1.1850033742359688e-237],
                  [1.263680201025976e+284, -8.757029780200272e+150, 1.0943454877862668e-139],
                  [5.11694444e-315, -9.006980594456429e+307, 4.015102251961837e+294]],
                 [[-3.5543655095497664e+16, -2.593437184623202e+296, 3.0],
                  [2.753750395328555e+88, -5.421e-320, 1.2495209202831503e+35],
                  [-3.3489759314519077e-73, -3.226026439193435e+78, -1e+300]]]
        for _ in range(40):
            b = math.ldexp(rng.uniform(1, 2), rng.randint(300, 1000)) * rng.choice((-1, 1))
            c = math.ldexp(rng.uniform(1, 2), rng.randint(-1000, -300)) * rng.choice((-1, 1))
            d = [math.ldexp(rng.uniform(-1, 1), rng.randint(-1074, 300)) for _ in range(2)]
            far = math.ldexp(rng.uniform(-2, 2), rng.randint(-200, 1000))
            tiny = [math.ldexp(rng.uniform(-1, 1), rng.randint(-1074, -100)) for _ in range(4)]
            rows = [[d[0], b, tiny[0]], [c, d[1], tiny[1]], [tiny[2], tiny[3], far]]
            order = rng.sample(range(3), 3)
            cases.append([[rows[i][j] for j in order] for i in order])
        for rows in cases:
            a = A(rows)
            kind, spectrum = exact.eigen_spectrum(rows)
            if kind == "complex":
                self.assertLess(spectrum, 2.0 ** -60 * largest(rows), rows)
                real, part = exact.complex_parts(rows)
                spectrum = sorted([real, part, part], reverse=True)
            w = L.eigvals(a).tolist()
            self.assert_rounded(w, spectrum, (kind, rows, w))
            for f in (L.eig, L.eigh):
                self.assertEqual(f(a)[0].tolist(), w, (f.__name__, rows))

    def test_vectors_hold_at_every_scale(self):
        for name, rows, (kind, spectrum), _ in self.cases:
            if kind != "real":
                continue
            n = len(rows)
            for f in (L.eig, L.eigh):
                w, v = (x.tolist() for x in f(A(rows)))
                self.assert_vectors(rows, w, v, (f.__name__, name, rows))
                # a repeated eigenvalue with as many independent eigenvectors (a plane, or the
                # whole space): as many independent columns, their volume above 1e-3
                for value in set(spectrum):
                    columns = [j for j, x in enumerate(spectrum) if x == value]
                    alone = all(exact.to_float(x) != exact.to_float(value) for x in spectrum if x != value)
                    if len(columns) > 1 and alone and n - exact_rank(rows, value) == len(columns):
                        gram = [[math.fsum(v[i][p] * v[i][q] for i in range(n)) for q in columns] for p in columns]
                        self.assertGreater(determinant(gram), 1e-6, (f.__name__, name, rows, v))

    def test_vectors_of_matrices_of_subnormals(self):
        # eigenvalues apart by more than a quarter of the largest entry: each column the exact
        # unit vector to rounding, as the build before gave (within 2.5e-16), though the values
        # themselves are rounded to a few digits of the subnormal range
        for rows in ([[3.1e-322, -3.46e-322], [-5.34e-322, 1.83e-322]],
                     [[4.45309619e-315, 1.156317009e-314], [5e-324, -4.38901931e-315]],
                     [[4.5660826246e-314, 2.7388416806e-314, -1.59101302707e-313],
                      [-2.27e-322, -6.7534855164e-314, -9.354470699e-314],
                      [9.93e-322, -2e-323, 1.0876014062e-313]]):
            kind, spectrum = exact.eigen_spectrum(rows)
            n = len(rows)
            self.assertTrue(all(abs(exact.to_float(spectrum[i] - spectrum[i + 1])) > 0.25 * largest(rows)
                                for i in range(n - 1)))
            w, v = (x.tolist() for x in L.eig(A(rows)))
            for j in range(n):
                want, col = exact.exact_vector(rows, spectrum[j]), [v[i][j] for i in range(n)]
                sign = 1.0 if sum(x * y for x, y in zip(col, want)) >= 0 else -1.0
                self.assertLessEqual(math.sqrt(sum((sign * x - y) ** 2 for x, y in zip(col, want))), 4 * EPS, (rows, j, v))

    def test_zero_structure_read_exactly(self):
        # a matrix triangular in some order of its rows and columns has its diagonal for
        # eigenvalues, and one with at most one nonzero entry in each row and column the
        # magnitudes of those for singular values, exactly: subnormals and values far apart too
        for name, rows, _, _ in self.cases:
            n = len(rows)
            diagonal = sorted((rows[i][i] for i in range(n)), reverse=True)
            if any(all(rows[p[i]][p[j]] == 0.0 for i in range(n) for j in range(i)) for p in itertools.permutations(range(n))):
                self.assertEqual(L.eigvals(A(rows)).tolist(), diagonal, (name, rows))
            if all(sum(x != 0.0 for x in r) <= 1 for r in rows + transpose(rows)):
                self.assertEqual(L.svdvals(A(rows)).tolist(), sorted((max(abs(x) for x in r) for r in rows), reverse=True),
                                 (name, rows))


class SpectraAtTheEdgesTest(unittest.TestCase):
    """Matrices whose spectra the filter decides at the edges: near-scalar and far-pair matrices
    (in the seeded families of RoundedSpectrumTest too), the top of the range, and the exact
    vectors of scattered matrices."""

    def assert_columns(self, rows, w, v, what):
        """Unit columns; each column of a finite eigenvalue with a residual within 1e-13 of the
        largest entry, reckoned on the matrix scaled by 2^-1000 (its products stay in range)."""
        n = len(rows)
        scaled = [[math.ldexp(x, -1000) for x in r] for r in rows]
        big = largest(scaled)
        for j in range(n):
            self.assertLessEqual(abs(math.fsum(v[i][j] ** 2 for i in range(n)) - 1.0), 1e-14, (what, j, v))
            if math.isfinite(w[j]):
                wj = [math.ldexp(x, -1000) for x in w]
                self.assertLessEqual(eigen_residual(scaled, wj, v, j), 1e-13 * big, (what, j, v))
        if rows == transpose(rows):
            self.assertLessEqual(orthonormality(v), 8 * EPS, (what, v))

    def test_listed_matrices(self):
        M = exact.TOP
        near_scalar = [[1.111309140411334, -1.3117036159352106e-07, 2.8367215206828673e-112],
                       [-1.3117036159352106e-07, 1.111309140411334, -6.240735352325417e-18],
                       [2.8367215206828673e-112, -6.240735352325417e-18, 1.111309140411334]]
        overflowing = [[1.2651168576980802e+308, -1.631454534830888e+307, -8.043506841316302e+307],
                       [-1.631454534830888e+307, 1.2603260299234488e+308, -2.1566970555875183e+307],
                       [-8.043506841316302e+307, -2.1566970555875183e+307, 1.5137022725317395e+308]]
        # a close pair about a diagonal entry, settled about it, where its polynomial's curvature
        # decides the signs at the results' midpoints (0.9999999997387639 where it was left out)
        close_pair = [[1.0015646749834983, 2.339927726295772e-05], [-0.10462749600452322, 0.9984353250265016]]
        # eigenvalues: each the exact one rounded (an infinity beyond the range), never a refusal
        for rows in (near_scalar, overflowing, close_pair, [[1e308, 1e-300], [1e-300, 1e308]], [[M, M, M], [-M, -M, -M], [M, 0.0, 1.0]],
                     [[1.2809371348777482e-90, 1.4300105130078362e+88, 0.0],
                      [-1.4547360868406144e+273, 0.0, -5.235034832938752e-181],
                      [2.306094224591663e-196, -3.0020405920405517e-20, 2.0803335501321307e+68]]):
            kind, spectrum = exact.eigen_spectrum(rows)
            want = ([exact.to_float(x) for x in spectrum] if kind == "real" else
                    sorted([exact.to_float(x) for x in exact.complex_parts(rows)[1:]] * 2 + [exact.to_float(exact.complex_parts(rows)[0])],
                           reverse=True))
            self.assertEqual(L.eigvals(A(rows)).tolist(), want, rows)
        self.assertEqual(L.eigvals(A([[1e308, 1e-300], [1e-300, 1e308]])).tolist(), [1e308, 1e308])
        # pairs about a diagonal entry: within τ (2^-41 here) answered at the entry, above it refused
        for rows, want in (([[1.0, 1e-20], [-1e-20, 1.0]], [1.0, 1.0]), ([[1.0, 1e-10], [-1e-10, 1.0]], None),
                           ([[2.0, 1e-13, 1e-40], [-1e-13, 2.0, 1e-40], [1e-40, 1e-40, 2.0]], [2.0, 2.0, 2.0]),
                           ([[2.0, 1e-3, 1e-40], [-1e-3, 2.0, 1e-40], [1e-40, 1e-40, 2.0]], None)):
            if want is None:
                self.assertRaises(ValueError, L.eigvals, A(rows))
            else:
                self.assertEqual(L.eigvals(A(rows)).tolist(), want, rows)
        self.assertEqual(L.eigvals(A([[M, M, M], [-M, -M, -M], [M, 0.0, 1.0]])).tolist(), [M, 0.0, -M])
        for f in (L.eig, L.eigh):
            for rows in (near_scalar, overflowing):
                w, v = (x.tolist() for x in f(A(rows)))
                self.assert_columns(rows, w, v, (f.__name__, rows))
        # singular values
        for rows, want in (([[1e308, 1.0], [0.0, -1e308]], [1e308, 1e308]),
                           ([[2.0 ** 1023, 1.0], [0.0, -2.0 ** 1023]], [2.0 ** 1023, 2.0 ** 1023]),
                           ([[-3.5362423850801637e+307, -4.3366287265851724e+307, 0.0],
                             [3.5362423850801637e+307, 4.3366287265851724e+307, -0.0],
                             [4.4552244044784323e+307, 1.9841163110641269e+307, 1.0]],
                            [9.096663843817922e+307, 1.912894868838595e+307, 0.0])):
            self.assertEqual(L.svdvals(A(rows)).tolist(), want, rows)
        for rows in ([[1.2611899249597756, 1.0001984405303195, 0.0], [0.0, 1.2622631969126987, 0.0],
                      [-7.82715184098097e+81, -8.623759353525197e+79, 1.262263196912699]],
                     [[-0.2311968391371329, -7.205967647376583e-287, -8.485661105950152e-288],  # about c·I
                      [6.889360026098502e-287, -0.2311968391371329, -1.716320456866595e-287],
                      [-4.06808960860747e-287, 1.468482496073951e-287, -0.2311968391371329]],
                     [[3.0, 1e-16], [-2e-16, 3.0]], [[1.0, 0.0, 2.0 ** -52], [0.0, 1.0, 0.0], [0.0, 2.0 ** -52, 1.0]],
                     [[3.534760509994199e+307, 3.8113117765309736e+307, -1.7661991209137395e+308],
                      [-3.534760509994199e+307, -3.8113117765309736e+307, 1.7661991209137395e+308],
                      [-1.0466674987893475e+308, 1.5801738552671269e+308, 1.0]]):
            self.assertEqual(L.svdvals(A(rows)).tolist(), [exact.to_float(x) for x in exact.singular_values(rows)], rows)

    def test_clusters_far_from_zero(self):
        # a cluster or a pair about c far from zero beside entries far apart in scale (the slowest
        # matrices a search for slow calls found): told about the diagonal's mean, the same values
        # as the exact step gives, each the exact one rounded, a pair at its real part
        for rows in ([[8.988465674313623e+307, 0.5000000000001172, -2.225078094209737e-308],
                      [-1.2378257674866958e+308, 8.98846567431158e+307, 9.213213255685336e+307],
                      [-2.2250738585072014e-308, -0.4999999999927236, 8.98846567431158e+307]],
                     [[1e+300, 1.9998779296875, -4.0000434131740216e-160], [1e-160, 9.999999999990864e+299, -1.9998779296875],
                      [5.4210108624275225e+280, -5e-324, 1e+300]],
                     [[1e+300, -9.124672383287407e+192, -9.124672383287407e+192],
                      [9.999999999951274e+299, 1e+300, -9.999999999951274e+299],
                      [5e-324, 9.124672383287407e+192, 1.0000001621620252e+300]],
                     [[-8.98846567431158e+307, -1.1781361728756093e+153, -6.7034947911453115e+153],
                      [6.703903964971299e+153, 3.2379e-319, 1.0000000012470957e+300],
                      [3.9999999999999716, -1.598335257761788e+147, -0.4999999701976776]],
                     [[3.0, 1e-200, 0.5], [-1e-200, 3.0, 1e-30], [1e-30, 0.0, 3.0 + 2.0 ** -51]]):
            kind, spectrum = exact.eigen_spectrum(rows)
            if kind == "real":
                want = [exact.to_float(x) for x in spectrum]
            else:
                real, part = exact.complex_parts(rows)
                want = sorted([exact.to_float(part)] * 2 + [exact.to_float(real)], reverse=True)
            self.assertEqual(L.eigvals(A(rows)).tolist(), want, rows)
            for f in (L.eig, L.eigh):
                self.assertEqual(f(A(rows))[0].tolist(), want, (f.__name__, rows))

    def test_beside_the_overflow_boundary(self):
        # DBL_MAX + 2^970, the midpoint between DBL_MAX and 2^1024, rounds to an infinity (ties to
        # even), anything below it to DBL_MAX; DBL_MAX − 2^970, a tie between DBL_MAX and its even
        # neighbour below, to that neighbour. M ± t are the eigenvalues of [[M, t], [t, M]]; a
        # coupling of 1 to a third row moves both up by about 1/M
        M, T = exact.TOP, 2.0 ** 970
        below_M = math.nextafter(M, 0.0)
        inf = math.inf
        for rows, values, singular in (
                ([[M, T], [T, M]], [inf, below_M], [inf, below_M]),
                ([[M, math.nextafter(T, 0.0)], [math.nextafter(T, 0.0), M]], [M, M], [M, M]),
                ([[M, math.nextafter(T, inf)], [math.nextafter(T, inf), M]], [inf, below_M], [inf, below_M]),
                ([[M, 2.0 * T], [T / 2.0, M]], [inf, below_M], [inf, below_M]),
                ([[M, T, 0.0], [T, M, 1.0], [0.0, 1.0, 1.0]], [inf, M, 1.0], [inf, M, 1.0]),
                # σ = √(M² + b²), M + b²/2M to far below an ulp: b = 2^997 below the midpoint, 1.5·2^997 beyond
                ([[M, 2.0 ** 997], [0.0, 0.0]], [M, 0.0], [M, 0.0]),
                ([[M, 1.5 * 2.0 ** 997], [0.0, 0.0]], [M, 0.0], [inf, 0.0])):
            self.assertEqual([exact.to_float(x) for x in exact.eigen_spectrum(rows)[1]], values, rows)
            self.assertEqual([exact.to_float(x) for x in exact.singular_values(rows)], singular, rows)
            self.assertEqual(L.eigvals(A(rows)).tolist(), values, rows)
            self.assertEqual(L.svdvals(A(rows)).tolist(), singular, rows)
            for f in (L.eig, L.eigh):
                w, v = (x.tolist() for x in f(A(rows)))
                self.assertEqual(w, values, (f.__name__, rows))
                self.assert_columns(rows, w, v, (f.__name__, rows))
            if len(rows) == 2:
                u, sm, vt = (x.tolist() for x in L.svd(A(rows)))
                self.assertEqual([sm[0][0], sm[1][1]], singular, rows)
                self.assertLessEqual(max(orthonormality(u), orthonormality(transpose(vt))), 4 * EPS, (rows, u, vt))
        # a largest root within half an ulp of DBL_MAX that eig's steps first put at 2^1024: DBL_MAX
        # (it was an infinity, tested against DBL_MAX − 2^970 as the infinity's midpoint)
        for rows in ([[1.7976918594303908e+308, -1.5841339688222703e+292], [-1.58413396882227e+292, M]],
                     [[1.7976929136088887e+308, 1.7976931348623153e+308], [5.118476132189001e+285, 1.7976931348623153e+308]],
                     [[1.7976924699905513e+308, -8.494963195625701e+266], [-M, M]],
                     [[1.7976931348623155e+308, 7.589930563220251e+307], [6.178423225078655e+285, 1.7976929396032154e+308]]):
            want = [exact.to_float(x) for x in exact.eigen_spectrum(rows)[1]]
            self.assertEqual(want[0], M, rows)
            self.assertEqual(L.eigvals(A(rows)).tolist(), want, rows)
            for f in (L.eig, L.eigh):
                w, v = (x.tolist() for x in f(A(rows)))
                self.assertEqual(w, want, (f.__name__, rows))
                self.assert_columns(rows, w, v, (f.__name__, rows))

    def test_root_near_zero_settled_about_a_far_centre(self):
        # settled about a diagonal entry, c = -8.4e306 here, a root of about 1e-212 of it rounds
        # on a grid far finer than the one about c can hold: it was given as 0.0 at every scale
        rows = [[-8.430568582491057e+306, 0.0, 2.0051146201877625e+109],
                [-8.430568582624842e+306, -6.486481005987839e+292, -1.3122721503476264e+307],
                [1.6622789565929954e+306, -6.486481005987839e+292, -1.3122721503476264e+307]]
        for k in (0, -500, -1000):
            scaled = [[math.ldexp(x, k) for x in r] for r in rows]
            want = [exact.to_float(x) for x in exact.eigen_spectrum(scaled)[1]]
            self.assertNotEqual(want[0], 0.0)
            self.assertEqual(L.eigvals(A(scaled)).tolist(), want, k)
            for f in (L.eig, L.eigh):
                w, v = (x.tolist() for x in f(A(scaled)))
                self.assertEqual(w, want, (f.__name__, k))
                if k == 0:
                    self.assert_columns(scaled, w, v, (f.__name__, k))

    def test_largest_values_beside_dbl_max(self):
        # largest eigenvalues and singular values within a few ulps of DBL_MAX, most within half
        # an ulp: each the exact one rounded, DBL_MAX there and never an infinity
        for n in (2, 3):
            rng = random.Random(f"beside-max-{n}")
            for _ in range(60):
                rows = exact.top_family("beside-max", rng, n)
                a = A(rows)
                self.assertEqual(L.svdvals(a).tolist(), [exact.to_float(x) for x in exact.singular_values(rows)], rows)
                kind, spectrum = exact.eigen_spectrum(rows)
                if kind != "real":
                    continue
                want = [exact.to_float(x) for x in spectrum]
                self.assertEqual(L.eigvals(a).tolist(), want, rows)
                for f in (L.eig, L.eigh):
                    w, v = (x.tolist() for x in f(a))
                    self.assertEqual(w, want, (f.__name__, rows))
                    self.assert_columns(rows, w, v, (f.__name__, rows))

    def test_top_of_the_range(self):
        # values the exact ones rounded, an infinity only where that is beyond the range; the
        # columns of the finite ones hold beside an overflowing one
        for name in exact.TOP_FAMILIES:
            for n in (3, 2):
                rng = random.Random(f"top-{name}-{n}")
                for _ in range(10):
                    rows = exact.top_family(name, rng, n)
                    a = A(rows)
                    self.assertEqual(L.svdvals(a).tolist(), [exact.to_float(x) for x in exact.singular_values(rows)], rows)
                    kind, spectrum = exact.eigen_spectrum(rows)
                    if kind != "real":
                        continue
                    w = L.eigvals(a).tolist()
                    self.assertEqual(w, [exact.to_float(x) for x in spectrum], rows)
                    for f in (L.eig, L.eigh):
                        wf, v = (x.tolist() for x in f(a))
                        self.assertEqual(wf, w, rows)
                        self.assert_columns(rows, wf, v, (f.__name__, rows))

    def test_exact_axes_and_zeros(self):
        # where the formulas give exact vectors (diagonal, anti-diagonal, permutation and
        # triangular matrices with zeros, at every scale) they are given, U·S·Vt is A exactly, and
        # an exact zero of a vector is +0.0
        self.assertEqual([x.tolist() for x in L.eig(A([[2.0, 0.0], [0.0, 3.0]]))], [[3.0, 2.0], [[0.0, -1.0], [1.0, 0.0]]])
        self.assertEqual([x.tolist() for x in L.svd(A([[3.0, 0.0], [0.0, 4.0]]))],
                         [[[0.0, 1.0], [1.0, 0.0]], [[4.0, 0.0], [0.0, 3.0]], [[0.0, 1.0], [1.0, 0.0]]])
        self.assertEqual([x.tolist() for x in L.svd(A([[0.0, 1.0], [1.0, 0.0]]))],
                         [[[0.0, 1.0], [1.0, 0.0]], [[1.0, 0.0], [0.0, 1.0]], [[1.0, 0.0], [0.0, 1.0]]])
        # entries that a unit scale takes to zero are not zeros: U and V stay orthonormal there
        for rows in ([[-7.375536873260201e+172, 4.127141500659744e-172], [4.127141500659744e-172, 3.5447752780980517e+59]],
                     [[1.9100526659795842e+121, 0.0], [3.296493e-317, -1.9024938662131107e+150]],
                     [[4.082278961041994e+181, -2.2770520255476817e-144], [0.0, -1.1640116246761771e+21]]):
            u, sm, vt = (x.tolist() for x in L.svd(A(rows)))
            self.assertLessEqual(max(orthonormality(u), orthonormality(transpose(vt))), 4 * EPS, (rows, u, vt))
        positive_zeros = lambda m: all(x != 0.0 or math.copysign(1.0, x) > 0 for r in m for x in r)
        rng = random.Random("axes")
        for n in (3, 2):
            for _ in range(60):
                rows = exact.wide_family("scattered", rng, n)
                a = A(rows)
                for f in (L.eig, L.eigh):
                    try:
                        w, v = (x.tolist() for x in f(a))
                    except ValueError:
                        continue
                    self.assertTrue(positive_zeros(v), (rows, v))
                    if rows == transpose(rows) and all(rows[i][j] == 0.0 for i in range(n) for j in range(n) if i != j):
                        self.assertTrue(all(abs(x) in (0.0, 1.0) for r in v for x in r), (rows, v))
                if n == 2:
                    u, sm, vt = (x.tolist() for x in L.svd(a))
                    self.assertTrue(positive_zeros(u) and positive_zeros(vt), (rows, u, vt))
                    if all(sum(x != 0.0 for x in r) <= 1 for r in rows + transpose(rows)):
                        back = [[sum(Fraction(u[i][k]) * Fraction(sm[k][k]) * Fraction(vt[k][j]) for k in range(2)) for j in range(2)]
                                for i in range(2)]
                        self.assertEqual(back, [[Fraction(x) for x in r] for r in rows], rows)


def orthonormality(v):
    """max |VᵀV − I|, each product summed exactly."""
    n = len(v)
    return max(abs(math.fsum(v[k][i] * v[k][j] for k in range(n)) - (i == j)) for i in range(n) for j in range(n))


def exact_rank(rows, value):
    """The rank of A − value·I, exactly (value a Fraction)."""
    m = [[Fraction(x) - (value if i == j else 0) for j, x in enumerate(r)] for i, r in enumerate(rows)]
    rank = 0
    for col in range(len(m)):
        pivot = next((i for i in range(rank, len(m)) if m[i][col] != 0), None)
        if pivot is None:
            continue
        m[rank], m[pivot] = m[pivot], m[rank]
        for i in range(rank + 1, len(m)):
            f = m[i][col] / m[rank][col]
            m[i] = [x - f * y for x, y in zip(m[i], m[rank])]
        rank += 1
    return rank


def determinant(m):
    """The determinant of a 1x1, 2x2 or 3x3 matrix of floats, exactly, rounded once."""
    f = [[Fraction(x) for x in r] for r in m]
    if len(f) == 1:
        return float(f[0][0])
    if len(f) == 2:
        return float(f[0][0] * f[1][1] - f[0][1] * f[1][0])
    return float(det3_exact(m))


@functools.cache
def spectrum_cases():
    """(family, rows, exact spectrum, exact singular values) for a dozen seeded matrices of each
    family of tests/spectra_reference.py and each size, built once for the classes that share them."""
    cases = []
    for n in (3, 2):
        for name in exact.FAMILIES + exact.WIDE_FAMILIES:
            rng = random.Random(f"test-{name}-{n}")
            for _ in range(12):
                rows = exact.any_family(name, rng, n)
                cases.append((name, rows, exact.eigen_spectrum(rows), exact.singular_values(rows)))
    return cases


def det3_exact(a):
    f = [[Fraction(x) for x in r] for r in a]
    return (f[0][0] * (f[1][1] * f[2][2] - f[1][2] * f[2][1]) - f[0][1] * (f[1][0] * f[2][2] - f[1][2] * f[2][0])
            + f[0][2] * (f[1][0] * f[2][1] - f[1][1] * f[2][0]))


if __name__ == "__main__":
    unittest.main()
