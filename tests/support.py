"""Helpers shared by the test modules."""
import math
import os
import re
import struct
import unittest
from array import array
from fractions import Fraction


def source_match(header, pattern):
    """The match of `pattern` in a header of src/, whose constants tests follow."""
    with open(os.path.join(os.path.dirname(__file__), "..", "src", header)) as f:
        return re.search(pattern, f.read())


def parallel_threshold(cost="CHEAP"):
    """The work size from which a cost class goes to the worker pool, read from the header
    that defines it, so that tests of both sides follow any retuning."""
    return int(source_match("core/parallel.h", r"PARALLEL_FROM_%s = (\d+);" % cost).group(1))


def io_chunk_bytes():
    """The size of the chunks that readers and writers move between two checks for an interrupt."""
    m = source_match("io/files.h", r"IO_CHUNK_BYTES = size_t\((\d+)\) << (\d+);")
    return int(m.group(1)) << int(m.group(2))


# The instruction-set levels the kernels are compiled for, each with the CPU flags (as
# /proc/cpuinfo names them) its code may use.
CPU_LEVELS = {
    "x86-64": (),
    "x86-64-v3": ("avx", "avx2", "bmi1", "bmi2", "f16c", "fma", "movbe", "popcnt", "sse4_2", "ssse3", "xsave"),
    "x86-64-v4": ("avx2", "bmi2", "fma", "avx512f", "avx512bw", "avx512cd", "avx512dq", "avx512vl"),
}


def cpu_levels():
    """The kernel levels this machine runs, lowest first (only the baseline off Linux x86-64)."""
    flags = set()
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("flags"):
                    flags = set(line.split(":", 1)[1].split())
                    break
    except OSError:
        pass
    return [level for level, need in CPU_LEVELS.items() if all(f in flags for f in need)]


def same(x, y):
    """Equal as floats, NaN equal to NaN, zeros of the same sign; lists and complex numbers element-wise."""
    if isinstance(x, list):
        return isinstance(y, list) and len(x) == len(y) and all(same(a, b) for a, b in zip(x, y))
    if isinstance(x, complex) or isinstance(y, complex):
        x, y = complex(x), complex(y)
        return same(x.real, y.real) and same(x.imag, y.imag)
    if math.isnan(x):
        return math.isnan(y)
    return x == y and math.copysign(1, x) == math.copysign(1, y)


def bits(x):
    """The 64 stored bits of a float, as an unsigned integer."""
    return struct.unpack("<Q", struct.pack("<d", x))[0]


def from_bits(u):
    """The float whose 64 stored bits are the unsigned integer u."""
    return struct.unpack("<d", struct.pack("<Q", u))[0]


def exact_float(q):
    """A Fraction rounded to the nearest float: infinite past the range, zero below it."""
    try:
        return float(q)
    except OverflowError:
        return math.inf if q > 0 else -math.inf


def exact_root(q):
    """The square root of a non-negative Fraction, taken to 64 bits and more before it is
    rounded to a float."""
    if q == 0:
        return 0.0
    s = 64 - (q.numerator.bit_length() - q.denominator.bit_length()) // 2
    root = math.isqrt(math.floor(q * Fraction(4) ** s))
    return exact_float(Fraction(root) / Fraction(2) ** s)


def interleaved_sum(xs):
    """A total in the library's order: eight interleaved partial sums over the leading
    multiple of eight, joined pairwise, then the rest in order."""
    acc = [0.0] * 8
    full = len(xs) - len(xs) % 8
    for j in range(full):
        acc[j % 8] += xs[j]
    r = ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]))
    for x in xs[full:]:
        r += x
    return r


def within_ulps(got, want, ulps=4):
    """got within `ulps` units in the last place of want (an infinite want: got equal to it)."""
    if math.isinf(want) or math.isnan(want):
        return same(got, want)
    return abs(got - want) <= ulps * math.ulp(want)


class SameTestCase(unittest.TestCase):
    def assertSame(self, got, want, msg=None):
        """same(got, want); long flat lists that are bit-equal pass at once."""
        flat = isinstance(got, list) and isinstance(want, list) and not any(isinstance(v, list) for v in got[:1])
        if flat and len(got) == len(want):
            try:
                if array("d", got).tobytes() == array("d", want).tobytes():
                    return
            except TypeError:  # complex or other items: judged by same() below
                pass
        shown = got[:20] if isinstance(got, list) else got
        self.assertTrue(same(got, want), msg or f"{shown!r} != {want!r:.200}")


def check_every_path(test, f, a, b, want):
    """f(a, b) gives `want` for every element whether the operands have one shape, either
    is 0-d, or they broadcast."""
    import tavelkin as tk

    test.assertSame(f(tk.ndarray(a), tk.ndarray(b)).tolist(), want)
    test.assertSame(f(tk.ndarray(a), tk.ndarray([b, b])).tolist(), [want, want])
    test.assertSame(f(tk.ndarray([a, a]), tk.ndarray(b)).tolist(), [want, want])
    test.assertSame(f(tk.ndarray([[a], [a]]), tk.ndarray([b])).tolist(), [[want], [want]])


