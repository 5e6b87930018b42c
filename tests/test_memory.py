"""Freed large arrays are kept for reuse only up to a bound: the rest of the memory goes
back to the system, each kept block goes back too once no call has taken it for a rest, and
under an address-space limit what is kept makes no allocation fail. Calls repeated on inputs
of one size fault in almost nothing; argsort's peak stays within three results; an array
built from lists holds one copy of the values."""
import textwrap
import unittest

import tavelkin as tk
from support import SANITIZED, Child, parallel_threshold, run_child, run_children


def resident_bytes():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    raise RuntimeError("no VmRSS")


class ReuseTest(unittest.TestCase):
    def test_memory_returns_to_the_system_past_the_bound(self):
        n = 4 * 1024 * 1024  # 32 MiB per array
        arrays = [tk.full(n, float(i)) for i in range(40)]  # 1.25 GiB, every page written
        peak = resident_bytes()
        del arrays
        # At most a bounded number of blocks (and at most 1 GiB) stays mapped.
        self.assertLess(resident_bytes(), peak - 256 * 1024 * 1024)

    def test_results_of_varying_sizes_use_no_more_memory_after_a_round(self):
        # Each size takes the block the size before it left; all of that block comes back. In a
        # fresh child, where no block an earlier test left kept (or its rest gave back) counts;
        # the resident memory after each of 23 rounds, of which the last three may stand no
        # higher than the first three (a block given back after its rest and made again later
        # moves it by one block either way; one kept more at every round would add 68 MiB).
        (*sizes,), = child_lines(self, """
            def round_of_sizes():
                for mib in range(44, 3, -2):
                    tk.ones(mib * 131072)
            resident = []
            for _ in range(23):
                round_of_sizes()
                resident.append(status("VmRSS"))
            print(*resident)
        """)
        sizes = [int(x) for x in sizes]
        self.assertLess(max(sizes[-3:]), max(sizes[:3]) + 32 * 1024 * 1024, sizes)

    def test_results_never_show_earlier_contents(self):
        n = 1024 * 1024  # 8 MiB
        for _ in range(3):
            junk = tk.full(n, 3.0)
            del junk
            self.assertEqual(tk.zeros(n).sum().item(), 0.0)
            self.assertEqual(tk.zeros(n).max().item(), 0.0)


# ---- memory seen from a fresh child interpreter ------------------------------------------
# Page faults, peak and resident memory are the process's own: each case runs in a child of
# its own, so that nothing the test process kept or freed before counts.

CHILD_HELPERS = """
import os, random, resource, sys, time, tavelkin as tk

def faults():
    return resource.getrusage(resource.RUSAGE_SELF).ru_minflt

def status(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    raise RuntimeError(field)

def peak_of(f):
    # The most memory a call held beyond what was resident before it.
    with open("/proc/self/clear_refs", "w") as f_:
        f_.write("5")
    before = status("VmHWM")
    r = f()
    return status("VmHWM") - before, r

def other_threads_wakeups():
    # Voluntary switches of every thread but the main one: each is a sleep it woke from.
    total = 0
    for tid in os.listdir("/proc/self/task"):
        if int(tid) == os.getpid():
            continue
        try:
            with open(f"/proc/self/task/{tid}/status") as f:
                total += sum(int(l.split()[1]) for l in f if l.startswith("voluntary_ctxt_switches"))
        except FileNotFoundError:
            pass
    return total
"""


def child_code(*pieces):
    """CHILD_HELPERS and the pieces, each dedented, as one program."""
    return CHILD_HELPERS + "".join(textwrap.dedent(p) for p in pieces)


def child_lines(test, *pieces):
    """Runs child_code(*pieces) in a child; its output as a list of split lines."""
    child = run_child(child_code(*pieces), timeout=300)
    test.assertTrue(child.clean, child.describe())
    return [line.split() for line in child.stdout.splitlines() if line]


