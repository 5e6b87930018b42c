"""Freed large arrays are kept for reuse only up to a bound: the rest of the memory goes
back to the system."""
import unittest

import tavelkin as tk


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


if __name__ == "__main__":
    unittest.main()
