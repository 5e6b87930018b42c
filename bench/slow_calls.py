"""A seeded search for the slowest calls of the small-matrix functions.

Bounded time is a promise over every matrix, and a sweep of chosen families only samples
it: this search looks for the matrices where a call takes longest. It draws 2x2 and 3x3
matrices from families (FAMILIES), then climbs: it changes one entry of one of the slowest
matrices found so far (PERTURBATIONS) and keeps the change where the call got slower. A
call's time is the least of several calls (time.perf_counter_ns), the Python call included
(0.2-0.5 us of it); the slowest matrices are timed again, longer, before they are shown.

    PYTHONPATH=build python bench/slow_calls.py [functions...] [--seconds S] [--seed N]
        [--found FILE] [--over US] [--json FILE] [--top K]
    PYTHONPATH=build python bench/slow_calls.py --retime FILE.json [--json FILE]

`functions` are names of FUNCTIONS (default: all but solve_banded). Each gets S seconds. The
matrices are printed with their calls (floats by repr, which reads back the same double) and
written, exactly (float.hex), to --json, with what each family's fresh matrices cost. Each
call over --over microseconds is appended to --found as it is met, so that another process
can take them while the search runs. --retime times the calls of such a file again, on the
build PYTHONPATH names: the same matrices before and after a change. Pin the process to a
core (taskset -c N). The climb keeps what the clock says, so a rerun with the same seed
follows another path where the machine is busier.
"""
import argparse
import json
import math
import os
import random
import struct
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import cases_linalg as cases  # noqa: E402  (its matrix makers; it imports tavelkin)

tk = cases.tk
L = tk.linalg


def band(a):
    """a in the band storage of lower = upper = n - 1: every entry, rows of diagonals."""
    n = len(a)
    return [[a[i + k - (n - 1)][i] if 0 <= i + k - (n - 1) < n else 0.0 for i in range(n)] for k in range(2 * n - 1)]


# name: (the sizes it takes, whether it reads a right-hand side, the function and its
# arguments from rows a and b: the arrays are made before the timing starts)
FUNCTIONS = {
    "eigvals": ((2, 3), False, lambda a, b: (L.eigvals, tk.array(a))),
    "eig": ((2, 3), False, lambda a, b: (L.eig, tk.array(a))),
    "eigh": ((2, 3), False, lambda a, b: (L.eigh, tk.array(a))),
    "svd": ((2,), False, lambda a, b: (L.svd, tk.array(a))),
    "svdvals": ((2, 3), False, lambda a, b: (L.svdvals, tk.array(a))),
    "det": ((2, 3), False, lambda a, b: (L.det, tk.array(a))),
    "inv": ((2, 3), False, lambda a, b: (L.inv, tk.array(a))),
    "pinv": ((2, 3), False, lambda a, b: (L.pinv, tk.array(a))),
    "solve": ((2, 3), True, lambda a, b: (L.solve, tk.array(a), tk.array(b))),
    "solve_banded": ((2, 3), True, lambda a, b: (L.solve_banded, len(a) - 1, len(a) - 1, tk.array(band(a)), tk.array(b))),
    "matrix_power(-2)": ((2, 3), False, lambda a, b: (L.matrix_power, tk.array(a), -2)),
    "matrix_power(-7)": ((2, 3), False, lambda a, b: (L.matrix_power, tk.array(a), -7)),
}
DEFAULT = [f for f in FUNCTIONS if f != "solve_banded"]

TOP = sys.float_info.max
EDGES = [0.0, 5e-324, 2.225073858507201e-308, 2.2250738585072014e-308, 1e-300, 1e-160, 1e160, 1e300, 2.0**1023, TOP,
         0.5, 1.0, 2.0, 3.0]


def palette(rng):
    """An edge value of either sign, or a value of the top binade."""
    x = rng.choice(EDGES) if rng.random() < 0.85 else math.ldexp(rng.uniform(1, 2), 1023)
    return rng.choice((-1.0, 1.0)) * min(x, TOP)


def log_uniform(rng):
    """Any finite double, its binade uniform over the whole exponent range, subnormals included."""
    return rng.choice((-1.0, 1.0)) * min(math.ldexp(rng.uniform(1, 2), rng.randint(-1074, 1023)), TOP)


def symmetric(a):
    return [[a[max(i, j)][min(i, j)] for j in range(len(a))] for i in range(len(a))]


def nilpotent(rng, n):
    """d·I + u·vᵀ with integer u ⟂ v (v = u × w for 3x3): every eigenvalue is d, in one block."""
    u = [rng.randint(-3, 3) for _ in range(n)]
    w = [rng.randint(-3, 3) for _ in range(n)]
    v = [u[1], -u[0]] if n == 2 else [u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]]
    d = rng.randint(-4, 4)
    return [[float(d * (i == j) + u[i] * v[j]) for j in range(n)] for i in range(n)]


def near_scalar(rng, n):
    """c·I plus couplings from 1e-7 down to 1e-300, symmetric or not."""
    c = rng.uniform(-2, 2)
    a = [[c if i == j else rng.choice((-1, 1)) * 10.0 ** -rng.uniform(7, 300) for j in range(n)] for i in range(n)]
    return symmetric(a) if rng.random() < 0.5 else a


