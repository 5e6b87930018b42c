"""Ctrl-C during long calls: a child interpreter gets SIGINT while a matrix product or
power, a fill, a sort, a save or a load runs, and must raise KeyboardInterrupt promptly,
with its inputs unchanged, a save's old target intact and no stray file left behind."""
import os
import signal
import subprocess
import sys
import math
import tempfile
import struct
import threading
import time
import unittest
import zipfile

from support import SANITIZED

# The child: runs `setup` once, then the call once for each line it reads, each time after
# `fresh` (what the call changes or uses up, made anew; `whole` is true for a run that no
# signal interrupts). It says "ready" before the call, then "finished" and the call's length,
# or, on KeyboardInterrupt, the moment it caught it and the result of `after` (a check of
# the inputs). A signal that comes after the call's end is waited for.
CHILD = r"""
import signal, sys, time
import tavelkin as tk
signal.signal(signal.SIGINT, signal.default_int_handler)  # also where the runner ignores it
setup, fresh, call, after = sys.argv[1:5]
exec(setup)
for command in sys.stdin:
    whole = command.strip() == "whole"
    exec(fresh)
    print("ready", flush=True)
    length = None
    started = time.monotonic()
    try:
        exec(call)
        length = time.monotonic() - started
        if not whole:
            time.sleep(60)
    except KeyboardInterrupt:
        caught = time.monotonic()
    if length is None:
        print("interrupted", caught, flush=True)
        print("after", eval(after), flush=True)
    else:
        print("finished", length, flush=True)
"""

# Every array of the child's setup, summed after it and compared after an interrupted call:
# the inputs are unchanged.
KEEP = "; kept = {k: tk.sum(v).tolist() for k, v in list(globals().items()) if type(v) is tk.ndarray}"
SAME = "all(tk.sum(globals()[k]).tolist() == s for k, s in kept.items())"

# Calls are interrupted at these parts of their own length, measured whole in the same child
# just before (and so at the same load). A call that answers between its pieces does so in
# a few checks' time; one that answered only where a long piece ends (a row on a worker) or
# at its end would take about what was left of the call. Each answer must come within
# ANSWER_PART of that rest.
POINTS = (0.15, 0.4)
ANSWER_PART = 0.5
# Below this no answer is told late (the signal's way to the child, the scheduler's turns
# and the unwinding take up to a few tenths of a second on a busy machine, however short the
# call): a point whose bound would be lower is not tried, and a call too short for any point
# is not interrupted.
ANSWER_FLOOR = 0.2
# A row's input grows with `k` (1 at first, a variable of the child's): a call too short for
# its last point's bound on this machine (a quiet one: calls are shorter there) is run again
# with k made large enough for that bound and a third more, up to the row's `grow` (what its
# memory allows). A busy machine's longer calls keep k at 1.
GROW_MARGIN = 1.3
# An answer late once is tried again with the length measured anew (other work on the
# machine comes and goes between two runs); a stretch without checks is late every time. A
# call that ends before its signal (a quieter moment than the one measured, or a save whose
# disk was idle) gives no answer and takes no try.
TRIES = 3

NPY_HEADER_100M = (
    b"\x93NUMPY\x01\x00v\x00"
    + b"{'descr': '<f8', 'fortran_order': False, 'shape': (100000000,), }".ljust(117, b" ")
    + b"\n"
)


class CallChild:
    """A child interpreter that runs a call as often as asked (see CHILD); a context manager
    that ends it, checking on a clean exit that it reported nothing."""

    def __init__(self, test, setup, call, after="True", fresh="pass"):
        self.test, self.args, self.process = test, [setup, fresh, call, after], None

    def __enter__(self):
        return self

    def __exit__(self, kind, *_):
        self.close(check=kind is None)

    def errors(self):
        self.err.seek(0)
        return self.err.read()

    def run(self, signal_after=None):
        """Runs the call once, interrupted `signal_after` seconds in (None: never). Returns
        ("finished", its length) or ("interrupted", seconds from the signal to the
        KeyboardInterrupt)."""
        if self.process is None:
            self.err = tempfile.TemporaryFile("w+")
            self.process = subprocess.Popen([sys.executable, "-c", CHILD, *self.args], stdin=subprocess.PIPE,
                                            stdout=subprocess.PIPE, stderr=self.err, text=True)
        process = self.process
        watchdog = threading.Timer(300, process.kill)
        watchdog.start()
        try:
            try:
                process.stdin.write("whole\n" if signal_after is None else "signal\n")
                process.stdin.flush()
            except BrokenPipeError:
                pass  # ended: what it wrote says why
            self.test.assertEqual(process.stdout.readline().strip(), "ready", self.errors())
            sent = None
            if signal_after is not None:
                time.sleep(signal_after)
                sent = time.monotonic()
                process.send_signal(signal.SIGINT)
            word, _, value = process.stdout.readline().strip().partition(" ")
            if word == "finished":
                return word, float(value)
            self.test.assertEqual(word, "interrupted", self.errors())
            self.test.assertEqual(process.stdout.readline().strip(), "after True", "the inputs changed")
            return word, float(value) - sent
        finally:
            watchdog.cancel()

    def length(self):
        """The call's length, run whole now."""
        word, value = self.run()
        self.test.assertEqual(word, "finished")
        return value

    def close(self, check=True):
        process, self.process = self.process, None
        if process is None:
            return
        try:
            process.stdin.close()
        except BrokenPipeError:
            pass
        process.stdout.close()
        try:
            process.wait(timeout=60 if check else 0.1)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        errors = self.errors()
        self.err.close()
        if check:
            self.test.assertEqual(process.returncode, 0, errors)
            self.test.assertNotIn("Exception ignored", errors)


