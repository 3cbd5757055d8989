# Classes: lookup order, super(), properties, static and class methods,
# special methods, native bases.
class A:
    tag = "A"
    def who(self):
        return "A.who"
    def chain(self):
        return ["A"]

class B(A):
    def chain(self):
        return ["B"] + super().chain()

class C(A):
    tag = "C"
    def chain(self):
        return ["C"] + super().chain()

class D(B, C):
    def chain(self):
        return ["D"] + super().chain()

d = D()
print(d.tag, d.who(), d.chain())
print(isinstance(d, A), issubclass(D, C), issubclass(A, D), type(d).__name__)

class Temp:
    def __init__(self, c):
        self._c = c
    @property
    def f(self):
        return self._c * 9 / 5 + 32
    @f.setter
    def f(self, value):
        self._c = (value - 32) * 5 / 9
    @staticmethod
    def unit():
        return "F"
    @classmethod
    def make(cls, c):
        return cls(c)

t = Temp.make(100)
print(t.f, Temp.unit(), t.unit())
t.f = 32
print(t._c)

class Vec:
    def __init__(self, x, y):
        self.x, self.y = x, y
    def __add__(self, other):
        return Vec(self.x + other.x, self.y + other.y)
    def __eq__(self, other):
        return self.x == other.x and self.y == other.y
    def __len__(self):
        return 2
    def __getitem__(self, i):
        return (self.x, self.y)[i]
    def __repr__(self):
        return "Vec(%d, %d)" % (self.x, self.y)
    def __call__(self, k):
        return Vec(self.x * k, self.y * k)
    def __bool__(self):
        return self.x != 0 or self.y != 0

v = Vec(1, 2) + Vec(3, 4)
print(v, v == Vec(4, 6), len(v), v[1], v(2), bool(Vec(0, 0)), list(v))

class MyList(list):
    def total(self):
        return sum(self)

m = MyList([1, 2, 3])
m.append(4)
print(m, m.total(), len(m), isinstance(m, list))

class MyDict(dict):
    def __missing_key(self):
        return 0

md = MyDict(a=1)
md["b"] = 2
print(sorted(md.items()))

class MyError(Exception):
    pass

try:
    raise MyError("custom", 2)
except Exception as e:
    print(type(e).__name__, e.args, isinstance(e, Exception))

class Slots:
    count = 0
    def __init__(self):
        Slots.count += 1

for _ in range(3):
    Slots()
print(Slots.count, hasattr(Slots, "count"), getattr(Slots, "missing", "default"))
