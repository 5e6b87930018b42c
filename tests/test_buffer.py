"""Arrays from byte strings and array-interface descriptions, and the integer-sequence
and block-extraction utilities."""
import itertools
import math
import struct
import unittest

import tavelkin as tk


class BytesTest(unittest.TestCase):
    def test_bytes_to_floats(self):
        data = struct.pack("<2d", 1.5, -2.0) + b"\x01\x02\x03\x04"
        cases = [({}, [1.5, -2.0]), ({"count": 1}, [1.5]), ({"count": 5}, [1.5, -2.0]), ({"count": -1}, [1.5, -2.0]),
                 ({"count": -7}, [1.5, -2.0])]
        for kwargs, want in cases:
            with self.subTest(kwargs=kwargs):
                self.assertEqual(tk.bytes_to_floats(data, **kwargs).tolist(), want)
        self.assertEqual(tk.bytes_to_floats(b"").shape, (0,))
        for bad in (bytearray(8), memoryview(b"12345678"), "abcdefgh"):
            with self.subTest(bad=type(bad)), self.assertRaises(TypeError):
                tk.bytes_to_floats(bad)

    def test_from_buffer_typed(self):
        cases = [
            (bytes.fromhex("000000000000f03f"), "<f8", (1,), [1.0]),
            (bytes.fromhex("3ff0000000000000"), ">f8", (1,), [1.0]),
            (bytes.fromhex("ffff0100"), "<i2", (2,), [-1.0, 1.0]),
            (bytes.fromhex("ffff0100"), "<u2", (2,), [65535.0, 1.0]),
            (bytes.fromhex("0002ff"), "|b1", (3,), [0.0, 1.0, 1.0]),
            (b"\xff" * 8, "<u8", (1,), [2.0**64]),
            (bytes.fromhex("000000000000f03f"), "xf8", (1,), [1.0]),
            (bytes.fromhex("000000000000f03f"), "<f+8", (), 1.0),
            (b"", "<c16", (0,), []),
            (b"", "<f2", (0,), []),
            (struct.pack("<6f", *range(6)) + b"extra", "<f4", (2, 3), [[0.0, 1.0, 2.0], [3.0, 4.0, 5.0]]),
        ]
        for data, typestr, shape, want in cases:
            with self.subTest(typestr=typestr, shape=shape):
                self.assertEqual(tk.from_buffer_typed(data, typestr, shape).tolist(), want)

    def test_from_buffer_typed_errors(self):
        cases = [
            (b"", "<f", (0,), "invalid array interface typestr"),
            (b"", "<", (0,), "invalid array interface typestr"),
            (b"", "<f0", (0,), "invalid array interface typestr"),
            (b"", "<f-8", (0,), "invalid array interface typestr"),
            (b"", "<f+", (0,), "invalid array interface typestr"),
            (b"\0" * 8, "<c16", (1,), "buffer smaller than shape requires"),
            (b"\0" * 16, "<c16", (1,), "unsupported array interface typestr"),
            (b"\0" * 2, "<f2", (1,), "unsupported array interface typestr"),
            (b"\0" * 8, "<f8", (2**40, 2**40), "buffer smaller than shape requires"),
            (b"\0" * 8, "\u00e9f8", (1,), None),
        ]
        for data, typestr, shape, text in cases:
            with self.subTest(typestr=typestr, shape=shape), self.assertRaises(ValueError) as cm:
                tk.from_buffer_typed(data, typestr, shape)
            if text:
                self.assertEqual(str(cm.exception), text)
        with self.assertRaises(TypeError):
            tk.from_buffer_typed(b"", "<f8", "ab")

    def test_array_interface_round_trip(self):
        a = tk.ndarray([[1.0, 2.0], [3.0, 4.0]])
        d = tk.array_interface(a, "<f8")
        self.assertEqual((d["shape"], len(d["data"]), d["version"], d["typestr"]), ((2, 2), 32, 3, "<f8"))
        self.assertEqual(tk.from_buffer_typed(d["data"], "<f8", (2, 2)).tolist(), a.tolist())
        self.assertEqual(tk.array_interface(a.T, ">i2")["data"], struct.pack(">4h", 1, 3, 2, 4))
        with self.assertRaises(TypeError):
            tk.array_interface([1.0], "<f8")


