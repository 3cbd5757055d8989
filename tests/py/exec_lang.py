# The language end to end: statements and expressions.
x = 5
y = 2 if x > 3 else 3
print(y, 1 < x < 10, 1 < x > 10, not x, x and 0, x or 0, -x, +x, ~x, x ** 2, x // 2, x % 3)
a, (b, c), *d = 1, (2, 3), 4, 5
print(a, b, c, d)
a, b = b, a
print(a, b)
n = 0
n += 10; n -= 3; n *= 2; n //= 3; n <<= 2; n |= 1; n ^= 3; n &= 0xff; n >>= 1
print(n)
total = 0
for i in range(10):
    if i % 2:
        continue
    if i > 6:
        break
    total += i
else:
    print("not reached")
print(total)
i = 0
while i < 3:
    i += 1
else:
    print("while else", i)

counter = 0
def bump():
    global counter
    counter += 1
bump(); bump()
print(counter)

data = {"b": 2, "a": 1}
print(sorted(data), [k for k in sorted(data) if data[k] > 1], {v: k for k, v in data.items()} == {1: "a", 2: "b"})
print({x % 3 for x in range(10)} == {0, 1, 2}, sum(x * x for x in range(4)))
nested = [[i * j for j in range(3)] for i in range(3)]
print(nested, nested[1][2], nested[-1][-1])
s = "hello world"
print(s[1:4], s[::-1] if False else s[-5:], s.upper(), s.split(), "-".join(["a", "b"]))
print(f"{x=}", f"{x:>4}", f"{3.14159:.3f}", f"{'q'!r}", "%s-%d" % ("a", 3), "{}+{}".format(1, 2))
lst = [3, 1, 2]
lst.sort()
lst.append(4)
lst[1:2] = [9, 9]
del lst[0]
print(lst, len(lst), 9 in lst, lst.index(4), lst.count(9))
t = tuple(lst)
print(t, t[1:], t + (5,), t * 2 == t + t)
print(list(range(10, 0, -3)), list(enumerate("ab")), list(zip("ab", [1, 2])))
print(isinstance(3, int), isinstance("s", (int, str)), type(None).__name__, callable(print))
print(max([3, 1, 2]), min(3, 1, 2), abs(-4), divmod(17, 5), pow(2, 10), round(2.5), round(3.5))
print(int("ff", 16), int("-12"), str(12), repr("x"), bool([]), bool([0]))
print(2 ** 64, -(2 ** 63), 10 ** 20 // 7, (2 ** 70) % 1000, 1 << 40)
print(chr(65), ord("A"), hex(255), oct(8), bin(5))
def gen_default(a, b=[]):
    b.append(a)
    return b
print(gen_default(1), gen_default(2))
class Ctx:
    def __enter__(self):
        print("enter")
        return 42
    def __exit__(self, t, v, tb):
        print("exit", t.__name__ if t else None)
        return True
with Ctx() as value:
    print("inside", value)
    raise ValueError("suppressed")
print("after with")
assert x == 5, "never"
try:
    assert x == 6, "x is not six"
except AssertionError as e:
    print("AssertionError:", e)
print(__name__)
