# set and frozenset: construction, the methods, the operators, hashing and
# printing. Sets with several elements are shown sorted.
def check(f):
    try:
        print(f())
    except Exception as e:
        print(type(e).__name__, e.args)

S = sorted
print(set(), frozenset(), {1}, frozenset([2]), S({3, 1, 2}), S(set([1, 1, 2])), S(frozenset(range(3))), S(set({4: 0})))
print(len({1, 2}), bool(set()), bool({0}), 1 in {1}, 2 in frozenset([1]), [1] in {1} if False else 0)
check(lambda: set(1))
check(lambda: set([1], [2]))
check(lambda: {[1]})
check(lambda: set().pop())
check(lambda: {1}.remove(2))
check(lambda: hash({1}))
print(hash(frozenset()) == hash(frozenset()), hash(frozenset({1, 2})) == hash(frozenset([2, 1])), type(hash(frozenset({1}))).__name__)
print({frozenset([1]): 'a'}[frozenset([1])], frozenset([1]) in {frozenset([1])})

s = {1, 2}
s.add(3)
s.add(3)
s.discard(1)
s.discard(99)
s.remove(2)
print(S(s), s.pop(), s, s.copy() == s)
s.update([1], (2, 3), {4: 0})
s.update()
print(S(s))
s.clear()
print(s)

a, b = {1, 2, 3}, {3, 4}
print(S(a.union(b)), S(a.intersection(b)), S(a.difference(b)), S(a.symmetric_difference(b)), S(a.difference(b, [1])), S(a.difference()))
print(S(a | b), S(a & b), S(a - b), S(a ^ b), S(a.union([9])), S(a.intersection(range(2, 10))))
print(a.isdisjoint(b), a.isdisjoint([7]), a.issubset([1, 2, 3, 4]), a.issubset(b), a.issuperset([1]), a.issuperset(b), set().issubset(()))
print({1, 2} < {1, 2}, {1} < {1, 2}, {1, 2} <= {1, 2}, {1, 3} <= {1, 2}, {1, 2} > {1}, {1, 2} >= {1, 2}, {1} > {1})
print({1} == {1}, {1} == {2}, {1} == frozenset([1]), frozenset([1]) == {1}, {1} == [1], {1} != {1})
check(lambda: {1} < [1, 2])
check(lambda: {1} | [2])
check(lambda: {1} - 1)

# A set argument that is the set itself.
s = {1, 2, 3}
print(S(s.intersection(s)), s.difference(s), s.symmetric_difference(s), S(s.union(s)), s.issubset(s), s < s)
s.difference_update(s)
print(s)
s = {1, 2, 3}
s.intersection_update(s)
print(S(s))
s.symmetric_difference_update(s)
print(s)

# In-place operators change a set; on a frozenset they make a new object.
s = {1, 2}
t = s
s |= {3}
s &= {1, 3, 5}
s -= {1}
s ^= {4, 3}
print(s is t, S(s))
f = frozenset([1, 2])
g = f
f |= {3}
print(f is g, S(f), S(g), type(f).__name__)
f = frozenset([1, 2])
print(type(f | {9}).__name__, type({9} | f).__name__, type(f.union([3])).__name__, type(f.copy()).__name__)
s = {1, 2, 3}
s.intersection_update([2, 3, 4])
s.difference_update([3], [9])
print(S(s))
check(lambda: frozenset([1]).add(2))
