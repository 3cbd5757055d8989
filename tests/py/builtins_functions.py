# The small built-in functions, with their edge cases and errors.
def attempt(f):
    try:
        print(f())
    except Exception as e:
        print(type(e).__name__, e)

print(abs(-3), abs(2 ** 40 * -1), abs(-2.5), abs(True))
print(all([]), all([1, 2]), all([1, 0, 1]), any([]), any([0, 0, 3]), any(x > 2 for x in [1, 5]))
print(bin(5), bin(-5), bin(0), oct(8), oct(-8), hex(255), hex(-255), hex(2 ** 40), bin(True))
print(callable(len), callable(1), callable(lambda: 0), callable(int))
class Calls:
    def __call__(self):
        return 1
class NoCalls:
    pass
print(callable(Calls()), callable(NoCalls()), callable(Calls))
print(chr(65), chr(0x3b1), chr(0x20ac), chr(0x1f600), chr(0) == '\x00', chr(0x10ffff) == '\U0010ffff')
print(ord('A'), ord('\u03b1'), ord('\u20ac'), ord('\U0001f600'), ord(b'A'), ord(chr(0x10ffff)))
print(divmod(7, 2), divmod(-7, 2), divmod(7, -2), divmod(7.5, 2))
print(hash(5), hash(True), hash('a') == hash('a'), id(len) == id(len), len([1, 2]), len({}))
print(pow(2, 10), pow(2, -1), pow(2.0, 3), pow(-8, 2))
print(repr('a'), repr("it's"), repr(None), repr([1, 'b']), repr(1.5))
print(sum([]), sum([1, 2, 3]), sum([1, 2], 10), sum([0.5, 0.25]), sum([[1], [2]], []))
print(sorted([3, 1, 2]), sorted([3, 1, 2], reverse=True), sorted((5, -6, 1), key=abs), sorted([]))
print(sorted(range(5), key=lambda x: -x), sorted({2: 0, 1: 0}))
l = [2, 1]
print(sorted(l) is l, l)

# min and max: the first of equal candidates wins; keys; defaults.
print(max([3, 1, 2]), min([3, 1, 2]), max(1, 3, 3.0), min(1, 1.0, 2), max(3.0, 3), min(1.0, 1))
print(max([-3, 2], key=abs), min([-3, 2], key=abs), max('ab', 'b', key=len), max([], default=7))
print(min([], default=None), max([5], default=1), max(iter([4, 9, 2])))

# round on integers: ties to even at negative precision.
print(round(5), round(-5, 2), round(1234, -2), round(1250, -2), round(1350, -2), round(-1250, -2))
print(round(2 ** 70, -1) == 2 ** 70 - 2 ** 70 % 10 + 10 * (2 ** 70 % 10 > 5), round(15, -1), round(25, -1))
print(round(7, -100), round(-7, -100), round(5, -1), round(-5, -1), round(True), round(12, None))
print(round(2.5), round(3.5), round(-0.5), round(1.2345, 2), round(2.675, 1))

# next and iter.
it = iter([1])
print(next(it))
attempt(lambda: next(it))
attempt(lambda: next(iter([])))
def gen():
    yield 1
    return 'done'
g = gen()
print(next(g))
try:
    next(g)
except StopIteration as e:
    print('StopIteration', e.args)

# Errors.
attempt(lambda: chr(0x110000))
attempt(lambda: chr(-1))
attempt(lambda: ord('ab'))
attempt(lambda: ord(''))
attempt(lambda: ord(b'ab'))
attempt(lambda: max([]))
attempt(lambda: min(()))
attempt(lambda: pow(2, 3, 5))
attempt(lambda: sorted([1], abs))
attempt(lambda: sorted([1, 'a']))
attempt(lambda: sum(['a', 'b']))
attempt(lambda: hex(1.5))
attempt(lambda: len(5))
attempt(lambda: abs('a'))
attempt(lambda: max())