@unittest.skipIf(SANITIZED, "the sanitizer's shadow memory counts in the peak")
class ListConversionMemoryTest(unittest.TestCase):
    """An array built from nested lists or tuples takes the values straight into its own
    block: beyond the data itself, at most 1.3 result sizes at peak, and a conversion
    repeated at one length faults in almost nothing, whatever the length."""

    def run_in_children(self, codes):
        """Each code after CHILD_HELPERS in a child of its own, four at a time; their outputs."""
        outputs = []
        for start in range(0, len(codes), 4):
            for child in run_children([child_code(c) for c in codes[start:start + 4]], timeout=300):
                self.assertTrue(child.clean, child.describe())
                outputs.append(child.stdout.split())
        return outputs

    def test_peak_of_a_conversion_is_one_result(self):
        # (what, the data, its array's shape, complex): lengths on both sides of the
        # allocator's steps, nested lists of long, short and mixed rows, a tuple, complex
        # numbers, and a list read twice (its last item is complex).
        cases = [(f"[i * 0.5 for i in range({n})]", (n,), False) for n in (3_000_001, 4_194_311, 5_000_000, 6_543_217)]
        cases += [
            ("[[float(i * 1000 + j) for j in range(1000)] for i in range(5000)]", (5000, 1000), False),
            ("[[float(i), 0.5, -1.0] for i in range(1_500_000)]", (1_500_000, 3), False),
            ("[[[float(i + k) for k in range(50)] for j in range(40)] for i in range(2500)]", (2500, 40, 50), False),
            ("[(float(i), 2.5) for i in range(2_000_000)]", (2_000_000, 2), False),
            ("tuple(i * 0.5 for i in range(5_000_000))", (5_000_000,), False),
            ("[complex(i, -1.0) for i in range(2_500_000)]", (2_500_000,), True),
            ("[i * 0.5 for i in range(3_000_000)] + [1j]", (3_000_001,), True),
        ]
        codes = [f"""
            data = {make}
            peak, a = peak_of(lambda: tk.array(data))
            print(peak / (a.size * (16 if a.is_complex else 8)), a.shape == {shape}, a.is_complex == {cplx},
                  a.tolist() == (list(data) if a.ndim == 1 else [list(map(list, r)) if a.ndim == 3 else list(r) for r in data]))
        """ for make, shape, cplx in cases]
        # build_array's own reader, rows of ints
        codes.append("""
            data = [[i * 1000 + j for j in range(1000)] for i in range(5000)]
            peak, (a, kind) = peak_of(lambda: tk.build_array(data))
            print(peak / (a.size * 8), a.shape == (5000, 1000), kind == 1, a.tolist() == data)
        """)
        for (make, *_), out in zip(cases + [("build_array of 5000 x 1000 ints",)], self.run_in_children(codes)):
            with self.subTest(data=make):
                self.assertEqual(out[1:], ["True"] * 3)
                self.assertLessEqual(float(out[0]), 1.3)

    def test_a_repeated_conversion_faults_in_almost_nothing(self):
        # Each call takes the block the result before it left: no length pays fresh pages.
        (out,) = self.run_in_children(["""
            longest = [i * 0.25 for i in range(10_000_000)]
            for n in (600_000, 4_194_311, 5_000_000, 10_000_000):
                data = longest[:n]
                tk.array(data)
                before = faults()
                for _ in range(4):
                    tk.array(data)
                print(n, (faults() - before) / 4)
        """])
        for n, faults in zip(out[::2], out[1::2]):
            with self.subTest(n=n):
                self.assertLess(float(faults), 64)


