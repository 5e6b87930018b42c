"""Helpers shared by the test modules."""
import math
import os
import re


def parallel_threshold(cost="CHEAP"):
    """The work size from which a cost class goes to the worker pool, read from the header
    that defines it, so that tests of both sides follow any retuning."""
    header = os.path.join(os.path.dirname(__file__), "..", "src", "core", "parallel.h")
    with open(header) as f:
        m = re.search(r"PARALLEL_FROM_%s = (\d+);" % cost, f.read())
    return int(m.group(1))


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
        """Ended by itself with status 0."""
        return not self.hung and self.returncode == 0

    def describe(self):
        """What happened, for an assertion's message."""
        if self.hung:
            how = f"hung (killed after {self.timeout} s)"
        elif self.returncode is not None and self.returncode < 0:
            how = f"killed by signal {-self.returncode}"
        else:
            how = f"exit status {self.returncode}"
        return f"{how}\n--- stdout:\n{self.stdout[-2000:]}\n--- stderr:\n{self.stderr[-3000:]}"


def run_child(code, **options):
    """Runs one child interpreter to its end (see Child)."""
    return Child(code, **options).finish()


def run_children(codes, **options):
    """Runs children of each code at once; returns them finished, in order."""
    children = [Child(code, **options) for code in codes]
    return [child.finish() for child in children]