def graded(rng, n):
    """D·S·D⁻¹ with D powers of two to 2^±300: a similarity, so graded but well posed."""
    d = [rng.randint(-300, 300) for _ in range(n)]
    return [[math.ldexp(rng.uniform(-1, 1), d[i] - d[j]) for j in range(n)] for i in range(n)]


def repeated(rng, n):
    """A repeated root: symmetric, in a Jordan block, or a block split by 1e-4 to 1e-6."""
    if n == 3 and rng.random() < 0.6:
        return cases._of_kind(rng.choice(("symmetric double root", "triple root", "perturbed Jordan block")), rng)
    return nilpotent(rng, n)


FAMILIES = {
    "unit": lambda rng, n: [[rng.uniform(-1, 1) for _ in range(n)] for _ in range(n)],
    "integer": lambda rng, n: [[float(rng.randint(-9, 9)) for _ in range(n)] for _ in range(n)],
    "graded": graded,
    "log-uniform": lambda rng, n: [[log_uniform(rng) for _ in range(n)] for _ in range(n)],
    "edge palette": lambda rng, n: [[palette(rng) for _ in range(n)] for _ in range(n)],
    "symmetric": lambda rng, n: symmetric(FAMILIES[rng.choice(SYMMETRIZED)](rng, n)),
    "near-scalar": near_scalar,
    "near-singular": lambda rng, n: cases._inverse_case(rng, n, "near-singular"),
    "repeated roots": repeated,
}
SYMMETRIZED = ("unit", "integer", "log-uniform", "edge palette")


def ulps(x, k):
    """x moved by k units in the last place (kept where that leaves the finite doubles of its sign)."""
    bits = struct.unpack("<q", struct.pack("<d", abs(x)))[0] + k
    moved = struct.unpack("<d", struct.pack("<q", bits))[0] if 0 <= bits < 0x7FF0000000000000 else abs(x)
    return math.copysign(moved, x)


def scaled(x, k):
    try:
        return math.ldexp(x, k)
    except OverflowError:
        return math.copysign(TOP, x)


# each changes one entry of a or b in place (a cell is a row and an index in it), or all of a
PERTURBATIONS = {
    "palette value": lambda rng, cells, a: put(rng.choice(cells), lambda x: palette(rng)),
    "scaled by 2^k": lambda rng, cells, a: put(rng.choice(cells), lambda x: scaled(x, rng.choice((-1, 1)) << rng.randint(0, 11))),
    "nudged by ulps": lambda rng, cells, a: put(rng.choice(cells), lambda x: ulps(x, rng.choice((-1, 1)) << rng.randint(0, 40))),
    "copy of another entry": lambda rng, cells, a: put(rng.choice(cells), lambda x: rng.choice((1, -1)) * take(rng.choice(cells))),
    "made symmetric": lambda rng, cells, a: a.__setitem__(slice(None), symmetric(a)),
}


def take(cell):
    row, j = cell
    return row[j]


def put(cell, change):
    row, j = cell
    row[j] = change(row[j])


def call_time(name, a, b, repeats):
    """The least time of repeats calls, in ns, and the error of a refused call."""
    fn, *args = FUNCTIONS[name][2](a, b)
    best, refusal = math.inf, None
    for _ in range(repeats):
        start = time.perf_counter_ns()
        try:
            fn(*args)
        except ValueError as error:
            refusal = error
        best = min(best, time.perf_counter_ns() - start)
    return best, refusal


def mutant(rng, a, b):
    a, b = [list(row) for row in a], (list(b) if b is not None else None)
    cells = [(row, j) for row in a for j in range(len(row))] + ([(b, j) for j in range(len(b))] if b else [])
    PERTURBATIONS[rng.choice(list(PERTURBATIONS))](rng, cells, a)
    return a, b


def key(a, b):
    return tuple(float.hex(x) for row in a + [b or []] for x in row)


