# Exceptions in a loop: raising and catching built-in and user exceptions,
# handlers matched by class and by tuple, finally blocks, re-raises through
# several frames and the exception's arguments.


class AppError(Exception):
    pass


class ParseError(AppError):
    def __init__(self, pos):
        super().__init__("bad input", pos)
        self.pos = pos


def parse_digit(c, pos):
    if "0" <= c <= "9":
        return ord(c) - 48
    raise ParseError(pos)


def checked_div(a, b):
    try:
        return a // b
    except ZeroDivisionError:
        return -1


def lookup(d, k):
    try:
        return d[k]
    except KeyError:
        return 0
    finally:
        d["lookups"] = d.get("lookups", 0) + 1


def deep(n):
    if n == 0:
        raise AppError("bottom")
    try:
        return deep(n - 1)
    finally:
        pass


def run(n):
    text = "12a45b7890c"
    errors = 0
    total = 0
    d = {"a": 1, "b": 2}
    for i in range(n):
        c = text[i % len(text)]
        try:
            total += parse_digit(c, i)
        except ParseError as e:
            errors += 1
            total += e.pos % 7 + len(e.args)
        total += checked_div(i, i % 4)
        total += lookup(d, "a" if i & 1 else "z")
        try:
            int(c)
        except (TypeError, ValueError):
            total += 1
        if i % 50 == 0:
            try:
                deep(20)
            except AppError:
                errors += 1
    return errors, total, d["lookups"]


print(run(200000))
