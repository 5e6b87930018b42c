"""NPY files, delimited text files and NPZ archives: exact bytes, readers that treat
files as data, and writers that replace their target only when they succeed."""
import math
import os
import shutil
import struct
import tempfile
import unittest
import zipfile
import zlib

import tavelkin as tk
from support import same

MAGIC = b"\x93NUMPY"


def npy_bytes(header, data=b"", version=b"\x01\x00"):
    return MAGIC + version + struct.pack("<H", len(header)) + header + data


class Folder(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()

    def tearDown(self):
        shutil.rmtree(self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, content):
        with open(self.path(name), "wb") as f:
            f.write(content)
        return self.path(name)


class NpyTest(Folder):
    def test_exact_bytes(self):
        p = self.path("a.npy")
        tk.save_npy(p, tk.ndarray([[0.0, 1.0, 2.0], [3.0, 4.0, 5.0]]))
        b = open(p, "rb").read()
        header = b"{'descr': '<f8', 'fortran_order': False, 'shape': (2, 3), }"
        self.assertEqual(b[:128], MAGIC + b"\x01\x00\x76\x00" + header + b" " * 58 + b"\n")
        self.assertEqual(b[128:], struct.pack("<6d", 0, 1, 2, 3, 4, 5))
        for data, shape_text in ((tk.ndarray([5.0] * 5), b"(5,)"), (tk.ndarray(2.0), b"()"), (tk.zeros((0, 3)), b"(0, 3)")):
            tk.save_npy(p, data)
            b = open(p, "rb").read()
            self.assertIn(b"'shape': " + shape_text + b", }", b[:128])
            self.assertEqual(len(b), 128 + 8 * data.size)

    def test_round_trip(self):
        p = self.path("a.npy")
        values = [math.nan, math.inf, -math.inf, -0.0, 5e-324, 1.5]
        cases = [tk.ndarray(values), tk.ndarray(3.0), tk.zeros((0,)), tk.ndarray([[1.0, 2.0], [3.0, 4.0]]).T,
                 tk.ndarray([1 + 2j, 3j])]
        for a in cases:
            with self.subTest(shape=a.shape):
                tk.save_npy(p, a)
                b = tk.load_npy(p)
                self.assertEqual(b.shape, a.shape)
                self.assertEqual(b.dtype, "float64")
                self.assertTrue(same(b.tolist(), a.real.tolist()))

    def test_header_is_read_as_data(self):
        cases = [
            (b"{'shape': (5), }", (5,)),
            (b"{'shape': (2, x, 3), }", (2, 3)),
            (b"{'shape': (-1, 3), }", (3,)),
            (b"{'shape': (5L,), }", ()),
            (b"{}", ()),
            (b"{'descr': '>f8', 'shape': (2,), }", (2,)),
        ]
        for header, shape in cases:
            with self.subTest(header=header):
                n = math.prod(shape)
                fmt = ">" if b">f8" in header else "<"
                p = self.write("h.npy", npy_bytes(header, struct.pack(fmt + "%dd" % n, *range(n))))
                a = tk.load_npy(p)
                self.assertEqual((a.shape, a.flatten().tolist()), (shape, [float(i) for i in range(n)]))

    def test_column_major_files_load_in_their_order(self):
        p = self.write("f.npy", npy_bytes(b"{'descr': '<f8', 'fortran_order': True, 'shape': (2, 3), }",
                                          struct.pack("<6d", 0, 3, 1, 4, 2, 5)))
        self.assertEqual(tk.load_npy(p).tolist(), [[0, 1, 2], [3, 4, 5]])

    def test_header_versions_and_quotes(self):
        # versions 2 and 3 keep the header length in four bytes; keys may use either quote
        header = b"{'descr': '<f8', 'fortran_order': False, 'shape': (3,), }"
        data = struct.pack("<3d", 1, 2, 3)
        v2 = MAGIC + b"\x02\x00" + struct.pack("<I", len(header)) + header + data
        v3 = MAGIC + b"\x03\x00" + struct.pack("<I", len(header)) + header + data
        for content in (v2, v3, npy_bytes(b'{"descr": "<f8", "fortran_order": False, "shape": (3,)}', data)):
            with self.subTest(content=content[:12]):
                self.assertEqual(tk.load_npy(self.write("v.npy", content)).tolist(), [1.0, 2.0, 3.0])
        p = self.path("v.npz")
        with zipfile.ZipFile(p, "w") as z:
            z.writestr("x.npy", v2)
        self.assertEqual(tk.load_npz(p)[0][1].tolist(), [1.0, 2.0, 3.0])
        refused = [
            (npy_bytes(b'{"descr": "<i4", "shape": (2,)}', b"\0" * 8), "Unsupported .npy element type"),
            (MAGIC + b"\x02\x00" + struct.pack("<I", 0xFFFFFFF0) + header, "failed to fill whole buffer"),
            (MAGIC + b"\x02\x00\x10\x00", "failed to fill whole buffer"),
        ]
        for content, text in refused:
            with self.subTest(content=content[:12]), self.assertRaises(ValueError) as cm:
                tk.load_npy(self.write("bad.npy", content))
            self.assertIn(text, str(cm.exception))
        f = self.write("fo.npy", npy_bytes(b'{"fortran_order": True, "shape": (2, 2)}', struct.pack("<4d", 1, 2, 3, 4)))
        self.assertEqual(tk.load_npy(f).tolist(), [[1.0, 3.0], [2.0, 4.0]])

    def test_reader_errors(self):
        cases = [
            (b"\x93NUM", "failed to fill whole buffer"),
            (MAGIC + b"\x01", "failed to fill whole buffer"),
            (b"abcdefghij", "Not a valid .npy file"),
            (npy_bytes(b"{'shape': (3,), }", b"\0" * 16), "failed to fill whole buffer"),  # truncated data
            (npy_bytes(b"{'shape': (1000000000000,), }"), "failed to fill whole buffer"),  # nothing allocated
            (npy_bytes(b"{'shape': (4294967296, 4294967296, 4), }"), "ShapeError/Overflow: arithmetic overflow"),
            (npy_bytes(b"{'descr': '<i4', 'shape': (2,), }", b"\0" * 16), "Unsupported .npy element type"),
            (npy_bytes(b"{'descr': '<f8', 'shape': (1,), }" + b" " * 10, b"\0" * 8, b"\x03\x00")[:9], "failed to fill"),
        ]
        for content, text in cases:
            with self.subTest(content=content[:40]), self.assertRaises(ValueError) as cm:
                tk.load_npy(self.write("bad.npy", content))
            self.assertIn(text, str(cm.exception))
        with self.assertRaises(ValueError) as cm:
            tk.load_npy(self.path("missing.npy"))
        self.assertEqual(str(cm.exception), "Failed to open file: No such file or directory (os error 2)")
        with self.assertRaises(ValueError) as cm:
            tk.load_npy("a\0b")
        self.assertEqual(str(cm.exception), "Failed to open file: file name contained an unexpected NUL byte")

    def test_failed_save_leaves_the_target(self):
        p = self.write("keep.npy", b"old")
        with self.assertRaises(ValueError) as cm:
            tk.save_npy(p, tk.zeros([1] * 25000))  # a header beyond 16 bits
        self.assertEqual(open(p, "rb").read(), b"old")
        self.assertEqual(os.listdir(self.dir), ["keep.npy"])
        with self.assertRaises(ValueError) as cm:
            tk.save_npy(os.path.join(self.dir, "no", "x.npy"), tk.zeros(1))
        self.assertEqual(str(cm.exception), "Failed to create file: No such file or directory (os error 2)")
        with self.assertRaises(TypeError):
            tk.save_npy(p, [1.0])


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
                self.assertEqual(open(p).read(), text)
        with self.assertRaises(TypeError):
            tk.save_text(p, tk.zeros(1), None)

    def test_reading(self):
        cases = [
            ("1e0 2e0\n3e0 4e0\n", {}, [[1.0, 2.0], [3.0, 4.0]]),
            ("1 2 3\n", {}, [[1.0, 2.0, 3.0]]),
            ("5\n", {}, [5.0]),
            ("1,,2\n", {"delimiter": ","}, [[1.0, 2.0]]),
            ("1 2 x 3\n", {}, [[1.0, 2.0, 3.0]]),
            ("# comment\n# 1 2\n\n  3 4\r\n", {}, [[1.0, 2.0], [3.0, 4.0]]),
            ("12 3", {"delimiter": ""}, [[1.0, 2.0, 3.0]]),
            ("1\n2\n3\n", {"skiprows": 1}, [2.0, 3.0]),
            (b"\xff\xfe\n7\n", {"skiprows": 1}, [7.0]),
            ("1\n", {"skiprows": 10}, []),
            ("", {}, []),
            ("+1. .5 -2e-3 1E2 inf -Infinity\n", {}, [[1.0, 0.5, -0.002, 100.0, math.inf, -math.inf]]),
            ("1e999 -1e-999\n", {}, [[math.inf, -0.0]]),
            ("\u00a01\u20032\u3000\n", {}, [[1.0, 2.0]]),
        ]
        for content, kwargs, values in cases:
            with self.subTest(content=content, kwargs=kwargs):
                p = self.write("r.txt", content if isinstance(content, bytes) else content.encode())
                self.assertTrue(same(tk.load_text(p, **kwargs).tolist(), values))
        p = self.write("nan.txt", b"nan NaN\n")
        self.assertTrue(all(math.isnan(v) for v in tk.load_text(p).tolist()[0]))

    def test_reading_errors(self):
        cases = [
            (b"1 2\n3\n4 5 6\n", "ShapeError/IncompatibleShape: incompatible shapes"),  # ragged: never re-flowed
            (b"1 2\n3 4 5\n", "ShapeError/IncompatibleShape: incompatible shapes"),
            (b"1 2 3\n4 5\n", "ShapeError/OutOfBounds: out of bounds indexing"),
            (b"1\n\xff\n", "stream did not contain valid UTF-8"),
        ]
        for content, text in cases:
            with self.subTest(content=content), self.assertRaises(ValueError) as cm:
                tk.load_text(self.write("e.txt", content))
            self.assertEqual(str(cm.exception), text)
        with self.assertRaises(OverflowError):
            tk.load_text(self.write("e.txt", b"1\n"), None, -1)


class NpzTest(Folder):
    def test_archive_layout_and_round_trip(self):
        p = self.path("a.npz")
        x, y = tk.ndarray([[1.0, 2.0], [3.0, 4.0]]), tk.ndarray([1 + 1j, 5.0])
        tk.savez_npz(p, [x, y, tk.zeros(0)], ["x", "y.npy", "a.NPY"])
        with zipfile.ZipFile(p) as z:
            infos = z.infolist()
            self.assertEqual([i.filename for i in infos], ["x.npy", "y.npy", "a.NPY.npy"])
            self.assertEqual({(i.compress_type, i.date_time) for i in infos}, {(0, (1980, 1, 1, 0, 0, 0))})
            self.assertEqual(z.read("x.npy")[:6], MAGIC)
            self.assertIsNone(z.testzip())
        first = open(p, "rb").read()
        loaded = tk.load_npz(p)
        self.assertEqual([(k, a.tolist()) for k, a in loaded], [("x", x.tolist()), ("y", [1.0, 5.0]), ("a.NPY", [])])
        tk.savez_npz(p, [x, y, tk.zeros(0)], ["x", "y.npy", "a.NPY"])
        self.assertEqual(open(p, "rb").read(), first)
        tk.savez_npz(p, [], [])
        self.assertEqual(tk.load_npz(p), [])

    def test_foreign_archives(self):
        p = self.path("f.npz")
        member = npy_bytes(b"{'shape': (5), }", struct.pack("<5d", *range(5)))
        with zipfile.ZipFile(p, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("dir/x.npy", member)
            z.writestr("notes.txt", "hello")
            z.writestr("short.npy", b"\x93NUMPY\x01\x00\x00")
            z.writestr("far.npy", MAGIC + b"\x01\x00\xff\x00")
            z.writestr("sub/", b"")
        self.assertEqual([(k, a.tolist()) for k, a in tk.load_npz(p)], [("dir/x", [0.0, 1.0, 2.0, 3.0, 4.0])])

    def test_damaged_archives(self):
        p = self.path("d.npz")
        member = npy_bytes(b"{'shape': (64,), }", bytes(512))
        with zipfile.ZipFile(p, "w", zipfile.ZIP_STORED) as z:
            z.writestr("x.npy", member)
        good = open(p, "rb").read()
        at = good.index(member) + 200
        corrupt = good[:at] + b"\x01" + good[at + 1:]  # CRC-32 fails
        cases = [corrupt, good[: len(good) // 2], b"not a zip at all"]
        # a member declaring more than it holds: the local and central sizes made huge
        bomb = self.path("bomb.npz")
        with zipfile.ZipFile(bomb, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("x.npy", npy_bytes(b"{'shape': (8,), }", bytes(64)))
        raw = bytearray(open(bomb, "rb").read())
        for sig, size_at in ((b"PK\x03\x04", 22), (b"PK\x01\x02", 24)):
            i = raw.index(sig)
            raw[i + size_at:i + size_at + 4] = struct.pack("<I", 0xFFFFFFF0)
        cases.append(bytes(raw))
        short = npy_bytes(b"{'shape': (64,), }", bytes(100))
        with zipfile.ZipFile(self.path("s.npz"), "w") as z:
            z.writestr("x.npy", short)
        cases.append(open(self.path("s.npz"), "rb").read())
        for content in cases:
            with self.subTest(size=len(content)), self.assertRaises(ValueError):
                tk.load_npz(self.write("d.npz", content))

    def test_writer_errors_leave_the_target(self):
        p = self.write("keep.npz", b"old")
        x = tk.zeros(3)
        cases = [
            (([x], ["a", "b"]), ValueError, "arrays and names length mismatch"),
            (([x, x], ["a", "a.npy"]), ValueError, None),
            (([x, [1.0]], ["a", "b"]), TypeError, None),
            (([x, x], ["a", 3]), TypeError, None),
            (((x,), ["a"]), TypeError, None),
        ]
        for (arrays, names), exc, text in cases:
            with self.subTest(names=names), self.assertRaises(exc) as cm:
                tk.savez_npz(p, arrays, names)
            if text:
                self.assertEqual(str(cm.exception), text)
            self.assertEqual(open(p, "rb").read(), b"old")
        self.assertEqual(os.listdir(self.dir), ["keep.npz"])


if __name__ == "__main__":
    unittest.main()
