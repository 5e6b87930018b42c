"""NPY files, delimited text files and NPZ archives: exact bytes, headers read as data,
complex files, and saves that write where a plain write would without damaging a target."""
import bz2
import fcntl
import io
import math
import os
import pathlib
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import warnings
import zipfile
import zlib

import tavelkin as tk
from support import SANITIZED, Child, io_chunk_bytes, same

MAGIC = b"\x93NUMPY"
HERE = os.path.dirname(os.path.abspath(__file__))
MODULE_DIR = os.path.dirname(os.path.abspath(tk.__file__))


def npy_bytes(header, data=b"", version=b"\x01\x00"):
    width = "<H" if version[0] == 1 else "<I"
    return MAGIC + version + struct.pack(width, len(header)) + header + data


def npy_header(descr="<f8", fortran=False, shape=(3,)):
    return b"{'descr': '%s', 'fortran_order': %s, 'shape': %s, }" % (descr.encode(), str(fortran).encode(), repr(shape).encode())


def run_child(code, *args, **kwargs):
    """Runs `code` in a fresh interpreter that imports this build of the module."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([MODULE_DIR, HERE]))
    kwargs.setdefault("stdout", subprocess.PIPE)
    return subprocess.run([sys.executable, "-c", code, *args], env=env, stderr=subprocess.PIPE, timeout=120, **kwargs)


def in_mount_namespace(test, folder, setup, code, *args, teardown="true"):
    """Runs `code` in a child interpreter inside a private mount namespace, with `folder` as
    sys.argv[1], after the shell commands `setup` (which see the folder as $0) have mounted
    what it needs; `teardown` runs after it. Skips the test where the machine refuses a
    namespace or the mount. Returns the child's output."""
    if not (os.geteuid() == 0 and shutil.which("unshare")):
        test.skipTest("a private mount namespace needs root and unshare")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([MODULE_DIR, HERE]))
    script = ('{ %s; } || exit 77; d="$0"; py="$1"; code="$2"; shift 2; "$py" -c "$code" "$d" "$@"; s=$?; %s; exit $s'
              % (setup, teardown))
    r = subprocess.run(["unshare", "-m", "sh", "-c", script, folder, sys.executable, code, *args], env=env,
                       capture_output=True, timeout=600)
    if r.returncode == 77 or b"unshare failed" in r.stderr:
        test.skipTest("no private mount namespace or mount here: %s" % r.stderr.decode(errors="replace"))
    test.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace"))
    return r.stdout.decode()


# The start of a child's code that saves with each writer in turn: saves(p, a) lists the three
# calls, attempt(save) runs one and says "saved" or the ValueError's text.
SAVES_CHILD = (
    "import os, subprocess, sys, time, tavelkin as tk\n"
    "def saves(p, a):\n"
    "    return [lambda: tk.save_npy(p, a), lambda: tk.save_text(p, a), lambda: tk.savez_npz(p, [a], ['a'])]\n"
    "def attempt(save):\n"
    "    try:\n"
    "        save()\n"
    "        return 'saved'\n"
    "    except ValueError as e:\n"
    "        return str(e)\n"
)


