"""High-precision references of the complex element functions (and of sinc and atanh on
reals), computed with the decimal module at 60 significant digits from forms that do not
cancel, and a sweep that measures the library's results against them in units in the
last place of each component.

    scripts/python tests/complex_reference.py [samples per function] [seed]

runs the sweep over random arguments of every magnitude and prints, per function, the
largest error of a component (in ulp of that component, and in ulp of the result's
magnitude) and the number of wrong signs."""
import decimal
import math
import random
import struct
import sys
from decimal import Decimal as D

DIGITS = 60
CTX = decimal.Context(prec=DIGITS, Emax=10 ** 6, Emin=-10 ** 6)
WIDE = decimal.Context(prec=DIGITS + 420, Emax=10 ** 6, Emin=-10 ** 6)
EPS = D(10) ** -(DIGITS + 5)
DBL_MAX = 1.7976931348623157e308


def _machin_pi(ctx):
    """pi = 16 atan(1/5) - 4 atan(1/239) at the context's precision."""
    def atan_inv(n):
        x = ctx.divide(1, n)
        n2, total, k, sign = n * n, x, 1, -1
        term = x
        while True:
            term = ctx.divide(term, n2)
            delta = ctx.divide(term, 2 * k + 1)
            if delta == 0 or delta.adjusted() < -ctx.prec - 5:
                return total
            total = ctx.add(total, delta if sign > 0 else -delta)
            sign, k = -sign, k + 1
    return ctx.subtract(ctx.multiply(16, atan_inv(5)), ctx.multiply(4, atan_inv(239)))


with decimal.localcontext(WIDE):
    PI_WIDE = _machin_pi(WIDE)
PI = CTX.plus(PI_WIDE)
LN10 = CTX.ln(D(10))
HUGE = D("1e1400")


def _series(x, first, step):
    """sum of first * prod(step(k) x^2 ...) until the terms vanish: the Taylor series of
    sin, cos, sinh, cosh, atan and atanh at small arguments."""
    total, term, k = first, first, 1
    while True:
        term = step(term, k)
        if term == 0 or abs(term) < abs(total) * EPS:
            return total
        total += term
        k += 1


def _reduce(x):
    """x = q pi/2 + r with |r| <= pi/4: q mod 4 and r, r exact to the working precision."""
    with decimal.localcontext(WIDE):
        half_pi = PI_WIDE / 2
        q = (x / half_pi).to_integral_value(rounding=decimal.ROUND_HALF_EVEN)
        r = x - q * half_pi
    return int(q) % 4, CTX.plus(r)


def _sin_cos_small(r):
    with decimal.localcontext(CTX):
        r2 = r * r
        s = _series(r, r, lambda t, k: -t * r2 / ((2 * k) * (2 * k + 1)))
        c = _series(r, D(1), lambda t, k: -t * r2 / ((2 * k - 1) * (2 * k)))
    return s, c


def sin_cos(x):
    """sin x and cos x of a finite x (a Decimal)."""
    q, r = _reduce(x)
    s, c = _sin_cos_small(r)
    return [(s, c), (c, -s), (-s, -c), (-c, s)][q]


def sinh_cosh(x):
    """sinh x and cosh x of a finite x."""
    with decimal.localcontext(CTX):
        if abs(x) > 3000:  # far beyond the double range either way
            return (HUGE if x > 0 else -HUGE), HUGE
        if abs(x) < 1:
            x2 = x * x
            s = _series(x, x, lambda t, k: t * x2 / ((2 * k) * (2 * k + 1)))
            return s, (1 + s * s).sqrt()
        e = x.exp()
        return (e - 1 / e) / 2, (e + 1 / e) / 2


def atan(t):
    """atan t of a finite t."""
    with decimal.localcontext(CTX):
        if t < 0:
            return -atan(-t)
        if t > 1:
            return PI / 2 - atan(1 / t)
        halvings = 0
        while t > D("0.05"):
            t = t / (1 + (1 + t * t).sqrt())
            halvings += 1
        t2 = t * t
        a = _series(t, t, lambda term, k: -term * t2 * (2 * k - 1) / (2 * k + 1))
        return a * 2 ** halvings


