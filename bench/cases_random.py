"""Random samples: parallel chunked fills against a parallel fill of the same bytes, and
the sequential samplers (one engine on the calling thread) for comparison: integers over
[0, 2^53) draws one value per element like random(), so random() / integers() is the
speed-up of the parallel fill over a sequential one with the same engine. Permutations
exchange elements at random places, against a one-thread gather of as many random places."""
import tavelkin as tk

R = tk.random
N = 10_000_000
M = 1_000_000
g = R.Generator(1)
rs = R.RandomState(1)
pop = tk.arange(0, M)
S, L = 2_000_000, 10_000_000
shuffled = {n: tk.arange(0, n) for n in (S, L)}

CASES = [
    ("random.rand", N, "parallel_fill", lambda: (lambda: R.rand(N))),
    ("random.randn", N, "parallel_fill", lambda: (lambda: R.randn(N))),
    ("Generator.random", N, "parallel_fill", lambda: (lambda: g.random(N))),
    ("Generator.standard_normal", N, "parallel_fill", lambda: (lambda: g.standard_normal(N))),
    ("Generator.integers(0, 2**53) sequential", N, None, lambda: (lambda: g.integers(0, 2**53, size=N))),
    ("Generator.laplace sequential", N, None, lambda: (lambda: g.laplace(size=N))),
    ("Generator.gamma(0.5)", N, "parallel_fill", lambda: (lambda: g.gamma(0.5, size=N))),
    ("Generator.beta(2, 3)", N, "parallel_fill", lambda: (lambda: g.beta(2.0, 3.0, size=N))),
    ("Generator.integers(0, 1000)", M, None, lambda: (lambda: g.integers(0, 1000, size=M))),
    ("Generator.choice", M, None, lambda: (lambda: g.choice(pop, size=M))),
    ("Generator.choice no replace", M, None, lambda: (lambda: g.choice(pop, size=M, replace=False))),
    ("Generator.permutation", M, None, lambda: (lambda: g.permutation(M))),
    ("Generator.shuffle", S, "sequential_gather", lambda: (lambda: g.shuffle(shuffled[S]))),
    ("Generator.shuffle", L, "sequential_gather", lambda: (lambda: g.shuffle(shuffled[L]))),
    ("Generator.permutation of an array", L, "sequential_gather", lambda: (lambda: g.permutation(shuffled[L]))),
    ("Generator.choice no replace of 10M", L, "sequential_gather", lambda: (lambda: g.choice(shuffled[L], 1000, False))),
    ("RandomState.randint sequential", L, None, lambda: (lambda: rs.randint(0, 1000, size=L))),
    ("random.rand() single value", 1, None, lambda: (lambda: R.rand())),
    ("Generator.random() single value", 1, None, lambda: (lambda: g.random())),
]