class Folder(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()

    def tearDown(self):
        for root, dirs, _ in os.walk(self.dir):
            for d in dirs:
                os.chmod(os.path.join(root, d), 0o755)
        shutil.rmtree(self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, content):
        with open(self.path(name), "wb") as f:
            f.write(content)
        return self.path(name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def assertNothingElse(self, *names):
        self.assertEqual(sorted(os.listdir(self.dir)), sorted(names))


# The three writers, each with an array and a check that a file holds exactly what it wrote.
A = tk.ndarray([1.5, -2.0, 3.25])
WRITERS = [
    ("save_npy", lambda p: tk.save_npy(p, A), lambda b: b.startswith(MAGIC) and b.endswith(struct.pack("<3d", 1.5, -2.0, 3.25))),
    ("save_text", lambda p: tk.save_text(p, A), lambda b: b == b"1.5e0 -2e0 3.25e0\n"),
    ("savez_npz", lambda p: tk.savez_npz(p, [A], ["a"]), lambda b: b.startswith(b"PK\x03\x04") and b"a.npy" in b),
]


class SaveTargetTest(Folder):
    """Where a save's bytes go: through links, into devices and FIFOs, keeping the target."""

    def test_links_modes_and_fifos(self):
        for name, save, holds in WRITERS:
            with self.subTest(writer=name):
                real = self.write("real", b"old")
                os.chmod(real, 0o600)
                os.symlink("real", self.path("link"))
                os.link(real, self.path("hard"))
                # a symbolic link: the real file gets the bytes, the link stays a link
                save(self.path("link"))
                self.assertTrue(os.path.islink(self.path("link")))
                self.assertTrue(holds(self.read("real")))
                # a hard link: written in place, both names keep one file
                ino = os.stat(real).st_ino
                self.write("real", b"old")
                save(self.path("hard"))
                self.assertEqual((os.stat(real).st_ino, os.stat(real).st_nlink), (ino, 2))
                self.assertTrue(holds(self.read("real")))
                os.unlink(self.path("hard"))
                # a private file keeps its mode (and its new content is whole)
                save(real)
                self.assertEqual(stat.S_IMODE(os.stat(real).st_mode), 0o600)
                self.assertTrue(holds(self.read("real")))
                # a dangling link creates the file it names
                os.symlink("made", self.path("dangling"))
                save(self.path("dangling"))
                self.assertTrue(holds(self.read("made")))
                # a FIFO is written, not replaced
                os.mkfifo(self.path("fifo"))
                got = []
                reader = threading.Thread(target=lambda: got.append(self.read("fifo")))
                reader.start()
                save(self.path("fifo"))
                reader.join()
                self.assertTrue(holds(got[0]))
                self.assertTrue(stat.S_ISFIFO(os.lstat(self.path("fifo")).st_mode))
                self.assertNothingElse("real", "link", "dangling", "made", "fifo")
                for n in os.listdir(self.dir):
                    os.unlink(self.path(n))

    def test_standard_output_redirected_to_a_file(self):
        # /dev/stdout names the open file itself: written in place, as the shell's redirection expects
        p = self.write("out", b"old")
        ino = os.stat(p).st_ino
        with open(p, "ab") as out:
            r = run_child("import tavelkin as tk; tk.save_text('/dev/stdout', tk.ndarray([1.0]))", stdout=out)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual((os.stat(p).st_ino, self.read("out")), (ino, b"1e0\n"))
        self.assertNothingElse("out")

    def test_new_files_follow_the_umask(self):
        old = os.umask(0o027)
        try:
            for name, save, _ in WRITERS:
                with self.subTest(writer=name):
                    save(self.path(name))
                    self.assertEqual(stat.S_IMODE(os.stat(self.path(name)).st_mode), 0o640)
        finally:
            os.umask(old)

    @unittest.skipUnless(hasattr(os, "geteuid") and os.geteuid() == 0, "needs root")
    def test_root_keeps_the_owner_and_writes_into_devices(self):
        # another user's private file, saved over by root, stays theirs
        for name, save, holds in WRITERS:
            with self.subTest(writer=name):
                p = self.write("theirs", b"old")
                os.chmod(p, 0o600)
                os.chown(p, 65534, 65534)
                save(p)
                st = os.stat(p)
                self.assertEqual((st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)), (65534, 65534, 0o600))
                self.assertTrue(holds(self.read("theirs")))
        # device nodes made here: the null device takes the bytes, the full one refuses them
        try:
            os.mknod(self.path("null"), 0o666 | stat.S_IFCHR, os.makedev(1, 3))
            os.mknod(self.path("full"), 0o666 | stat.S_IFCHR, os.makedev(1, 7))
            with open(self.path("null"), "wb") as f:
                f.write(b"x")
        except OSError as e:
            self.skipTest("no device nodes here: %s" % e)
        for name, save, _ in WRITERS:
            with self.subTest(writer=name):
                save(self.path("null"))
                self.assertTrue(stat.S_ISCHR(os.lstat(self.path("null")).st_mode))
                with self.assertRaises(ValueError) as cm:
                    save(self.path("full"))
                self.assertEqual(str(cm.exception), "No space left on device (os error 28)")
                self.assertTrue(stat.S_ISCHR(os.lstat(self.path("full")).st_mode))
        self.assertNothingElse("theirs", "null", "full")

    def test_a_full_disk_leaves_the_old_target(self):
        # A 256 KiB file system in a private mount namespace: a 96 KiB target on it stays as
        # it was when the new content does not fit; where a copy left by a killed save holds
        # most of the disk, the next save removes it first.
        code = SAVES_CHILD + (
            "d = sys.argv[1]\n"
            "p = os.path.join(d, 'keep')\n"
            "for save in saves(p, tk.ones(25_000) / 3):\n"
            "    with open(p, 'wb') as f: f.write(b'old' * 32768)\n"
            "    print(attempt(save), open(p, 'rb').read() == b'old' * 32768, os.listdir(d))\n"
            "for save in saves(p, tk.ones(8000)):\n"
            "    with open(p, 'wb') as f: f.write(b'old')\n"
            "    with open(os.path.join(d, '.keep.tavelkin-new1'), 'wb') as f: f.write(bytes(200_000))\n"
            "    print(attempt(save), os.listdir(d))\n"
        )
        out = in_mount_namespace(self, self.dir, 'mount -t tmpfs -o size=256k tmpfs "$0"', code)
        self.assertEqual(out, "No space left on device (os error 28) True ['keep']\n" * 3 + "saved ['keep']\n" * 3)
        self.assertNothingElse()  # the file system was the child's alone

    def test_plain_writes_work_for_another_user(self):
        # A read-only directory holding a writable file, /dev/null and the standard output:
        # a plain write works there, and so must a save (run as another user when root).
        locked = self.path("locked")
        os.mkdir(locked)
        target = os.path.join(locked, "w")
        with open(target, "wb") as f:
            f.write(b"old")
        if os.geteuid() == 0:  # the interpreter is loaded as root, then runs as nobody
            os.chown(target, 65534, 65534)
            os.chmod(self.dir, 0o755)
            become = "os.setgroups([]); os.setgid(65534); os.setuid(65534)\n"
        else:
            become = ""
        os.chmod(locked, 0o555)
        code = (
            "import os, sys, tavelkin as tk\n" + become +
            "a = tk.ndarray([1.0, 2.0])\n"
            "tk.save_npy('/dev/null', a)\n"
            "tk.savez_npz('/dev/null', [a], ['a'])\n"
            "tk.save_text(sys.argv[1], a)\n"
            "r, w = os.pipe()\n"  # a standard output this user may open again
            "os.dup2(w, 1)\n"
            "tk.save_text('/dev/stdout', a, delimiter=',')\n"
            "got = os.read(r, 100)\n"
            "try:\n"
            "    tk.save_npy(sys.argv[1] + '.new', a)\n"
            "except ValueError as e:\n"
            "    got += str(e).encode()\n"
            "os.write(2, got)\n"
        )
        r = run_child(code, target)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, b"1e0,2e0\nFailed to create file: Permission denied (os error 13)")
        with open(target, "rb") as f:
            self.assertEqual(f.read(), b"1e0 2e0\n")
        self.assertEqual(os.listdir(locked), ["w"])

    def test_failed_saves_leave_the_target(self):
        # Every argument, name and header is checked before the target is opened: a refused
        # call leaves a target that would be replaced, one written in place (a hard link) and
        # a missing one as they were.
        cases = [
            (lambda p: tk.save_npy(p, tk.zeros([1] * 25000)), ValueError),  # a header beyond 16 bits
            (lambda p: tk.save_text(p, tk.ndarray([1j])), ValueError),
            (lambda p: tk.savez_npz(p, [A, A], ["a", "a.npy"]), ValueError),
            (lambda p: tk.savez_npz(p, [A, A], ["x", "x"]), ValueError),
            (lambda p: tk.savez_npz(p, [A, tk.zeros([1] * 25000)], ["a", "b"]), ValueError),
            (lambda p: tk.savez_npz(p, [A, A], ["a"]), ValueError),
            (lambda p: tk.savez_npz(p, [A, [1.0]], ["a", "b"]), TypeError),
            (lambda p: tk.savez_npz(p, [A, A], ["a", 3]), TypeError),
            (lambda p: tk.save_npy(p, [1.0]), TypeError),
        ]
        for mode in ("replaced", "linked", "missing"):
            for i, (call, exc) in enumerate(cases):
                with self.subTest(mode=mode, case=i), self.assertRaises(exc):
                    p = self.path("keep")
                    if mode != "missing":
                        self.write("keep", b"old")
                    if mode == "linked":
                        os.link(p, self.path("other"))
                    call(p)
                if mode == "missing":
                    self.assertNothingElse()
                else:
                    self.assertEqual((self.read("keep"), os.stat(p).st_nlink), (b"old", 2 if mode == "linked" else 1))
                    self.assertNothingElse("keep", *(["other"] if mode == "linked" else []))
                for n in os.listdir(self.dir):
                    os.unlink(self.path(n))
        for name, save, _ in WRITERS:
            with self.subTest(writer=name):
                with self.assertRaises(ValueError) as cm:
                    save(os.path.join(self.dir, "no", "x"))
                self.assertEqual(str(cm.exception), "Failed to create file: No such file or directory (os error 2)")
                with self.assertRaises(ValueError) as cm:
                    save(self.dir)
                self.assertEqual(str(cm.exception), "Failed to create file: Is a directory (os error 21)")
                with self.assertRaises(ValueError) as cm:
                    save(self.path("n" * 256))
                self.assertEqual(str(cm.exception), "Failed to create file: File name too long (os error 36)")
        self.assertNothingElse()

    def test_names_up_to_the_folders_limit(self):
        # Every name a plain write takes saves, new and replaced: the working copy's name
        # stays within the limit however long the target's is.
        for name in ("n" * 241, "n" * 255, "\u00e9" * 127, "a.npy" + "x" * 250):
            for writer, save, holds in WRITERS:
                with self.subTest(length=len(name.encode()), writer=writer):
                    save(self.path(name))
                    save(self.path(name))
                    self.assertTrue(holds(self.read(name)))
                    self.assertNothingElse(name)
                    os.unlink(self.path(name))

    def test_a_killed_save_leaves_nothing_behind(self):
        # SIGKILL at any moment of a save loop: the target is the old or the new array, whole,
        # and no partial file remains. (A kill in the microseconds between naming the new
        # file and renaming it leaves that whole file under its name, until the next save.)
        p = self.path("t.npy")
        code = (
            "import sys, tavelkin as tk\n"
            "a = tk.ones(4_000_000)\n"
            "tk.save_npy(sys.argv[1], a)\n"
            "print('ready', flush=True)\n"
            "while True:\n"
            "    tk.save_npy(sys.argv[1], a)\n"
        )
        env = dict(os.environ, PYTHONPATH=os.pathsep.join([MODULE_DIR, HERE]))
        for delay in (0.05, 0.2, 0.45):
            with self.subTest(delay=delay):
                child = subprocess.Popen([sys.executable, "-c", code, p], env=env, stdout=subprocess.PIPE)
                self.assertEqual(child.stdout.readline(), b"ready\n")
                time.sleep(delay)
                child.kill()
                child.wait()
                child.stdout.close()
                for left in set(os.listdir(self.dir)) - {"t.npy"}:
                    self.assertRegex(left, r"^\.t\.npy\.tavelkin-new\d+$")
                    self.assertEqual(os.path.getsize(self.path(left)), os.path.getsize(p))
                a = tk.load_npy(p)
                self.assertEqual((a.shape, a.min(), a.max()), ((4_000_000,), 1.0, 1.0))
                tk.save_npy(p, a)
                self.assertNothingElse("t.npy")

    def test_names_left_by_killed_saves_are_removed(self):
        # A save killed between naming its new file and renaming it leaves the name: the next
        # save to that target removes it, and leaves alone the name of a save still running
        # (whose file is locked) and anything else.
        for name, save, holds in WRITERS:
            with self.subTest(writer=name):
                target = self.write("t", b"old")
                live = self.write(".t.tavelkin-new0", b"running")
                os.mkfifo(self.path(".t.tavelkin-new1"))
                self.write(".t.tavelkin-new2", b"killed")
                with open(live, "rb") as running:
                    fcntl.flock(running, fcntl.LOCK_EX)
                    save(target)
                    save(target)
                self.assertTrue(holds(self.read("t")))
                self.assertNothingElse("t", ".t.tavelkin-new0", ".t.tavelkin-new1")
                self.assertEqual(self.read(".t.tavelkin-new0"), b"running")
                for n in os.listdir(self.dir):
                    os.unlink(self.path(n))


    def test_every_abandoned_copy_is_removed_before_the_save_writes(self):
        # Four saves killed together leave copies under several slots: the next save removes
        # all of them, and leaves a live save's copy (locked) alone.
        for name, save, holds in WRITERS:
            with self.subTest(writer=name):
                target = self.write("t", b"old")
                for slot in (0, 1, 3, 6):
                    self.write(".t.tavelkin-new%d" % slot, b"killed")
                live = self.write(".t.tavelkin-new2", b"running")
                with open(live, "rb") as running:
                    fcntl.flock(running, fcntl.LOCK_EX)
                    save(target)
                self.assertTrue(holds(self.read("t")))
                self.assertNothingElse("t", ".t.tavelkin-new2")
                for n in os.listdir(self.dir):
                    os.unlink(self.path(n))


