# collections.namedtuple: construction by position and keyword, field access,
# the tuple operations, printing, and the errors.
from collections import namedtuple

def attempt(f):
    try:
        print(f())
    except Exception as e:
        print(type(e).__name__, e)

P = namedtuple('P', 'x y')
p = P(1, y=2)
print(p, P(y=4, x=3), P(5, 6))
print(p.x, p.y, p[0], p[-1], p[:1], len(p), list(p), tuple(p))
print(p == (1, 2), (1, 2) == p, p == P(1, 2), p != P(2, 1), p < P(1, 3), p == [1, 2])
print(hash(p) == hash((1, 2)), {p: 'found'}[(1, 2)], p + (3,), p * 2)
a, b = p
print(a, b, isinstance(p, tuple), type(p) is P, P)

# Field names from a list, a tuple, or whitespace of any kind (commas stay).
Q = namedtuple('Q', ['a', 'b', 'c'])
print(Q(1, 2, 3), Q._fields if hasattr(Q, '_fields') else 'no _fields')
R = namedtuple('R', ('u',))
print(R(9), R(u=8).u)
S = namedtuple('S', '  s1\tt2\n ')
print(S(1, 2))
C = namedtuple('C', 'a, b')
print(getattr(C(1, 2), 'a,'), C(1, 2))
E = namedtuple('E', '')
print(E(), len(E()), E() == ())

# Errors.
attempt(lambda: P(1))
attempt(lambda: P(1, 2, 3))
attempt(lambda: P(1, x=2))
attempt(lambda: P(1, z=2))
attempt(lambda: p.z)
def set_field():
    p.x = 5
attempt(set_field)
def del_field():
    del p.x
attempt(del_field)

# Subclasses add methods and keep the fields.
class Point(namedtuple('Point', 'x y')):
    def norm1(self):
        return abs(self.x) + abs(self.y)
q = Point(3, -4)
print(q.norm1(), q.x, q[1], len(q), isinstance(q, tuple))

# A class made at run time lives as long as its instances do.
import gc
def make():
    return namedtuple('T', 'a b')(1, 2)
t = make()
gc.collect()
junk = [namedtuple('J', 'q')(i) for i in range(20)]
gc.collect()
print(t, t.a, t.b, junk[19])
