# list.sort: an unstable quicksort that compares only with `<` and calls the
# key function at every comparison; keyword-only key and reverse.
def check(f):
    try:
        print(f())
    except Exception as e:
        print(type(e).__name__, e.args)

def sort(l, **kw):
    l.sort(**kw)
    return l

print(sort([3, 1, 2]), sort([3, 1, 2], reverse=True), sort([]), sort([1]), sort([2, 1]))
print(sort([5, -1, 3.5, 0, 2 ** 40, -2 ** 40, 1.5]))
print(sort([[2, 1], [1, 2], [1], []]), sort([(1, 'b'), (1, 'a'), (0, 'z')]), sort(['b', 'a', 'c', 'ab']))
print(sort([1, -3, 2, -4], key=abs), sort([1, -3, 2, -4], key=abs, reverse=True))
print(sort(list(range(50)), reverse=True) == list(range(49, -1, -1)))

# A pseudo-random permutation sorts to the identity, both ways.
n = 200
perm = [(i * 73) % n for i in range(n)]
print(sort(perm[:]) == list(range(n)), sort(perm[:], reverse=True) == list(range(n - 1, -1, -1)))
print(sort([3] * 20 + [1] * 20, reverse=True) == [3] * 20 + [1] * 20)

# The key is called afresh for every comparison, not once per item.
calls = []
def key(x):
    calls.append(x)
    return x
sort([4, 2, 5, 1, 3], key=key)
print(len(calls) > 5)

check(lambda: sort([1, 'a']))
check(lambda: sort([3, 1], 1))
check(lambda: sort([3, 1], cmp=1))
check(lambda: sorted([3, 1, 2]))

# A key function that raises leaves the list holding all its items.
def bad_key(x):
    if x == 1:
        raise KeyError(x)
    return x
l = [3, 2, 1, 4]
check(lambda: l.sort(key=bad_key))
print(sort(l))

# Regression: a key function or __lt__ that changes the list being sorted
# must not make the sort read freed memory. The sort works on the detached
# array, the list looks empty meanwhile, and the change is reported.
l = [3, 1, 2]
seen = []
def grow(x):
    seen.append(len(l))
    l.append(x)
    return x
check(lambda: l.sort(key=grow))
print(l, seen[0])

class Shrinker:
    def __init__(self, v):
        self.v = v
    def __lt__(self, other):
        victim.clear()
        return self.v < other.v
victim = [Shrinker(v) for v in [5, 3, 4, 1, 2] * 10]
check(lambda: victim.sort())
print([s.v for s in victim[:5]], len(victim))

l = [2, 1]
def replace(x):
    l[:] = [9] * 100
    return x
check(lambda: l.sort(key=replace))
print(l)

l = [2, 1]
def sort_inside(x):
    l.sort()
    return x
print(sort(l, key=sort_inside))