class MountedTargetTest(Folder):
    """Saves on file systems of their own, in a private mount namespace: bind-mounted files,
    full disks and inode tables, a file system without unnamed files."""

    def test_in_place_targets(self):
        # A bind-mounted file is written in place (no rename replaces a mount point), and so
        # is a target in a file system without a free inode; a hard-linked target on a full
        # disk is refused before its old content goes, and the space reserved for it is
        # given back.
        code = SAVES_CHILD + (
            "d = sys.argv[1]\n"
            "src, tgt = os.path.join(d, 'src'), os.path.join(d, 'tgt')\n"
            "for p in (src, tgt):\n"
            "    open(p, 'wb').close()\n"
            "subprocess.run(['mount', '--bind', src, tgt], check=True)\n"
            "for save in saves(tgt, tk.ones(3)):\n"
            "    print('bind', attempt(save), len(open(src, 'rb').read()) > 0)\n"
            "    open(src, 'wb').close()\n"
            "subprocess.run(['umount', tgt], check=True)\n"
            "keep = os.path.join(d, 'keep')\n"
            "with open(keep, 'wb') as f: f.write(b'o' * 400_000)\n"
            "os.link(keep, os.path.join(d, 'link'))\n"
            "with open(os.path.join(d, 'fill'), 'wb') as f:\n"
            "    try:\n"
            "        while True: f.write(b'x' * 4096); f.flush()\n"
            "    except OSError: pass\n"
            "free = os.statvfs(d).f_bfree\n"
            "for save in saves(keep, tk.ones(62_500) / 3):\n"
            "    print('full', attempt(save), open(keep, 'rb').read() == b'o' * 400_000, os.statvfs(d).f_bfree == free)\n"
            "for n in os.listdir(d):\n"
            "    os.unlink(os.path.join(d, n))\n"
            "with open(keep, 'wb') as f: f.write(b'old')\n"
            "made = 0\n"
            "try:\n"
            "    while True: open(os.path.join(d, 'f%d' % made), 'wb').close(); made += 1\n"
            "except OSError: pass\n"
            "for save in saves(keep, tk.ones(3)):\n"
            "    print('inodes', attempt(save), open(keep, 'rb').read() != b'old')\n"
        )
        out = in_mount_namespace(self, self.dir, 'mount -t tmpfs -o size=1m,nr_inodes=64 tmpfs "$0"', code)
        self.assertEqual(out, "bind saved True\n" * 3 + "full No space left on device (os error 28) True True\n" * 3 +
                         "inodes saved True\n" * 3)

    @unittest.skipUnless(shutil.which("bindfs"), "needs bindfs (a FUSE file system)")
    def test_a_file_system_without_unnamed_files(self):
        # FUSE has no unnamed files: each save makes its copy under a name. Saves running
        # together never remove each other's copies; copies of killed saves are removed by
        # the next save.
        code = SAVES_CHILD + (
            "d = os.path.join(sys.argv[1], 'fuse')\n"
            "p = os.path.join(d, 't.npy')\n"
            "child = ('import sys, tavelkin as tk\\na = tk.ones(500_000)\\nprint(\"ready\", flush=True)\\n'\n"
            "         'for _ in range(int(sys.argv[2])): tk.save_npy(sys.argv[1], a)\\n')\n"
            "def start(count):\n"
            "    kids = [subprocess.Popen([sys.executable, '-c', child, p, str(count)], stdout=subprocess.PIPE) for _ in range(4)]\n"
            "    for k in kids:\n"
            "        k.stdout.readline()\n"
            "    return kids\n"
            "print([k.wait() for k in start(15)], os.listdir(d))\n"
            "for delay in (0.05, 0.1, 0.2):\n"
            "    kids = start(10 ** 6)\n"
            "    time.sleep(delay)\n"
            "    for k in kids:\n"
            "        k.kill()\n"
            "    for k in kids:\n"
            "        k.wait()\n"
            "    tk.save_npy(p, tk.ones(3))\n"
            "    print(os.listdir(d), tk.load_npy(p).tolist())\n"
        )
        mount = 'mkdir "$0/back" "$0/fuse" && bindfs "$0/back" "$0/fuse"'
        out = in_mount_namespace(self, self.dir, mount, code, teardown='umount "$d/fuse"')
        self.assertEqual(out, "[0, 0, 0, 0] ['t.npy']\n" + "['t.npy'] [1.0, 1.0, 1.0]\n" * 3)

    def test_limits_refused_before_an_in_place_target_is_cut(self):
        # Every buffer a save needs is made, and the file-size limit checked, before a
        # hard-linked target loses its old content. The address space is limited to what is
        # mapped with no kept block in it: the blocks the save's buffers would otherwise get.
        code = """
            import os, resource, sys, tavelkin as tk
            p = os.path.join(sys.argv[1], "keep")
            with open(p, "wb") as f: f.write(b"old")
            os.link(p, p + ".link")
            real, strided = tk.ones(1_000_000) / 3, tk.ones((1000, 1000)).T + 1j
            def address_space():
                with open("/proc/self/status") as f:
                    return next(int(l.split()[1]) * 1024 for l in f if l.startswith("VmSize"))
            def limited(kind, limit, saves):
                for save in saves:
                    try:  # a call that ends in MemoryError leaves no freed block kept to give back
                        tk.ones(1 << 55)
                    except MemoryError:
                        pass
                    resource.setrlimit(kind, (limit(), resource.RLIM_INFINITY))
                    try:
                        save()
                        print("saved", end=" ")
                    except (MemoryError, ValueError) as e:
                        print(type(e).__name__, e, end=" ")
                    resource.setrlimit(kind, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
                    with open(p, "rb") as f:
                        print(f.read() == b"old")
            if not os.environ.get("TAVELKIN_SANITIZED"):  # its shadow memory does not fit such a limit
                limited(resource.RLIMIT_AS, lambda: address_space() + (1 << 20),
                        [lambda: tk.save_text(p, real), lambda: tk.savez_npz(p, [strided], ["a"]),
                         lambda: tk.save_npy(p, strided)])
            limited(resource.RLIMIT_FSIZE, lambda: 1 << 20,
                    [lambda: tk.save_npy(p, real), lambda: tk.save_text(p, real), lambda: tk.savez_npz(p, [real], ["a"])])
        """
        child = Child(code, args=(self.dir,)).finish()
        self.assertTrue(child.clean, child.describe())
        limited_memory = "" if SANITIZED else "MemoryError  True\n" * 3
        self.assertEqual(child.stdout, limited_memory + "ValueError File too large (os error 27) True\n" * 3)