class InterfaceBytesTest(unittest.TestCase):
    def test_every_layout_in_logical_order(self):
        # The reference packs the interpreter's own reading of the exported buffer; the
        # large arrays are written by the pool in pieces.
        def flat(x):
            return [v for item in x for v in flat(item)] if isinstance(x, list) else [x]

        grid = tk.reshape(tk.arange(-12, 12), (2, 3, 4))
        big = tk.reshape(tk.floor(tk.multiply(tk.random.Generator(3).random(600 * 500), tk.ndarray(200.0))),
                         (600, 500))
        layouts = [("0-d", tk.array(-3.0)), ("(0, 3)", tk.zeros((0, 3))), ("(2, 3, 4)", grid),
                   ("transposed", grid.T), ("swapped", tk.swapaxes(grid, 1, 2)), ("big.T", big.T)]
        typestrs = {"<f8": lambda v: struct.pack("<%dd" % len(v), *v),
                    ">f8": lambda v: struct.pack(">%dd" % len(v), *v),
                    ">f4": lambda v: struct.pack(">%df" % len(v), *v),
                    "<i2": lambda v: struct.pack("<%dh" % len(v), *map(int, v)),
                    ">i8": lambda v: struct.pack(">%dq" % len(v), *map(int, v)),
                    "|b1": lambda v: bytes(x != 0 for x in v)}
        for name, a in layouts:
            values = flat(memoryview(a).tolist())
            for typestr, pack in typestrs.items():
                with self.subTest(name=name, typestr=typestr):
                    d = tk.array_interface(a, typestr)
                    self.assertEqual((d["shape"], d["typestr"]), (a.shape, typestr))
                    self.assertEqual(d["data"], pack(values))
            self.assertEqual(a.__array_interface__, tk.array_interface(a, "<f8"))


