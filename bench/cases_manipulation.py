"""Shape manipulation: joining, reordering, repetition and transposing copies."""
import tavelkin as tk

N = 10_000_000
HALF = N // 2


def big(n):
    return tk.arange(0, n)


def square(side):
    return tk.reshape(tk.arange(0, side * side), (side, side))


CASES = [
    ("concatenate([5M, 5M], 0)", N, "parallel_copy", lambda: (lambda a=big(HALF): tk.concatenate([a, a], 0))),
    ("concatenate(2 x (2500, 2000), 0)", N, "parallel_copy",
     lambda: (lambda a=tk.reshape(big(HALF), (2500, 2000)): tk.concatenate([a, a], 0))),
    ("concatenate(2 x (2500, 2000), 1)", N, "parallel_copy",
     lambda: (lambda a=tk.reshape(big(HALF), (2500, 2000)): tk.concatenate([a, a], 1))),
    ("flip(10M)", N, "parallel_copy", lambda: (lambda a=big(N): tk.flip(a))),
    ("flip((2500, 4000), 1)", N, "parallel_copy", lambda: (lambda a=tk.reshape(big(N), (2500, 4000)): tk.flip(a, 1))),
    ("roll(10M, 12345)", N, "parallel_copy", lambda: (lambda a=big(N): tk.roll(a, 12345, 0))),
    ("roll((2500, 4000), 7, 1)", N, "parallel_copy",
     lambda: (lambda a=tk.reshape(big(N), (2500, 4000)): tk.roll(a, 7, 1))),
    ("tile(1M, [10])", N, "parallel_copy", lambda: (lambda a=big(N // 10): tk.tile(a, [10]))),
    ("tile((1000, 1000), [2, 5])", N, "parallel_copy", lambda: (lambda a=square(1000): tk.tile(a, [2, 5]))),
    ("transpose(4000x4000)", 16_000_000, "parallel_copy", lambda: (lambda a=square(4000): tk.transpose(a))),
    ("flatten(transpose(4000x4000))", 16_000_000, "parallel_copy",
     lambda: (lambda a=tk.transpose(square(4000)): tk.flatten(a))),
    ("rot90(4000x4000, 1)", 16_000_000, "parallel_copy", lambda: (lambda a=square(4000): tk.rot90(a, 1))),
    ("resize_rs(1000 -> 10M)", N, "parallel_copy", lambda: (lambda a=big(1000): tk.resize_rs(a, [N]))),
    ("split_rs(10M, 10)", N, "parallel_copy", lambda: (lambda a=big(N): tk.split_rs(a, 10))),
]
