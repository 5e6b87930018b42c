"""The module within the limits of its process: few threads, little address space, daemon
threads still computing at exit, fork while other threads work. Every case runs in a child
interpreter with its limit and must end cleanly: a result, or the due Python exception."""
import os
import resource
import unittest

from support import SANITIZED, Child, run_child, run_children

KB = 1024
ROOT = os.geteuid() == 0

# Work that goes to the pool, printed as a digest of every result's bits: results never
# depend on the number of threads, so every thread budget prints the same lines.
POOL_WORK = """
import hashlib, tavelkin as tk

def digest(x):
    return hashlib.sha256(memoryview(x)).hexdigest()[:16]

a = tk.random.Generator(7).uniform(-1.0, 1.0, 3_000_000)
m = tk.reshape(tk.random.Generator(9).uniform(-1.0, 1.0, 360_000), (600, 600))
results = [a + 1.0, tk.sin(a), tk.sort(a), tk.argsort(a), tk.ones(20_000_000) + 1.0,
           tk.random.Generator(11).uniform(0.0, 1.0, 2_000_000), tk.linalg.matmul(m, m)]
for r in results:
    print(digest(r))
print(tk.sum(a), tk.median(a))
print("workers", *tk._pool_workers())
"""


def pool_lines(child):
    """The digests a POOL_WORK child printed, and its (workers, budget)."""
    lines = child.stdout.split("\n")
    workers = next(l for l in lines if l.startswith("workers")).split()[1:]
    return [l for l in lines if l and not l.startswith("workers")], tuple(map(int, workers))


class ThreadBudget(unittest.TestCase):
    def setUp(self):
        self.full = run_child(POOL_WORK)
        self.assertTrue(self.full.clean, self.full.describe())
        self.want, _ = pool_lines(self.full)

    def test_the_work_runs_on_the_threads_there_are(self):
        # Thread starts refused past the first k (as a thread or task limit does): the work
        # runs on k workers and the caller, with the same bits; a second round of work and
        # the exit find the pool sound.
        refusals = [0, 1, 3]
        children = run_children([f"import tavelkin as tk\ntk._refuse_thread_starts({k})\n" + POOL_WORK * 2
                                 for k in refusals])
        for k, child in zip(refusals, children):
            with self.subTest(starts=k):
                self.assertTrue(child.clean, child.describe())
                lines, (workers, budget) = pool_lines(child)
                self.assertEqual(lines, self.want * 2)
                self.assertLessEqual(workers, min(k, budget))

    def test_the_budget_follows_the_process_limits(self):
        # (what sets the limit in the child, the most workers it allows)
        cases = [("os.sched_setaffinity(0, {0, 1})", 1), ("os.sched_setaffinity(0, {0})", 0)]
        if not SANITIZED:
            cases.append(("resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))", 3))
        children = run_children([f"import os\n{limit}\nimport tavelkin as tk\n"
                                 "print(tk.sum(tk.ones(2_000_000) + 1.0), *tk._pool_workers())"
                                 for limit, _ in cases])
        for (limit, most), child in zip(cases, children):
            with self.subTest(limit):
                self.assertTrue(child.clean, child.describe())
                total, workers, budget = child.stdout.split()
                self.assertEqual(total, "4000000")
                self.assertLessEqual(int(budget), most)
                self.assertLessEqual(int(workers), int(budget))

    @unittest.skipIf(ROOT, "a process limit does not bind root (the refused starts above stand in for it)")
    def test_a_process_limit(self):
        limits = [1, 3, 4, 9, 12]
        children = [run_child(POOL_WORK, limits={resource.RLIMIT_NPROC: n}) for n in limits]
        for n, child in zip(limits, children):
            with self.subTest(nproc=n):
                self.assertTrue(child.clean, child.describe())
                self.assertEqual(pool_lines(child)[0], self.want)

    def test_import_under_a_process_limit(self):
        child = run_child("import tavelkin as tk\nprint(tk.sum(tk.ones(2_000_000) + 1.0))",
                          limits={resource.RLIMIT_NPROC: 3})
        self.assertTrue(child.clean, child.describe())
        self.assertEqual(child.stdout.split(), ["4000000"])


# Two daemon threads per operation loop on it while the main thread returns: the
# interpreter finalises while they are detached inside the module, on the pool, inside
# the BLAS or the FFT library, or inside Python code that reads an argument (and lets other
# threads run).
DAEMONS = """
import threading, time, tavelkin as tk

class Slow:
    def __index__(self):
        time.sleep(0.001)
        return 3
    def __float__(self):
        time.sleep(0.001)
        return 3.0

small, large, square = tk.ones(1000), tk.ones(1_000_000), tk.ones((300, 300))
gen = tk.random.Generator(3)
work = [lambda: small + 1.0, lambda: large + 1.0, lambda: tk.sort(large), lambda: tk.py_fft_ndarray(large),
        lambda: tk.linalg.matmul(square, square), lambda: gen.uniform(0.0, 1.0, 1_000_000),
        lambda: tk.random.uniform(0.0, 1.0, 500_000), lambda: tk.full(3, Slow()),
        lambda: tk.ones(4).__setitem__(Slow(), 1.0)]

def loop(f):
    while True:
        f()

for f in work:
    for _ in range(2):
        threading.Thread(target=loop, args=(f,), daemon=True).start()
time.sleep(0.3)
"""