def atan2(y, x, y_negative):
    """The angle of (x, y); y_negative tells the sign of a zero y, as the C library reads it."""
    with decimal.localcontext(CTX):
        if x > 0:
            return atan(y / x)
        if x < 0:
            return atan(y / x) + (-PI if y_negative else PI)
        if y == 0:
            return D(0)
        return PI / 2 if y > 0 else -PI / 2


def ln(x):
    """ln x of a finite x > 0, accurate also next to 1."""
    with decimal.localcontext(CTX):
        u = x - 1
        if abs(u) < D("0.01"):
            w = u / (x + 1)  # ln x = 2 atanh((x - 1) / (x + 1))
            return 2 * atanh(w)
        return x.ln()


def atanh(x):
    """atanh x for |x| < 1, accurate at every magnitude."""
    with decimal.localcontext(CTX):
        if abs(x) < D("0.1"):
            x2 = x * x
            return _series(x, x, lambda t, k: t * x2 * (2 * k - 1) / (2 * k + 1))
        return ((1 + x) / (1 - x)).ln() / 2


def _exact(v):
    return D(v)  # a double converts exactly


def reference(name, re, im):
    """The true value of the complex function at re + i im (finite doubles), as two Decimals."""
    x, y = _exact(re), _exact(im)
    with decimal.localcontext(CTX):
        if name == "exp":
            s, c = sin_cos(y)
            e = x.exp() if abs(x) < 3000 else (HUGE if x > 0 else 1 / HUGE)
            return e * c, e * s
        if name in ("log", "log10"):
            m2 = x * x + y * y
            angle = atan2(y, x, math.copysign(1.0, im) < 0)
            real = ln(m2) / 2
            # |z| next to 1: m2 - 1 formed exactly before the logarithm
            with decimal.localcontext(WIDE):
                u = x * x + y * y - 1
            if abs(u) < D("0.01"):
                real = atanh(CTX.divide(u, m2 + 1)) if u != 0 else D(0)  # ln m2 / 2 = atanh((m2 - 1) / (m2 + 1))
            if name == "log10":
                return real / LN10, angle / LN10
            return real, angle
        if name == "sqrt":
            if x == 0 and y == 0:
                return D(0), D(0)
            r = (x * x + y * y).sqrt()
            negative = im < 0  # the sign rule: a negative zero counts as not negative
            if x >= 0:
                big = ((r + x) / 2).sqrt()
                small = abs(y) / (2 * big)
                return big, -small if negative else small
            big = ((r - x) / 2).sqrt()
            return abs(y) / (2 * big), -big if negative else big
        if name in ("sin", "cos", "sinh", "cosh"):
            trig, hyp = (x, y) if name in ("sin", "cos") else (y, x)
            s, c = sin_cos(trig)
            sh, ch = sinh_cosh(hyp)
            return {"sin": (s * ch, c * sh), "cos": (c * ch, -s * sh), "sinh": (sh * c, ch * s),
                    "cosh": (ch * c, sh * s)}[name]
        if name in ("tan", "tanh"):
            trig, hyp = (x, y) if name == "tan" else (y, x)
            s, c = sin_cos(trig)
            sh, ch = sinh_cosh(hyp)
            den = c * c + sh * sh
            trig_part, hyp_part = s * c / den, sh * ch / den
            return (trig_part, hyp_part) if name == "tan" else (hyp_part, trig_part)
    raise ValueError(name)


def real_reference(name, x):
    """sinc and atanh of a finite double."""
    v = _exact(x)
    with decimal.localcontext(CTX):
        if name == "atanh":
            return atanh(v)
        if name == "sinc":
            if v == 0:
                return D(1)
            if v == v.to_integral_value():
                return D(0)  # sin(pi n) = 0
            s, _ = sin_cos(WIDE.multiply(PI_WIDE, v))
            return s / (PI * v)
    raise ValueError(name)