class SequenceTest(unittest.TestCase):
    def test_isum_and_imax(self):
        self.assertEqual((tk.isum([1, 2, 3]), tk.isum([]), tk.isum((4, 5))), (6, 0, 9))
        self.assertEqual(tk.imax([-5, -2, -9]), -2)
        for bad in ([2**62, 2**62], [-2**63, -1]):
            with self.subTest(bad=bad), self.assertRaises(OverflowError):  # never wraps around
                tk.isum(bad)
        # only the total must fit, not every partial sum
        self.assertEqual((tk.isum([2**62, 2**62, -2**62, -2**62]), tk.isum([2**63 - 1, 1, -2])), (0, 2**63 - 2))
        with self.assertRaises(ValueError) as cm:
            tk.imax([])
        self.assertEqual(str(cm.exception), "max() arg is an empty sequence")
        for f in (tk.isum, tk.imax):
            for bad in ("123", [1.5], [2**63], 5):
                with self.subTest(f=f, bad=bad), self.assertRaises((TypeError, OverflowError)) as cm:
                    f(bad)
                self.assertEqual(cm.exception.__notes__, ["while processing 'values'"])

    def test_any_sequence(self):
        class Ones(tuple):  # its own item access, which the values must come from
            def __getitem__(self, i):
                return 1

        long = [i % 1000 - 499 for i in range(200_000)]
        cases = [(range(-3, 10), 39, 9), ((4, -5, 6), 5, 6), (Ones((5, 6, 7)), 3, 1), (long, sum(long), 500),
                 ([2**63 - 1, -2**63], -1, 2**63 - 1)]
        for values, total, largest in cases:
            with self.subTest(values=type(values)):
                self.assertEqual((tk.isum(values), tk.imax(values)), (total, largest))

    def test_tuple_getitem(self):
        a = tk.arange(0, 12).reshape((3, 4))
        cases = [
            ([(0, 3, 2), (1, 4, 1)], [[1.0, 2.0, 3.0], [9.0, 10.0, 11.0]]),
            ([(2, 2, 1), (0, 4, 1)], []),
            ([(0, 3, 0), (0, 1, 1)], [[0.0], [4.0], [8.0]]),
            ([(0, 3, -1), (0, 1, 1)], [[0.0], [4.0], [8.0]]),
            ([(0, 1, 1), (0, 8, 1)], [list(map(float, range(8)))]),
        ]
        for ranges, want in cases:
            with self.subTest(ranges=ranges):
                self.assertEqual(tk.tuple_getitem(a, ranges).tolist(), want)
        self.assertEqual(tk.tuple_getitem(a, [(2, 2, 1), (0, 4, 1)]).shape, (0, 4))
        self.assertEqual(tk.tuple_getitem(tk.ndarray(7.0), []).tolist(), 7.0)
        errors = [
            ([(2, 3, 1), (0, 8, 1)], ValueError),
            ([(-1, 1, 1), (0, 1, 1)], ValueError),
            ([(0, 3, 1)], ValueError),
            ([(-2**63, 2**63 - 1, 1), (-2**63, 2**63 - 1, 1)], (ValueError, MemoryError)),
            ([(0, 3, 1), [0, 1, 1]], TypeError),
            ((0, 3, 1), TypeError),
        ]
        for ranges, exc in errors:
            with self.subTest(ranges=ranges), self.assertRaises(exc):
                tk.tuple_getitem(a, ranges)

    def test_tuple_getitem_reads_row_major_positions(self):
        # Each element is the one at its row-major position in the array, whatever the
        # array's memory order, a run along an axis going on into the next rows.
        def reference(a, ranges):
            flat = struct.unpack("<%dd" % a.size, bytes(memoryview(tk.array(a))))
            lengths, after = [], []
            for k, (start, stop, step) in enumerate(ranges):
                s = step if step >= 2 else 1
                lengths.append(len(range(start, stop, s)))
                after.append(math.prod(a.shape[k + 1:]))
            out = []
            for index in itertools.product(*(range(n) for n in lengths)):
                p = sum((r[0] + i * (r[2] if r[2] >= 2 else 1)) * w for i, r, w in zip(index, ranges, after))
                if not 0 <= p < a.size:
                    return None
                out.append(flat[p])
            return tuple(lengths), struct.pack("<%dd" % len(out), *out)

        special = tk.ndarray([-0.0, math.nan, math.inf, 5e-324, -1.5, 2.0] * 4).reshape((4, 6))
        cube = tk.arange(0, 60).reshape((3, 4, 5))
        arrays = [special, special.T, cube, cube.T, tk.ndarray([[1 + 2j, 3j], [4, -5j]])]
        for a in arrays:
            n = a.ndim
            rows = [[(0, d, 1) for d in a.shape], [(d - 1, d, 1) for d in a.shape], [(0, d, 2) for d in a.shape],
                    [(1, d, 3) for d in a.shape], [(0, d, -1) for d in a.shape], [(0, 1, 1)] * (n - 1) + [(0, a.size, 1)],
                    [(0, 2, 1)] * (n - 1) + [(1, a.shape[-1] + 2, 2)], [(1, 1, 1)] * (n - 1) + [(-1, 3, 1)],
                    [(0, 1, 1)] * (n - 1) + [(0, a.size + 1, 1)]]
            for ranges in rows:
                with self.subTest(shape=a.shape, ranges=ranges):
                    want = reference(a, ranges)
                    if want is None:
                        with self.assertRaisesRegex(ValueError, "^ShapeError/"):
                            tk.tuple_getitem(a, ranges)
                    else:
                        got = tk.tuple_getitem(a, ranges)
                        self.assertEqual((got.shape, bytes(memoryview(got))), want)
        big = tk.arange(0, 1_000_000).reshape((1000, 1000))
        for a in (big, big.T):  # long enough for the pool
            got = tk.tuple_getitem(a, [(0, 1000, 2), (0, 1000, 1)])
            want = tk.getitem_multi(a, (slice(0, 1000, 2), slice(None)), (1000, 1000))
            self.assertEqual(bytes(memoryview(got)), bytes(memoryview(want)))
        got = tk.tuple_getitem(big.T, [(0, 1, 1), (5, 999_000, 1)])
        self.assertEqual(bytes(memoryview(got)), bytes(memoryview(big.T.flatten().__getitem_slice__(slice(5, 999_000)).reshape((1, 998_995)))))


if __name__ == "__main__":
    unittest.main()
