# List slices: reading with any step, storing and deleting with step 1 only.
def check(f):
    try:
        print(f())
    except Exception as e:
        print(type(e).__name__, e.args)

a = list(range(10))
print(a[2:5], a[:3], a[7:], a[-3:], a[:-7], a[::3], a[1::4], a[::-1], a[8:2:-2], a[-1:-4:-1])
print(a[5:2], a[100:], a[-100:2], a[2:100], a[::-100], a[3:3], a[9:0:-3], a[0:9:-1])
print(a[slice(2)], a[slice(1, 8, 3)], a[slice(None, None, -4)])
check(lambda: a[::0])
check(lambda: a['x':])
print(a[True:3], a[2 ** 40:], a[-2 ** 40:2], a[::2 ** 40], a[::-2 ** 40])

# Storing a slice replaces the items in [start, stop); the list may shrink or grow.
b = [0, 1, 2, 3, 4, 5]
b[1:3] = ['a', 'b', 'c', 'd']
print(b)
b[2:6] = ('x',)
print(b)
b[:0] = [-1]
b[len(b):] = [99, 100]
print(b)
b[4:2] = [7]
print(b)
b[:] = []
print(b)
b[:] = range(0) if False else [1, 2, 3]
print(b)
del b[1:]
print(b)
c = [0, 1, 2, 3, 4, 5]
del c[::1]
print(c)
c = [0, 1, 2, 3]
del c[-2:]
print(c)

def store(seq, s, v):
    seq[s] = v
    return seq

def delete(seq, s):
    del seq[s]
    return seq

check(lambda: store([1, 2, 3], slice(None, None, 2), [5, 6]))
check(lambda: delete([1, 2, 3], slice(None, None, 2)))
check(lambda: store([1, 2, 3], slice(0, 1), range(2)))
check(lambda: store([1, 2, 3], slice(0, 1), 5))

# Regression: assigning a list to a slice of itself must copy the source
# before the array grows, or the new items come from freed memory.
d = [1, 2, 3]
d[0:1] = d
print(d)
d = [1, 2, 3]
d[1:] = d
print(d)
d = [1, 2, 3]
d[:0] = d
d[len(d):] = d
print(d)
d = [1, 2, 3, 4]
d[1:3] = d
print(d, len(d))
e = [1, 2]
for i in range(6):
    e[:0] = e
print(len(e), e[:4], e[-4:])

# Index assignment and deletion.
f = [1, 2, 3]
f[0] = 'a'
f[-1] = 'c'
del f[1]
print(f)
check(lambda: store([1], 1, 0))
check(lambda: delete([1], -2))
