"""The include check refuses every include that runs against the layers."""
import os
import shutil
import subprocess
import tempfile
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
CHECK = os.path.join(ROOT, "scripts", "check-layers")
# The check is a shell script: the sanitizer runtime the module's tests preload into the
# interpreter would slow every tool it starts many times over.
CHECK_ENV = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}


class LayerCheck(unittest.TestCase):
    def run_check(self, file=None, line=None):
        """check-layers on a copy of src/ with `line` appended to `file` (created if missing)."""
        with tempfile.TemporaryDirectory() as tmp:
            src = os.path.join(tmp, "src")
            shutil.copytree(os.path.join(ROOT, "src"), src)
            if file:
                path = os.path.join(src, file)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "a") as f:
                    f.write(line + "\n")
            r = subprocess.run([CHECK, src], capture_output=True, text=True, env=CHECK_ENV)
        return r.returncode, r.stdout

    def test_the_tree_passes(self):
        self.assertEqual(self.run_check(), (0, "layers: ok\n"))

    def test_refusals(self):
        cases = [
            # (file, include, the complaint)
            ("statistics/reductions.cpp", '#include "sorting/sort.h"', "a theme includes another theme"),
            ("bitwise/bitwise_rules.h", '#include "mathematics/arithmetic.h"', "a theme includes another theme"),
            # a theme the check has never heard of is read from src/ all the same
            ("newtheme/thing.cpp", '#include "logic/comparison_rules.h"', "a theme includes another theme"),
            ("rules/comparison.h", '#include "logic/comparison_rules.h"', "the rules include a theme"),
            ("core/lanes.h", '#include "rules/arithmetic.h"', "core includes a theme or the rules"),
            ("core/lanes.h", '#include "statistics/reductions.h"', "core includes a theme or the rules"),
            ("python/binding.h", '#include "io/npy.h"', "python includes a theme"),
            ("logic/predicates.cpp", '#include "python/convert.h"', "a plain theme file includes the binding layer"),
        ]
        for file, line, complaint in cases:
            with self.subTest(file=file, line=line):
                rc, out = self.run_check(file, line)
                self.assertEqual(rc, 1, out)
                self.assertIn(complaint, out)
                self.assertIn(line, out)

    def test_a_theme_may_include_the_rules_core_and_itself(self):
        for line in ('#include "rules/comparison.h"', '#include "core/lanes.h"', '#include "logic/folds.h"'):
            with self.subTest(line=line):
                self.assertEqual(self.run_check("logic/predicates.cpp", line), (0, "layers: ok\n"))


if __name__ == "__main__":
    unittest.main()