class ScratchReuseTest(unittest.TestCase):
    def test_a_repeated_call_faults_in_almost_nothing(self):
        # Sizes and functions in a shuffled order: each call after the first of its size
        # finds its scratch (and the result the call before it dropped) kept.
        lines = child_lines(self, """
            calls = {"sort": tk.sort, "argsort": tk.argsort,
                     "unique_full": lambda a: tk.unique_full(a, True, True, True)}
            sizes = [131_072, 10_000, 262_143, 65_536, 200_000, 30_000, 131_072]
            plan = [(name, n) for name in calls for n in sizes]
            random.Random(66).shuffle(plan)
            for name, n in plan:
                a = tk.random.Generator(n).uniform(-1.0, 1.0, n)
                calls[name](a)
                before = faults()
                for _ in range(4):
                    calls[name](a)
                print(name, n, (faults() - before) / 4)
        """)
        self.assertEqual(len(lines), 21)
        # Under the sanitizer, its allocator serves the interpreter's own objects (the arrays
        # returned, some hundred bytes each) from fresh memory at every call.
        most = 4 if SANITIZED else 1
        for name, n, per_call in lines:
            with self.subTest(call=name, n=n):
                self.assertLess(float(per_call), most)

    # Each call's functions, on an input of n uniform values `a` (and `b`, `l = a.tolist()`).
    REPEATED_CALLS = {
        "sort": "tk.sort(a)", "argsort": "tk.argsort(a)", "unique": "tk.unique(a)",
        "unique_full": "tk.unique_full(a)", "unique_full (all outputs)": "tk.unique_full(a, True, True, True)",
        "isin": "tk.isin(a, b)", "a + b": "a + b", "a * 2.0": "a * 2.0", "sin": "tk.sin(a)", "a > b": "a > b",
        "array of a list": "tk.array(l)",
    }

    @unittest.skipIf(SANITIZED, "the sanitizer's allocator serves the interpreter's own blocks (a list's items) "
                                "from fresh memory at every call, and gives its free pages back when it sees fit")
    def test_calls_of_one_size_fault_in_nothing_after_their_first_round(self):
        # A coarse grid of sizes and the edges of the classes of memory: the smallest block
        # kept (1,024 values); blocks whose chunks of the C library's just passed 64 KiB (8,176);
        # the long sorts' wider digits (65,536); the pool (262,144); huge pages (4 MiB, 524,288
        # values), and ten million. Each size in a child of its own, after two calls. (A list
        # that tolist makes is the interpreter's: its faults are its allocator's business.)
        sizes = [1_000, 1_023, 1_024, 8_175, 8_176, 10_000, 65_535, 65_536, 100_000, 262_143, 262_144,
                 524_287, 524_288, 1_000_000, 4_194_303, 4_194_304, 10_000_000]
        calls = "{" + ", ".join(f"{name!r}: lambda: {code}" for name, code in self.REPEATED_CALLS.items()) + "}"
        codes = [child_code(f"""
            n = {n}
            a = tk.random.Generator(n).uniform(-1.0, 1.0, n)
            b = tk.random.Generator(n + 1).uniform(-1.0, 1.0, n)
            l = a.tolist()
            for name, call in {calls}.items():
                for _ in range(2):
                    r = call()
                    del r
                before, longest = faults(), 0.0
                for _ in range(4):
                    start = time.monotonic()
                    r = call()
                    del r
                    longest = max(longest, time.monotonic() - start)
                print(repr(name), faults() - before, longest)
        """) for n in sizes]
        for start in range(0, len(codes), 4):
            for n, child in zip(sizes[start:start + 4], run_children(codes[start:start + 4], timeout=300)):
                self.assertTrue(child.clean, child.describe())
                lines = [line.rsplit(" ", 2) for line in child.stdout.splitlines()]
                self.assertEqual([eval(name) for name, _, _ in lines], list(self.REPEATED_CALLS))
                for name, count, longest in lines:
                    with self.subTest(call=eval(name), n=n):
                        # A call longer than half the store's rest (a busy machine's) may see
                        # blocks freed before it go back while it runs: not counted.
                        if float(longest) < 1.0:
                            self.assertLess(int(count), 4)

    @unittest.skipIf(SANITIZED, "the sanitizer's allocator quarantines freed blocks and serves fresh ones")
    def test_sizes_at_the_edges_of_what_is_kept_fault_in_nothing(self):
        # Every size around the smallest block kept (8 KiB, 1,024 doubles), around the sizes
        # whose blocks with their headers are chunks just over 64 KiB (8,176 doubles, the
        # smallest kept before), and the mappings' (4 MiB): a size whose block was kept but
        # never looked for faulted each call in anew, and a chunk of 64 KiB or more that was
        # not kept made the C library give the top of its heap back at each free.
        sizes = list(range(960, 1_089)) + list(range(8_000, 8_401)) + list(range(524_160, 524_417, 8))
        lines = child_lines(self, f"""
            for n in {sizes}:
                for _ in range(3):
                    r = tk.zeros(n) + 1.0
                del r
                before = faults()
                for _ in range(30):
                    r = tk.zeros(n) + 1.0
                    del r
                print(n, faults() - before)
        """)
        self.assertEqual([int(n) for n, _ in lines], sizes)
        for n, count in lines:
            with self.subTest(n=n):
                self.assertLessEqual(int(count), 8)


