"""A plain-Python model of how the array constructor and build_array read nested data, and a
seeded maker of nested objects to hold them to it.

The model reads as the readers are defined: a number by its float conversion, a list item
by item (first as numbers, then from its start as nested data), a tuple or list as a whole
in the complex-aware reader, anything else through its tolist(); an item's error is the
error at once, and the shapes of a sequence's items are compared once all are read. Each
reader gives (shape, real parts, imaginary parts or None, kind code) or raises.
"""
import operator
import random
import struct

RAGGED = "All sub-arrays must have the same shape"
SAW_FLOAT, SAW_INT, SAW_BOOL = 1, 2, 4


class Refused(Exception):
    """A reader's own refusal: the exception type and text the conversion must raise."""

    def __init__(self, kind, text):
        super().__init__(text)
        self.kind, self.text = kind, text


def float_conversion(o):
    """The interpreter's float conversion: a float's own value (a subclass's too), else
    __float__, else __index__; raises where it fails."""
    if isinstance(o, float):
        return float.__float__(o)
    to_float = getattr(type(o), "__float__", None)
    if to_float is not None:
        return float.__float__(to_float(o))
    if getattr(type(o), "__index__", None) is not None:
        return float(operator.index(o))
    raise TypeError("must be real number")


def converts(o):
    try:
        return True, float_conversion(o)
    except Exception:
        return False, None


def tolist_of(o, unsupported):
    method = getattr(o, "tolist", None)
    try:
        return method()
    except Exception:
        raise Refused(TypeError, unsupported) from None


def same_shapes(shapes):
    if any(s != shapes[0] for s in shapes):
        raise Refused(ValueError, RAGGED)
    return shapes[0]


def read_floats(o):
    """The real reader: (shape, values)."""
    ok, v = converts(o)
    if ok:
        return [], [v]
    if isinstance(o, list):
        items = list(o)
        if not items:
            return [0], []
        values = []
        for item in items:
            ok, v = converts(item)
            if not ok:
                break
            values.append(v)
        else:
            return [len(items)], values
        read = [read_floats(item) for item in items]
        return [len(items)] + same_shapes([s for s, _ in read]), [v for _, d in read for v in d]
    try:
        i = operator.index(o)
        if -2**31 <= i < 2**31:
            return [], [float(i)]
    except Exception:
        pass
    return read_floats(tolist_of(o, "Unsupported data type"))


def read_sequence(o):
    """The complex-aware reader: (shape, real parts, imaginary parts, saw a complex)."""
    ok, v = converts(o)
    if ok:
        return [], [v], [0.0], False
    if isinstance(o, complex):
        return [], [complex.real.__get__(o)], [complex.imag.__get__(o)], True
    if isinstance(o, (list, tuple)):
        items = list(o)
        if not items:
            return [0], [], [], False
        read = [read_sequence(item) for item in items]
        shape = [len(items)] + same_shapes([r[0] for r in read])
        return shape, [v for r in read for v in r[1]], [v for r in read for v in r[2]], any(r[3] for r in read)
    return read_sequence(tolist_of(o, "Unsupported data type"))


def array_of(o):
    """What tk.array(o) gives: (shape, real parts, imaginary parts or None, None)."""
    try:
        shape, values = read_floats(o)
        return shape, values, None, None
    except Refused:
        shape, re, im, saw_complex = read_sequence(o)
        return shape, re, im if saw_complex else None, None


def scalar_kind(o):
    """(value, kind) of a bool, int or float (conversion errors raised); None for others."""
    if type(o) is bool:
        return (1.0 if o else 0.0), SAW_BOOL
    if isinstance(o, int):
        return float_conversion(o), SAW_INT
    if isinstance(o, float):
        return float_conversion(o), SAW_FLOAT
    return None


def read_kinds(o):
    """build_array's reader: (shape, values, kind bits)."""
    s = scalar_kind(o)
    if s is not None:
        return [], [s[0]], s[1]
    if not isinstance(o, (list, tuple)):
        return read_kinds(tolist_of(o, "non-numeric element"))
    items = list(o)
    if not items:
        return [0], [], 0
    values, kinds = [], 0
    for item in items:
        s = scalar_kind(item)
        if s is None:
            break
        values.append(s[0])
        kinds |= s[1]
    else:
        return [len(items)], values, kinds
    read = [read_kinds(item) for item in items]
    shape = [len(items)] + same_shapes([r[0] for r in read])
    kinds = 0
    for r in read:
        kinds |= r[2]
    return shape, [v for r in read for v in r[1]], kinds


def build_array_of(o):
    """What tk.build_array(o) gives: (shape, values, None, kind code)."""
    shape, values, kinds = read_kinds(o)
    code = 0 if kinds & SAW_FLOAT else 2 if kinds & SAW_BOOL and not kinds & SAW_INT else 1
    return shape, values, None, code


# ---- the objects ----------------------------------------------------------------------

class FloatSub(float):
    def __float__(self):  # never asked: a float's own value is read
        return -1.0


class IntSub(int):
    pass