class Exit(unittest.TestCase):
    def test_daemon_threads_inside_calls_at_exit(self):
        # Forty runs: a fault of one run in ten escapes all of them once in seventy. A
        # sanitizer's report fails a run that exits with status 0 too.
        for batch in range(5):
            for child in run_children([DAEMONS] * 8):
                self.assertTrue(child.clean, child.describe())

    def test_a_report_at_exit_is_not_clean(self):
        child = run_child("import sys; sys.stderr.write('x.cpp:1:2: runtime error: made up\\n')")
        self.assertEqual(child.returncode, 0)
        self.assertFalse(child.clean, child.describe())


# A fork while other threads plan FFTs, fill from a shared generator, use the pool and the
# BLAS: the child's own calls of each return.
FORKS = """
import os, shutil, subprocess, sys, threading, time, tavelkin as tk

stop = False
gen = tk.random.Generator(5)
def planning():
    n = 40_001
    while not stop:
        tk.py_fft_ndarray(tk.ones(n))
        n += 1
def others():
    a, m = tk.ones(2_000_000), tk.ones((400, 400))
    while not stop:
        gen.uniform(0.0, 1.0, 300_000)
        a + 1.0
        tk.linalg.matmul(m, m)
threads = [threading.Thread(target=planning) for _ in range(2)] + [threading.Thread(target=others) for _ in range(2)]
for t in threads:
    t.start()
hung = 0
for _ in range(12):
    time.sleep(0.05)
    pid = os.fork()
    if pid == 0:
        r = tk.py_fft_ndarray(tk.ones(40_000))
        gen.uniform(0.0, 1.0, 10)
        s = tk.sum(tk.ones(2_000_000) + 1.0)
        tk.linalg.matmul(tk.ones((400, 400)), tk.ones((400, 400)))
        os._exit(0 if s == 4_000_000 else 3)
    for _ in range(400):
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            assert status == 0, status
            break
        time.sleep(0.05)
    else:
        # Where each of its threads waits, for the report (rare, and seen only on a busy machine)
        if shutil.which("gdb"):
            where = subprocess.run(["gdb", "-p", str(pid), "-batch", "-ex", "thread apply all bt 12"],
                                   capture_output=True, text=True, timeout=120).stdout
        else:
            where = "".join(f"{t}: " + open(f"/proc/{pid}/task/{t}/wchan").read() + "\\n" for t in os.listdir(f"/proc/{pid}/task"))
        print(f"child {pid} hung:", where, file=sys.stderr)
        os.kill(pid, 9)
        os.waitpid(pid, 0)
        hung += 1
stop = True
for t in threads:
    t.join()
print("hung", hung)
"""


class Fork(unittest.TestCase):
    # Seen once in about 250 forks with the sanitizer's runtime loaded, never without it: its
    # allocator (in this compiler's version) is not made fork-safe, and a child forked while
    # other threads allocate can stop on its lock.
    @unittest.skipIf(SANITIZED, "the sanitizer's allocator is not fork-safe here")
    def test_fork_while_threads_work(self):
        for child in run_children([FORKS] * 2, env={"PYTHONWARNINGS": "ignore::DeprecationWarning"}):
            self.assertTrue(child.clean, child.describe())
            self.assertEqual(child.stdout.split(), ["hung", "0"], child.describe())


# (what, address-space limit in KB, code, the outcomes allowed). The code prints "ok" for a
# result; a MemoryError prints "MemoryError".
MEMORY_CASES = [
    ("fft of 2**22 in 400 MB", 410_000, "tk.py_fft_ndarray(tk.ones(4_194_304))", {"ok", "MemoryError"}),
    ("fft of 2**27 in 4 GB", 4_000_000, "tk.py_fft_ndarray(tk.ones(2**27))", {"ok", "MemoryError"}),
    ("matrix product in 1.6 GB", 1_600_000, "a = tk.ones((2000, 2000)); tk.linalg.matmul(a, a)", {"ok", "MemoryError"}),
    ("matrix product in 300 MB", 300_000, "a = tk.ones((2000, 2000)); tk.linalg.matmul(a, a)", {"ok", "MemoryError"}),
    ("import in 1 GB", 1_000_000, "tk.sum(tk.ones(10))", {"ok"}),
    ("import in 150 MB", 150_000, "tk.sum(tk.ones(10))", {"ok"}),
    ("import in 100 MB", 100_000, "tk.sum(tk.ones(10))", {"ok", "MemoryError"}),
    # The freed-block cache goes back to the system when a mapping fails.
    ("kept blocks given back", 2_000_000,
     "blocks = [tk.ones(9_000_000) for _ in range(14)]; del blocks; tk.ones(150_000_000)", {"ok"}),
    # The plan cache stays within its bound over many lengths (unbounded, these took 2.5 GB).
    ("1000 fft lengths", 2_000_000, "for n in range(60_000, 61_000): tk.py_fft_ndarray(tk.ones(n))", {"ok"}),
]


@unittest.skipIf(SANITIZED, "the sanitizer's shadow memory does not fit an address-space limit")
class AddressSpace(unittest.TestCase):
    def test_limited_address_space(self):
        children = [Child(f"""
try:
    import tavelkin as tk
    {code}
    print("ok")
except MemoryError:
    print("MemoryError")
""", limits={resource.RLIMIT_AS: limit * KB}, timeout=300) for _, limit, code, _ in MEMORY_CASES]
        for (what, _, _, allowed), child in zip(MEMORY_CASES, children):
            child.finish()
            with self.subTest(what):
                self.assertTrue(child.clean, child.describe())
                self.assertIn(child.stdout.strip(), allowed, child.describe())


if __name__ == "__main__":
    unittest.main()
