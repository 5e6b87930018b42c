"""Files and buffers: NPY, NPZ and text files against plain file I/O of the same bytes,
and arrays from byte strings."""
import os
import tempfile

import tavelkin as tk
from bench import in_turns

DIR = tempfile.mkdtemp(prefix="tavelkin-bench-")
N = 10_000_000


def path(name):
    return os.path.join(DIR, name)


def big():
    return tk.arange(0.0, float(N))


def plain_write(nbytes):
    data = os.urandom(1) * nbytes

    def run():
        with open(path("plain.bin"), "wb") as f:
            f.write(data)
    return run


def plain_read(nbytes):
    plain_write(nbytes)()
    def run():
        with open(path("plain.bin"), "rb") as f:
            f.read()
    return run


def save_npy():
    a = big()
    return lambda: tk.save_npy(path("a.npy"), a)


def load_npy():
    tk.save_npy(path("b.npy"), big())
    return lambda: tk.load_npy(path("b.npy"))


def savez():
    arrays = [tk.arange(0.0, 1_000_000.0) for _ in range(10)]
    names = [f"a{i}" for i in range(10)]
    return lambda: tk.savez_npz(path("a.npz"), arrays, names)


def loadz():
    savez()()
    return lambda: tk.load_npz(path("a.npz"))


MANY = 160_000


def savez_many():
    arrays = [tk.ndarray([float(i)]) for i in range(MANY)]
    names = [f"a{i}" for i in range(MANY)]
    return lambda: tk.savez_npz(path("many.npz"), arrays, names)


def loadz_many():
    # The load against the save of the same archive, timed in turns in this run.
    save = savez_many()
    load = lambda: tk.load_npz(path("many.npz"))
    saved, loaded = in_turns([save, load], rounds=3)
    print(f"# load_npz of {MANY} one-element members takes {loaded / saved:.2f} x their save ({saved * 1e3:.0f} ms)")
    return load


def load_text():
    with open(path("t.txt"), "w") as f:
        for i in range(100_000):
            f.write(" ".join(f"{(i * 10 + j) * 0.37:.17g}" for j in range(10)) + "\n")
    size = os.path.getsize(path("t.txt"))
    print(f"# load_text reads {size / 1e6:.1f} MB")
    return lambda: tk.load_text(path("t.txt"))


def load_saved_text(shape):
    """load_text of a file that save_text wrote (shortest exponent forms), with its MB/s."""
    def setup():
        name = path("saved-%s.txt" % "x".join(map(str, shape)))
        tk.save_text(name, tk.reshape(tk.random.Generator(11).random(TEXT_VALUES), shape))
        run = lambda: tk.load_text(name)
        run.nbytes = os.path.getsize(name)
        return run
    return setup


# As many values as a 172 MB file holds.
TEXT_VALUES = 8_000_000


def bytes_of(n):
    data = bytes(8 * n)
    return data


CASES = [
    ("plain write 80 MB", N, None, lambda: plain_write(8 * N)),
    ("save_npy 10M", N, None, save_npy),
    ("plain read 80 MB", N, None, lambda: plain_read(8 * N)),
    ("load_npy 10M", N, None, load_npy),
    ("savez_npz 10 x 1M", N, None, savez),
    ("load_npz 10 x 1M", N, None, loadz),
    ("savez_npz 160k x 1", MANY, None, savez_many),
    ("load_npz 160k x 1", MANY, None, loadz_many),
    ("load_text 1M numbers", 1_000_000, None, load_text),
    ("load_text 800k rows of 10 (save_text)", TEXT_VALUES, None, load_saved_text((TEXT_VALUES // 10, 10))),
    ("load_text one line of 8M (save_text)", TEXT_VALUES, None, load_saved_text((TEXT_VALUES,))),
    ("bytes_to_floats 80 MB", N, "parallel_copy", lambda: (lambda d=bytes_of(N): tk.bytes_to_floats(d))),
    ("from_buffer_typed <f8 80 MB", N, "parallel_copy", lambda: (lambda d=bytes_of(N): tk.from_buffer_typed(d, "<f8", (N,)))),
    ("from_buffer_typed <i4 40 MB", N, "parallel_copy", lambda: (lambda d=bytes(4 * N): tk.from_buffer_typed(d, "<i4", (N,)))),
]
