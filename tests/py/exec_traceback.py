# Tracebacks: innermost last, with and without block names, both chain headings.
def inner():
    raise ValueError("inner failed")

def middle():
    inner()

def handler():
    try:
        middle()
    except ValueError:
        raise KeyError("while handling")

def cause():
    try:
        middle()
    except ValueError as e:
        raise RuntimeError("wrapped") from e

for f in (handler, cause):
    try:
        f()
    except Exception as e:
        print(type(e).__name__, e.args, type(e.__context__).__name__, e.__cause__ is not None)

try:
    raise TypeError
except TypeError as e:
    print(repr(e), str(e) == "", e.args)

try:
    cause()
except RuntimeError as e:
    e.__cause__ = None
    print("cause cleared:", e.__cause__, e.__suppress_context__)
    try:
        e.__cause__ = 5
    except TypeError as err:
        print("TypeError:", err)

handler()