def row(setup, call, after=SAME, fresh="pass", points=POINTS, grow=1):
    return setup, call, after, fresh, points, grow


@unittest.skipIf(os.environ.get("TAVELKIN_CPU_LEVEL"), "interrupts do not depend on the kernels' level")
class InterruptTest(unittest.TestCase):
    def interrupt_throughout(self, setup, call, after=SAME, fresh="pass", points=POINTS, timed=True, grow=1):
        """Interrupts the call at `points` of its own length and returns the delays; each
        answer must come within ANSWER_PART of what was left of the call (when `timed`).
        `after` (by default: the setup's arrays are as they were) must hold after each.
        The input grows with k up to `grow` times where the call is too short (GROW_MARGIN)."""
        if after == SAME:
            setup += KEEP
        delays = []
        # the length that each point's bound needs
        needed = ANSWER_FLOOR / (ANSWER_PART * (1 - max(points)))
        k = 1
        while True:
            child = CallChild(self, f"k = {k}\n" + setup, call, after, fresh)
            try:
                child.length()  # the first run also takes the memory of later ones from the system
                length = child.length()
            except BaseException:
                child.close(check=False)
                raise
            if not timed or length >= needed or k >= grow:
                break
            child.close()
            k = min(grow, max(k + 1, math.ceil(k * GROW_MARGIN * needed / length)))
        with child:
            for point in points:
                late, answers, ends = None, 0, 0
                while answers < TRIES and ends < TRIES:
                    bound = ANSWER_PART * (1 - point) * length
                    if timed and bound < ANSWER_FLOOR:
                        break
                    word, value = child.run(point * length)
                    if word == "finished":  # a quieter moment than the one measured: no answer
                        late, length, ends = None, child.length(), ends + 1
                        continue
                    answers += 1
                    if not timed or value < bound:
                        late = None
                        delays.append(value)
                        break
                    late = f"answered {value:.2f} s after a signal {point * length:.2f} s into a call of {length:.2f} s"
                    length = max(length, child.length())
                if late:
                    self.fail(late)
        if not delays:
            self.skipTest(f"the call takes {length:.2f} s (k = {k}): too short to interrupt here")
        return delays

    def test_calls_answer_throughout(self):
        # Sizes that take about the second a row needs on a machine twice as busy as its two
        # CPUs, grown where calls are shorter (`grow`, a bound of the memory): a call many
        # times longer than its points need makes the row as many times longer, and the whole
        # file with it. Cheap passes over memory (solve, quotients, polynomial sums and
        # derivatives) take less even at a hundred million elements: they are interrupted
        # where they last longer (a busy machine), and the C++ tests count their checks.
        n, draws = 2_000_000, 8_000_000
        big = 8_000_000 if SANITIZED else 40_000_000
        more = 4  # grown at most to four times these sizes (and a row's own factor)
        two = f"x = tk.random.randn({n} * k); y = tk.random.randn({n} * k)"
        # prime lengths near 1, 2 and 3 times the first
        primes = [524_309, 1_048_627, 1_572_929] if SANITIZED else [4_194_319, 8_388_673, 12_582_967]
        # The engines' next draws: an interrupted call leaves its engine as it was, and so as
        # a fresh one of the same seed.
        nxt = "nxt = lambda e, f: f(e)(0, 2**40, size=4).tolist(); "
        ref = nxt + "ref = nxt(tk.random.RandomState(5), lambda e: e.randint); "
        gen_ref = nxt + "ref = nxt(tk.random.Generator(5), lambda e: e.integers); "
        gen, gen_after = "g = tk.random.Generator(5)", "nxt(g, lambda e: e.integers) == ref"
        # A shuffle that a signal reaches in its move (the short copy back) ends whole, and its
        # generator has given its one draw.
        moved = "h = tk.random.Generator(5); h.random(size=0); moved = nxt(h, lambda e: e.integers); "
        shuffled = (f"(lambda same, got: same and got == ref or not same and got == moved and "
                    f"bool(tk.all(tk.sort(x) == tk.arange(0, {draws} * k))))"
                    f"(bool(tk.all(x == tk.arange(0, {draws} * k))), nxt(g, lambda e: e.integers))")
        cases = [
            # A product on the pool, a sort of one long row, millions of small products on the
            # calling thread
            row("a = tk.ones((int(2000 * k ** (1 / 3)),) * 2)", "tk.linalg.matmul(a, a)", grow=27),
            row(f"x = tk.random.randn({6 * n} * k)", "tk.sort(x)", grow=2 * more),
            row("a = tk.array([[0.0, 1.0], [-1.0, 0.0]])", f"tk.linalg.matrix_power(a, 2**{20 if SANITIZED else 22} * k - 1)", grow=16 * more),
            # a long negative power settled by the exact adjugate's power: products of millions of
            # bits, each checked between its pieces
            row("a = tk.array([[0.75, 0.0, 0.0], [-0.125, 0.75, 0.0], [-0.125, 0.25, 0.5]])",
                "tk.linalg.matrix_power(a, -(10**6) * k)", grow=more),
            # A few long rows, each worked by one thread (a worker or the caller): the caller's
            # stop reaches the pieces of every row.
            row(f"x = tk.random.randn(2, {n} * k)", "tk.sort(x)", grow=8 * more),
            row(f"x = tk.random.randn(3, {n} * k)", "tk.argsort(x)", grow=6 * more),
            row(f"x = tk.random.randn(1, {4 * n} * k)", "x.sort()", grow=3 * more),
            row(f"x = tk.random.randn({2 * n} * k, 2)", "tk.sort(x, 0)", grow=4 * more),
            row(f"x = tk.random.randn(2, {4 * n} * k)", "x.cumsum(1)", grow=2 * more),
            row(f"x = tk.floor(tk.random.randn({4 * n} * k) * 1e6)", "tk.unique(x)", grow=4 * more),
            # Fourier transforms of a power of two and of a prime length (its convolution and
            # chirp tables)
            row(f"x = tk.random.randn({2**23 if SANITIZED else 2**25} * 2 ** (k - 1))", "tk.py_fft_ndarray(x)", grow=3 if SANITIZED else 2),
            row(f"x = tk.random.randn({primes}[k - 1])", "tk.py_rfft_ndarray(x)", grow=3),
            # Each place's value found by a selection split over the pool, each lane regrouped
            # in pieces; argpartition's scans of each lane in checked blocks.
            row(f"x = tk.random.randn(2, {n} * k)", f"tk.partition(x, list(range(1, {n} * k, {n // 20} * k)))", grow=4 * more),
            row(f"x = tk.random.randn(2, {2 * n} * k)", f"tk.argpartition(x, [{n // 2} * k, {n} * k, {3 * n // 2} * k])", grow=3 * more),
            row(two, "tk.isin(x, y)", grow=4 * more),
            row(two, "tk.lexsort([x, y])", grow=4 * more),
            row(f"x = tk.random.randn({2 * n} * k); y = tk.random.randn({2 * n} * k)", "tk.setxor1d(x, y)", grow=2 * more),
            row(f"x = tk.floor(tk.random.randn({n} * k) * 1e6)", "tk.unique_full(x, True, True, True)", grow=4 * more),
            row(f"x = tk.floor(tk.random.randn({n // 16} * k, 2) * 1e3)", "tk.unique_axis(x, 0)", grow=8 * more),
            # Draws in order from the call's own engine; the generator's state is not an input.
            row("g = tk.random.Generator(3)", f"g.poisson(30.0, {n // 2} * k)", grow=4 * more),
            row("g = tk.random.Generator(3)", f"g.permutation({draws} * k)", grow=3 * more),
            # Draws in parallel pieces (a tenth of a second or less on many threads)
            row("pass", f"tk.random.gamma(0.5, 1.0, {2 * n} * k)", grow=8 * more),
            row("g = tk.random.Generator(5)", f"g.beta(0.5, 0.5, {2 * n} * k)", grow=8 * more),
            # Python objects made or read on the calling thread, a check every so many
            row(f"x = tk.random.randn(4, {n // 8} * k)", "x.tolist()", grow=2 * more),
            row(f"x = tk.random.randn({n // 4} * k)", "tk.nonzero(x)", grow=4 * more),
            # Lists whose items convert through their type's own float conversion (C code,
            # where only the reader's checks answer): plain floats read too fast now to be
            # interrupted at a size that fits.
            row(f"from decimal import Decimal; l = [Decimal('0.5')] * ({n} * k)", "tk.array(l)", grow=2 * more),
            row(f"from decimal import Decimal; l = [[Decimal(1)] * 1000] * ({n // 1000} * k)", "tk.array(l)",
                grow=2 * more),
            row(f"from decimal import Decimal; l = [[1j] + [Decimal('0.5')] * 99] * ({n // 100} * k)", "tk.ndarray(l)",
                grow=2 * more),
            row(f"I = type('I', (int,), {{}}); l = [(I(1), 2.5, True)] * ({n} * k)", "tk.build_array(l)",
                grow=2 * more),
            row(f"l = [7] * ({6 * n} * k)", "tk.isum(l)", grow=3 * more),
            row(f"l = (1j, 2.5) * {2 * n}", "tk.iscomplex_cpx(l)"),
            # Work that runs in order on the calling thread, or in pieces that run whole: each
            # answers between two blocks of its own, wherever the signal falls. A text ends with
            # such work (its layout and its copy into the string): signalled late too.
            # counts into a table too large to give each piece of the pool its own
            row(f"x = tk.floor(tk.abs(tk.random.randn({6 * n} * k)) * 1e7)", "tk.bincount(x)", grow=2 * more),
            # one block of 2048 outputs, each the sum of a million terms
            row(f"x = tk.random.randn({n // 4} * k + 2047); v = tk.random.randn({n // 4} * k)", "tk.convolve(x, v, 'valid')", grow=4 * more),
            # element pairs read across the rows of a transposed layout
            row(f"s = int({n // 1332} * k ** 0.5); x = tk.ones((s, s)).T; y = tk.ones((s, s))", "tk.allclose(x, y, 1e-5, 1e-8)", grow=3 * more),
            # systems over tens of millions of columns or rows, complex quotients
            row(f"a = tk.array([[2.0, 1.0], [1.0, 3.0]]); x = tk.random.randn(2, {big // 2} * k)", "tk.linalg.solve(a, x)"),
            row(f"x = tk.random.randn({n} * k, 3)", "tk.linalg.pinv(x)", grow=30),
            row(f"x = tk.random.randn({big // 2} * k) + tk.ndarray(1j)", "x / (x * 2.0)"),
            row(f"x = tk.random.randn({n // 2} * k)", "repr(x)", points=(0.15, 0.4, 0.7), grow=4 * more),
            # rows laid out in groups on the pool, then joined
            row(f"x = tk.random.randn({n // 2000} * k, 1000)", "repr(x)", points=(0.15, 0.4, 0.7), grow=4 * more),
            # The collector runs when the interpreter is asked for signals: once the call was
            # told to stop, it must not be asked again (a collection over the pending
            # KeyboardInterrupt would report it as unraisable and drop it).
            row(f"import gc; x = tk.random.randn(2, {n} * k); gc.set_threshold(1)", "tk.sort(x)", points=(0.1, 0.2, 0.3, 0.4), grow=8 * more),
            # Products of long polynomials, sums over many coefficients at one point and at a
            # few, fits whose normal equations sum over many points or are large themselves;
            # sums, differences, derivatives and integrals of many coefficients.
            row(f"s = int({n // 70} * k ** 0.5); x = tk.random.randn(s); y = tk.random.randn(s)", "tk.polymul(x, y)", grow=8 * more),
            row(f"x = tk.random.randn({n // 2} * k); y = tk.random.randn(3000)", "tk.polymul(x, y)", grow=8 * more),
            row(f"x = tk.random.randn(3000); y = tk.random.randn({n // 2} * k)", "tk.polymul(x, y)", grow=8 * more),
            row(f"x = tk.random.randn({big // 16} * k); y = tk.ones(1) * 0.999", "tk.polyval_rs(x, y)", grow=8 * more),
            row(f"x = tk.random.randn({n // 4} * k); y = tk.random.randn(16)", "tk.polyval_rs(x, y)", grow=4 * more),
            row(f"x = tk.random.randn({n // 16} * k); y = tk.sin(x)", "tk.polyfit_rs(x, y, 60)", grow=4 * more),
            row(f"x = tk.random.randn({2 * n} * k) * 1e6; y = tk.sin(x)", "tk.polyfit_rs(x, y, 5)", grow=2 * more),
            row("d = int(630 * k ** (1 / 3)); x = tk.random.randn(d); y = tk.sin(x)", "tk.polyfit_rs(x, y, d)", grow=16 * more),
            row(f"x = tk.random.randn({big} * k); y = tk.random.randn({big} * k - 1)", "tk.polyadd(x, y)"),
            row(f"x = tk.random.randn({big} * k); y = tk.random.randn({big} * k - 1)", "tk.polysub(y, x)"),
            row(f"x = tk.random.randn({big} * k)", "tk.polyder_rs(x, 3)"),
            row(f"x = tk.random.randn({big} * k)", "tk.polyint_rs(x, 3, 1.0)"),
            # every step of the roots' iteration works on a matrix of the degree's square
            row(f"c = tk.ones(int({60 if SANITIZED else 120} * k ** (1 / 3)))", "tk.polyroots_rs(c)", grow=8 * more),
            # Draws in order on the calling thread (samplers, permutations, choices): each
            # answers between two blocks of its draws, and leaves the shared engine it draws
            # from (the module's, a RandomState's, a Generator's) as it was.
            row(ref, f"tk.random.randint(0, 100, size={draws} * k)", "nxt(tk.random, lambda e: e.randint) == ref",
                "tk.random.seed(5)", grow=5 * more),
            row(ref, f"r.randint(-7, 2**40, size={draws} * k)", "nxt(r, lambda e: e.randint) == ref",
                "r = tk.random.RandomState(5)", grow=5 * more),
            row(gen_ref, f"g.integers(0, 100, size={2 * draws} * k)", gen_after, gen, grow=2 * more),
            row(gen_ref + moved, "g.shuffle(x)", shuffled, f"{gen}; x = tk.arange(0, {draws} * k)", grow=3 * more),
            row(gen_ref + f"x = tk.arange(0, {draws} * k)", "g.permutation(x)", gen_after, gen, grow=3 * more),
            row(gen_ref + f"p = tk.arange(0, {draws // 100})", f"g.choice(p, {draws} * k)", gen_after, gen, grow=5 * more),
            row(gen_ref + f"q = tk.arange(0, {draws} * k)", f"g.choice(q, {draws // 10} * k, False)", gen_after, gen, grow=2 * more),
            row(gen_ref + f"l = [0.5] * ({draws} * k)", "g.choice(l, 5, False)", gen_after, gen, grow=2 * more),
        ]
        for setup, call, after, fresh, points, grow in cases:
            with self.subTest(setup=setup, call=call):
                self.interrupt_throughout(setup, call, after, fresh, points, grow=grow)

    def test_in_place_changes_end_whole(self):
        # A call that changes an array in place is never ended halfway: the signal is
        # answered once the change is whole. On a busy machine the child can be put aside
        # between saying "ready" and starting the call, and the signal then ends it before
        # any change: x is as it was (all zeros) or wholly changed (all twos), never a mix.
        n = 5_000_000 if SANITIZED else 20_000_000
        side = 2000 if SANITIZED else 4500
        unmixed = "tk.min(x).tolist() == tk.max(x).tolist() in (0.0, 2.0)"
        cases = [
            (f"x = tk.zeros({n})", "x.fill(2.0)", unmixed),
            (f"x = tk.zeros(({side}, {side}))", f"tk.setitem_multi(x, (slice(None), slice(None)), ({side}, {side}), 2.0)", unmixed),
            (f"x = tk.zeros({n})", "x.__setitem_slice__(slice(None), 2.0)", unmixed),
            (f"x = tk.zeros({n // 4}); i = tk.arange(0, {n // 4})", "x.put(i, tk.array([2.0]))", unmixed),
            # the positions are drawn first (a signal there leaves x as it was), then moved
            (f"x = tk.arange(0, {n // 8}); g = tk.random.Generator(1)", "g.shuffle(x)",
             f"tk.all(tk.sort(x) == tk.arange(0, {n // 8}))"),
        ]
        for fresh, call, after in cases:
            with self.subTest(call):
                self.interrupt_throughout("pass", call, after, fresh, points=(0.3, 0.6), timed=False)

    def test_saves_leave_the_old_target(self):
        # A whole save, run for its length, writes in another folder.
        # On the disk: a save waits for its data to reach it (in memory these sizes take a
        # tenth of a second), a chunk at a time.
        # A signal that comes once the new content has replaced the old (while the folder
        # reaches the disk, or as the call returns) is raised by the interpreter after the
        # whole save: the target is then that of the whole one, never a part.
        cases = [
            ("tk.save_npy(path, a)", "target.npy", 12_000_000),
            ("tk.savez_npz(path, [a] * 8, [f'm{i}' for i in range(8)])", "target.npz", 3_000_000),
        ]
        for call, name, size in cases:
            with self.subTest(call), tempfile.TemporaryDirectory() as folder, tempfile.TemporaryDirectory() as other:
                target = os.path.join(folder, name)
                old = "open(target, 'wb').write(b'the old content')"
                whole_one = os.path.join(other, name)
                setup = f"import os, filecmp; target = {target!r}; a = tk.ones({size} * k); {old}"
                fresh = f"path = {whole_one!r} if whole else target\nif not whole: {old}"
                after = (f"{SAME} and os.listdir({folder!r}) == [{name!r}] and (open(target, 'rb').read() == "
                         f"b'the old content' or filecmp.cmp(target, {whole_one!r}, shallow=False))")
                self.interrupt_throughout(setup + KEEP, call, after, fresh, grow=3)

    def test_in_place_saves_end_whole(self):
        # A hard-linked target is written in place: an interrupt before its old content goes
        # leaves it, one after waits for the end of the write. Either way the target is the
        # old content or the whole new one (that of a whole save, run for its length), never
        # a part.
        side, count = (2000, 500_000) if SANITIZED else (3500, 2_000_000)
        # In memory where the machine has a shared-memory folder: what is left for the disk
        # to write back would slow the cases that follow.
        memory = "/dev/shm" if os.access("/dev/shm", os.W_OK) else None
        cases = [
            ("tk.save_npy(path, a)", f"a = tk.ones(({side}, {side})).T"),
            ("tk.save_text(path, a)", f"a = tk.ones({count}) / 3"),
        ]
        for call, make in cases:
            with self.subTest(call), tempfile.TemporaryDirectory(dir=memory) as folder:
                target = os.path.join(folder, "target")
                setup = f"import filecmp; target = {target!r}; whole_one = target + '.whole'; {make}"
                fresh = ("path = whole_one if whole else target\n"
                         "if not whole: open(target, 'wb').write(b'the old content')")
                after = ("open(target, 'rb').read(100) == b'the old content' or "
                         "filecmp.cmp(target, whole_one, shallow=False)")
                with open(target, "wb") as f:
                    f.write(b"the old content")
                os.link(target, target + ".link")
                self.interrupt_throughout(setup, call, after, fresh, points=(0.2, 0.5), timed=False)
                self.assertEqual(os.stat(target).st_nlink, 2)

    def test_text_loads(self):
        # A 1-dimensional array is saved as one line, a matrix as rows of ten: a load that
        # parsed the rest of its text without a check would answer at its end.
        count = 2_000_000 if SANITIZED else 8_000_000
        memory = "/dev/shm" if os.access("/dev/shm", os.W_OK) else None
        block = [repr(i / 7 + 1e-3) for i in range(1_000_000)]
        for columns in (None, 10):
            with self.subTest(columns=columns), tempfile.TemporaryDirectory(dir=memory) as folder:
                path = os.path.join(folder, "values.txt")
                if columns:
                    text = "".join(" ".join(block[i:i + columns]) + "\n" for i in range(0, len(block), columns))
                else:
                    text = " ".join(block) + " "
                with open(path, "w") as f:
                    for _ in range(count // len(block)):
                        f.write(text)
                    f.write("\n")
                self.interrupt_throughout(f"path = {path!r}", "result = tk.load_text(path)", "result is None",
                                          "result = None", points=(0.1, 0.25, 0.4))

    def test_archive_loads(self):
        # Between two of many small members, and between two chunks of a member's header of
        # many megabytes of blanks (a few hundred bytes of bzip2).
        members, blanks = (20_000, 128 << 20) if SANITIZED else (50_000, 256 << 20)
        with tempfile.TemporaryDirectory() as folder:
            many, long = os.path.join(folder, "many.npz"), os.path.join(folder, "long.npz")
            with zipfile.ZipFile(long, "w", zipfile.ZIP_BZIP2) as z, z.open("a.npy", "w") as member:
                member.write(b"\x93NUMPY\x02\x00" + struct.pack("<I", blanks))
                block = b" " * (16 << 20)
                for _ in range(blanks // len(block)):
                    member.write(block)
            cases = [
                (f"path = {many!r}; tk.savez_npz(path, [tk.ones(1)] * ({members} * k), [f'a{{i}}' for i in range({members} * k)])", 4),
                (f"path = {long!r}", 1),
            ]
            # (the blanks are no header: a whole load ends with ValueError)
            call = "try:\n    result = tk.load_npz(path)\nexcept ValueError:\n    pass"
            for setup, grow in cases:
                with self.subTest(setup[-60:]):
                    self.interrupt_throughout(setup, call, "result is None", "result = None", grow=grow)

    def interrupt(self, setup, call, after, length, signal_after=0.5):
        """Interrupts a call of a known `length` `signal_after` seconds in: the answer must
        come within ANSWER_PART of the rest."""
        with CallChild(self, setup, call, after) as child:
            word, delay = child.run(signal_after)
            self.assertEqual(word, "interrupted")
            self.assertLess(delay, ANSWER_PART * (length - signal_after))

    def test_load_returns_nothing(self):
        # The file comes through a pipe, slowly: 800 MB declared, 100 MB a second.
        with tempfile.TemporaryDirectory() as folder:
            fifo = os.path.join(folder, "stream.npy")
            os.mkfifo(fifo)
            writer = subprocess.Popen(
                [sys.executable, "-c",
                 "import sys, time\n"
                 "with open(sys.argv[1], 'wb') as f:\n"
                 "    f.write(bytes.fromhex(sys.argv[2]))\n"
                 "    while True:\n"
                 "        f.write(bytes(1 << 20)); f.flush(); time.sleep(0.01)\n",
                 fifo, NPY_HEADER_100M.hex()],
                stderr=subprocess.DEVNULL,
            )
            try:
                # The stream lasts 8 s at least.
                self.interrupt(f"path = {fifo!r}; result = None", "result = tk.load_npy(path)", "result is None", 8.0)
            finally:
                writer.kill()
                writer.wait()

    def test_opening_a_pipe_nobody_opens(self):
        # Opening a FIFO waits for its other end: a signal meanwhile is Ctrl-C, not a failure.
        cases = [
            ("result = tk.load_npy(path)", "result is None"),
            ("tk.save_npy(path, tk.ones(3))", "True"),
        ]
        for call, after in cases:
            with self.subTest(call), tempfile.TemporaryDirectory() as folder:
                fifo = os.path.join(folder, "stream.npy")
                os.mkfifo(fifo)
                # Nobody opens the other end: the open would wait for ever.
                self.interrupt(f"path = {fifo!r}; result = None", call, after, float("inf"))

    def run_script(self, code, expected):
        """Runs a script in a child; it must end well, print `expected` and report nothing."""
        out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertEqual(out.stdout.strip(), expected, out.stderr)
        self.assertNotIn("Exception ignored", out.stderr)

    def test_handlers_raise_or_return(self):
        n = 3_000_000 if SANITIZED else 8_000_000
        # A handler's own exception comes out as it is; a handler that returns lets the call
        # finish with the right result.
        # The raising handler stops the timer first: a tick between the exception and the
        # handling code's own stop would raise again there.
        handlers = [
            ("signal.setitimer(signal.ITIMER_REAL, 0); raise TimeoutError('from the handler')",
             "TimeoutError from the handler"),
            ("pass", "sorted"),
        ]
        for body, expected in handlers:
            with self.subTest(body):
                code = (
                    "import gc, signal, sys, tavelkin as tk\n"
                    "def handler(signum, frame):\n"
                    f"    {body}\n"
                    "signal.signal(signal.SIGALRM, handler)\n"
                    "gc.set_threshold(1)\n"
                    f"x = tk.random.randn(2, {n})\n"
                    "signal.setitimer(signal.ITIMER_REAL, 0.05, 0.05)\n"
                    "try:\n"
                    "    y = tk.sort(x)\n"
                    "    signal.setitimer(signal.ITIMER_REAL, 0)\n"
                    "    d = tk.diff(y)\n"
                    "    print('sorted' if tk.all(d >= 0.0) and y.shape == x.shape else 'wrong')\n"
                    "except BaseException as e:\n"
                    "    signal.setitimer(signal.ITIMER_REAL, 0)\n"
                    "    print(type(e).__name__, e)\n"
                )
                self.run_script(code, expected)

    def test_handlers_meet_only_whole_lists(self):
        # A handler run by tolist's checks walks the collector's objects: the lists being
        # built (items still null) must not be among them.
        code = (
            "import gc, signal, tavelkin as tk\n"
            "def handler(signum, frame):\n"
            "    for o in gc.get_objects():\n"
            "        if type(o) is list and o:\n"
            "            o[0], o[-1]\n"
            "signal.signal(signal.SIGALRM, handler)\n"
            "x = tk.random.randn(500, 4000)\n"
            "signal.setitimer(signal.ITIMER_REAL, 0.01, 0.01)\n"
            "y = x.tolist()\n"
            "signal.setitimer(signal.ITIMER_REAL, 0)\n"
            "print(len(y), len(y[-1]), y[-1][-1] == x.item(-1, -1))\n"
        )
        self.run_script(code, "500 4000 True")

    def test_ended_conversions_leave_nothing_behind(self):
        # A conversion to lists that a signal ends answers first and leaves the objects it made
        # to the interpreter, which frees them just after: its blocks in use come back to what
        # they were (the millions of ints or floats made before the signal are gone). Nested
        # lists of floats, and nonzero's list of lists of ints.
        # Each input's own work before the objects is short beside the signal's 20 ms.
        for call, shape in (("x.tolist()", (8, 4_000_000)), ("tk.nonzero(x)", (2, 1_000_000))):
            code = (
                "import signal, sys, tavelkin as tk\n"
                "def handler(signum, frame):\n"
                "    raise KeyboardInterrupt\n"
                "signal.signal(signal.SIGALRM, handler)\n"
                f"x = tk.random.randn{shape} + 10.0\n"
                "before = sys.getallocatedblocks()\n"
                "signal.setitimer(signal.ITIMER_REAL, 0.02)\n"
                "try:\n"
                f"    y = {call}\n"
                "    ended = False\n"
                "except KeyboardInterrupt:\n"
                "    ended = True\n"
                "signal.setitimer(signal.ITIMER_REAL, 0)\n"
                "for _ in range(100):\n"
                "    pass\n"
                "print(ended, sys.getallocatedblocks() - before < 10_000)\n"
            )
            with self.subTest(call=call):
                self.run_script(code, "True True")

    def test_handlers_that_call_the_module(self):
        # A timer's handler calls the module while a call of it runs: every check of a long
        # nested call runs the handler again, one level deeper each time. The nesting counts
        # against the interpreter's recursion limit and ends short of the stack's end: the
        # outer call ends with its result or with RecursionError, never with a crash. Once
        # one level failed, the handler does nothing (ticks go on while the error comes out).
        # The handler calls the module only while the outer call runs: a tick handled at the
        # timer's start or stop would raise its RecursionError out of the script's own lines.
        # The flag changes between calls, where no handler runs, inside the `try`.
        script = (
            "import signal, sys, tavelkin as tk\n"
            "sys.setrecursionlimit({limit})\n"
            "failed, calling = [], [False]\n"
            "def handler(signum, frame):\n"
            "    if failed or not calling[0]: return\n"
            "    try:\n"
            "        {call}\n"
            "    except RecursionError:\n"
            "        failed.append(True)\n"
            "        raise\n"
            "signal.signal(signal.SIGALRM, handler)\n"
            "{setup}\n"
            "def run(f, good):\n"
            "    try:\n"
            "        signal.setitimer(signal.ITIMER_REAL, 0.001, 0.001)\n"
            "        calling[0] = True\n"
            "        r = f()\n"
            "        calling[0] = False\n"
            "        return 'result' if good(r) else 'wrong'\n"
            "    except RecursionError:\n"
            "        calling[0] = False\n"
            "        return 'RecursionError'\n"
            "    finally:\n"
            "        calling[0] = False\n"
            "        signal.setitimer(signal.ITIMER_REAL, 0)\n"
            "        failed.clear()\n"
        )
        # Selections of a few milliseconds inside a longer one, as often as the timer ticks
        # (a level holds copies of megabytes: the limit bounds the memory too).
        setup = "y = tk.random.randn(2**18 + 1); z = tk.random.randn(1000); x = tk.random.randn(2**21); m = tk.median(x).tolist()"
        for call in ("tk.median(y)", "tk.isin(y, z)", "tk.partition(y, [2**17])"):
            with self.subTest(call):
                code = script.format(limit=200, call=call, setup=setup)
                code += "print({run(lambda: tk.median(x), lambda r: r.tolist() == m) for _ in range(5)} <= {'result', 'RecursionError'})\n"
                self.run_script(code, "True")
        # Two thousand million small products, checked all along at every level: the nesting
        # goes on until it must end, at a low recursion limit or short of a small stack's end.
        power = "tk.linalg.matrix_power(a, 2**31 - 1)"
        for stack_kib, limit in ((1024, 100_000), (None, 60)):
            with self.subTest(stack_kib=stack_kib, limit=limit):
                code = script.format(limit=limit, call=power, setup="a = tk.array([[0.0, 1.0], [-1.0, 0.0]])")
                code += f"print(run(lambda: {power}, lambda r: True))\n"
                # (the main thread's stack is sized when the interpreter starts)
                shell = f"ulimit -s {stack_kib} && " if stack_kib else ""
                out = subprocess.run(["sh", "-c", shell + 'exec "$0" -c "$1"', sys.executable, code],
                                     capture_output=True, text=True, timeout=300)
                self.assertEqual((out.returncode, out.stdout.strip()), (0, "RecursionError"), out.stderr)

    def test_handlers_drawing_from_the_same_engine(self):
        # A handler that draws from the engine of the call it interrupts: each call's draws
        # stay whole and none is drawn twice. The handler's calls come first in the stream, and
        # the call's own draws after them (made again once the call finds the engine moved),
        # but for calls of a tick that came after its end.
        n = 2_000_000 if SANITIZED else 10_000_000
        engines = [("tk.random.seed(8); e = tk.random", "tk.random.RandomState(8)"),
                   ("e = tk.random.RandomState(8)", "tk.random.RandomState(8)")]
        for make, fresh in engines:
            with self.subTest(make):
                code = (
                    "import signal, array, tavelkin as tk\n"
                    f"{make}\n"
                    "seen, busy = [], []\n"
                    "def handler(*_):\n"
                    "    if not busy:  # a tick inside would record its draws before these\n"
                    "        busy.append(1)\n"
                    "        seen.extend(e.randint(0, 2**40, size=3).tolist())\n"
                    "        busy.pop()\n"
                    "signal.signal(signal.SIGALRM, handler)\n"
                    "signal.setitimer(signal.ITIMER_REAL, 0.002, 0.002)\n"
                    f"x = bytes(memoryview(e.randint(0, 2**40, size={n})))\n"
                    "signal.setitimer(signal.ITIMER_REAL, 0)\n"
                    f"stream = bytes(memoryview({fresh}.randint(0, 2**40, size=len(seen) + {n})))\n"
                    "k = stream.find(x)\n"
                    "rest = array.array('d', stream[:k] + stream[k + len(x):]).tolist()\n"
                    "print(k > 0 and k % 24 == 0 and rest == seen)\n"
                )
                self.run_script(code, "True")


if __name__ == "__main__":
    unittest.main()