def search(name, seconds, rng, found, over_ns, keep=12, per_origin=2):
    """The keep slowest (ns, a, b, origin) of name's calls met in seconds, at most per_origin
    of them from one fresh matrix (so that the climb follows several), and the times of the
    fresh matrices by family: at first mostly fresh matrices of the families, then mostly one
    change to one of the slowest met so far."""
    sizes, reads_b, _ = FUNCTIONS[name]
    pool, seen, start, drawn, by_family = [], set(), time.monotonic(), 0, {f: [] for f in FAMILIES}
    while (spent := time.monotonic() - start) < seconds:
        if not pool or rng.random() < 0.1 + 0.8 * (1 - spent / seconds):
            n, family, parent_ns, drawn = rng.choice(sizes), rng.choice(list(FAMILIES)), 0, drawn + 1
            a, origin = FAMILIES[family](rng, n), f"{family} #{drawn}"
            b = FAMILIES[rng.choice(SYMMETRIZED)](rng, n)[0] if reads_b else None
        else:
            parent_ns, a, b, origin = pool[min(int(rng.expovariate(0.3)), len(pool) - 1)]
            a, b, family = *mutant(rng, a, b), None
        if (k := key(a, b)) in seen:
            continue
        seen.add(k)
        t, _ = call_time(name, a, b, 5)
        if family:
            by_family[family].append(t)
        if len(pool) < keep or t > min(pool[-1][0], over_ns):
            t = min(t, call_time(name, a, b, 30)[0])  # a busy moment is not a slow matrix
            record = not pool or t > pool[0][0]
            pool = sorted(pool + [(t, a, b, origin)], key=lambda e: -e[0])
            pool = [e for i, e in enumerate(pool) if [f[3] for f in pool[:i]].count(e[3]) < per_origin][:keep]
            # the found file takes a slow call where it is new: a fresh matrix, one that a
            # change made slow, or the slowest yet; not each of its slow neighbours
            if found and t > over_ns and (parent_ns <= over_ns or record):
                with open(found, "a") as out:
                    out.write(f"{name}\t{t / 1000:.1f}\t{text(name, a, b)}\n")
    return pool, by_family


def text(name, a, b):
    rows = "[" + ", ".join("[" + ", ".join(repr(x) for x in row) + "]" for row in a) + "]"
    if name.startswith("matrix_power"):
        return f"matrix_power({rows}, {name[13:-1]})"
    if name == "solve_banded":
        n = len(a) - 1
        return f"solve_banded({n}, {n}, {band(a)!r}, {b!r})"
    return f"{name}({rows}, {b!r})" if b is not None else f"{name}({rows})"


def family_times(name, by_family):
    """What each family's fresh matrices cost, before any climb (the least of 5 calls each)."""
    rows = []
    for family, times in by_family.items():
        if times := sorted(times):
            row = {"function": name, "family": family, "fresh": len(times), "median": times[len(times) // 2] / 1000,
                   "99th percentile": times[len(times) * 99 // 100] / 1000, "slowest": times[-1] / 1000}
            print(f"{name:18} {family:15} {len(times):7} fresh: median {row['median']:7.2f} us,"
                  f" 99th percentile {row['99th percentile']:7.2f}, slowest {row['slowest']:8.2f}")
            rows.append(row)
    return rows


def slowest(name, pool, top):
    """The top slowest of pool, timed again in turns and longer, so that each is its call's own time."""
    final = [[math.inf, a, b, origin, None] for _, a, b, origin in pool]
    for _ in range(3):
        for entry in final:
            t, entry[4] = call_time(name, entry[1], entry[2], 100)
            entry[0] = min(entry[0], t)
    rows = []
    for t, a, b, origin, refusal in sorted(final, key=lambda e: -e[0])[:top]:
        refused = f", refused: {refusal}" if refusal else ""
        print(f"{name:18} {t / 1000:9.2f} us  {text(name, a, b)}  (from {origin}{refused})")
        rows.append({"function": name, "microseconds": t / 1000, "call": text(name, a, b), "origin": origin,
                     "a": [[float.hex(x) for x in row] for row in a], "b": [float.hex(x) for x in b] if b else None,
                     "refused": str(refusal) if refusal else None})
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("functions", nargs="*", help=f"of {', '.join(FUNCTIONS)}")
    parser.add_argument("--seconds", type=float, default=60.0, help="search time per function")
    parser.add_argument("--seed", type=int, default=80)
    parser.add_argument("--found", help="append every call over --over us here as it is met")
    parser.add_argument("--over", type=float, default=10.0, help="microseconds")
    parser.add_argument("--json", help="write the slowest calls here")
    parser.add_argument("--top", type=int, default=5, help="calls shown per function")
    parser.add_argument("--retime", help="no search: time again the calls of this JSON file (of another build, say)")
    args = parser.parse_args()
    if unknown := set(args.functions) - set(FUNCTIONS):
        parser.error(f"unknown functions: {', '.join(sorted(unknown))}")
    what = f"the calls of {args.retime}" if args.retime else f"seed {args.seed}, {args.seconds:g} s a function"
    print(f"tavelkin from {os.path.dirname(tk.__file__)}, {what}")
    calls, families = [], []
    if args.retime:
        with open(args.retime) as given:
            given = json.load(given)["calls"]
        for name in dict.fromkeys(c["function"] for c in given):
            pool = [(0, [[float.fromhex(x) for x in row] for row in c["a"]], c["b"] and [float.fromhex(x) for x in c["b"]],
                     c["origin"]) for c in given if c["function"] == name]
            calls += slowest(name, pool, len(pool))
    for name in [] if args.retime else args.functions or DEFAULT:
        pool, by_family = search(name, args.seconds, random.Random(f"{args.seed}:{name}"), args.found, args.over * 1000)
        families += family_times(name, by_family)
        calls += slowest(name, pool, args.top)
    if args.json:
        with open(args.json, "w") as out:
            json.dump({"seed": args.seed, "seconds": args.seconds, "module": tk.__file__, "calls": calls,
                       "families": families}, out, indent=1)


if __name__ == "__main__":
    main()