@unittest.skipIf(SANITIZED, "the sanitizer's shadow memory counts in the peak")
class ArgsortPeakTest(unittest.TestCase):
    def test_argsort_of_ten_million_holds_at_most_three_result_sizes(self):
        # Each input in a child of its own, made in one allocation, so that no block kept
        # from making it serves the sort. Values spread over many buckets, over a few large
        # ones (the normal), and over a few values.
        makes = ["tk.random.Generator(1).uniform(0.0, 1.0, n)", "tk.random.Generator(2).normal(0.0, 1.0, n)",
                 "tk.random.Generator(3).integers(0, 100, n)"]
        children = run_children([child_code(f"""
            n = 10_000_000
            a = {make}
            peak, r = peak_of(lambda: tk.argsort(a))
            print(peak / (8 * n))
        """) for make in makes], timeout=300)
        for make, child in zip(makes, children):
            with self.subTest(input=make):
                self.assertTrue(child.clean, child.describe())
                self.assertLessEqual(float(child.stdout.split()[0]), 3.0)


class RestTest(unittest.TestCase):
    MAKE_AND_FREE = """
        tk.ones(10)
        before = status("VmRSS")
        sizes = [10_000_000] * 12 if fixed else [random.Random(4).randrange(2_000_000, 20_000_000) for _ in range(12)]
        arrays = [tk.full(n, float(i)) for i, n in enumerate(sizes)]
        arrays += [tk.full(100_000 * (i + 1), 1.0) for i in range(8)]  # heap blocks, kept as well
        del arrays
        kept = status("VmRSS") - before
        # Half the most that may be kept (here no container limit is below an eighth of memory).
        half_kept = min(1 << 30, os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE") // 8) // 2
    """

    def test_freed_blocks_go_back_once_the_program_rests(self):
        # After 8 s of other work, what the freed arrays held is back with the system; the
        # thread that gave it back woke about once a second at most meanwhile.
        children = run_children([child_code(f"fixed = {fixed}\n", self.MAKE_AND_FREE, """
            woke = other_threads_wakeups()
            start, x = time.monotonic(), 0
            while time.monotonic() - start < 8.0:
                x += sum(range(1000))
            print(kept - half_kept, status("VmRSS") - before, other_threads_wakeups() - woke)
        """) for fixed in (True, False)], timeout=300)
        for child in children:
            self.assertTrue(child.clean, child.describe())
            kept_past_half, rest, wakeups = map(int, child.stdout.split())
            self.assertGreater(kept_past_half, 0)  # the freed arrays were kept at first
            if not SANITIZED:  # the sanitizer's shadow of the freed blocks stays resident
                self.assertLess(rest, 96 << 20)
            self.assertLessEqual(wakeups, 10)

    def test_kept_blocks_serve_a_loop(self):
        # The second add of 10M values, soon after the first or a second later, takes the
        # block the first one freed: it faults in almost nothing.
        for line in child_lines(self, """
            a, b = tk.ones(10_000_000), tk.full(10_000_000, 2.0)
            for pause in (0.0, 1.0, 0.3):
                c = a + b
                del c
                time.sleep(pause)
                before = faults()
                c = a + b
                print(faults() - before)
                del c
        """):
            self.assertLess(int(line[0]), 64)

    @unittest.skipIf(SANITIZED, "the sanitizer's shadow of the freed blocks stays resident")
    def test_unused_blocks_go_back_while_the_program_works(self):
        # A service that makes one small array every 1.9 s (more often than the rest): the
        # large blocks freed at its start, which no call takes, go back all the same.
        (line,) = child_lines(self, """
            tk.ones(10)
            before = status("VmRSS")
            arrays = [tk.full(16_777_216 + k * 262_144, 1.0) for k in range(7)]
            del arrays
            kept = status("VmRSS") - before
            start = time.monotonic()
            while True:
                time.sleep(1.9)
                r = tk.full(100_000, 2.0)
                del r
                spent = time.monotonic() - start
                # Back two to four seconds after the free; a busy machine may take longer.
                if spent > 30.0 or spent > 6.0 and status("VmRSS") - before < 96 << 20:
                    break
            print(kept, status("VmRSS") - before)
        """)
        kept, rest = map(int, line)
        self.assertGreater(kept, 512 << 20)  # the freed arrays were kept at first
        self.assertLess(rest, 96 << 20)

    def test_small_arrays_start_no_thread(self):
        # Arrays that never reach the pool nor a block of 4 MiB, made and freed (blocks of
        # 64 KiB and more among them, which are kept): the process keeps its one thread.
        (line,) = child_lines(self, f"""
            for n in (10_000, 100_000, {parallel_threshold() - 1}):
                a = tk.ones(n)
                b = (a + 1.0) * tk.zeros(n)
                del a, b
            print(len(os.listdir("/proc/self/task")))
        """)
        self.assertEqual(line, ["1"])

    def test_a_forked_child_starts_with_an_empty_store(self):
        # The child gives the parent's kept blocks back at once, computes, keeps blocks of
        # its own and gives those back after a rest in turn (its own watcher started). The
        # fork comes while no call runs: the pool's threads wait idle and the store's thread
        # frees blocks only under the lock a fork holds, so no thread of the module is inside
        # the allocator, and the sanitized half runs it too (its allocator is not made safe
        # across fork).
        (line,) = child_lines(self, "fixed = True\n", self.MAKE_AND_FREE, """
            pid = os.fork()
            if pid == 0:
                at_fork = status("VmRSS") - before
                ok = tk.sum(tk.ones(10_000_000) + 1.0).item() == 20_000_000.0
                arrays = [tk.ones(10_000_000) for _ in range(6)]
                del arrays
                # Back after a rest of two to four seconds; a busy machine may take longer.
                deadline = time.monotonic() + 30.0
                while status("VmRSS") - before >= 96 << 20 and time.monotonic() < deadline:
                    time.sleep(0.5)
                print(kept - half_kept, at_fork, status("VmRSS") - before, ok, flush=True)
                os._exit(0)
            _, code = os.waitpid(pid, 0)
            assert code == 0, code
        """)
        kept_past_half, at_fork, rest, ok = line
        self.assertGreater(int(kept_past_half), 0)
        self.assertLess(int(at_fork), 96 << 20)
        if not SANITIZED:  # the sanitizer's shadow of the child's freed blocks stays resident
            self.assertLess(int(rest), 96 << 20)
        self.assertEqual(ok, "True")

    def test_without_threads_blocks_go_back_at_the_next_call_and_nothing_breaks(self):
        # Thread starts refused: the kept blocks stay while no call uses the store, go back
        # at the first that does once they have rested, the work goes on, and the exit is
        # clean, also with blocks just freed.
        (line,) = child_lines(self, "tk._refuse_thread_starts(0)\nfixed = True\n", self.MAKE_AND_FREE, """
            time.sleep(5.0)
            after = status("VmRSS") - before
            ok = tk.sum(tk.ones(10_000_000) + 1.0).item() == 20_000_000.0
            print(kept, after, status("VmRSS") - before, ok)
            arrays = [tk.ones(10_000_000) for _ in range(4)]
            del arrays
        """)
        kept, after, after_call, ok = line
        self.assertGreater(int(after), int(kept) - (96 << 20))
        if not SANITIZED:  # the sanitizer's shadow of the freed blocks stays resident
            self.assertLess(int(after_call), 256 << 20)  # the call's own two arrays are kept
        self.assertEqual(ok, "True")


