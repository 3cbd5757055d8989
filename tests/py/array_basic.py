# array.array: construction, elements of every code, growth, slices and printing.
from array import array


def check(f):
    try:
        r = f()
    except Exception as e:
        print(type(e).__name__, e)
    else:
        print(repr(r))


# Construction: the typecode is the first character of a str.
check(lambda: array('i'))
check(lambda: array('b', [1, -2, 3]))
check(lambda: array('Bxyz', (1, 2)))
check(lambda: array('x'))
check(lambda: array('?'))
check(lambda: array(''))
check(lambda: array('i', b'abc'))
check(lambda: array('h', b'\x01\x00\xff\xff'))
check(lambda: array('H', bytearray(b'\x01\x02')))
check(lambda: array('i', range(4)))
check(lambda: array('f', [1, 2.5, -0.5]))
check(lambda: array('d', [0.1]))
check(lambda: array('I', [4294967295]))
check(lambda: array('q', [-1, 2 ** 40]))
check(lambda: array('Q', [2 ** 64 - 1]))
check(lambda: array('b', [128]))
check(lambda: array('B', [-1]))
check(lambda: array('i', [1.5]))
check(lambda: array('i', 'ab'))


# A generator has no length: its items are appended one by one.
def gen():
    yield 1
    yield 2


check(lambda: array('h', gen()))

# Append and extend.
a = array('i')
for i in range(20):
    a.append(i * i)
print(len(a), a[0], a[19], a[-1])
a.extend([1, 2])
a.extend(array('i', [7]))
a.extend(b'\x05\x00\x00\x00\x06\x00\x00')  # whole elements only
print(a[20:])
b = array('h', [1, 2])
b.extend(b)
print(b)
check(lambda: a.append('x'))
check(lambda: array.append(5, 1))

# Indexing.
a = array('b', [10, 20, 30])
a[0] = -1
a[-1] = 127
print(a, a[1], a[-3])
check(lambda: a[3])
check(lambda: a['x'])


def delete():
    del a[0]


check(delete)


def store_big():
    a[1] = 1000


check(store_big)

# Slices.
a = array('i', [0, 1, 2, 3, 4, 5])
print(a[1:3], a[:2], a[4:], a[-2:], a[3:1], a[:])
check(lambda: a[::2])
a[1:3] = array('i', [9, 9, 9, 9])
print(a)
a[2:6] = array('i')
print(a)
a[0:0] = array('i', [-1])
print(a)
a[:] = a
print(a)
a[1:2] = a
print(a)


def store_slice(v):
    def f():
        a[0:1] = v
    return f


check(store_slice(array('h', [1])))
check(store_slice(b'abcd'))
check(store_slice([1, 2]))
c = array('B', [1, 2, 3])
c[1:2] = b'xy'
print(c)
# A value that shares the array's memory is read before the tail moves.
a = array('i', [0, 1, 2, 3, 4, 5, 6, 7])
a[6:] = array('i')
a[0:1] = memoryview(a)[2:4]
print(a)
a[0:3] = memoryview(a)[4:5]
print(a)

# Iteration follows the array as it is.
print(list(array('H', [3, 2, 1])))
a = array('i', [1, 2, 3])
seen = []
for x in a:
    seen.append(x)
    if x == 1:
        a.append(4)
print(seen)
print(sum(array('f', [0.5, 0.25])), 2 in array('i', [1, 2]), 5 in array('i', [1]))

# Truth and length.
print(bool(array('i')), bool(array('i', [0])), len(array('d', [1, 2, 3])))
