# OrderedDict keeps insertion order; move_to_end, popitem from the end, and
# the asymmetric equality with plain dicts.
from collections import OrderedDict

def check(f):
    try:
        print(f())
    except Exception as e:
        print(type(e).__name__, e.args)

o = OrderedDict()
o['a'] = 1
o['b'] = 2
o['c'] = 3
print(o, list(o), list(o.values()), list(o.items()))
o.move_to_end('a')
print(list(o))
o.move_to_end('c', last=False)
print(list(o))
o.move_to_end('b', False)
o.move_to_end('c', True)
print(list(o), len(o))
check(lambda: o.move_to_end('zz'))
check(lambda: {}.move_to_end(1))
check(lambda: OrderedDict.move_to_end({1: 2}, 1))

p = OrderedDict([(5, 'e'), (1, 'a'), (3, 'c')])
print(p, OrderedDict({'b': 1, 'a': 2}), OrderedDict(z=1), OrderedDict())
print(p.popitem(), p.popitem(), p)
p[9] = 'i'
p[0] = 'o'
del p[9]
p[9] = 'j'
print(list(p.items()), p.pop(0), p)
q = p.copy()
q[1] = 'changed'
print(type(q).__name__, q, p, isinstance(q, dict), isinstance({}, OrderedDict))
print(list(OrderedDict.fromkeys([3, 1, 2])), type(OrderedDict.fromkeys([1])).__name__)

# OrderedDicts compare in order; an OrderedDict equals a plain dict with the
# same entries, but a plain dict never equals an OrderedDict.
print(OrderedDict([(1, 2), (3, 4)]) == OrderedDict([(1, 2), (3, 4)]), OrderedDict([(1, 2), (3, 4)]) == OrderedDict([(3, 4), (1, 2)]))
print({1: 2} == OrderedDict({1: 2}), OrderedDict({1: 2}) == {1: 2}, OrderedDict({1: 2}) == {1: 3}, {1: 2} != OrderedDict({1: 2}))
r = OrderedDict([(1, 1)]) | {2: 2}
print(r, type(r).__name__)

# OrderedDict({...}) stores its items into whatever the name's call answers.
def attempt_store(f):
    try:
        print(f())
    except Exception as e:
        print(type(e).__name__, e)
class Recorder:
    def __setitem__(self, k, v):
        print('set', k, v)
def rebound():
    OrderedDict = lambda: 5
    return OrderedDict({1: 2})
def recorder():
    OrderedDict = Recorder
    return OrderedDict({'a': 1, 'b': 2})
def subclass():
    class OrderedDict(dict):
        pass
    return OrderedDict({'x': 1})
attempt_store(rebound)
attempt_store(lambda: type(recorder()).__name__)
attempt_store(subclass)