# ---- the interpreter's memory stays the interpreter's -------------------------------------
# The module wraps the interpreter's allocators only to give its own kept blocks back where
# an allocation fails; every block goes to the allocator it found, so that Python code that
# imports the module grows, frees and traces its objects as it does without it.

# Objects of every size the interpreter makes (arena objects, raw blocks beyond and within
# the C library's mapping threshold), kept across a change of hooks and freed after it, with
# arrays of the module's beside them.
HOOKED_WORKLOAD = """
import tavelkin as tk
x = [0] * 1_000_000
floats = [float(i) for i in range(100_000)]
text = "x" * (5 << 20)
blob = bytearray(3 << 20)
a = tk.ones(600_000)
l = a.tolist()
"""
HOOKED_WORKLOAD_AFTER = """
text += "y" * 1000
blob += b"z" * 1000
x.append(1)
del x, floats, text, blob, l
b = tk.ones(600_000) + a
assert b.tolist()[:2] == [2.0, 2.0]
s = "a" * (4 << 20)
for _ in range(200):
    s += "b" * 1000
print("done")
"""


class InterpreterMemoryTest(unittest.TestCase):
    def test_hooks_set_and_restored_around_the_import_free_every_block_rightly(self):
        # (allocator mode, code): tracemalloc started before or after the import, by the
        # environment or the code, stopped and started again; blocks made under one set of
        # hooks are freed under another.
        start, stop = "import tracemalloc\ntracemalloc.start()\n", "import tracemalloc\ntracemalloc.stop()\n"
        orders = {
            "start, import, stop": start + HOOKED_WORKLOAD + stop + HOOKED_WORKLOAD_AFTER,
            "import, start, stop": HOOKED_WORKLOAD.replace("x = [", start + "x = [", 1) + stop + HOOKED_WORKLOAD_AFTER,
            "start, import, stop, start, stop": start + HOOKED_WORKLOAD + stop + start + HOOKED_WORKLOAD_AFTER + stop,
            "import, start, stop, start": HOOKED_WORKLOAD + start + stop + start + HOOKED_WORKLOAD_AFTER,
        }
        cases = [({}, code, name) for name, code in orders.items()]
        cases.append(({"PYTHONTRACEMALLOC": "5"}, HOOKED_WORKLOAD + stop + HOOKED_WORKLOAD_AFTER, "traced from the start, stop"))
        modes = ["malloc", "debug", "pymalloc_debug"] + ([] if SANITIZED else ["pymalloc"])
        for mode in modes:
            cases.append(({"PYTHONMALLOC": mode}, orders["start, import, stop"], f"PYTHONMALLOC={mode}"))
        cases.append(({"PYTHONDEVMODE": "1"}, orders["start, import, stop, start, stop"], "development mode"))
        for start_at in range(0, len(cases), 4):
            batch = cases[start_at:start_at + 4]
            children = [c.finish() for c in [Child(code, env=env, timeout=300) for env, code, _ in batch]]
            for (_, _, name), child in zip(batch, children):
                with self.subTest(case=name):
                    self.assertTrue(child.clean, child.describe())
                    self.assertEqual(child.stdout.split(), ["done"])

    @unittest.skipIf(SANITIZED, "the sanitizer's shadow memory does not fit an address-space limit")
    def test_growing_an_object_needs_no_room_for_a_second_copy(self):
        # A 200 MiB object grown in place by a thousand items at a time, under an
        # address-space limit with 60 MiB of room beyond it: the C library grows it where it
        # lies or moves its pages, never copies it, with or without the module.
        grow = {
            "bytearray": ("s = bytearray(200 << 20)", "s += b'y' * 1000"),
            "list": ("s = [None] * (25 << 20)", "s += [None] * 1000"),
        }
        codes = [textwrap.dedent(f"""
            import os, resource
            {imported}
            def mapped():
                with open("/proc/self/statm") as f:
                    return int(f.read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
            def grow():  # s is the function's alone, so that the interpreter grows it in place
                {make}
                resource.setrlimit(resource.RLIMIT_AS, (mapped() + (60 << 20), resource.RLIM_INFINITY))
                for _ in range(2_000):
                    {step}
            try:
                grow()
                print("ok")
            except MemoryError:
                print("MemoryError")
        """) for make, step in grow.values() for imported in ("import tavelkin as tk", "")]
        children = []
        for start in range(0, len(codes), 4):
            children += run_children(codes[start:start + 4], timeout=300)
        for i, name in enumerate(grow):
            with self.subTest(object=name):
                with_module, without = children[2 * i], children[2 * i + 1]
                self.assertTrue(without.clean, without.describe())
                self.assertEqual(without.stdout.split(), ["ok"])  # the limit leaves room enough
                self.assertTrue(with_module.clean, with_module.describe())
                self.assertEqual(with_module.stdout.split(), ["ok"])

    @unittest.skipIf(SANITIZED, "the sanitizer's allocator keeps freed memory in its quarantine")
    def test_pure_python_memory_goes_back_as_without_the_module(self):
        # Resident memory right after a pure-Python program frees its structures, and the
        # address space after a free of a big list, with and without the import: the same
        # within a few MiB. Then room for a 540 MiB object under a limit 600 MiB above the start.
        code = """
            import os, resource
            {imported}
            def status(field):
                with open("/proc/self/status") as f:
                    for line in f:
                        if line.startswith(field + ":"):
                            return int(line.split()[1]) * 1024
            start_resident, start_mapped = status("VmRSS"), status("VmSize")
            floats = [float(i) for i in range(2_000_000)]
            table = {{i: str(i) for i in range(500_000)}}
            strings = [str(i) * 3 for i in range(500_000)]
            text = "x" * (100 << 20)
            del floats, table, strings, text
            print(status("VmRSS") - start_resident, status("VmSize") - start_mapped)
            resource.setrlimit(resource.RLIMIT_AS, (start_mapped + (600 << 20), resource.RLIM_INFINITY))
            try:
                b = bytearray(540 << 20)
                print("ok")
            except MemoryError:
                print("MemoryError")
        """
        with_module, without = run_children([textwrap.dedent(code.format(imported=i)) for i in ("import tavelkin", "")],
                                            timeout=300)
        for child in (with_module, without):
            self.assertTrue(child.clean, child.describe())
        (resident, mapped, room), (resident_without, mapped_without, _) = (c.stdout.split() for c in (with_module, without))
        self.assertLess(int(resident), int(resident_without) + (8 << 20))
        self.assertLess(int(mapped), int(mapped_without) + (8 << 20))
        self.assertEqual(room, "ok")

    @unittest.skipIf(SANITIZED, "the sanitizer's allocator makes arenas of its own")
    def test_the_stores_thread_leaves_no_reservation_behind(self):
        # Arrays of the sizes kept, mappings and heap blocks, freed: the store's thread starts,
        # gives them back after their rest, and the address space is what it was before them
        # within a few MiB (its stack aside): the thread set up no allocator arena of its own.
        (line,) = child_lines(self, """
            import ctypes
            def arenas():
                libc = ctypes.CDLL(None)
                size = ctypes.c_size_t()
                buffer = ctypes.c_char_p()
                libc.open_memstream.restype = ctypes.c_void_p
                stream = libc.open_memstream(ctypes.byref(buffer), ctypes.byref(size))
                libc.malloc_info(0, ctypes.c_void_p(stream))
                libc.fclose(ctypes.c_void_p(stream))
                return ctypes.string_at(buffer, size.value).count(b"<heap nr=")
            tk.ones(10)
            before_arenas, before_mapped = arenas(), status("VmSize")
            blocks = [tk.zeros(600_000)] + [tk.zeros(2_000 * (k + 1)) for k in range(8)]  # none on the pool
            del blocks
            # Back two to four seconds after the free; a busy machine may take longer.
            deadline = time.monotonic() + 30.0
            while status("VmSize") - before_mapped >= 4 << 20 and time.monotonic() < deadline:
                time.sleep(0.2)
            print(arenas() - before_arenas, status("VmSize") - before_mapped, len(os.listdir("/proc/self/task")))
        """)
        new_arenas, mapped, threads = map(int, line)
        self.assertEqual(threads, 2)  # the store's thread ran
        self.assertEqual(new_arenas, 0)
        self.assertLess(mapped, 4 << 20)


