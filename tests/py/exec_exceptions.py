# Exception objects: arguments, attributes, printed forms, matching, finally.
for exc in (ValueError(), ValueError("x"), ValueError("a", "b"), KeyError("k"), OSError(2),
            OSError(2, "x"), OSError(11), StopIteration(7)):
    print(repr(exc), "|", str(exc), "|", exc.args)

print(StopIteration(7).value, OSError(5, "io").strerror, OSError(13).strerror, OSError(5).errno)
print(OSError(1, "a", "file").filename, OSError(1, "a", "f", None, "g").filename2)

try:
    raise ValueError
except (TypeError, ValueError) as e:
    print("matched a tuple:", type(e).__name__)

try:
    try:
        raise KeyError("inner")
    finally:
        print("finally runs")
except LookupError as e:
    print("caught as LookupError:", repr(e))

def returns_in_finally():
    try:
        return "try"
    finally:
        print("finally before return")
print(returns_in_finally())

for i in range(3):
    try:
        if i == 1:
            continue
        print("body", i)
    finally:
        print("finally", i)

class Custom(Exception):
    def __init__(self, code):
        super().__init__("code", code)
        self.code = code

try:
    raise Custom(42)
except Custom as e:
    print(e.code, e.args, isinstance(e, Exception))

try:
    raise 5
except TypeError as e:
    print("TypeError:", e)

e = ValueError("ctx")
try:
    try:
        raise e
    except ValueError:
        raise KeyError("second")
except KeyError as k:
    print(repr(k.__context__), k.__context__ is e)