def ulp(v):
    """The unit in the last place of the double nearest to the Decimal v (2^-1074 below the normals)."""
    f = float(v) if abs(v) <= D(DBL_MAX) else DBL_MAX
    if f == 0:
        return 2.0 ** -1074
    return 2.0 ** max(math.frexp(f)[1] - 53, -1074)


OVERFLOW = D(DBL_MAX) * (1 + D(2) ** -54)  # from here on a value rounds to inf


def part_error(got, want):
    """(|got - want| in ulp of want, |got - want| as a float, sign right) for one component
    `got` of a result whose true value is the Decimal `want`. A want that rounds to an
    infinity expects that infinity."""
    if abs(want) > OVERFLOW:
        ok = math.isinf(got) and (got > 0) == (want > 0)
        return (0.0, 0.0, True) if ok else (math.inf, math.inf, False)
    if not math.isfinite(got):
        return math.inf, math.inf, False
    d = float(abs(D(got) - want))
    return d / ulp(want), d, want == 0 or math.copysign(1.0, got) == (1.0 if want > 0 else -1.0)


def measure(name, re, im, got):
    """(worst component error in ulp of that component, worst error in ulp of |f(z)|, any
    wrong sign) of the result `got` at re + i im."""
    want = reference(name, re, im)
    scale = ulp(max(abs(w) for w in want))
    worst = worst_rel = 0.0
    bad_sign = False
    for g, w in zip((got.real, got.imag), want):
        e, d, sign_ok = part_error(g, w)
        worst, worst_rel, bad_sign = max(worst, e), max(worst_rel, d / scale), bad_sign or not sign_ok
    return worst, worst_rel, bad_sign


def random_double(rng, low=-1074, high=1023):
    """A double of random sign and mantissa whose binary exponent is uniform in [low, high]."""
    e = rng.randint(low, high)
    mantissa = 1.0 + rng.getrandbits(52) / 2.0 ** 52
    v = math.ldexp(mantissa, e)
    return -v if rng.random() < 0.5 else v


def random_arguments(rng, n):
    """n complex arguments: every magnitude, moderate magnitudes, |z| next to 1, and one part
    much smaller than the other."""
    out = []
    while len(out) < n:
        kind = len(out) % 4
        if kind == 0:
            z = complex(random_double(rng), random_double(rng))
        elif kind == 1:
            z = complex(random_double(rng, -30, 12), random_double(rng, -30, 12))
        elif kind == 2:
            t = rng.uniform(-math.pi, math.pi)
            r = 1.0 + random_double(rng, -60, -1)
            z = complex(r * math.cos(t), r * math.sin(t))
        else:
            big = random_double(rng, -20, 20)
            z = complex(big, big * random_double(rng, -80, -4))
            if rng.random() < 0.5:
                z = complex(z.imag, z.real)
        out.append(z)
    return out


NAMES = ["exp", "log", "log10", "sqrt", "sin", "cos", "tan", "sinh", "cosh", "tanh"]


def sweep(tk, n, seed=1):
    """{name: (worst component ulp, worst ulp of the magnitude, wrong signs, worst argument)}."""
    rng = random.Random(seed)
    zs = random_arguments(rng, n)
    results = {}
    for name in NAMES:
        got = getattr(tk, name)(tk.ndarray(zs)).tolist()
        worst, worst_rel, signs, where = 0.0, 0.0, 0, None
        for z, g in zip(zs, got):
            e, rel, bad_sign = measure(name, z.real, z.imag, complex(g))
            if e > worst:
                worst, where = e, z
            worst_rel = max(worst_rel, rel)
            signs += bad_sign
        results[name] = (worst, worst_rel, signs, where)
    return results


def bits(x):
    return struct.unpack("<Q", struct.pack("<d", x))[0]


if __name__ == "__main__":
    import tavelkin
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 2000
    seed = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    for name, (worst, rel, signs, where) in sweep(tavelkin, n, seed).items():
        print(f"{name:6} worst {worst:10.3g} ulp of the component at {where!r}; {rel:8.3g} ulp of |f|; {signs} wrong signs")
