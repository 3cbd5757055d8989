# bytearray: constructors, bytes as elements, slices that grow and shrink,
# membership, comparisons and operators.


def check(f):
    try:
        r = f()
    except Exception as e:
        print(type(e).__name__, e)
    else:
        print(repr(r))


check(lambda: bytearray())
check(lambda: bytearray(3))
check(lambda: bytearray(0))
check(lambda: bytearray(-1))
check(lambda: bytearray(b'ab\x00\xff'))
check(lambda: bytearray('x'))
check(lambda: bytearray('h\xe9', 'utf-8'))
check(lambda: bytearray('abc', 'utf-8', 'strict'))
check(lambda: bytearray(3, 'utf-8'))
check(lambda: bytearray(b'ab', 'utf-8'))
check(lambda: bytearray([65, 66, 255]))
check(lambda: bytearray([256]))
check(lambda: bytearray(range(3)))
check(lambda: bytearray(memoryview(b'xyz')))
check(lambda: bytearray(bytearray(b'q')))
check(lambda: bytearray(x=1))

# Elements are small integers.
b = bytearray(b'abc')
print(b[0], b[-1], list(b))
b[0] = 65
print(b)


def store_256():
    b[0] = 256


check(store_256)

# A slice assignment grows or shrinks the array.
b = bytearray(b'abc')
b[1:2] = b'XYZ'
print(b, len(b))
b[0:3] = b''
print(b, len(b))
b[len(b):] = bytearray(b'!!')
print(b)
b[1:1] = b
print(b)
b[:] = b'reset'
print(b)
print(b[1:3], b[3:], b[:0])

# append and extend
b = bytearray()
for i in range(10):
    b.append(48 + i)
b.extend(b'ab')
b.extend([33, 34])
b.extend(b)
print(b)

# Membership: a buffer is a substring search, an integer is not supported.
b = bytearray(b'hello')
print(b'ell' in b, bytearray(b'lo') in b, b'' in b, b'xl' in b, 'x' in b)
check(lambda: 104 in b)

# Comparisons: with any buffer whose elements compare.
print(bytearray(b'abc') == b'abc', b'abc' == bytearray(b'abc'), bytearray(b'abc') != b'abd')
print(bytearray(b'abc') < b'abd', bytearray(b'ab') < bytearray(b'abc'), bytearray(b'b') > b'abc')
print(bytearray(b'a') <= b'a', bytearray(b'a') >= b'b', bytearray(b'a') == 5, bytearray(b'a') < 5)
check(lambda: bytearray(b'a') == __import__('array').array('h', [97]))

# Operators.
print(bytearray(b'ab') + b'cd', bytearray(b'ab') + bytearray(b'!'), bytearray(b'ab') * 3, 2 * bytearray(b'x'))
b = bytearray(b'ab')
b += b'cd'
print(b)
b *= 2
print(b)
b *= 0
print(b, len(b))
check(lambda: bytearray(b'a') + 1)
check(lambda: bytearray(b'a') * 'x')
check(lambda: hash(bytearray()))
print(bytearray(b'x') * -1, bool(bytearray()), bool(bytearray(1)))

# Printing uses the bytes quoting.
print(bytearray(b"it's"), bytearray(b'\n\t\\'), str(bytearray(b'x')))
