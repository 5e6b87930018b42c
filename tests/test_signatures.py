"""Every function and method shows a text signature that parses, and every parameter it
names is accepted as a keyword."""
import inspect
import types
import unittest

import tavelkin as tk

NOT_KEYWORD = ("unexpected keyword argument", "multiple values", "missing required")


def callables():
    for name in tk.__all__:
        obj = getattr(tk, name)
        if isinstance(obj, type):
            for mname, m in vars(obj).items():
                if isinstance(m, types.MethodDescriptorType):  # the class's own rows, not slot wrappers
                    yield f"{name}.{mname}", m, True
        elif inspect.ismodule(obj):
            for sub in getattr(obj, "__all__", []):
                f = getattr(obj, sub)
                if callable(f) and not isinstance(f, type):
                    yield f"{name}.{sub}", f, False
        elif callable(obj):
            yield name, obj, False


class SignatureTest(unittest.TestCase):
    def test_signatures_parse_and_name_keywords(self):
        seen = 0
        for qualname, f, is_method in callables():
            with self.subTest(qualname):
                self.assertTrue(f.__text_signature__, "no text signature")
                sig = inspect.signature(f)
                params = [p for p in sig.parameters.values() if p.name != "self"]
                keywords = {p.name: None for p in params if p.kind in (p.POSITIONAL_OR_KEYWORD, p.KEYWORD_ONLY)}
                target = f.__get__(tk.ndarray([1.0, 2.0]), tk.ndarray) if is_method else f
                try:
                    target(**keywords)
                except BaseException as e:  # a conversion error is fine; a matching error is not
                    self.assertFalse(any(t in str(e) for t in NOT_KEYWORD), f"{qualname}: {e}")
                seen += 1
        self.assertGreater(seen, 0)


if __name__ == "__main__":
    unittest.main()
