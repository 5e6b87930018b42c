"""The scripts' set-up on a machine whose package manager is busy: it waits for the lock,
saying so, and then installs; any other failure ends it at once."""
import os
import subprocess
import tempfile
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
SETUP = os.path.join(ROOT, "scripts", "setup.sh")

# Stand-ins for the package tools: nothing is installed, and apt-get fails `busy` times with
# the lock held (or with `failure`) before it succeeds, logging every call.
FAKE_TOOLS = {
    "dpkg-query": "#!/bin/sh\nexit 1\n",
    "sudo": '#!/bin/sh\nexec "$@"\n',
    "apt-get": r"""#!/bin/sh
echo "$*" >> "$TOOLS/calls"
n=$(wc -l < "$TOOLS/calls")
if [ "$n" -le "$BUSY" ]; then
    echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (apt-get)" >&2
    exit 100
fi
[ -z "$FAILURE" ] || { echo "$FAILURE" >&2; exit 100; }
exit 0
""",
}


@unittest.skipIf(os.environ.get("TAVELKIN_CPU_LEVEL"), "the set-up does not depend on the kernels' level")
class PackageLockTest(unittest.TestCase):
    def set_up(self, busy, failure=""):
        with tempfile.TemporaryDirectory() as tools:
            for name, text in FAKE_TOOLS.items():
                path = os.path.join(tools, name)
                with open(path, "w") as f:
                    f.write(text)
                os.chmod(path, 0o755)
            env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
            env.update(PATH=tools + os.pathsep + env["PATH"], TOOLS=tools, BUSY=str(busy), FAILURE=failure)
            r = subprocess.run(["bash", "-c", f'source "{SETUP}"; echo "set up"'], capture_output=True, text=True,
                               env=env, timeout=120)
            with open(os.path.join(tools, "calls")) as f:
                calls = f.read().split("\n")[:-1]
        return r, calls

    def test_waits_for_the_lock(self):
        r, calls = self.set_up(busy=2)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.count("waiting for the package manager's lock"), 1, r.stdout)
        self.assertTrue(r.stdout.endswith("set up\n"), r.stdout)
        self.assertEqual([c.split()[0] for c in calls], ["update", "update", "update", "install"])

    def test_other_failures_end_it(self):
        r, calls = self.set_up(busy=0, failure="E: Unable to locate package ninja-build")
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("Unable to locate package", r.stderr)
        self.assertNotIn("waiting", r.stdout)
        self.assertEqual(len(calls), 1)


if __name__ == "__main__":
    unittest.main()