def check_both_sides_of_the_threshold(test, f, ref, pairs, scalars):
    """f against ref(a, b) over the (a, b) `pairs` repeated past the cheap threshold, one
    element short of it, and with each of `scalars` as a 0-d first or second operand."""
    import tavelkin as tk

    threshold = parallel_threshold()
    reps = threshold // len(pairs) + 1
    xs, ys = [a for a, _ in pairs] * reps, [b for _, b in pairs] * reps
    a, b = tk.ndarray(xs), tk.ndarray(ys)
    small_a, small_b = tk.ndarray(xs[:threshold - 1]), tk.ndarray(ys[:threshold - 1])
    want = [ref(x, y) for x, y in pairs] * reps
    test.assertSame(f(a, b).tolist(), want)
    test.assertSame(f(small_a, small_b).tolist(), want[:threshold - 1])
    period = xs[:len(pairs)]
    for s in scalars:
        test.assertSame(f(tk.ndarray(s), a).tolist(), [ref(s, y) for y in period] * reps)
        test.assertSame(f(a, tk.ndarray(s)).tolist(), [ref(x, s) for x in period] * reps)


def run_in_threads(work, count=4):
    """Runs work() on `count` threads at once; returns the exceptions they raised."""
    import threading

    errors = []

    def guarded():
        try:
            work()
        except Exception as e:  # reported to the caller
            errors.append(e)

    threads = [threading.Thread(target=guarded) for _ in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return errors


# ---- child interpreters ------------------------------------------------------------------
# A case that may abort, hang or exhaust a limit runs in a child interpreter of its own:
# the limits are set in the child (resource.setrlimit) before its code runs, so the test
# process keeps its own.

SANITIZED = bool(os.environ.get("TAVELKIN_SANITIZED"))  # address-space limits mean nothing there

# A line of a sanitizer's report: "file:line:col: runtime error: ...", "==pid==ERROR: ...",
# "SUMMARY: AddressSanitizer: ...". A report made at exit can leave the status 0.
SANITIZER_REPORT = re.compile(
    r"^(?:.*runtime error: |==\d+==\s*(?:ERROR|WARNING):|SUMMARY: \w*Sanitizer|\w*Sanitizer:DEADLYSIGNAL).*$", re.MULTILINE)


def sanitizer_report(stderr):
    """The first line of a sanitizer's report in a child's stderr, or None."""
    m = SANITIZER_REPORT.search(stderr)
    return m.group(0) if m else None


class Child:
    """A child interpreter running `code` (dedented) after setting `limits`, a dict of
    resource.RLIMIT_* -> value (soft and hard). `env` entries are added to this process's
    environment (None removes one); `args` become sys.argv[1:]. Start several, then
    finish() each: they run concurrently."""

    def __init__(self, code, limits=None, env=None, args=(), timeout=120):
        import subprocess
        import sys
        import textwrap

        prelude = ["import resource"]
        for resource_id, value in (limits or {}).items():
            prelude.append(f"resource.setrlimit({int(resource_id)}, ({int(value)}, {int(value)}))")
        program = "\n".join(prelude) + "\n" + textwrap.dedent(code)
        environment = dict(os.environ)
        for key, value in (env or {}).items():
            if value is None:
                environment.pop(key, None)
            else:
                environment[key] = str(value)
        self.code = code
        self.timeout = timeout
        self.hung = False
        self.returncode = None
        self.stdout = self.stderr = ""
        self.process = subprocess.Popen([sys.executable, "-c", program, *map(str, args)], env=environment,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        text=True, start_new_session=True)

    def read_line(self):
        """The child's next line of output ('' at its end), for a test that acts at a point of the run."""
        line = self.process.stdout.readline()
        self.stdout += line
        return line

    def finish(self):
        """Waits for the end (killing the child's group past the timeout: hung is then True); returns self."""
        import signal
        import subprocess

        try:
            out, err = self.process.communicate(timeout=self.timeout)
        except subprocess.TimeoutExpired:
            self.hung = True
            try:
                os.killpg(self.process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            out, err = self.process.communicate()
        self.stdout += out
        self.stderr += err
        self.returncode = self.process.returncode
        return self

    @property
    def clean(self):
        """Ended by itself with status 0, and no sanitizer reported anything."""
        return not self.hung and self.returncode == 0 and not sanitizer_report(self.stderr)

    def describe(self):
        """What happened, for an assertion's message."""
        if self.hung:
            how = f"hung (killed after {self.timeout} s)"
        elif self.returncode is not None and self.returncode < 0:
            how = f"killed by signal {-self.returncode}"
        else:
            how = f"exit status {self.returncode}"
        report = sanitizer_report(self.stderr)
        if report:
            how += f", a sanitizer's report: {report}"
        return f"{how}\n--- stdout:\n{self.stdout[-2000:]}\n--- stderr:\n{self.stderr[-3000:]}"


def run_child(code, **options):
    """Runs one child interpreter to its end (see Child)."""
    return Child(code, **options).finish()


def run_children(codes, **options):
    """Runs children of each code at once; returns them finished, in order."""
    children = [Child(code, **options) for code in codes]
    return [child.finish() for child in children]
