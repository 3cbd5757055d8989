# A dict whose map is fixed (a table in flash, such as a built-in module's
# globals) can be read and copied, but every change is refused with a
# TypeError that has no message, before anything is altered.
import sys

def check(f):
    try:
        print(f())
    except Exception as e:
        print(type(e).__name__, e.args)

g = sys.__dict__
n = len(g)
print(type(g).__name__, n > 3, g['__name__'], g.get('nope'), '__name__' in g, 'nope' in g.keys())

def store(d, k, v):
    d[k] = v
def delete(d, k):
    del d[k]
def ior(d, o):
    d |= o

check(lambda: store(g, 'x', 1))
check(lambda: store(g, '__name__', 1))
check(lambda: delete(g, '__name__'))
check(lambda: delete(g, 'nope'))
check(lambda: g.clear())
check(lambda: g.update({'x': 1}))
check(lambda: g.update())
check(lambda: g.popitem())
check(lambda: g.pop('__name__'))
check(lambda: g.pop('nope', 0))
check(lambda: g.setdefault('__name__'))
check(lambda: g.__setitem__('x', 1))
check(lambda: g.__delitem__('__name__'))
check(lambda: ior(g, {}))
print(len(g) == n, g['__name__'])

c = g.copy()
c['x'] = 1
del c['__name__']
print(len(c) == n, 'x' in c, '__name__' in g, type(c).__name__)
u = g | {'y': 2}
print(len(u) == n + 1, len(g) == n)
print(sorted(k for k in int.__dict__ if not k.startswith('_')))
check(lambda: store(int.__dict__, 'x', 1))