class NpyTest(Folder):
    def test_exact_bytes(self):
        p = self.path("a.npy")
        tk.save_npy(p, tk.ndarray([[0.0, 1.0, 2.0], [3.0, 4.0, 5.0]]))
        b = self.read(os.path.basename(p))
        header = b"{'descr': '<f8', 'fortran_order': False, 'shape': (2, 3), }"
        self.assertEqual(b[:128], MAGIC + b"\x01\x00\x76\x00" + header + b" " * 58 + b"\n")
        self.assertEqual(b[128:], struct.pack("<6d", 0, 1, 2, 3, 4, 5))
        for data, descr, shape_text in ((tk.ndarray([5.0] * 5), b"<f8", b"(5,)"), (tk.ndarray(2.0), b"<f8", b"()"),
                                        (tk.zeros((0, 3)), b"<f8", b"(0, 3)"), (tk.ndarray([1 + 2j, complex(0, -3)]), b"<c16", b"(2,)")):
            tk.save_npy(p, data)
            b = self.read(os.path.basename(p))
            self.assertIn(b"{'descr': '" + descr + b"', 'fortran_order': False, 'shape': " + shape_text + b", }", b[:128])
            self.assertEqual(len(b), 128 + (16 if data.dtype == "complex128" else 8) * data.size)
        self.assertEqual(b[128:], struct.pack("<4d", 1, 2, 0, -3))  # real and imaginary parts interleaved

    def test_round_trip(self):
        p = self.path("a.npy")
        values = [math.nan, math.inf, -math.inf, -0.0, 5e-324, 1.5]
        cases = [tk.ndarray(values), tk.ndarray(3.0), tk.zeros((0,)), tk.ndarray([[1.0, 2.0], [3.0, 4.0]]).T,
                 tk.ndarray([1 + 2j, 3j, complex(math.nan, -0.0)]), tk.ndarray([[1j, 2], [3, 4j]]).T]
        for a in cases:
            with self.subTest(shape=a.shape, dtype=a.dtype):
                tk.save_npy(p, a)
                b = tk.load_npy(p)
                self.assertEqual((b.shape, b.dtype), (a.shape, a.dtype))
                self.assertTrue(same(b.tolist(), a.tolist()))

    def test_headers_read_as_literals(self):
        # any key order, spacing and trailing commas; every spelling of the two element types
        def load(header, data):
            return tk.load_npy(self.write("h.npy", npy_bytes(header, data)))

        floats = struct.pack("<3d", 1, 2, 3)
        cases = [
            (npy_header("<d"), floats, [1.0, 2.0, 3.0]),
            (b"{'shape':(3,),'fortran_order':False,'descr':'f8'}", floats, [1.0, 2.0, 3.0]),
            (b'{ "descr" : "=d" , "fortran_order" : False , "shape" : ( 3 ) , }\n', floats, [1.0, 2.0, 3.0]),
            (npy_header("d", shape=3), floats, [1.0, 2.0, 3.0]),
            (npy_header(">f8"), struct.pack(">3d", 1, 2, 3), [1.0, 2.0, 3.0]),
            (npy_header(">d"), struct.pack(">3d", 1, 2, 3), [1.0, 2.0, 3.0]),
            (npy_header("<c16", shape=(1,)), struct.pack("<2d", 1, 2), [1 + 2j]),
            (npy_header("<D", shape=(1,)), struct.pack("<2d", 1, 2), [1 + 2j]),
            (npy_header(">c16", shape=(1,)), struct.pack(">2d", 1, 2), [1 + 2j]),
            (npy_header(fortran=True, shape=(2, 2)), struct.pack("<4d", 1, 2, 3, 4), [[1.0, 3.0], [2.0, 4.0]]),
            (npy_header(shape=()), struct.pack("<d", 7), 7.0),
            (npy_header(shape=(0, 3)), b"", []),
            (npy_header(shape=(2, 0)), b"", [[], []]),
        ]
        for header, data, values in cases:
            with self.subTest(header=header):
                self.assertTrue(same(load(header, data).tolist(), values))
        # versions 2 and 3 hold the header length in four bytes
        for version in (b"\x02\x00", b"\x03\x00"):
            content = npy_bytes(npy_header(), floats, version)
            self.assertEqual(tk.load_npy(self.write("v.npy", content)).tolist(), [1.0, 2.0, 3.0])

    def test_long_runs_of_white_space(self):
        # A header is read in chunks and keeps only the start of a long run of white space:
        # it reads and is quoted as it would be whole.
        floats = struct.pack("<3d", 1, 2, 3)
        padded = npy_bytes(npy_header() + b" " * 3_000_000 + b"\n", floats, b"\x02\x00")
        spaced = npy_bytes(b"{'descr':" + b" \t\r\n\f" * 300 + b"'<f8', 'fortran_order': False, 'shape': (3,)}", floats)
        for content in (padded, spaced):
            self.assertEqual(tk.load_npy(self.write("w.npy", content)).tolist(), [1.0, 2.0, 3.0])
        invalid = "Invalid .npy header (not a literal dictionary): "
        cases = [
            (b"{" + b" " * 300 + b"junk}", invalid + "{" + " " * 199 + "..."),
            # a newline inside a literal fails the parse, however many blanks stand before it
            (b"{'descr': '<f8" + b" " * 300 + b"\n', 'fortran_order': False, 'shape': (3,)}",
             invalid + "{'descr': '<f8" + " " * 186 + "..."),
            (b"{'shape': (3,)}\t\r \n", "Invalid .npy header (no key 'descr'): {'shape': (3,)}"),
        ]
        for header, text in cases:
            with self.subTest(header=header[:20]), self.assertRaises(ValueError) as cm:
                tk.load_npy(self.write("w.npy", npy_bytes(header, floats)))
            self.assertEqual(str(cm.exception), text)

    def test_header_texts_are_quoted_printable(self):
        # keys and element types of any bytes, from a file and from a member (whose name is
        # quoted alike): the reader's ValueError, never a decoding error or a cut message
        rest = "'descr': '<f8', 'fortran_order': False, 'shape': (1,)"
        cases = [
            (b"{'x\xff': 1, %s}", "Invalid .npy header (unknown key 'x\ufffd'): {'x\ufffd': 1, %s}"),
            (b"{%s, 'a\x00b': 1}", "Invalid .npy header (unknown key 'a\ufffdb'): {%s, 'a\ufffdb': 1}"),
            (b"{%s, 'shape': (1,)}", "Invalid .npy header (repeated key 'shape'): {%s, 'shape': (1,)}"),
            (b"{'descr': '<f8\x00\xfe', 'fortran_order': False, 'shape': (1,)}",
             "Unsupported .npy element type '<f8\ufffd\ufffd': only 8-byte floats and 16-byte complex numbers are read"),
        ]
        for header, text in cases:
            content = npy_bytes(header.replace(b"%s", rest.encode()), bytes(8))
            text = text.replace("%s", rest)
            with self.subTest(header=header):
                with self.assertRaises(ValueError) as cm:
                    tk.load_npy(self.write("h.npy", content))
                self.assertEqual(str(cm.exception), text)
                with self.assertRaises(ValueError) as cm:
                    tk.load_npz(self.write("h.npz", stored_archive([(b"m\xff\x00.npy", 0x800, content, b"")])))
                self.assertEqual(str(cm.exception), "Member m\ufffd\ufffd.npy: " + text)

    def test_headers_refused(self):
        f8 = b"'descr': '<f8', 'fortran_order': False"
        invalid = [
            b"{" + f8 + b", 'shape': (2, -3), }",
            b"{" + f8 + b", 'shape': (-1,), }",
            b"{" + f8 + b", 'shape': (2.5,), }",
            b"{" + f8 + b", 'shape': (5L,), }",
            b"{" + f8 + b", 'shape': [2, 3], }",
            b"{" + f8 + b", 'shape': ((2,),), }",
            b"{" + f8 + b", 'shape': 'x', }",
            b"{" + f8 + b"}",  # no shape
            b"{'fortran_order': False, 'shape': (3,)}",  # no descr
            b"{'descr': '<f8', 'shape': (3,)}",
            b"{" + f8 + b", 'shape': (3,), 'extra': 1}",
            b"{" + f8 + b", 'shape': (3,), 'shape': (3,)}",
            b"{'descr': '<f8', 'fortran_order': 0, 'shape': (3,)}",
            b"{'descr': '<f8', 'fortran_order': False, 'note': 'shape: (3,)'}",  # "shape" inside a value
            b"['descr', '<f8']",
            b"__import__('os').system('true')",
            b"{" + f8 + b", 'shape': (3,)} junk",
            b"{" + f8 + b", 'shape': (3,)",
            b"{" + f8 + b", 'shape': (3,),,}",
            b"{" + f8 + b", 'shape': (0" + b"(" * 40 + b")}",
        ]
        for header in invalid:
            with self.subTest(header=header), self.assertRaises(ValueError) as cm:
                tk.load_npy(self.write("h.npy", npy_bytes(header, bytes(48))))
            self.assertTrue(str(cm.exception).startswith("Invalid .npy header ("), str(cm.exception))
        unsupported = [b"|O", b"<i4", b"<f4", b"|V16", b"<c8", b"|f8", b"<f16"]
        for descr in unsupported:
            with self.subTest(descr=descr), self.assertRaises(ValueError) as cm:
                tk.load_npy(self.write("h.npy", npy_bytes(b"{'descr': '" + descr + b"', 'fortran_order': False, 'shape': (2,)}",
                                                          bytes(32))))
            self.assertTrue(str(cm.exception).startswith("Unsupported .npy element type"), str(cm.exception))
        with self.assertRaises(ValueError) as cm:  # a structured descr is no string
            tk.load_npy(self.write("h.npy", npy_bytes(b"{'descr': [('a', '<f8')], 'fortran_order': False, 'shape': (2,)}")))
        self.assertIn("'descr' is not a string", str(cm.exception))

    def test_reader_errors(self):
        too_big = "ShapeError/Overflow: arithmetic overflow"
        cases = [
            (b"\x93NUM", "failed to fill whole buffer"),
            (MAGIC + b"\x01", "failed to fill whole buffer"),
            (b"abcdefghij", "Not a valid .npy file"),
            (MAGIC + b"\x09\x00\x10\x00", "Unsupported .npy format version 9.0"),
            (MAGIC + b"\x01\x01\x10\x00", "Unsupported .npy format version 1.1"),
            (npy_bytes(npy_header(), b"\0" * 16), "failed to fill whole buffer"),  # truncated data
            (npy_bytes(npy_header(shape=(10 ** 12,))), "failed to fill whole buffer"),  # nothing allocated
            (MAGIC + b"\x02\x00" + struct.pack("<I", 0xFFFFFFF0) + npy_header(), "failed to fill whole buffer"),
            (npy_bytes(npy_header(shape=(2 ** 32, 2 ** 32, 4))), too_big),
            (npy_bytes(npy_header(shape=(0, 2 ** 64 - 1))), too_big),  # a zero axis hides nothing
            (npy_bytes(npy_header(shape=(0, 2 ** 62))), too_big),
            (npy_bytes(npy_header(shape=(2 ** 70,))), too_big),
        ]
        for content, text in cases:
            with self.subTest(content=content[:60]), self.assertRaises(ValueError) as cm:
                tk.load_npy(self.write("bad.npy", content))
            self.assertEqual(str(cm.exception), text)
        # a header of bytes that are not UTF-8 is quoted with replacement characters
        with self.assertRaises(ValueError) as cm:
            tk.load_npy(self.write("bad.npy", npy_bytes(b"{'descr': '<f\xff\xfe8', 'fortran_order': False, 'shape': (1,)}")))
        self.assertIn("'<f\ufffd\ufffd8'", str(cm.exception))
        for name, prefix in (("missing.npy", "No such file or directory (os error 2)"),
                             ("a\0b", "file name contained an unexpected NUL byte")):
            with self.assertRaises(ValueError) as cm:
                tk.load_npy(self.path(name))
            self.assertEqual(str(cm.exception), "Failed to open file: " + prefix)
        # the largest axis the interpreter can hold, next to a zero one, is sound
        a = tk.load_npy(self.write("edge.npy", npy_bytes(npy_header(shape=(0, 2 ** 59)))))
        self.assertEqual((a.shape, memoryview(a).shape), ((0, 2 ** 59), (0, 2 ** 59)))


