# The built-in iterator types: enumerate, zip, map, filter and reversed, each
# read to the end, read step by step, and given bad arguments.
def attempt(f):
    try:
        print(f())
    except Exception as e:
        print(type(e).__name__)

print(list(enumerate(['a', 'b'], 5)), list(enumerate([1], start=-2)), list(enumerate([])))
print(list(enumerate(iterable=[3], start=1)))
print(list(zip()), list(zip([1, 2], (3,))), list(zip([1, 2], [3, 4], [5, 6])), list(zip(range(3))))
print(list(map(lambda a, b: a * b, [1, 2, 3], [4, 5])), list(map(abs, [-1, 2, -3])))
print(list(filter(None, [0, 1, [], 'a', (), None, 2])), list(filter(lambda x: x > 1, [1, 2, 3])))
print(list(reversed(range(4))), list(reversed([1, 2, 3])), list(reversed((1, 2))), list(reversed([])))

# Each step asks the wrapped iterators only for what it needs.
def counting(name, items):
    for x in items:
        print('take', name, x)
        yield x

z = zip(counting('a', [1, 2]), counting('b', [10]))
print(next(z))
attempt(lambda: next(z))
m = map(lambda x: x + 1, counting('m', [1, 2]))
print(next(m))
f = filter(None, counting('f', [0, 0, 5, 0]))
print(next(f))
print(list(f))

# The iterators are their own iterators.
e = enumerate(['x', 'y'])
print(iter(e) is e, next(e), next(e))
attempt(lambda: next(e))

# reversed() uses __reversed__ when there is one, else length and indexing.
class WithReversed:
    def __reversed__(self):
        return iter([9, 8])

class Indexable:
    def __len__(self):
        return 3
    def __getitem__(self, i):
        return i * 10

print(list(reversed(WithReversed())), list(reversed(Indexable())))

# A class with only __getitem__ is iterated by index until IndexError or StopIteration.
class OnlyGetitem:
    def __init__(self, stop, exc):
        self.stop, self.exc = stop, exc
    def __getitem__(self, i):
        if i >= self.stop:
            raise self.exc
        return i * i

print(list(OnlyGetitem(4, IndexError)), list(OnlyGetitem(2, StopIteration)), 2 in OnlyGetitem(3, IndexError))
attempt(lambda: list(OnlyGetitem(1, KeyError)))
for a, b in zip(OnlyGetitem(3, IndexError), ['p', 'q']):
    print(a, b)

# Bad arguments.
attempt(lambda: enumerate())
attempt(lambda: enumerate(5))
attempt(lambda: zip([1], 2))
attempt(lambda: map(abs))
attempt(lambda: filter(None))
attempt(lambda: reversed(5))
attempt(lambda: list(map(len, [1])))
