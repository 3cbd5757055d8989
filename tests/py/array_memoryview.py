# memoryview: views share memory, slices are views, cast reinterprets, and a
# view of read-only memory refuses writes.
from array import array


def check(f):
    try:
        r = f()
    except Exception as e:
        print(type(e).__name__, e)
    else:
        print(repr(r))


b = bytearray(b'abcdef')
m = memoryview(b)
print(len(m), m[0], m[-1], list(m[1:3]))
m[0] = 65
print(b)
s = m[2:5]
s[0] = 67
print(b, len(s), s[2])
s2 = s[1:]
s2[1] = 69
print(b, bytes(s2))
s[:] = b'xyz'
print(b)


def store(view, index, value):
    def f():
        view[index] = value
    return f


check(store(s, slice(0, 2), b'toolong'))
check(store(s, slice(0, 1), array('h', [1])))
check(store(m, 6, 1))

# Views of read-only memory.
r = memoryview(b'abcd')
print(r[1], bytes(r[1:3]))
check(store(r, 0, 1))
check(store(r, slice(0, 1), b'x'))
check(lambda: memoryview(5))

# cast: the same bytes as other elements.
print(len(r.cast('I')), r.cast('I')[0], r.cast('H')[1])
check(lambda: memoryview(b'abc').cast('H'))
check(lambda: memoryview(b'ab').cast('x'))
w = memoryview(bytearray(4)).cast('H')
w[1] = 0x1234
print(bytes(w), list(w))
# A view starting between two elements of the new code cannot be cast.
check(lambda: memoryview(b'abcde')[1:].cast('H'))
print(list(memoryview(b'abcde')[1:].cast('B')))

# Views of arrays take the array's elements.
a = array('h', [1, -2, 3])
v = memoryview(a)
print(len(v), v[1], list(v[1:]))
v[0] = -7
print(a)
print(list(memoryview(v)), list(memoryview(v[1:])))

# hex
print(memoryview(b'\x01\xab').hex(), memoryview(b'\x01\xab\xff').hex(':'), repr(memoryview(b'').hex()))
print(memoryview(b'abcd')[1:3].hex('-'))

# Comparisons and the buffer.
print(memoryview(b'ab') == b'ab', memoryview(b'ab') == bytearray(b'ac'), memoryview(b'ab') < b'b')
check(lambda: memoryview(b'ab') + b'c')
print(bytearray(memoryview(b'xy')), bytes(memoryview(array('b', [1, 2]))))

# A view made before its bytearray grows keeps pointing at memory that stays
# allocated: writing through it must not damage objects made afterwards.
import gc

b = bytearray(b'abcd')
m = memoryview(b)
for i in range(100):
    b.extend(b'0123456789')
gc.collect()
fresh = [bytearray(16) for i in range(64)]
m[0] = 0x7a
m[3] = 0x7a
print(bytes(m), len(b), all(f == bytearray(16) for f in fresh))
