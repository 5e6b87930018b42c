"""Ctrl-C during long calls: a child interpreter gets SIGINT while a matrix product or
power, a fill, a sort, a save or a load runs, and must raise KeyboardInterrupt promptly,
with its inputs unchanged, a save's old target intact and no stray file left behind."""
import os
import signal
import subprocess
import sys
import tempfile
import struct
import time
import unittest
import zipfile

from support import SANITIZED

# The child: runs `setup`, says "ready", runs `call`; on KeyboardInterrupt it prints the
# moment it caught it, then the result of `after` (a check of the inputs).
CHILD = r"""
import signal, sys, time
import tavelkin as tk
signal.signal(signal.SIGINT, signal.default_int_handler)  # also where the runner ignores it
setup, call, after = sys.argv[1:4]
exec(setup)
print("ready", flush=True)
started = time.monotonic()
try:
    exec(call)
    print("finished", time.monotonic() - started, flush=True)
except KeyboardInterrupt:
    caught = time.monotonic()
    print("interrupted", caught, flush=True)
    print("after", eval(after), flush=True)
"""

# The signal comes this long into the call; every case below takes several seconds here.
SIGNAL_AFTER = 0.5
# A generous bound on the answer (the aim is about 0.2 s): a sanity check, not a timing. It
# holds with twice as many busy processes as CPUs. On a busier machine a later answer is
# compared with the call's own length, measured uninterrupted in the same run: a call ended
# between two pieces answers well before it would have ended.
ANSWER_WITHIN = 2.0
ANSWER_PART = 0.5
# Below this an answer is never late: a call of under a second or two, measured on a quiet
# moment and interrupted on a busy one, has too little left after the signal to tell.
ANSWER_FLOOR = 0.75

NPY_HEADER_100M = (
    b"\x93NUMPY\x01\x00v\x00"
    + b"{'descr': '<f8', 'fortran_order': False, 'shape': (100000000,), }".ljust(117, b" ")
    + b"\n"
)


