# deque(iterable, maxlen[, flags]): a ring of fixed capacity. Appending to a
# full deque drops the item at the other end, or raises IndexError "full"
# when flag 1 is given.
from collections import deque

def attempt(f):
    try:
        print(f())
    except Exception as e:
        print(type(e).__name__, e)

def show(d):
    print(len(d), bool(d), list(d))

d = deque((), 2)
for x in (1, 2, 3):
    d.append(x)
show(d)
d.appendleft(0)
show(d)
print(d.pop(), d.popleft())
show(d)

# Both ends, walked all the way round the ring several times.
d = deque([1, 2, 3], 4)
for i in range(10):
    d.append(d.popleft() + 10)
show(d)
for i in range(7):
    d.appendleft(d.pop() - 1)
show(d)
print(d[0], d[-1], d[2])
d[1] = 'x'
d[-1] = 'y'
show(d)
attempt(lambda: d[4])
attempt(lambda: d[-5])

# Capacity 0 keeps nothing; the full flag refuses instead of dropping.
z = deque((), 0)
z.append(1)
z.appendleft(2)
show(z)
attempt(lambda: deque((), 0).popleft())
attempt(lambda: deque((), 0).pop())
f = deque([1, 2], 2, 1)
attempt(lambda: f.append(3))
attempt(lambda: f.appendleft(0))
show(f)
attempt(lambda: deque([1, 2, 3], 2, 1))

# extend takes any iterable, including the deque itself.
e = deque([1], 5)
e.extend(range(2, 4))
e.extend(e)
show(e)

# An iterator sees the items as they are at each step.
d = deque([1, 2, 3], 5)
it = iter(d)
print(next(it))
d.append(4)
print(list(it))
it = iter(d)
d.popleft()
d.popleft()
print(list(it))

# Deleting items is not supported; maxlen must not be negative.
attempt(lambda: deque([], -1))
attempt(lambda: deque([]))
def delete():
    del d[0]
attempt(delete)

# A subclass works on the deque inside it.
class Named(deque):
    def name(self):
        return len(self) * 100
n = Named([5, 6], 3)
n.append(7)
n.append(8)
print(list(n), n.name(), n[0], len(n))