class TextTest(Folder):
    def test_writing(self):
        p = self.path("t.txt")
        cases = [
            (tk.ndarray([[1.0, 2.0], [3.0, 4.0]]), {}, "1e0 2e0\n3e0 4e0\n"),
            (tk.ndarray([[1.0, 2.0], [3.0, 4.0]]), {"fmt": "%d", "delimiter": ","}, "1,2\n3,4\n"),
            (tk.ndarray([2.7, -2.7, math.nan, 1e300, -math.inf]), {"fmt": "%d"},
             "2 -2 0 9223372036854775807 -9223372036854775808\n"),
            (tk.ndarray([0.5, 0.1, 100.0, 123.456, -2.5, 1 / 3, 5e-324, 0.0, -0.0, math.nan]), {"fmt": "%.3f"},
             "5e-1 1e-1 1e2 1.23456e2 -2.5e0 3.333333333333333e-1 5e-324 0e0 -0e0 NaN\n"),
            (tk.ndarray([1.0, 2.0]), {"fmt": "value %i"}, "1 2\n"),
            (tk.ndarray(1.0), {}, "1e0\n"),
            (tk.zeros((2, 2, 2)), {}, "0e0\n" * 8),
            (tk.zeros((0,)), {}, "\n"),
            (tk.zeros((0, 3)), {}, ""),
            (tk.zeros((2, 0)), {}, "\n\n"),
        ]
        for a, kwargs, text in cases:
            with self.subTest(shape=a.shape, kwargs=kwargs):
                tk.save_text(p, a, **kwargs)
                self.assertEqual(self.read("t.txt").decode(), text)
        with self.assertRaises(TypeError):
            tk.save_text(p, tk.zeros(1), None)
        with self.assertRaises(ValueError) as cm:
            tk.save_text(p, tk.ndarray([1.0, 2j]))
        self.assertIn("real arrays only", str(cm.exception))

    def test_reading(self):
        cases = [
            ("1e0 2e0\n3e0 4e0\n", {}, [[1.0, 2.0], [3.0, 4.0]]),
            ("5\n", {}, [5.0]),
            ("1,2\n3,4\n", {"delimiter": ","}, [[1.0, 2.0], [3.0, 4.0]]),
            ("# comment\n# 1 2\n\n  3 4\r\n", {}, [[3.0, 4.0]]),
            ("12 3", {"delimiter": ""}, [[1.0, 2.0, 3.0]]),
            ("1\n2\n3\n", {"skiprows": 1}, [2.0, 3.0]),
            (b"\xff\xfe\n7\n", {"skiprows": 1}, [7.0]),
            ("1\n", {"skiprows": 10}, []),
            ("", {}, []),
            ("\ufeff1\n2\n3\n", {}, [1.0, 2.0, 3.0]),  # a byte-order mark is skipped
            ("\ufeff1,2\n", {"delimiter": ","}, [[1.0, 2.0]]),
            ("+1. .5 -2e-3 1E2 inf -Infinity nan\n", {}, [[1.0, 0.5, -0.002, 100.0, math.inf, -math.inf, math.nan]]),
            ("1e999 -1e-999\n", {}, [[math.inf, -0.0]]),
            ("\u00a01\u20032\u3000\n", {}, [[1.0, 2.0]]),
            ("1 :: 2 ::3\n4::5::6", {"delimiter": "::"}, [[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]]),
            (" 1 2 \t\n", {"delimiter": " "}, [[1.0, 2.0]]),  # a delimiter among the closing white space splits nothing
            ("1,2\r\n3,4\r\n", {"delimiter": ","}, [[1.0, 2.0], [3.0, 4.0]]),
            # A lone carriage return ends a line too.
            ("1.5 2\r3 4\r5 6\r", {}, [[1.5, 2.0], [3.0, 4.0], [5.0, 6.0]]),
            ("1\r2\r\n3\n\r4", {}, [1.0, 2.0, 3.0, 4.0]),
            ("1,2\r3,4", {"delimiter": ","}, [[1.0, 2.0], [3.0, 4.0]]),
            ("h\r\n\r1 2\r3 4\r", {"skiprows": 2}, [[1.0, 2.0], [3.0, 4.0]]),
            ("# c\r1 2\r\r3 4", {}, [[1.0, 2.0], [3.0, 4.0]]),
        ]
        for content, kwargs, values in cases:
            with self.subTest(content=content, kwargs=kwargs):
                p = self.write("r.txt", content if isinstance(content, bytes) else content.encode())
                self.assertTrue(same(tk.load_text(p, **kwargs).tolist(), values))

    def test_reading_errors(self):
        cases = [
            (b"1,2,3\n", {}, "Line 1, column 1: '1,2,3' is not a number"),  # a delimiter not given
            (b"1 NA 3\n4 5 6\n", {}, "Line 1, column 2: 'NA' is not a number"),
            (b"1 2\n3 x\n", {}, "Line 2, column 2: 'x' is not a number"),
            (b"1,,2\n", {"delimiter": ","}, "Line 1, column 2: '' is not a number"),
            (b"h\n1\n2 y\n", {"skiprows": 1}, "Line 3, column 2: 'y' is not a number"),
            (b"1 2\n3\n4 5 6\n", {}, "ShapeError/IncompatibleShape: incompatible shapes"),
            (b"1 2 3\n4 5\n", {}, "ShapeError/OutOfBounds: out of bounds indexing"),
            (b"1\n\xff\n", {}, "stream did not contain valid UTF-8"),
            (b"1 x \xff\n", {}, "stream did not contain valid UTF-8"),  # before a bad cell of the same line
            (b"1,2,", {"delimiter": ","}, "Line 1, column 3: '' is not a number"),
            (b"1 , 2 , \n", {"delimiter": " , "}, "Line 1, column 2: '2 ,' is not a number"),
            (b"1 " + b"x" * 300 + b"\n", {}, "Line 1, column 2: '" + "x" * 40 + "...' is not a number"),
            (b"1 2\r\n3 4\r5 x\r\n", {}, "Line 3, column 2: 'x' is not a number"),  # lines counted at every end
            (b"1 2\r3 4 5\r", {}, "ShapeError/IncompatibleShape: incompatible shapes"),
        ]
        for content, kwargs, text in cases:
            with self.subTest(content=content), self.assertRaises(ValueError) as cm:
                tk.load_text(self.write("e.txt", content), **kwargs)
            self.assertEqual(str(cm.exception), text)
        with self.assertRaises(OverflowError):
            tk.load_text(self.write("e.txt", b"1\n"), None, -1)

    def test_reading_across_chunks(self):
        # Each line is cut where one chunk of the file ends and the next begins: within a
        # number, a character, a "\r\n" pair, a delimiter, the white space that ends a line,
        # after a lone "\r" (the next line's "#" follows it).
        cases = [
            (None, [(b"1.2345678901234567e-1 2e0\n", 7), ("3e0\u30004e0\n".encode(), 4), ("3e0\u30004e0\n".encode(), 5),
                    (b"5e0 6e0\r\n", 8), (b"9e0 1e1\r", 8), ("# \u00e9\n7e0 8e0\n".encode(), 3)],
             [[0.12345678901234567, 2.0], [3.0, 4.0], [3.0, 4.0], [5.0, 6.0], [9.0, 10.0], [7.0, 8.0]]),
            (", ", [(b"1e0, 2e0\n", 4), (b"3e0, 4e0  \n", 9), (b"9e0, 1e1\r\n", 9), (b"2e0, 3e0\r", 9),
                    (b"5e0,  6e0\n", 5), (b"7e-1, 8e0\n", 2)],
             [[1.0, 2.0], [3.0, 4.0], [9.0, 10.0], [2.0, 3.0], [5.0, 6.0], [0.7, 8.0]]),
        ]
        chunk = io_chunk_bytes()
        for delimiter, lines, values in cases:
            with self.subTest(delimiter=delimiter):
                content = bytearray()
                for line, cut in lines:
                    boundary = (len(content) // chunk + 1) * chunk
                    content += b"#" + b"x" * (boundary - cut - len(content) - 2) + b"\n" + line
                    self.assertEqual(len(content) - len(line) + cut, boundary)
                self.assertEqual(tk.load_text(self.write("cut.txt", bytes(content)), delimiter).tolist(), values)

    @unittest.skipUnless(os.path.exists("/proc/self/status"), "the peak of memory is read from /proc")
    def test_peak_memory(self):
        # A load holds a chunk of the text and the values once, as they come: no buffer the
        # size of the file, no second copy of the values. A cell that cannot be a number (a
        # line of commas read without a delimiter) is not kept whole either.
        count = 2_000_000
        values = tk.random.Generator(3).random(count)
        tk.save_text(self.path("line.txt"), values)
        tk.save_text(self.path("rows.txt"), tk.reshape(values, (count // 10, 10)))
        tk.save_text(self.path("commas.txt"), values, delimiter=",")
        code = (
            "import sys, tavelkin as tk\n"
            "def peak():\n"
            "    with open('/proc/self/status') as f:\n"
            "        return next(int(line.split()[1]) << 10 for line in f if line.startswith('VmHWM'))\n"
            "before = peak()\n"
            "try:\n"
            "    print(tk.load_text(sys.argv[1]).shape)\n"
            "except ValueError as e:\n"
            "    print(str(e)[:30])\n"
            "print(peak() - before)\n"
        )
        bound = 2.5 * 8 * count + (16 << 20)  # 2.5 times the result, and 16 MiB
        cases = [("line.txt", "(1, %d)" % count, bound), ("rows.txt", "(%d, 10)" % (count // 10), bound),
                 ("commas.txt", "Line 1, column 1: '", 16 << 20)]
        for name, outcome, bound in cases:
            with self.subTest(name):
                r = run_child(code, self.path(name))
                self.assertEqual(r.returncode, 0, r.stderr)
                shown, added = r.stdout.decode().splitlines()
                self.assertTrue(shown.startswith(outcome), shown)
                self.assertLess(int(added), bound, f"{name}: {int(added) >> 20} MiB added")


def npz_member(shape=(3,), data=None, descr="<f8"):
    n = math.prod(shape)
    return npy_bytes(npy_header(descr, shape=shape), struct.pack("<%dd" % n, *range(n)) if data is None else data)


def stored_archive(members):
    """A ZIP archive of stored members, each (name as bytes, general-purpose flags, content, extra field)."""
    body, central = b"", b""
    for name, flags, content, extra in members:
        fields = struct.pack("<HHHHHIIIHH", 20, flags, 0, 0, 0x21, zlib.crc32(content), len(content), len(content),
                             len(name), len(extra))
        central += struct.pack("<IH", 0x02014B50, 20) + fields + struct.pack("<HHHII", 0, 0, 0, 0, len(body)) + name + extra
        body += struct.pack("<I", 0x04034B50) + fields + name + extra + content
    count = len(members)
    return body + central + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, len(central), len(body), 0)


class NpzTest(Folder):
    def test_archive_layout_and_round_trip(self):
        p = self.path("a.npz")
        x, y = tk.ndarray([[1.0, 2.0], [3.0, 4.0]]), tk.ndarray([1 + 1j, 5.0])
        tk.savez_npz(p, [x, y, tk.zeros(0)], ["x", "y.npy", "a.NPY"])
        with zipfile.ZipFile(p) as z:
            infos = z.infolist()
            self.assertEqual([i.filename for i in infos], ["x.npy", "y.npy", "a.NPY.npy"])
            self.assertEqual({(i.compress_type, i.date_time) for i in infos}, {(0, (1980, 1, 1, 0, 0, 0))})
            self.assertEqual(z.read("y.npy")[10:69], b"{'descr': '<c16', 'fortran_order': False, 'shape': (2,), } ")
            self.assertIsNone(z.testzip())
        first = self.read(os.path.basename(p))
        loaded = tk.load_npz(p)
        self.assertEqual([(k, a.dtype, a.tolist()) for k, a in loaded],
                         [("x", "float64", x.tolist()), ("y", "complex128", [1 + 1j, 5 + 0j]), ("a.NPY", "float64", [])])
        tk.savez_npz(p, [x, y, tk.zeros(0)], ["x", "y.npy", "a.NPY"])
        self.assertEqual(self.read(os.path.basename(p)), first)
        tk.savez_npz(p, [], [])
        self.assertEqual(tk.load_npz(p), [])
        # a non-ASCII name is flagged as UTF-8
        tk.savez_npz(p, [x], ["\u00e9t\u00e9"])
        self.assertEqual(tk.load_npz(p)[0][0], "\u00e9t\u00e9")

    def test_member_names_come_back_exactly(self):
        # every control character (NUL included) and DEL, alone and beside non-ASCII text
        names = ["n" + chr(c) for c in range(32)] + ["\x7f", "\u00e9t\u00e9", "a\x01\u00e9", "\x00\u65e5", "\U0001F600/x", ""]
        p = self.path("n.npz")
        tk.savez_npz(p, [tk.ndarray([float(i)]) for i in range(len(names))], names)
        self.assertEqual([(k, a.tolist()) for k, a in tk.load_npz(p)], [(n, [float(i)]) for i, n in enumerate(names)])
        # another reader gets the same names (its own cuts at NUL aside): non-ASCII ones are flagged as UTF-8
        with zipfile.ZipFile(p) as z:
            got = [(i.filename, bool(i.flag_bits & 0x800)) for i in z.infolist()]
        self.assertEqual(got, [((n + ".npy").split("\0")[0], not n.isascii()) for n in names])

    def test_names_written_by_other_programs(self):
        def unicode_path(raw, text):
            data = b"\x01" + struct.pack("<I", zlib.crc32(raw)) + text.encode()
            return struct.pack("<HH", 0x7075, len(data)) + data

        cases = [  # stored name (".npy" follows), flags, extra field, name read
            (b"a\x01\xc3\xa9", 0x800, b"", "a\x01\u00e9"),  # flagged: UTF-8, control characters and all
            (b"n\x00\x1f", 0, b"", "n\x00\x1f"),
            (b"\xc3\xa9", 0, b"", "\u00e9"),  # unflagged but valid UTF-8
            (b"x\x82\xe1", 0, b"", "x\u00e9\u00df"),  # else the DOS code page
            (b"x\x82", 0, unicode_path(b"x\x82.npy", "x\u0101.npy"), "x\u0101"),  # a Unicode path of these bytes
            (b"y\x82", 0, unicode_path(b"other", "y\u0101.npy"), "y\u00e9"),  # ... but not of others
            (b"x\xff", 0x800, b"", "x\ufffd"),  # flagged but no UTF-8
        ]
        members = [(raw + b".npy", flags, npz_member((1,), struct.pack("<d", i)), extra)
                   for i, (raw, flags, extra, _) in enumerate(cases)]
        loaded = tk.load_npz(self.write("w.npz", stored_archive(members)))
        self.assertEqual([(k, a.tolist()) for k, a in loaded], [(c[-1], [float(i)]) for i, c in enumerate(cases)])

    def test_repeated_names_load_in_archive_order(self):
        p = self.path("r.npz")
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # the writer warns of the repeated name
            with zipfile.ZipFile(p, "w") as z:
                z.writestr("a.npy", npz_member((1,), struct.pack("<d", 1)))
                z.writestr("b.npy", npz_member((1,), struct.pack("<d", 2)), zipfile.ZIP_DEFLATED)
                z.writestr("a.npy", npz_member((2,), struct.pack("<2d", 3, 4)), zipfile.ZIP_DEFLATED)
        self.assertEqual([(k, a.tolist()) for k, a in tk.load_npz(p)], [("a", [1.0]), ("b", [2.0]), ("a", [3.0, 4.0])])

    def test_many_members_use_zip64_records(self):
        p = self.path("m.npz")
        count = 70000
        tk.savez_npz(p, [tk.zeros(0)] * count, ["m%d" % i for i in range(count)])
        with zipfile.ZipFile(p) as z:
            infos = z.infolist()
            self.assertEqual((len(infos), infos[-1].filename), (count, "m%d.npy" % (count - 1)))
            self.assertEqual(z.read(infos[-1]), npy_bytes(npy_header(shape=(0,)) + b" " * 60 + b"\n"))

    def test_foreign_archives(self):
        p = self.path("f.npz")
        zeros = npz_member((1_000_000,), bytes(8_000_000))
        with zipfile.ZipFile(p, "w") as z:
            z.writestr("dir/x.npy", npz_member(), zipfile.ZIP_DEFLATED)
            z.writestr("notes.txt", "hello")
            z.writestr("sub/", b"")
            z.writestr("b.npy", zeros, zipfile.ZIP_BZIP2)  # far beyond any DEFLATE ratio
            z.writestr("c.npy", npz_member((1,), struct.pack("<2d", 1, -1), "<c16"), zipfile.ZIP_DEFLATED)
            with z.open("z.npy", "w", force_zip64=True) as member:  # ZIP64 sizes in its local header
                member.write(npz_member((2,)))
        loaded = tk.load_npz(p)
        self.assertEqual([k for k, _ in loaded], ["dir/x", "b", "c", "z"])
        self.assertEqual(loaded[3][1].tolist(), [0.0, 1.0])
        self.assertEqual(loaded[0][1].tolist(), [0.0, 1.0, 2.0])
        self.assertEqual((loaded[1][1].shape, loaded[1][1].max()), ((1_000_000,), 0.0))
        self.assertEqual(loaded[2][1].tolist(), [1 - 1j])
        # written to a stream that cannot seek (sizes in data descriptors), with a comment
        class Stream(io.RawIOBase):
            def writable(self):
                return True

            def write(self, b):
                return out.write(b)

        with open(p, "wb") as out, zipfile.ZipFile(Stream(), "w") as z:
            z.writestr("d.npy", npz_member(), zipfile.ZIP_DEFLATED)
            z.writestr("s.npy", npz_member((2,)))
            z.comment = b"PK\x05\x06 in a comment"
        self.assertEqual([(k, a.tolist()) for k, a in tk.load_npz(p)], [("d", [0.0, 1.0, 2.0]), ("s", [0.0, 1.0])])

    def test_members_that_are_no_npy_image(self):
        cases = [
            (b"\x93NUMPY\x01\x00\x00", "failed to fill whole buffer"),
            (MAGIC + b"\x01\x00\xff\x00", "failed to fill whole buffer"),
            (b"plain text", "Not a valid .npy file"),
            (npz_member((3,), bytes(16)), "failed to fill whole buffer"),
            (npz_member((3,), bytes(32)), "data beyond the shape its header declares"),
            (npy_bytes(b"{'shape': (3,)}", bytes(24)), "Invalid .npy header (no key 'descr'): {'shape': (3,)}"),
        ]
        for content, text in cases:
            for method in (zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED):
                with self.subTest(content=content[:20], method=method), self.assertRaises(ValueError) as cm:
                    with zipfile.ZipFile(self.path("d.npz"), "w", method) as z:
                        z.writestr("ok.npy", npz_member())
                        z.writestr("bad.npy", content)
                    tk.load_npz(self.path("d.npz"))
                self.assertEqual(str(cm.exception), "Member bad.npy: " + text)

    def test_damaged_archives(self):
        p = self.path("d.npz")
        member = npz_member((64,), bytes(512))
        with zipfile.ZipFile(p, "w", zipfile.ZIP_STORED) as z:
            z.writestr("x.npy", member)
        good = self.read(os.path.basename(p))
        at = good.index(member) + 200
        cases = [good[:at] + b"\x01" + good[at + 1:], good[: len(good) // 2], b"not a zip at all"]  # CRC, cut, junk
        # a member declaring more than it holds: the local and central sizes made huge
        with zipfile.ZipFile(p, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("x.npy", npz_member((8,), bytes(64)))
        raw = bytearray(self.read(os.path.basename(p)))
        for sig, size_at in ((b"PK\x03\x04", 22), (b"PK\x01\x02", 24)):
            i = raw.index(sig)
            raw[i + size_at:i + size_at + 4] = struct.pack("<I", 0xFFFFFFF0)
        cases.append(bytes(raw))
        with zipfile.ZipFile(p, "w", zipfile.ZIP_LZMA) as z:  # a method this reader does not read
            z.writestr("x.npy", member)
        cases.append(self.read(os.path.basename(p)))
        # bytes before or after the archive; a local name other than the directory's; an encrypted member
        local, entry, end = good.index(b"PK\x03\x04"), good.index(b"PK\x01\x02"), good.index(b"PK\x05\x06")
        cases += [b"junk" + good, good + b"junk", good.replace(b"x.npy", b"y.npy", 1),
                  good[:entry + 8] + b"\x01" + good[entry + 9:]]
        # two directory entries of one member, whose data each would take in full
        twice = good[entry:end] * 2
        cases.append(good[:entry] + twice + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 2, 2, len(twice), local, 0))
        for content in cases:
            with self.subTest(size=len(content)), self.assertRaises(ValueError):
                tk.load_npz(self.write("d.npz", content))

    def test_a_member_is_checked_before_it_is_inflated(self):
        # Members of a few MB whose NPY header declares up to 2^40 elements (8 TB): each is
        # refused at its header, from the member's declared size or from the memory the
        # process can have, or as soon as its stream ends; the reader's peak stays small.
        def compressed(method, parts):
            packer = zlib.compressobj(1, zlib.DEFLATED, -15) if method == 8 else bz2.BZ2Compressor(1)
            body = b"".join(packer.compress(p) for p in parts) + packer.flush()
            crc = 0
            for p in parts:
                crc = zlib.crc32(p, crc)
            return body, crc

        def archive(method, body, crc, size, name=b"x.npy"):  # ZIP64 sizes: a member may declare terabytes
            extra = struct.pack("<HHQQ", 1, 16, size, len(body))
            local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 46, 0, method, 0, 0x21, crc, 0xFFFFFFFF, 0xFFFFFFFF,
                                len(name), len(extra)) + name + extra
            central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 46, 46, 0, method, 0, 0x21, crc, 0xFFFFFFFF,
                                  0xFFFFFFFF, len(name), len(extra), 0, 0, 0, 0, 0) + name + extra
            end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central), len(local) + len(body), 0)
            return local + body + central + end

        deflate, bzip2 = 8, 12
        cases = [  # method, declared elements, MB of zeros in the stream, declared size, outcome
            (deflate, 2 ** 40, 32, "stream", "ValueError Member x.npy: failed to fill whole buffer"),
            (deflate, 2 ** 40, 32, "header", "ValueError Member x.npy: declares more data than it holds"),
            (bzip2, 2 ** 40, 32, "stream", "ValueError Member x.npy: failed to fill whole buffer"),
            (bzip2, 2 ** 40, 32, "header",
             "MemoryError Member x.npy: 8796093022208 bytes of data are more than this process's memory can hold"),
            (bzip2, 2 ** 24, 1, "header", "ValueError Member x.npy: failed to fill whole buffer"),  # the stream ends early
        ]
        paths = []
        for i, (method, count, mb, declared, _) in enumerate(cases):
            header = npy_bytes(npy_header(shape=(count,)))
            body, crc = compressed(method, [header] + [bytes(1 << 20)] * mb)
            size = len(header) + (mb << 20) if declared == "stream" else len(header) + 8 * count
            paths.append(self.write("bomb%d.npz" % i, archive(method, body, crc, size)))
            self.assertLess(len(body), 4 << 20)
        code = (
            "import resource, sys, tavelkin as tk\n"
            "for p in sys.argv[1:]:\n"
            "    try:\n"
            "        tk.load_npz(p)\n"
            "    except (ValueError, MemoryError) as e:\n"
            "        print(type(e).__name__, e)\n"
            "print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)\n"
        )
        r = run_child(code, *paths)
        self.assertEqual(r.returncode, 0, r.stderr)
        *messages, peak_kb = r.stdout.decode().splitlines()
        self.assertEqual(messages, [c[-1] for c in cases])
        self.assertLess(int(peak_kb), 400_000)
        # within the memory the process can have, the same member streams into its array
        body, crc = compressed(bzip2, [npz_member((1 << 20,), bytes(8 << 20))])
        loaded = tk.load_npz(self.write("fits.npz", archive(bzip2, body, crc, len(npz_member((1 << 20,), bytes(8 << 20))))))
        self.assertEqual((loaded[0][1].shape, loaded[0][1].max()), ((1 << 20,), 0.0))
        # 32 MB declared within an address-space limit that leaves no room for them: the
        # failed allocation is a MemoryError naming its member too
        if not SANITIZED:  # its shadow memory does not fit such a limit
            header = npy_bytes(npy_header(shape=(1 << 22,)))
            body, crc = compressed(bzip2, [header])
            path = self.write("room.npz", archive(bzip2, body, crc, len(header) + (32 << 20)))
            child = Child("""
                import sys, tavelkin as tk
                with open("/proc/self/status") as f:
                    size = next(int(l.split()[1]) * 1024 for l in f if l.startswith("VmSize"))
                resource.setrlimit(resource.RLIMIT_AS, (size + (8 << 20), resource.RLIM_INFINITY))
                try:
                    tk.load_npz(sys.argv[1])
                except MemoryError as e:
                    print("MemoryError", e)
            """, args=(path,)).finish()
            self.assertEqual(child.stdout, "MemoryError Member x.npy: out of memory\n", child.describe())

    def test_a_header_padded_with_blanks_takes_no_memory(self):
        # 256 MB of blanks, a few hundred bytes compressed: the header is read in chunks that
        # keep no long run of white space, so the reader's peak stays far below the header
        blanks = (64 if SANITIZED else 256) << 20
        p = self.path("long.npz")
        header = npy_header(shape=(2,))
        with zipfile.ZipFile(p, "w", zipfile.ZIP_BZIP2) as z, z.open("a.npy", "w") as member:
            member.write(MAGIC + b"\x02\x00" + struct.pack("<I", len(header) + blanks + 1) + header)
            block = b" " * (16 << 20)
            for _ in range(blanks // len(block)):
                member.write(block)
            member.write(b"\n" + struct.pack("<2d", 1.5, -2))
        self.assertLess(os.path.getsize(p), 4096)
        code = ("import resource, sys, tavelkin as tk\n"
                "[(key, a)] = tk.load_npz(sys.argv[1])\n"
                "print(key, a.tolist())\n"
                "print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)\n")
        r = run_child(code, p)
        self.assertEqual(r.returncode, 0, r.stderr)
        loaded, peak_kb = r.stdout.decode().splitlines()
        self.assertEqual(loaded, "a [1.5, -2.0]")
        if not SANITIZED:  # its shadow memory stands in the peak
            self.assertLess(int(peak_kb), 128_000)


class PathTest(Folder):
    def test_every_file_function_takes_str_bytes_and_path_objects(self):
        class Custom:
            def __init__(self, p):
                self.p = p

            def __fspath__(self):
                return self.p

        a = tk.ndarray([1.0, 2.0])
        for kind in (str, os.fsencode, pathlib.Path, Custom):
            with self.subTest(kind=kind):
                tk.save_npy(kind(self.path("a.npy")), a)
                self.assertEqual(tk.load_npy(kind(self.path("a.npy"))).tolist(), [1.0, 2.0])
                tk.save_text(kind(self.path("a.txt")), a)
                self.assertEqual(tk.load_text(kind(self.path("a.txt"))).tolist(), [[1.0, 2.0]])
                tk.savez_npz(kind(self.path("a.npz")), [a], ["a"])
                self.assertEqual(tk.load_npz(kind(self.path("a.npz")))[0][1].tolist(), [1.0, 2.0])
        # a name that is no valid UTF-8 reaches the file system as its bytes
        raw = os.path.join(os.fsencode(self.dir), b"\xff.npy")
        tk.save_npy(raw, a)
        self.assertIn(b"\xff.npy", os.listdir(os.fsencode(self.dir)))
        for bad in (3, None, Custom(3)):
            with self.subTest(bad=bad), self.assertRaises(TypeError):
                tk.load_npy(bad)


if __name__ == "__main__":
    unittest.main()
