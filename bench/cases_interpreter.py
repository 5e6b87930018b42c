"""Pure-Python work in a program that imports the module, beside the same program without
the import, each in a child interpreter of its own, in turns: the module wraps the
interpreter's allocators only to retry an allocation the system refuses, so the two take the
same time. The table's row times the work in this process, which has the module imported."""
import subprocess
import sys
import textwrap

# name: (items, the code of work())
WORKLOADS = {
    "str grown 4 -> 32 MiB by 1000": (28 << 10, """
        def work():
            s = "x" * (4 << 20)
            while len(s) < (32 << 20):
                s += "y" * 1000
    """),
    "bytearray grown 0 -> 64 MiB by 1000": (64 << 10, """
        def work():
            s = bytearray()
            while len(s) < (64 << 20):
                s += b"y" * 1000
    """),
    "list grown 0 -> 8M items by 1000": (8_000, """
        def work():
            l = []
            while len(l) < 8_000_000:
                l += [None] * 1000
    """),
    "list of 2M floats made and freed": (2_000_000, """
        def work():
            l = [float(i) for i in range(2_000_000)]
            del l
    """),
    "dict of 500k strings made and freed": (500_000, """
        def work():
            d = {i: str(i) for i in range(500_000)}
            del d
    """),
}

CHILD = """
import sys, time
if sys.argv[1] == "1":
    import tavelkin
{work}
best = float("inf")
for _ in range(3):
    start = time.perf_counter()
    work()
    best = min(best, time.perf_counter() - start)
print(best)
"""


def child_time(work, imported):
    program = CHILD.format(work=textwrap.dedent(work))
    out = subprocess.run([sys.executable, "-c", program, "1" if imported else "0"], capture_output=True,
                         text=True, check=True).stdout
    return float(out)


def case(name, work):
    def setup():
        with_module, without = [], []
        for _ in range(3):
            with_module.append(child_time(work, True))
            without.append(child_time(work, False))
        print(f"# {name}: with the import {min(with_module) / min(without):.2f} x without "
              f"({min(without) * 1e3:.1f} ms)")
        scope = {}
        exec(textwrap.dedent(work), scope)
        return scope["work"]
    return setup


CASES = [(f"pure Python: {name}", items, None, case(name, work)) for name, (items, work) in WORKLOADS.items()]
