# dict: construction, update, lookups, the methods and operators. Outputs with
# several entries are sorted, except where the hash-table order is the point.
def check(f):
    try:
        print(f())
    except Exception as e:
        print(type(e).__name__, e.args)

def items(d):
    return sorted(d.items())

print({}, {1: 2}, {'a': [1]}, dict(), dict(a=1), dict({1: 2}), dict([(1, 2)]), dict(((1, 2),), x=3) == {1: 2, 'x': 3})
print(items(dict([[1, 2], (3, 4)], y=5, x=6) if False else dict([[1, 2], (3, 4)])), items(dict(zip([1, 2], 'ab'))))
check(lambda: dict([(1, 2, 3)]))
check(lambda: dict([(1,)]))
check(lambda: dict([1]))
check(lambda: dict({}, {}))

# A plain dict iterates in hash-table order: 5 and 1 meet in a 2-slot table.
print({5: 0, 1: 0}, list({5: 0, 1: 0}))

d = {1: 'a', 2: 'b'}
print(d[1], d.get(2), d.get(3), d.get(3, 'z'), 1 in d, 3 in d, 3 not in d, len(d), bool(d), bool({}))
check(lambda: d[3])
check(lambda: d[[1]])
print(d.setdefault(1, 'x'), d.setdefault(3), d.setdefault(4, 'd'), items(d))
print(d.pop(3), d.pop(9, 'dflt'), items(d))
check(lambda: d.pop(9))
del d[4]
check(lambda: d.__delitem__(4))
d.__setitem__(5, 'e')
print(d.__getitem__(5), items(d))
print(d.popitem() in [(1, 'a'), (2, 'b'), (5, 'e')], len(d))
check(lambda: {}.popitem())
e = d.copy()
e[100] = 0
print(len(d), len(e), type(e).__name__)
d.clear()
print(d, len(d))

d = {}
d.update({1: 1})
d.update([(2, 2)], three=3)
d.update(four=4)
d.update()
d.update(d)
print(items({k: v for k, v in d.items() if isinstance(k, int)}), sorted(k for k in d if not isinstance(k, int)), len(d))
check(lambda: d.update(1, 2))
check(lambda: d.update([(1, 2, 3)]))
print(items(dict.fromkeys([1, 2])), items(dict.fromkeys(range(3), 'v')), dict.fromkeys([]))

# | copies and updates; |= updates in place; the right side is anything update takes.
a = {1: 2}
b = a | [(3, 4)]
print(items(a), items(b), items(a | {1: 9}))
a |= {5: 6}
a |= [(7, 8)]
print(items(a))

print({1: 2} == {1: 2}, {1: 2} == {1: 3}, {1: 2} == {2: 2}, {1: 2} == {1: 2, 3: 4}, {} == {}, {1: 2} == [(1, 2)], {1: 2} != {1: 2})
check(lambda: {} < {})
check(lambda: hash({}))
x = {}
x[1] = x
print(len(x), x[1] is x)