@unittest.skipIf(os.environ.get("TAVELKIN_CPU_LEVEL"), "interrupts do not depend on the kernels' level")
class InterruptTest(unittest.TestCase):
    def run_child(self, setup, call, after, signal_after):
        """Runs the call in a child, interrupts it `signal_after` seconds in (None: never),
        and returns the child's output lines and the moment the signal was sent."""
        child = subprocess.Popen(
            [sys.executable, "-c", CHILD, setup, call, after],
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
        )
        sent = None
        try:
            self.assertEqual(child.stdout.readline().strip(), "ready", child.stderr.read() if child.poll() else "")
            if signal_after is not None:
                time.sleep(signal_after)
                sent = time.monotonic()
                child.send_signal(signal.SIGINT)
            out, err = child.communicate(timeout=300)
        finally:
            if child.poll() is None:
                child.kill()
                child.wait()
        if not (out.startswith("finished") and child.returncode == -signal.SIGINT):
            # (a signal sent just after the call ended finds no handler of the test's)
            self.assertEqual(child.returncode, 0, err)
        return out.split("\n"), sent, err

    def interrupt(self, setup, call, after="True", within=ANSWER_WITHIN, length=None, reference_setup=None,
                  signal_after=SIGNAL_AFTER):
        """Runs the call in a child, interrupts it `signal_after` seconds in, and returns the
        seconds from the signal to the KeyboardInterrupt (bounded by `within` when it is not
        None). The call's own length, where a later answer needs it, is `length`, or else
        measured in a child that runs it whole after `reference_setup` (by default `setup`)."""
        lines, sent, err = self.run_child(setup, call, after, signal_after)
        if lines[0].startswith("finished"):
            self.skipTest("the call ended before the signal: too short to interrupt here")
        self.assertTrue(lines[0].startswith("interrupted"), "\n".join(lines) + err)
        self.assertEqual(lines[1], "after True", "the inputs changed")
        delay = float(lines[0].split()[1]) - sent
        if within is not None and delay >= within:
            # A busier machine than the bound allows for: the call's own length decides.
            if length is None:
                lines, _, err = self.run_child(reference_setup or setup, call, after, None)
                self.assertTrue(lines[0].startswith("finished"), "\n".join(lines) + err)
                length = float(lines[0].split()[1])
            self.assertLess(delay, ANSWER_PART * length, f"answered in {delay:.2f} s; the whole call takes {length:.2f} s")
        return delay

    def test_products_fills_and_sorts(self):
        cases = [
            ("a = tk.ones((6000, 6000))", "tk.linalg.matmul(a, a)", "a.shape == (6000, 6000) and tk.sum(a).tolist() == 36e6"),
            ("x = tk.random.randn(60_000_000); total = tk.sum(x).tolist()", "tk.sort(x)", "tk.sum(x).tolist() == total"),
            # two thousand million small products on the calling thread
            ("a = tk.array([[0.0, 1.0], [-1.0, 0.0]])", "tk.linalg.matrix_power(a, 2**31 - 1)",
             "a.tolist() == [[0.0, 1.0], [-1.0, 0.0]]"),
        ]
        for setup, call, after in cases:
            with self.subTest(call):
                self.interrupt(setup, call, after)

    def interrupt_throughout(self, setup, call, after, points=(0.15, 0.4)):
        """Interrupts the call at several points of its own length, measured uninterrupted
        in the same run, and returns the delays. Answering only where a long piece (a row on
        a worker) ends would take half of what is left of the call: each answer must come well
        before (or within ANSWER_FLOOR)."""
        def measure():
            lines, _, err = self.run_child(setup, call, after, None)
            self.assertTrue(lines[0].startswith("finished"), "\n".join(lines) + err)
            return float(lines[0].split()[1])

        length = measure()
        if length < 0.3:
            self.skipTest(f"the call takes {length:.2f} s: too short to interrupt here")
        delays = []
        for point in points:
            for attempt in range(2):
                lines, sent, err = self.run_child(setup, call, after, point * length)
                if lines[0].startswith("finished"):
                    break  # a machine busier than when the length was measured
                self.assertTrue(lines[0].startswith("interrupted"), "\n".join(lines) + err)
                self.assertEqual(lines[1], "after True", "the inputs changed")
                self.assertNotIn("Exception ignored", err)
                delay = float(lines[0].split()[1]) - sent
                bound = max(ANSWER_FLOOR, ANSWER_PART * (1 - point) * length)
                if delay < bound or attempt:
                    self.assertLess(delay, bound,
                                    f"answered {delay:.2f} s after a signal {point * length:.2f} s into a call of {length:.2f} s")
                    delays.append(delay)
                    break
                # Late once: a machine busier now than when the length was measured (other
                # tests start and end around this one). The length is taken again and the
                # point tried once more; a stretch without checks is late every time.
                length = max(length, measure())
        return delays

    def test_rows_on_workers(self):
        # A few long rows, each worked by one thread (a worker or the caller): the caller's
        # stop reaches the pieces of every row.
        n = 3_000_000 if SANITIZED else 40_000_000
        keep = "; total = tk.sum(x).tolist()"
        same = "tk.sum(x).tolist() == total"
        two = f"x = tk.random.randn({n}); y = tk.random.randn({n})"
        cases = [
            (f"x = tk.random.randn(2, {n})", "tk.sort(x)"),
            (f"x = tk.random.randn(3, {n // 2})", "tk.argsort(x)"),
            (f"x = tk.random.randn(1, {2 * n})", "x.sort()"),
            (f"x = tk.random.randn({n}, 2)", "tk.sort(x, 0)"),
            (f"x = tk.random.randn(2, {2 * n})", "x.cumsum(1)"),
            (f"x = tk.floor(tk.random.randn({2 * n}) * 1e6)", "tk.unique(x)"),
            # Fourier transforms of a power of two and of a prime length (its convolution and
            # chirp tables); 2.6 and 2.2 GB at their peaks
            (f"x = tk.random.randn({2**23 if SANITIZED else 2**26})", "tk.py_fft_ndarray(x)"),
            (f"x = tk.random.randn({1_048_583 if SANITIZED else 16_777_259})", "tk.py_rfft_ndarray(x)"),
            # Each place's value found by a selection split over the pool, each lane regrouped
            # in pieces; argpartition's scans of each lane in checked blocks.
            (f"x = tk.random.randn(2, {n})", f"tk.partition(x, list(range(1, {n}, {n // 20})))"),
            (f"x = tk.random.randn(2, {n})", f"tk.argpartition(x, [{n // 4}, {n // 2}, {3 * n // 4}])"),
            (two, "tk.isin(x, y)"),
            (two, "tk.lexsort([x, y])"),
            (two, "tk.setxor1d(x, y)"),
            (f"x = tk.floor(tk.random.randn({n}) * 1e6)", "tk.unique_full(x, True, True, True)"),
            (f"x = tk.floor(tk.random.randn({n // 8}, 2) * 1e3)", "tk.unique_axis(x, 0)"),
            # Draws in order from the call's own engine; the generator's state is not an input.
            (f"x = tk.ones(3); g = tk.random.Generator(3)", f"g.poisson(30.0, {n})"),
            (f"x = tk.ones(3); g = tk.random.Generator(3)", f"g.permutation({n})"),
            # Draws in parallel pieces (a tenth of a second or less on many threads)
            ("x = tk.ones(3)", f"tk.random.gamma(0.5, 1.0, {2 * n})"),
            (f"x = tk.ones(3); g = tk.random.Generator(5)", f"g.beta(0.5, 0.5, {2 * n})"),
            # Python objects made or read on the calling thread, a check every so many
            (f"x = tk.random.randn(4, {n // 8})", "x.tolist()"),
            (f"x = tk.random.randn({n // 2})", "tk.nonzero(x)"),
            (f"x = tk.ones(3); l = [0.5] * {n}", "tk.array(l)"),
            (f"x = tk.ones(3); l = [[1] * 1000] * {n // 1000}", "tk.array(l)"),
            (f"x = tk.ones(3); l = [[1j] * 100] * {n // 400}", "tk.ndarray(l)"),
            (f"x = tk.ones(3); l = [(1, 2.5, True)] * {n // 3}", "tk.build_array(l)"),
            (f"x = tk.ones(3); l = [7] * {n}", "tk.isum(l)"),
            (f"x = tk.ones(3); l = (1j, 2.5) * {n // 4}", "tk.iscomplex_cpx(l)"),
        ]
        for setup, call in cases:
            with self.subTest(setup=setup, call=call):
                self.interrupt_throughout(setup + keep, call, same)

    def test_passes_on_the_calling_thread(self):
        # Work that ran in order on the calling thread, or in pieces that ran whole: each
        # answers between two blocks of its own, wherever the signal falls. A text ends with
        # such work (its layout and its copy into the string): signalled late too.
        n = 16_000_000 if SANITIZED else 40_000_000
        side = 6000 if SANITIZED else 10000
        terms = 2_000_000 if SANITIZED else 10_000_000
        keep = "; total = tk.sum(x).tolist()"
        same = "tk.sum(x).tolist() == total"
        cases = [
            # counts into a table too large to give each piece of the pool its own
            (f"x = tk.floor(tk.abs(tk.random.randn({n})) * 1e7)", "tk.bincount(x)"),
            # one block of 2048 outputs, each the sum of ten million terms
            (f"x = tk.random.randn({terms + 2047}); v = tk.random.randn({terms})", "tk.convolve(x, v, 'valid')"),
            # element pairs read across the rows of a transposed layout
            (f"x = tk.ones(({side}, {side})).T; y = tk.ones(({side}, {side}))", "tk.allclose(x, y, 1e-5, 1e-8)"),
            # systems over tens of millions of columns or rows, complex quotients
            (f"a = tk.array([[2.0, 1.0], [1.0, 3.0]]); x = tk.random.randn(2, {n})", "tk.linalg.solve(a, x)"),
            (f"x = tk.random.randn({n // 2}, 3)", "tk.linalg.pinv(x)"),
            (f"x = tk.random.randn({n}) + tk.ndarray(1j)", "x / (x * 2.0)"),
            (f"x = tk.random.randn({n // 4})", "repr(x)", (0.15, 0.4, 0.7)),
        ]
        for setup, call, *points in cases:
            with self.subTest(call=call):
                self.interrupt_throughout(setup + keep, call, same, *points)

    def run_script(self, code, expected):
        """Runs a script in a child; it must end well, print `expected` and report nothing."""
        out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertEqual(out.stdout.strip(), expected, out.stderr)
        self.assertNotIn("Exception ignored", out.stderr)

    def test_collector_and_handlers(self):
        # The collector runs when the interpreter is asked for signals: once the call was
        # told to stop, it must not be asked again (a collection over the pending
        # KeyboardInterrupt would report it as unraisable and drop it).
        n = 3_000_000 if SANITIZED else 40_000_000
        setup = f"import gc; x = tk.random.randn(2, {n}); total = tk.sum(x).tolist(); gc.set_threshold(1)"
        self.interrupt_throughout(setup, "tk.sort(x)", "tk.sum(x).tolist() == total", points=(0.1, 0.2, 0.3, 0.4))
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

    def test_polynomials(self):
        # Products of long polynomials, sums over many coefficients at one point and at a few,
        # fits whose normal equations sum over many points or are large themselves. Sums,
        # differences, derivatives and integrals of tens of millions of coefficients take a
        # fraction of a second: they are interrupted where they last longer (a busy machine,
        # the instrumented build).
        big, long, points = (2_000_000, 60_000, 200_000) if SANITIZED else (40_000_000, 200_000, 1_000_000)
        cases = [
            (f"x = tk.random.randn({long}); y = tk.random.randn({long})", "tk.polymul(x, y)"),
            (f"x = tk.random.randn({big // 10}); y = tk.random.randn(3000)", "tk.polymul(x, y)"),
            (f"x = tk.random.randn(3000); y = tk.random.randn({big // 10})", "tk.polymul(x, y)"),
            (f"x = tk.random.randn({big // 2}); y = tk.ones(1) * 0.999", "tk.polyval_rs(x, y)"),
            (f"x = tk.random.randn({big // 40}); y = tk.random.randn(16)", "tk.polyval_rs(x, y)"),
            (f"x = tk.random.randn({points}); y = tk.sin(x)", "tk.polyfit_rs(x, y, 60)"),
            (f"x = tk.random.randn({points * 10}) * 1e6; y = tk.sin(x)", "tk.polyfit_rs(x, y, 5)"),
            ("x = tk.random.randn(1000); y = tk.sin(x)", "tk.polyfit_rs(x, y, 1000)"),
            (f"x = tk.random.randn({big}); y = tk.random.randn({big - 1})", "tk.polyadd(x, y)"),
            (f"x = tk.random.randn({big}); y = tk.random.randn({big - 1})", "tk.polysub(y, x)"),
            (f"x = tk.random.randn({big}); y = tk.ones(1)", "tk.polyder_rs(x, 3)"),
            (f"x = tk.random.randn({big}); y = tk.ones(1)", "tk.polyint_rs(x, 3, 1.0)"),
        ]
        keep = "; total = (tk.sum(x).tolist(), tk.sum(y).tolist())"
        same = "(tk.sum(x).tolist(), tk.sum(y).tolist()) == total"
        for setup, call in cases:
            with self.subTest(setup=setup, call=call):
                self.interrupt_throughout(setup + keep, call, same)

    def test_polynomial_roots(self):
        # 2,500 coefficients: every one of the 200 steps works for seconds on matrices of 50 MB
        self.interrupt("c = tk.ones(2500)", "tk.polyroots_rs(c)", "tk.sum(c).tolist() == 2500")

    def test_saves_leave_the_old_target(self):
        cases = [
            ("tk.save_npy(path, a)", "target.npy"),
            ("tk.savez_npz(path, [a] * 8, [f'm{i}' for i in range(8)])", "target.npz"),
        ]
        for call, name in cases:
            with self.subTest(call), tempfile.TemporaryDirectory() as folder, tempfile.TemporaryDirectory() as other:
                target = os.path.join(folder, name)
                with open(target, "wb") as f:
                    f.write(b"the old content")
                setup = f"path = {target!r}; a = tk.ones(100_000_000 if path.endswith('.npy') else 25_000_000)"
                # A whole save, where one is needed for its length, writes in another folder.
                self.interrupt(setup, call, "tk.sum(a).tolist() == a.size", reference_setup=setup.replace(folder, other))
                self.assertEqual(os.listdir(folder), [name])
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), b"the old content")

    def test_in_place_saves_end_whole(self):
        # A hard-linked target is written in place: an interrupt before its old content goes
        # leaves it, one after waits for the end of the write. Either way the target is the
        # old content or the whole new one, never a part.
        # Sizes that write for seconds; the instrumented build is slower by as much.
        side, count = (6000, 5_000_000) if SANITIZED else (10000, 20_000_000)
        # In memory where the machine has a shared-memory folder: gigabytes left for the disk
        # to write back would slow the cases that follow.
        memory = "/dev/shm" if os.access("/dev/shm", os.W_OK) else None
        cases = [
            ("tk.save_npy(path, a)", f"a = tk.ones(({side}, {side})).T"),
            ("tk.save_text(path, a)", f"a = tk.ones({count}) / 3"),
        ]
        for call, make in cases:
            with self.subTest(call), tempfile.TemporaryDirectory(dir=memory) as folder:
                target = os.path.join(folder, "target")
                with open(target, "wb") as f:
                    f.write(b"the old content")
                os.link(target, target + ".link")
                setup = f"path = {target!r}; {make}"
                after = (f"open(path, 'rb').read(100) == b'the old content' or "
                         f"({call.replace('path', 'path + chr(126)')} or "
                         f"__import__('filecmp').cmp(path, path + chr(126), shallow=False))")
                self.interrupt(setup, call, after, within=None)
                self.assertEqual(os.stat(target).st_nlink, 2)

    def test_in_place_changes_end_whole(self):
        # A call that changes an array in place is never ended halfway: the signal is
        # answered once the change is whole.
        n = 5_000_000 if SANITIZED else 200_000_000
        side = 2000 if SANITIZED else 14000
        cases = [
            (f"x = tk.zeros({n})", "x.fill(2.0)", "tk.min(x).tolist() == tk.max(x).tolist() == 2.0"),
            (f"x = tk.zeros(({side}, {side}))", f"tk.setitem_multi(x, (slice(None), slice(None)), ({side}, {side}), 2.0)",
             "tk.min(x).tolist() == tk.max(x).tolist() == 2.0"),
            (f"x = tk.zeros({n})", "x.__setitem_slice__(slice(None), 2.0)", "tk.min(x).tolist() == tk.max(x).tolist() == 2.0"),
            (f"x = tk.zeros({n // 4}); i = tk.arange(0, {n // 4})", "x.put(i, tk.array([2.0]))",
             "tk.min(x).tolist() == tk.max(x).tolist() == 2.0"),
            # the positions are drawn first (a signal there leaves x as it was), then moved
            (f"x = tk.arange(0, {n // 8}); g = tk.random.Generator(1)", "g.shuffle(x)",
             f"tk.all(tk.sort(x) == tk.arange(0, {n // 8}))"),
        ]
        for setup, call, after in cases:
            with self.subTest(call):
                self.interrupt(setup, call, after, within=None, signal_after=0.05)

    # ---- Draws in order on the calling thread: samplers, permutations, choices ----------
    def test_sequential_draws(self):
        # Each answers between two blocks of its draws, and leaves the shared engine it
        # draws from (the module's, a RandomState's, a Generator's) as it was: its next draws
        # are those of a fresh engine of the same seed. A shuffle that a signal reaches in its
        # move (the short copy back) ends whole, and its generator has given its one draw.
        n = 30_000_000 if SANITIZED else 100_000_000
        m = n // 2
        nxt = "nxt = lambda e, f: f(e)(0, 2**40, size=4).tolist(); "
        module = nxt + "tk.random.seed(5); ref = nxt(tk.random.RandomState(5), lambda e: e.randint); "
        state = nxt + "r = tk.random.RandomState(5); ref = nxt(tk.random.RandomState(5), lambda e: e.randint); "
        gen = (nxt + "g = tk.random.Generator(5); ref = nxt(tk.random.Generator(5), lambda e: e.integers); "
               "h = tk.random.Generator(5); h.random(size=0); moved = nxt(h, lambda e: e.integers); ")
        as_before = {module: "nxt(tk.random, lambda e: e.randint) == ref", state: "nxt(r, lambda e: e.randint) == ref",
                     gen: "nxt(g, lambda e: e.integers) == ref"}
        shuffled = (f"(lambda same, got: same and got == ref or not same and got == moved and "
                    f"bool(tk.all(tk.sort(x) == tk.arange(0, {m}))))"
                    f"(bool(tk.all(x == tk.arange(0, {m}))), nxt(g, lambda e: e.integers))")
        cases = [
            (module, f"tk.random.randint(0, 100, size={n})", as_before[module]),
            (state, f"r.randint(-7, 2**40, size={n})", as_before[state]),
            (gen, f"g.integers(0, 100, size={n})", as_before[gen]),
            (gen + f"x = tk.arange(0, {m})", "g.shuffle(x)", shuffled),
            (gen + f"x = tk.arange(0, {m})", "g.permutation(x)", as_before[gen]),
            (gen + f"p = tk.arange(0, {n // 100})", f"g.choice(p, {n})", as_before[gen]),
            (gen + f"q = tk.arange(0, {m})", f"g.choice(q, {n // 10}, False)", as_before[gen]),
            (gen + f"l = [0.5] * {m // 2}", f"g.choice(l, 5, False)", as_before[gen]),
        ]
        for setup, call, after in cases:
            with self.subTest(call):
                self.interrupt_throughout(setup, call, after)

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
                setup = f"path = {fifo!r}; result = None"
                # The stream lasts 8 s at least.
                self.interrupt(setup, "result = tk.load_npy(path)", "result is None", length=8.0)
            finally:
                writer.kill()
                writer.wait()

    def test_text_loads(self):
        # A 1-dimensional array is saved as one line, a matrix as rows of ten. Each load is
        # interrupted at several points before its middle, and every answer is compared with
        # the load's own length (uninterrupted, in this run): a load that parsed the rest of
        # its text without a check would answer at its end, more than half of it later.
        # Sizes that load for seconds; the instrumented build is slower by as much.
        count = 6_000_000 if SANITIZED else 30_000_000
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
                setup = f"path = {path!r}; result = None"
                call = "result = tk.load_text(path)"
                lines, _, err = self.run_child(setup, call, "True", None)
                self.assertTrue(lines[0].startswith("finished"), "\n".join(lines) + err)
                length = float(lines[0].split()[1])
                for part in (0.1, 0.25, 0.4):
                    self.interrupt(setup, call, "result is None", within=0.0, length=length, signal_after=part * length)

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
                self.interrupt(f"path = {fifo!r}; result = None", call, after, length=float("inf"))

    def test_archive_loads(self):
        # Between two of many small members, and between two chunks of a member's header of
        # hundreds of megabytes of blanks (a few hundred bytes of bzip2).
        members, blanks = (150_000, 256 << 20) if SANITIZED else (400_000, 512 << 20)
        with tempfile.TemporaryDirectory() as folder:
            many, long = os.path.join(folder, "many.npz"), os.path.join(folder, "long.npz")
            with zipfile.ZipFile(long, "w", zipfile.ZIP_BZIP2) as z, z.open("a.npy", "w") as member:
                member.write(b"\x93NUMPY\x02\x00" + struct.pack("<I", blanks))
                block = b" " * (16 << 20)
                for _ in range(blanks // len(block)):
                    member.write(block)
            cases = [
                (f"path = {many!r}; tk.savez_npz(path, [tk.ones(1)] * {members}, [f'a{{i}}' for i in range({members})])"),
                (f"path = {long!r}"),
            ]
            for setup in cases:
                with self.subTest(setup[-60:]):
                    self.interrupt(setup + "; result = None", "result = tk.load_npz(path)", "result is None")


if __name__ == "__main__":
    unittest.main()