class IntHalf(int):
    def __float__(self):
        return int(self) / 2


class FloatLike:
    def __init__(self, v):
        self.v = v

    def __float__(self):
        return self.v


class IndexLike:
    def __init__(self, i):
        self.i = i

    def __index__(self):
        return self.i


class IndexOnlyByIndex(IndexLike):
    """Its float conversion fails; its index conversion works."""

    def __float__(self):
        raise ValueError("no float")


class ToList:
    def __init__(self, value):
        self.value = value

    def tolist(self):
        return self.value


class BadToList:
    def tolist(self):
        raise KeyError("no list")


class Rows(list):
    pass


class Pair(tuple):
    pass


def plain_float(rng):
    r = rng.random()
    if r < 0.5:
        return rng.choice([0.0, -0.0, 1.5, -2.25, 0.1, float("inf"), float("-inf"), float("nan"), 5e-324,
                           1e-310, 1.7976931348623157e308, 1e-300, 1e300])
    if r < 0.8:
        return rng.uniform(-1e6, 1e6)
    return struct.unpack("<d", rng.getrandbits(64).to_bytes(8, "little"))[0]


def plain_int(rng):
    return rng.choice([0, 1, -7, 3, 2**31, -(2**31) - 1, 2**53 + 1, -(2**63) - 1, 2**70, rng.randrange(-999, 999)])


def odd_leaf(rng, tk):
    """A leaf of the rarer kinds: some convert, some are refused."""
    pick = rng.randrange(17)
    if pick == 0:
        return complex(plain_float(rng), plain_float(rng))
    if pick == 1:
        return rng.choice(["a", "1.5", "", b"2"])
    if pick == 2:
        return None
    if pick == 3:
        return rng.choice([10**400, -(10**400)])
    if pick == 4:
        return FloatSub(plain_float(rng))
    if pick == 5:
        return IntSub(plain_int(rng))
    if pick == 6:
        return IntHalf(rng.randrange(-50, 50))
    if pick == 7:
        return FloatLike(plain_float(rng))
    if pick == 8:
        return IndexLike(rng.choice([5, -3, 2**40, 10**400]))
    if pick == 9:
        return IndexOnlyByIndex(rng.choice([4, 2**40]))
    if pick == 10:
        return ToList(plain_float(rng))
    if pick == 11:
        return ToList(rng.choice([True, 7, 1j, "x"]))
    if pick == 12:
        return BadToList()
    if pick == 13:
        return tk.array(plain_float(rng))
    if pick == 14:
        return tk.array(complex(1.5, plain_float(rng)))
    if pick == 15:
        return rng.choice([True, False])
    return object()


def leaf(rng, tk, odd):
    r = rng.random()
    if r < odd:
        return odd_leaf(rng, tk)
    if r < 0.6:
        return plain_float(rng)
    if r < 0.85:
        return plain_int(rng)
    if r < 0.95:
        return rng.choice([True, False])
    return complex(plain_float(rng), plain_float(rng))


def other_shape(rng, shape):
    """A shape unlike `shape`: an axis more or fewer, or one length changed."""
    choice = rng.randrange(3)
    if choice == 0 and shape:
        return shape[1:]
    if choice == 1:
        return shape + [rng.randrange(0, 3)]
    if shape:
        k = rng.randrange(len(shape))
        return shape[:k] + [shape[k] + rng.choice([1, 2])] + shape[k + 1:]
    return [1]


def nested(rng, tk, shape, odd, ragged):
    """Nested data of `shape`, now and then with an odd leaf, a ragged item (and items after
    it), a tuple, a list subclass, an object with tolist() or an array in the place of a
    sequence."""
    if not shape:
        return leaf(rng, tk, odd)
    items = [nested(rng, tk, shape[1:], odd, ragged) for _ in range(shape[0])]
    if items and rng.random() < ragged:
        items[rng.randrange(len(items))] = nested(rng, tk, other_shape(rng, shape[1:]), odd, 0.0)
        if rng.random() < 0.5:  # and an item after it that may be refused
            items.append(nested(rng, tk, shape[1:], 0.5, 0.0))
    r = rng.random()
    if r < 0.6:
        return items
    if r < 0.75:
        return tuple(items)
    if r < 0.8:
        return Rows(items)
    if r < 0.85:
        return Pair(items)
    if r < 0.9:
        return ToList(items)
    try:
        return tk.array(items)  # an array inside the data, read through its tolist()
    except (TypeError, ValueError):
        return items


def nested_objects(seed, count, tk):
    """`count` seeded nested objects of 0 to 5 axes, of lengths 0 to 3."""
    rng = random.Random(seed)
    out = []
    for _ in range(count):
        shape = [rng.choice([0, 1, 1, 2, 2, 3]) for _ in range(rng.choice([0, 1, 1, 2, 2, 3, 4, 5]))]
        out.append(nested(rng, tk, shape, odd=rng.choice([0.0, 0.02, 0.1, 0.3]), ragged=rng.choice([0.0, 0.2, 0.5])))
    return out
