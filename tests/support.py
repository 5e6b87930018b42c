"""Helpers shared by the test modules."""
import math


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
