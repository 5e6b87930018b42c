"""Every function and method shows a text signature that parses, every parameter it
names is accepted as a keyword, and every default it shows can be passed back."""
import inspect
import os
import tempfile
import types
import unittest

import tavelkin as tk

NOT_KEYWORD = ("unexpected keyword argument", "multiple values", "missing required")

# A receiver for the methods of each class (a fresh one per call: some change it).
INSTANCES = {
    "ndarray": lambda: tk.ndarray([[1.0, 2.0], [3.0, 4.0]]),
    "Generator": lambda: tk.random.Generator(1),
    "RandomState": lambda: tk.random.RandomState(1),
}


def callables(module=tk, prefix=""):
    """(qualified name, callable, class name or None) for the module's functions and the
    methods of its classes, the submodules' included."""
    for name in module.__all__:
        obj = getattr(module, name)
        if isinstance(obj, type):
            for mname, m in vars(obj).items():
                if isinstance(m, types.MethodDescriptorType):  # the class's own rows, not slot wrappers
                    yield f"{prefix}{name}.{mname}", m, name
        elif inspect.ismodule(obj):
            yield from callables(obj, f"{prefix}{name}.")
        elif callable(obj):
            yield prefix + name, obj, None


def bound(f, cls):
    return f.__get__(INSTANCES[cls](), None) if cls else f


class SignatureTest(unittest.TestCase):
    def test_signatures_parse_and_name_keywords(self):
        seen = 0
        for qualname, f, cls in callables():
            with self.subTest(qualname):
                self.assertTrue(f.__text_signature__, "no text signature")
                sig = inspect.signature(f)
                params = [p for p in sig.parameters.values() if p.name != "self"]
                keywords = {p.name: None for p in params if p.kind in (p.POSITIONAL_OR_KEYWORD, p.KEYWORD_ONLY)}
                try:
                    bound(f, cls)(**keywords)
                except BaseException as e:  # a conversion error is fine; a matching error is not
                    self.assertFalse(any(t in str(e) for t in NOT_KEYWORD), f"{qualname}: {e}")
                seen += 1
        self.assertGreater(seen, 0)
        self.assertIn("random.Generator.shuffle", {q for q, _, _ in callables()})


# Where a name means a number rather than an array.
NUMBER_PARAMETERS = {"random.beta", "random.Generator.beta", "random.Generator.weibull"}


def sample_arguments(folder):
    """A value for each required parameter, by name, that lets most calls get past it;
    any other name gets a small array."""
    arr = tk.ndarray([1.0, 2.0])
    return {
        "shape": (2,), "new_shape": (2,), "filename": os.path.join(folder, "f.npy"), "arrays": [arr, arr],
        "names": ["p", "q"], "indices": [0], "values": [1.0], "kth": [0], "n": 2, "num": 3, "start": 0.0,
        "stop": 1.0, "low": 0, "high": 2, "value": 1.0, "fill_value": 1.0, "a_min": 0.0, "a_max": 1.0, "base": 10.0, "shape_param": 2.0,
        "p": 0.5, "lam": 1.0, "deg": 1, "k": 0, "axis": 0, "axis1": 0, "axis2": 0, "repeats": 1, "reps": 2,
        "shift": 1, "q": 50.0, "rtol": 1e-5, "atol": 1e-8, "width": 8, "dtype": "float64", "ndigits": 1,
        "typestr": "<f8", "bytes": bytes(16), "keys": [arr], "condlist": [arr], "choicelist": [arr],
        "indices_or_sections": 2, "ranges": [(0, 1, 1)], "py_slice": slice(0, 1), "data": [1.0, 2.0],
        "val": 1, "seed": 1, "key": (0,), "element": arr, "test": arr, "lower": 0, "upper": 0,
    }, arr


def outcome(call):
    try:
        call()
        return "returned"
    except BaseException as e:  # InternalFault is not an Exception
        return f"{type(e).__name__}: {e} {getattr(e, '__notes__', '')}"


class DefaultsTest(unittest.TestCase):
    def test_every_default_shown_can_be_passed_back(self):
        # Passing every default that a signature shows, by keyword, ends as omitting them
        # all does: an unconvertible default (axis=Ellipsis) raises where omission did not.
        with tempfile.TemporaryDirectory() as folder:
            samples, fallback = sample_arguments(folder)
            for qualname, f, cls in callables():
                params = [p for p in inspect.signature(f).parameters.values() if p.name != "self"]
                required = {p.name: 2.0 if qualname in NUMBER_PARAMETERS else samples.get(p.name, fallback)
                            for p in params if p.default is p.empty and p.kind != p.VAR_POSITIONAL}
                arrays = (fallback, fallback) if any(p.kind == p.VAR_POSITIONAL for p in params) else ()
                shown = {p.name: p.default for p in params if p.default is not p.empty}
                if not shown:
                    continue
                with self.subTest(qualname, defaults=shown):
                    plain = outcome(lambda: bound(f, cls)(*arrays, **required))
                    self.assertEqual(outcome(lambda: bound(f, cls)(*arrays, **required, **shown)), plain)

    def test_defaults_are_shown_as_their_values(self):
        # Floats as the interpreter writes them, texts quoted, None for "not given".
        for f, text in [
            (tk.isclose, "(a, b, rtol=1e-05, atol=1e-08)"),
            (tk.arange, "(start, stop, step=1.0)"),
            (tk.linspace, "(start, stop, num=50, endpoint=True)"),
            (tk.meshgrid, '(*args, indexing="xy")'),
            (tk.searchsorted, '(a, v, side="left")'),
            (tk.where, "(condition, x=None, y=None)"),
            (tk.sort, "(a, axis=-1)"),
            (tk.round, "(x, ndigits)"),
            (tk.ndarray.__round__, "($self, ndigits=None)"),
            (tk.random.Generator.normal, "($self, loc=0.0, scale=1.0, size=None)"),
        ]:
            with self.subTest(f.__qualname__):
                self.assertEqual(f.__text_signature__, text)


if __name__ == "__main__":
    unittest.main()
