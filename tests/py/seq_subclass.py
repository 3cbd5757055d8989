# User classes deriving from list, tuple, dict and set: the native methods,
# operators and iteration reach the native object inside the instance.
class L(list):
    def total(self):
        return sum(self)

class T(tuple):
    pass

class D(dict):
    def keys_sorted(self):
        return sorted(self.keys())

class S(set):
    pass

class F(frozenset):
    pass

l = L([3, 1, 2])
l.append(5)
l.extend((0,))
l.sort()
l.insert(0, -1)
print(l, len(l), l[0], l[-1], l[1:3], l.total(), l.index(5), l.count(1), 5 in l, isinstance(l, list))
l.reverse()
print(l.pop(), l.pop(0), list(l), [x * 2 for x in l], l + [9], [9] + l, l * 2, l == [3, 2, 1], l < [4])
l[0] = 'a'
del l[1]
l[1:] = [7, 8]
print(l, sorted(L([2, 1])), type(l.copy()).__name__)
m = L()
m += [1, 2]
print(m, type(L([1]) + [2]).__name__)

t = T([1, 2, 3])
print(t, len(t), t[1], t[1:], t.count(2), t.index(3), t + (4,), (0,) + t, t == (1, 2, 3), hash(t) == hash((1, 2, 3)), list(t))

d = D(a=1)
d['b'] = 2
d.update([('c', 3)], e=5)
d.setdefault('f', 6)
print(d.keys_sorted(), d['a'], d.get('z', 0), d.pop('e'), 'c' in d, len(d), sorted(d.items()), sorted(d))
del d['f']
print(sorted(d.values()), d.popitem()[0] in 'abc', len(d), sorted(D.fromkeys([1, 2], 0).items()), type(D.fromkeys([1])).__name__)
print({'a': 1} | D(b=2) == {'a': 1, 'b': 2})

s = S([1, 2])
s.add(3)
s.discard(1)
print(sorted(s), len(s), 2 in s, sorted(s | {9}), sorted(s & {2}), s.issubset([2, 3, 4]), {2, 3} == s, s == {2, 3})
s.symmetric_difference_update([3, 4])
s.intersection_update([2, 4, 6])
s.difference_update([6])
print(sorted(s), sorted(s.union([0])), {2, 4} <= s, s >= {2})
f = F([1, 2])
print(sorted(f), len(f), 1 in f, sorted(f.union([3])), hash(f) == hash(frozenset([1, 2])), f == frozenset([1, 2]))
