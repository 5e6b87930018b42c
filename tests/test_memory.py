"""Freed large arrays are kept for reuse only up to a bound: the rest of the memory goes
back to the system."""
import textwrap
import unittest

import tavelkin as tk
from support import SANITIZED, run_children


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
        # Each size takes the block the size before it left; all of that block comes back.
        def round_of_sizes():
            for mib in range(44, 3, -2):
                tk.ones(mib * 131072)

        round_of_sizes()
        settled = resident_bytes()
        for _ in range(20):
            round_of_sizes()
        self.assertLess(resident_bytes(), settled + 32 * 1024 * 1024)

    def test_results_never_show_earlier_contents(self):
        n = 1024 * 1024  # 8 MiB
        for _ in range(3):
            junk = tk.full(n, 3.0)
            del junk
            self.assertEqual(tk.zeros(n).sum().item(), 0.0)
            self.assertEqual(tk.zeros(n).max().item(), 0.0)


@unittest.skipIf(SANITIZED, "the sanitizer's shadow memory counts in the peak")
class ListConversionMemoryTest(unittest.TestCase):
    """An array built from nested lists or tuples takes the values straight into its own
    block: beyond the data itself, at most 1.3 result sizes at peak, and a conversion
    repeated at one length faults in almost nothing, whatever the length."""

    PRELUDE = """
        import resource, tavelkin as tk

        def high_water():
            with open("/proc/self/status") as f:
                return next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmHWM:"))

        def peak_beyond(call, data):
            # What the call held at its most beyond what was resident before it.
            with open("/proc/self/clear_refs", "w") as f:
                f.write("5")
            before = high_water()
            r = call(data)
            return high_water() - before, r
    """

    def run_in_children(self, codes):
        """Each code after PRELUDE in a child of its own, four at a time; their outputs."""
        outputs = []
        for start in range(0, len(codes), 4):
            for child in run_children([textwrap.dedent(self.PRELUDE) + textwrap.dedent(c)
                                       for c in codes[start:start + 4]], timeout=300):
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
            peak, a = peak_beyond(tk.array, data)
            print(peak / (a.size * (16 if a.is_complex else 8)), a.shape == {shape}, a.is_complex == {cplx},
                  a.tolist() == (list(data) if a.ndim == 1 else [list(map(list, r)) if a.ndim == 3 else list(r) for r in data]))
        """ for make, shape, cplx in cases]
        # build_array's own reader, rows of ints
        codes.append("""
            data = [[i * 1000 + j for j in range(1000)] for i in range(5000)]
            peak, (a, kind) = peak_beyond(tk.build_array, data)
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
                before = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
                for _ in range(4):
                    tk.array(data)
                print(n, (resource.getrusage(resource.RUSAGE_SELF).ru_minflt - before) / 4)
        """])
        for n, faults in zip(out[::2], out[1::2]):
            with self.subTest(n=n):
                self.assertLess(float(faults), 64)


if __name__ == "__main__":
    unittest.main()