@unittest.skipIf(SANITIZED, "the sanitizer's shadow memory does not fit an address-space limit")
class AddressSpaceLimitTest(unittest.TestCase):
    """Under an address-space limit, kept blocks never make an allocation fail that would
    succeed with nothing kept: the program's own, and the module's lists and texts."""

    FUNCTIONS = """
        INFINITY = resource.RLIM_INFINITY
        def mapped():
            with open("/proc/self/statm") as f:
                return int(f.read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
        def free_arrays():
            arrays = [tk.ones(13_107_200) for _ in range(8)]  # 8 x 100 MiB
            del arrays
        def attempt(call):
            try:
                call()
                return "ok"
            except MemoryError:
                return "MemoryError"
    """
    HELPERS = FUNCTIONS + """
        tk.sum(tk.ones(20_000_000) + 1.0)  # the pool's threads started before any limit
        a = tk.ones(20_000_000)
        calls = {"tolist": a.tolist, "bytearray": lambda: bytearray(900_000_000),
                 "binary_repr": lambda: tk.binary_repr(5, 400_000_000)}
        if sys.flags.dev_mode or "debug" in os.environ.get("PYTHONMALLOC", ""):
            # The debug hooks add some 40 bytes to each of the list's 20 million floats:
            # more than the whole room.
            del calls["tolist"]
    """

    def test_calls_right_after_a_free_succeed(self):
        # 950 MiB of room: 800 MiB of arrays freed, then at once a call that needs most of
        # the room. With the limit set before the free, the store keeps little; set after it,
        # the store holds 800 MiB when the call comes and must give them back.
        limit_first = """
            resource.setrlimit(resource.RLIMIT_AS, (mapped() + (950 << 20), INFINITY))
            for name, call in calls.items():
                free_arrays()
                print(name, "-", attempt(call))
        """
        limit_after = """
            for name, call in calls.items():
                resource.setrlimit(resource.RLIMIT_AS, (INFINITY, INFINITY))
                time.sleep(0.15)  # the store reads the limits again at its next keep
                # A refusal gives back what the call before left kept: its blocks, freed while
                # the store's reading of the limits was not yet 0.1 s old, may stay kept, and
                # the store gave them back after their rest during free_arrays, which then
                # measured less than nothing kept (bytearray's 900 MB).
                attempt(lambda: tk.ones(1 << 50))
                before = mapped()
                free_arrays()
                kept = mapped() - before
                resource.setrlimit(resource.RLIMIT_AS, (before + (950 << 20), INFINITY))
                print(name, kept >> 20, attempt(call))
        """
        children = run_children([child_code(self.HELPERS, body) for body in (limit_first, limit_after)], timeout=300)
        for child in children:
            self.assertTrue(child.clean, child.describe())
            for name, kept, outcome in (line.split() for line in child.stdout.splitlines()):
                with self.subTest(call=name, kept_mib=kept):
                    self.assertEqual(outcome, "ok")
                    if kept != "-":
                        self.assertGreater(int(kept), 400)  # the call came while much was kept

    def test_a_product_beside_kept_blocks_succeeds(self):
        # A matrix product maps a spare work buffer for the BLAS (129 MiB) before it enters
        # it. The limit leaves room for it and the 2000 x 2000 result, not for them and the
        # blocks the row's frees leave kept: the spare too must have them given back first.
        # The store's and the pool's threads start (with their stacks and heaps) and the
        # first sum's blocks go back (a rest) before the limit.
        rows = {
            "six arrays of 20 MiB and more": "for k in range(6):\n    x = tk.ones(2_621_440 + k * 1024)\n    del x",
            "one array of 16 MiB": "x = tk.ones(2_097_152)\ndel x",
        }
        children = run_children([child_code(self.FUNCTIONS, """
            tk.sum(tk.ones(20_000_000) + 1.0)
            time.sleep(4.5)
            a = tk.full((2000, 2000), 1.0)
            resource.setrlimit(resource.RLIMIT_AS, (mapped() + (170 << 20), INFINITY))
            time.sleep(0.15)  # the store reads the limits again at its next keep
        """, row, """
            print(attempt(lambda: tk.linalg.matmul(a, a)), attempt(lambda: tk.linalg.matmul(a, a)))
        """) for row in rows.values()], timeout=300)
        for name, child in zip(rows, children):
            with self.subTest(row=name):
                self.assertTrue(child.clean, child.describe())
                self.assertEqual(child.stdout.split(), ["ok", "ok"])


if __name__ == "__main__":
    unittest.main()
